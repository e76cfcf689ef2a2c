// WebKitGTK: Debian's WebKitWebDriver, which speaks classic WebDriver and starts WebKitGTK's
// MiniBrowser, in an X server of the test's own (Xvfb on a free display). The browser prefers
// Russian through its locale (ru_RU.UTF-8, compiled by scripts/install-deps), and downloads
// into the test's folder, named as the download folder of the home it is given.
import fs from 'node:fs';
import path from 'node:path';

import { freePort, startProgram, waitFor } from './processes.mjs';
import { WebDriverSession } from './webdriver.mjs';

// An X server on a display nobody uses: Xvfb picks the number and writes it to the descriptor
// it is given once it takes connections.
async function startXServer() {
    const server = startProgram('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x1024x24'],
        { extraFds: 1 });
    let said = '';
    server.child.stdio[3].on('data', (chunk) => (said += chunk));
    const display = await waitFor('display number from Xvfb', () => {
        server.checkRunning('Xvfb');
        return said.match(/^(\d+)\n/)?.[1];
    }, { seconds: 30, saw: server.output });
    return { display: `:${display}`, server };
}

export async function launch({ work, viewport }) {
    const home = path.join(work, 'webkit-home');
    const downloads = path.join(home, 'downloads');
    fs.mkdirSync(path.join(home, 'config'), { recursive: true });
    fs.mkdirSync(downloads, { recursive: true });
    fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

    const x = await startXServer();
    const port = await freePort();
    const executable = process.env.HALOTRIM_WEBKIT_DRIVER ?? 'WebKitWebDriver';
    const driver = startProgram(executable, [`--port=${port}`], {
        env: {
            ...process.env,
            DISPLAY: x.display,
            LANG: 'ru_RU.UTF-8',
            LC_ALL: 'ru_RU.UTF-8',
            LANGUAGE: 'ru_RU:ru',
            HOME: home,
            XDG_CONFIG_HOME: path.join(home, 'config'),
            XDG_CACHE_HOME: path.join(home, 'cache'),
            XDG_DATA_HOME: path.join(home, 'data'),
            TMPDIR: home,
            NO_AT_BRIDGE: '1', // no accessibility bus to look for
        },
    });
    const origin = `http://127.0.0.1:${port}`;
    try {
        await waitFor('ready WebKitWebDriver', async () => {
            driver.checkRunning(executable);
            const reply = await fetch(`${origin}/status`).then((response) => response.json());
            return reply.value?.ready ? true : undefined;
        }, { seconds: 30, saw: driver.output });
    } catch (failure) {
        await driver.stop();
        await x.server.stop();
        throw failure;
    }

    const session = await WebDriverSession.create(origin, { timeouts: { script: 60000, pageLoad: 60000 } });
    // The window as large as the viewport the other engines are given, less nothing: its frame
    // and toolbar are measured and added.
    await session.send('POST', '/window/rect', { width: viewport.width, height: viewport.height });
    const inner = await session.send('POST', '/execute/sync',
        { script: 'return [window.innerWidth, window.innerHeight]', args: [] });
    await session.send('POST', '/window/rect', {
        width: 2 * viewport.width - inner[0],
        height: 2 * viewport.height - inner[1],
    });

    return {
        name: 'WebKitGTK',
        async openPage(url) {
            await session.send('POST', '/url', { url });
            const page = new WebKitPage(session, downloads, driver);
            await page.watchErrors();
            return page;
        },
        async close() {
            try {
                await session.close();
            } finally {
                await driver.stop();
                await x.server.stop();
            }
        },
    };
}

class WebKitPage {
    constructor(session, downloads, driver) {
        this.session = session;
        this.downloads = downloads;
        this.driver = driver;
    }

    async evaluate(fn, ...args) {
        // The function's promise, if any, is waited for; what it returns comes back as JSON.
        const script = `const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (${fn})(...JSON.parse(arguments[0]))).then(
                (value) => done(JSON.stringify({ value })),
                (error) => done(JSON.stringify({ error: String(error?.stack ?? error) })));`;
        const reply = JSON.parse(await this.session.send('POST', '/execute/async',
            { script, args: [JSON.stringify(args)] }));
        if ('error' in reply)
            throw new Error(`in the page: ${reply.error}`);
        return reply.value;
    }

    // Classic WebDriver has no log of the console: the page's errors, and what it writes to its
    // console as errors, are kept in the page from here on, for errors() to read.
    watchErrors() {
        return this.evaluate(() => {
            window.testErrors = [];
            const original = console.error.bind(console);
            console.error = (...parts) => {
                window.testErrors.push(parts.map(String).join(' '));
                original(...parts);
            };
            window.addEventListener('error', (event) => window.testErrors.push(event.message));
            window.addEventListener('unhandledrejection', (event) => window.testErrors.push(String(event.reason)));
        });
    }

    errors() {
        return this.evaluate(() => window.testErrors);
    }

    // `files`: one path, or several for a picker that takes several (WebDriver's keys to a file
    // field: the paths, one a line).
    async chooseFile(selector, files) {
        const element = await this.session.element(selector);
        await this.session.send('POST', `/element/${element}/value`, { text: [files].flat().join('\n') });
    }

    // A click of the first mouse button at `position` from the element's top left corner, or at
    // its middle.
    async clickAt(selector, position = null) {
        const [x, y] = await this.evaluate((selector, position) => {
            const box = document.querySelector(selector).getBoundingClientRect();
            return position ? [box.left + position.x, box.top + position.y]
                : [box.left + box.width / 2, box.top + box.height / 2];
        }, selector, position);
        await this.session.send('POST', '/actions', {
            actions: [{
                type: 'pointer',
                id: 'mouse',
                parameters: { pointerType: 'mouse' },
                actions: [
                    { type: 'pointerMove', x: Math.floor(x), y: Math.floor(y), origin: 'viewport' },
                    { type: 'pointerDown', button: 0 },
                    { type: 'pointerUp', button: 0 },
                ],
            }],
        });
        await this.session.send('DELETE', '/actions');
    }

    // Puts `text` in place of the field's own, typed at the keyboard.
    async type(selector, text) {
        const element = await this.session.element(selector);
        await this.session.send('POST', `/element/${element}/clear`, {});
        await this.session.send('POST', `/element/${element}/value`, { text });
    }

    // Ctrl and `key` pressed together, where the focus is.
    async pressWithControl(key) {
        const control = '\uE009';
        await this.session.send('POST', '/actions', {
            actions: [{
                type: 'key',
                id: 'keyboard',
                actions: [{ type: 'keyDown', value: control }, { type: 'keyDown', value: key },
                    { type: 'keyUp', value: key }, { type: 'keyUp', value: control }],
            }],
        });
        await this.session.send('DELETE', '/actions');
    }

    // Loads the page again, and waits for its load; the page's errors are watched anew.
    async reload() {
        await this.session.send('POST', '/refresh', {});
        await this.watchErrors();
    }

    // Runs `action` and returns the file the browser downloaded because of it. WebKit writes a
    // download from the network beside its place under a name of its own and renames it there
    // when it is whole; but one answered by a service worker (the page's streamed save) it
    // writes straight under its own name as the pieces come, and tells nothing when it is
    // whole: `whole(bytes)` says when the file is (its size, say), and it is waited for.
    async download(action, { whole = () => true } = {}) {
        const before = new Set(fs.readdirSync(this.downloads));
        await action();
        const name = await waitFor('whole download', () => fs.readdirSync(this.downloads)
            .find((entry) => !before.has(entry) && !entry.endsWith('.wkdownload')
                && whole(fs.readFileSync(path.join(this.downloads, entry)))),
        { saw: () => `${fs.readdirSync(this.downloads).map((entry) => `${entry} (${fs.statSync(path.join(this.downloads, entry)).size} bytes)`).join(', ')} in the download folder; the driver said:\n`
                + this.driver.output().slice(-2000) });
        const file = path.join(this.downloads, name);
        const bytes = fs.readFileSync(file);
        fs.rmSync(file);
        return { name, bytes };
    }

    close() {
        return this.session.send('POST', '/url', { url: 'about:blank' });
    }
}
