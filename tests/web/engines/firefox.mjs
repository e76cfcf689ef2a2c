// Debian's Firefox ESR, headless, driven through WebDriver BiDi, which it speaks itself when
// started with --remote-debugging-port: a new profile in the test's folder, which prefers
// Russian and downloads into the test's folder.
import fs from 'node:fs';
import path from 'node:path';

import { BidiConnection } from './bidi.mjs';
import { startProgram, waitFor } from './processes.mjs';

const kPreferences = {
    'intl.accept_languages': 'ru-RU, ru',
    // Downloads go to the folder the test names, without asking; the session says the same.
    'browser.download.folderList': 2,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
    // This machine's closed network: nothing of the browser's own in the background.
    'app.update.disabledForTesting': true,
    'app.normandy.enabled': false,
    'browser.safebrowsing.update.enabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'messaging-system.rsexperimentloader.enabled': false,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
};

export async function launch({ work, viewport }) {
    const profile = path.join(work, 'firefox-profile');
    const downloads = path.join(work, 'firefox-downloads');
    fs.mkdirSync(profile, { recursive: true });
    fs.mkdirSync(downloads, { recursive: true });
    const preferences = { ...kPreferences, 'browser.download.dir': downloads };
    fs.writeFileSync(path.join(profile, 'user.js'), Object.entries(preferences)
        .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`).join(''));

    const executable = process.env.HALOTRIM_FIREFOX ?? '/usr/bin/firefox-esr';
    const firefox = startProgram(executable,
        ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port=0', 'about:blank'],
        { env: { ...process.env, HOME: work, TMPDIR: work, MOZ_CRASHREPORTER_DISABLE: '1' } });
    const endpoint = await waitFor('WebDriver BiDi address from Firefox', () => {
        firefox.checkRunning(executable);
        return firefox.output().match(/WebDriver BiDi listening on (ws:\/\/\S+)/)?.[1];
    }, { seconds: 60, saw: firefox.output });

    const bidi = await BidiConnection.open(`${endpoint}/session`);
    await bidi.send('session.new', { capabilities: {} });
    const errors = [];
    const downloadsSeen = [];
    // Each frame's parent: a streamed save is the download of a hidden frame of the page.
    const parents = new Map();
    bidi.listen((method, params) => {
        if (method === 'browsingContext.contextCreated' && params.parent)
            parents.set(params.context, params.parent);
        if (method === 'log.entryAdded' && params.level === 'error')
            errors.push(`${params.text}${params.stackTrace?.callFrames?.[0] ? ` (${params.stackTrace.callFrames[0].url})` : ''}`);
        if (method.startsWith('browsingContext.download'))
            downloadsSeen.push({ method, ...params });
    });
    await bidi.send('session.subscribe', {
        events: ['log.entryAdded', 'browsingContext.contextCreated', 'browsingContext.downloadWillBegin',
            'browsingContext.downloadEnd'],
    });
    await bidi.send('browser.setDownloadBehavior',
        { downloadBehavior: { type: 'allowed', destinationFolder: downloads } });

    return {
        name: 'Firefox',
        async openPage(url) {
            const { context } = await bidi.send('browsingContext.create', { type: 'tab' });
            await bidi.send('browsingContext.setViewport', { context, viewport });
            const firstError = errors.length;
            const within = (frame) => frame === context || (parents.has(frame) && within(parents.get(frame)));
            const page = new FirefoxPage(bidi, context, () => errors.slice(firstError), downloadsSeen, within);
            await bidi.send('browsingContext.navigate', { context, url, wait: 'complete' });
            return page;
        },
        async close() {
            try {
                await bidi.send('browser.close');
            } catch {
                // the connection ends as the browser does
            }
            bidi.close();
            await firefox.stop();
        },
    };
}

// A key pressed and let go, and the same with Ctrl held, as WebDriver's key actions.
const kControl = '\uE009';
const pressed = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
const withControl = (key) => [{ type: 'keyDown', value: kControl }, ...pressed(key), { type: 'keyUp', value: kControl }];

class FirefoxPage {
    constructor(bidi, context, errors, downloadsSeen, within) {
        this.bidi = bidi;
        this.context = context;
        this.errors = errors;
        this.downloadsSeen = downloadsSeen;
        this.within = within; // whether a browsing context is this page or a frame of it
    }

    async evaluate(fn, ...args) {
        const reply = await this.bidi.send('script.callFunction', {
            functionDeclaration: `async (json) => JSON.stringify(await (${fn})(...JSON.parse(json)))`,
            arguments: [{ type: 'string', value: JSON.stringify(args) }],
            awaitPromise: true,
            target: { context: this.context },
        });
        if (reply.type === 'exception')
            throw new Error(`in the page: ${reply.exceptionDetails.text}`);
        return reply.result.type === 'string' ? JSON.parse(reply.result.value) : undefined;
    }

    async element(selector) {
        const reply = await this.bidi.send('script.evaluate', {
            expression: `document.querySelector(${JSON.stringify(selector)})`,
            awaitPromise: false,
            target: { context: this.context },
            resultOwnership: 'root',
        });
        if (reply.type === 'exception' || !reply.result.sharedId)
            throw new Error(`no element ${selector} in the page`);
        return { sharedId: reply.result.sharedId };
    }

    // `files`: one path, or several for a picker that takes several.
    async chooseFile(selector, files) {
        await this.bidi.send('input.setFiles',
            { context: this.context, element: await this.element(selector), files: [files].flat() });
    }

    // A click of the first mouse button at `position` from the element's top left corner, or at
    // its middle.
    async clickAt(selector, position = null) {
        const [x, y] = await this.evaluate((selector, position) => {
            const box = document.querySelector(selector).getBoundingClientRect();
            return position ? [box.left + position.x, box.top + position.y]
                : [box.left + box.width / 2, box.top + box.height / 2];
        }, selector, position);
        await this.bidi.send('input.performActions', {
            context: this.context,
            actions: [{
                type: 'pointer',
                id: 'mouse',
                parameters: { pointerType: 'mouse' },
                actions: [
                    { type: 'pointerMove', x: Math.floor(x), y: Math.floor(y) },
                    { type: 'pointerDown', button: 0 },
                    { type: 'pointerUp', button: 0 },
                ],
            }],
        });
    }

    // Puts `text` in place of the field's own, typed at the keyboard.
    async type(selector, text) {
        await this.clickAt(selector);
        await this.keys([...withControl('a'), ...[...text].flatMap(pressed)]);
    }

    // Ctrl and `key` pressed together, where the focus is.
    async pressWithControl(key) {
        await this.keys(withControl(key));
    }

    // The keyboard's `actions` (keyDown and keyUp), in turn.
    async keys(actions) {
        await this.bidi.send('input.performActions', {
            context: this.context,
            actions: [{ type: 'key', id: 'keyboard', actions }],
        });
    }

    // Loads the page again, and waits for its load event.
    async reload() {
        await this.bidi.send('browsingContext.reload', { context: this.context, wait: 'complete' });
    }

    // Runs `action` and returns the file the browser downloaded because of it, the page's own or
    // one of its frames'.
    async download(action) {
        const before = this.downloadsSeen.length;
        await action();
        const end = await waitFor('download', () => this.downloadsSeen.slice(before)
            .find((event) => event.method === 'browsingContext.downloadEnd' && this.within(event.context)),
        { saw: () => JSON.stringify(this.downloadsSeen.slice(before)) });
        if (end.status !== 'complete')
            throw new Error(`the download ended ${end.status}: ${JSON.stringify(end)}`);
        const begun = this.downloadsSeen.slice(before).find((event) => event.method === 'browsingContext.downloadWillBegin'
            && this.within(event.context) && event.navigation === end.navigation);
        // The file goes once it is read, so that a later download of the same name is not
        // renamed by the browser ("halotrim(1).zip").
        const bytes = fs.readFileSync(end.filepath);
        fs.rmSync(end.filepath);
        return { name: begun?.suggestedFilename, bytes };
    }

    async close() {
        await this.bidi.send('browsingContext.close', { context: this.context });
    }
}
