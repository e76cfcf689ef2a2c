// Debian's chromium, headless, driven through its DevTools protocol by playwright-core, as the
// page's other tests drive it.
import fs from 'node:fs';

import { launchChromium } from '../../../web/tools/browser.mjs';

export async function launch({ viewport }) {
    const browser = await launchChromium();
    return {
        name: 'Chromium',
        async openPage(url) {
            const context = await browser.newContext({ locale: 'ru-RU', viewport, acceptDownloads: true });
            const page = await context.newPage();
            const errors = [];
            page.on('pageerror', (error) => errors.push(error.message));
            page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
            await page.goto(url);
            return new ChromiumPage(context, page, errors);
        },
        close: () => browser.close(),
    };
}

class ChromiumPage {
    constructor(context, page, errors) {
        this.context = context;
        this.page = page;
        this.errors = () => errors;
    }

    evaluate(fn, ...args) {
        return this.page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
    }

    // `files`: one path, or several for a picker that takes several.
    chooseFile(selector, files) {
        return this.page.setInputFiles(selector, files);
    }

    clickAt(selector, position = null) {
        return this.page.click(selector, position ? { position } : {});
    }

    type(selector, text) {
        return this.page.fill(selector, text);
    }

    // Ctrl and `key` pressed together, where the focus is.
    pressWithControl(key) {
        return this.page.keyboard.press(`Control+${key}`);
    }

    // Loads the page again, and waits for its load event.
    reload() {
        return this.page.reload();
    }

    async download(action) {
        const [download] = await Promise.all([this.page.waitForEvent('download'), action()]);
        return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
    }

    close() {
        return this.context.close();
    }
}
