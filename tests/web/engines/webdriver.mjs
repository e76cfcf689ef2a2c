// A small client of classic WebDriver, the standard browser protocol over HTTP: each command a
// request to the driver's session, each answer a JSON object whose `value` is the result or an
// error with its message. Only what the page's tests use.
export class WebDriverSession {
    static async create(origin, capabilities) {
        const reply = await request('POST', `${origin}/session`, { capabilities: { alwaysMatch: capabilities } });
        return new WebDriverSession(`${origin}/session/${reply.sessionId}`);
    }

    constructor(base) {
        this.base = base;
    }

    send(method, route, body = undefined) {
        return request(method, this.base + route, body);
    }

    // The element's reference, as the other element commands take it.
    async element(selector) {
        const reply = await this.send('POST', '/element', { using: 'css selector', value: selector });
        return Object.values(reply)[0];
    }

    close() {
        return this.send('DELETE', '');
    }
}

async function request(method, url, body) {
    const response = await fetch(url, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok || value?.error) {
        const route = new URL(url).pathname.replace(/^\/session\/[^/]+/, '');
        throw new Error(`${method} ${route || '/session'}: ${value?.error}: ${value?.message}`);
    }
    return value;
}
