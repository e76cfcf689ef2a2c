// The page in a real browser, for the tests, the benchmark and the screenshot: the site served
// by Python's static server on a free port of 127.0.0.1, and Debian's chromium, headless,
// driven through its DevTools protocol by playwright-core (installed by the build into the
// build folder's node_modules; it downloads no browser).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

export const webBuild = path.resolve(process.env.HALOTRIM_WEB_BUILD ?? 'build/web');
export const site = path.join(webBuild, 'site');

// chromium as this machine's closed network needs it: nothing of its own in the background,
// and a new empty profile for every launch (playwright makes one).
export const kChromiumArguments = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

export function playwright() {
    return createRequire(path.join(webBuild, 'package.json'))('playwright-core');
}

export async function launchChromium() {
    return playwright().chromium.launch({
        executablePath: process.env.HALOTRIM_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: kChromiumArguments,
    });
}

// Serves `folder` on 127.0.0.1; resolves with { origin, stop() }.
export function serveSite(folder = site) {
    return new Promise((resolve, reject) => {
        const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
            { stdio: ['ignore', 'pipe', 'pipe'] });
        // A run that stops on a failure leaves no server behind.
        process.on('exit', () => server.kill());
        let said = '';
        server.stdout.on('data', (chunk) => {
            said += chunk;
            const port = said.match(/port (\d+)/)?.[1];
            if (port)
                resolve({ origin: `http://127.0.0.1:${port}`, stop: () => server.kill() });
        });
        server.stderr.resume(); // the request log
        server.on('error', reject);
        server.on('exit', (code) => reject(new Error(`the static server stopped (${code}): ${said}`)));
    });
}

// Opens a fresh page of the site in a context whose browser prefers `locale`, and waits for
// the module to be ready. `onRequest` hears of every request from the first: the page's, its
// worker's and their files'. `serviceWorkers: 'block'` refuses the page every service worker.
export async function openPage(browser, origin,
    { locale = 'ru-RU', viewport = { width: 1100, height: 700 }, onRequest = null, serviceWorkers = 'allow' } = {}) {
    const context = await browser.newContext({ locale, viewport, acceptDownloads: true, serviceWorkers });
    if (onRequest)
        context.on('request', (request) => onRequest(request.url()));
    const page = await context.newPage();
    await page.goto(origin + '/');
    await page.waitForSelector('body[data-state="empty"]');
    return { context, page };
}

// Waits until no request of the page is out and the view is drawn; it is told of the change
// at once rather than polling for it.
export async function settled(page) {
    await page.evaluate(() => new Promise((resolve) => {
        const done = () => ['ready', 'empty'].includes(document.body.dataset.state);
        if (done())
            return resolve();
        const watch = new MutationObserver(() => {
            if (done()) {
                watch.disconnect();
                resolve();
            }
        });
        watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
    }));
}
