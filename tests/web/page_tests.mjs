// The page in Debian's chromium, headless: open a fringed BMP (file picker) and PNG (dropped),
// take the key by a click at x4, set the deviation, clean, save, and compare the download with
// the batch tool's file; the mask on the canvas; a broken file's message in both languages;
// a large sheet drawn piece by piece; a save streamed to the download, or as a Blob where no
// service worker takes it; and no request ever leaves the page's origin.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchChromium, openPage, serveSite, settled } from '../../web/tools/browser.mjs';
import { assertMaskShown, bmpFile, colourAt, fringedSprite, KEY, pngFile } from './fixtures.mjs';

const batch = path.resolve(process.env.HALOTRIM_BATCH ?? 'build/cli/halotrim-batch');

let browser;
let server;
let work;
const requests = []; // every request of every page, the worker's included

before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'halotrim-web-page-'));
    server = await serveSite();
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    server?.stop();
    fs.rmSync(work, { recursive: true, force: true });
});

async function newPage(options) {
    const opened = await openPage(browser, server.origin, { ...options, onRequest: (url) => requests.push(url) });
    const errors = [];
    opened.page.on('pageerror', (error) => errors.push(error.message));
    opened.errors = errors;
    return opened;
}

function writeFixture(name, bytes) {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    return file;
}

// The batch tool's file and report for the input, key and deviation.
function batchClean(input, key, deviation) {
    const output = path.join(work, 'batch-' + path.basename(input));
    fs.rmSync(output, { force: true });
    const report = execFileSync(batch, ['--report=json', '--key', key.join(','), '--deviation', deviation.join(','),
        '--output', output, input]).toString();
    return { bytes: fs.readFileSync(output), changed: JSON.parse(report.split('\n')[0]).pixels_changed };
}

// Hands the page a file as a drop on its view would.
async function dropFile(page, name, bytes) {
    const transfer = await page.evaluateHandle(({ name, data }) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], name));
        return transfer;
    }, { name, data: [...bytes] });
    await page.dispatchEvent('#viewport', 'drop', { dataTransfer: transfer });
}

async function setFields(page, prefix, values) {
    for (const [i, channel] of ['r', 'g', 'b'].entries())
        await page.fill(`#${prefix}-${channel}`, String(values[i]));
}

// The canvas's pixels and the region of the picture they show.
async function canvasPixels(page) {
    return page.evaluate(() => {
        const canvas = document.getElementById('picture');
        const [x, y, width, height] = canvas.dataset.region.split(',').map(Number);
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const box = canvas.getBoundingClientRect();
        return { x, y, width, height, pixels: [...pixels], canvasWidth: canvas.width, canvasHeight: canvas.height,
            shownWidth: box.width, shownHeight: box.height };
    });
}


describe('the whole job', () => {
    const sprite = fringedSprite(45, 37);
    const cases = [
        { name: 'sprite.bmp', bytes: bmpFile(sprite), open: 'picker', deviation: [48, 48, 48] },
        { name: 'sprite.png', bytes: pngFile(sprite, 'rgba'), open: 'drop', deviation: [40, 24, 40] },
    ];
    for (const fixture of cases) {
        test(`${fixture.name} (${fixture.open}): key by a click at x4, clean, save, mask`, async () => {
            const input = writeFixture(fixture.name, fixture.bytes);
            const { context, page, errors } = await newPage();
            if (fixture.open === 'picker')
                await page.setInputFiles('#file', input);
            else
                await dropFile(page, fixture.name, fixture.bytes);
            await settled(page);
            assert.match(await page.textContent('#facts'), new RegExp(`^${fixture.name.replace('.', '\\.')}: 45 × 37`));

            // Some other key first, so that the click is what sets it.
            await setFields(page, 'key', [1, 2, 3]);
            await page.selectOption('#zoom', '4');
            await settled(page);
            await page.click('#picture', { position: { x: 4 * 1 + 2, y: 4 * 1 + 2 } }); // pixel (1, 1): key
            await settled(page);
            const picked = await Promise.all(['r', 'g', 'b'].map((c) => page.inputValue(`#key-${c}`)));
            assert.deepEqual(picked.map(Number), colourAt(sprite, 1, 1));
            assert.equal(await page.inputValue('#key-colour'), '#ff00ff');

            await setFields(page, 'deviation', fixture.deviation);
            await page.click('#clean');
            await settled(page);
            const expected = batchClean(input, KEY, fixture.deviation);
            assert.ok(expected.changed > 0);
            assert.equal(await page.textContent('#counts'), `Заменено пикселей: ${expected.changed}`);

            const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
            assert.equal(download.suggestedFilename(), fixture.name);
            const saved = fs.readFileSync(await download.path());
            assert.ok(saved.equals(expected.bytes), 'the download is the batch tool\'s file');

            // The mask: the cleaned picture with the key's pixels black, pixel for pixel.
            assert.equal(await page.textContent('#mask'), 'Маска(выкл)');
            await page.click('#mask');
            await settled(page);
            assert.equal(await page.textContent('#mask'), 'Маска(вкл)');
            assertMaskShown(await canvasPixels(page), sprite, fixture.deviation);
            await page.click('#mask');
            await settled(page);
            const unmasked = await canvasPixels(page);
            assert.deepEqual(unmasked.pixels.slice(0, 4), [...KEY, 255]);
            assert.deepEqual(errors, []);
            await context.close();
        });
    }

    test('the key\'s fields and its colour box follow each other', async () => {
        const { context, page } = await newPage();
        await setFields(page, 'key', [16, 32, 255]);
        assert.equal(await page.inputValue('#key-colour'), '#1020ff');
        await page.fill('#key-colour', '#80ff00');
        const fields = await Promise.all(['r', 'g', 'b'].map((c) => page.inputValue(`#key-${c}`)));
        assert.deepEqual(fields.map(Number), [128, 255, 0]);
        await context.close();
    });

    test('a file in which nothing changes is saved as it was read', async () => {
        const bytes = bmpFile(sprite);
        bytes[6] = 0x5A; // a reserved header byte the writer would set to zero
        const { context, page } = await newPage();
        await page.setInputFiles('#file', writeFixture('reserved.bmp', bytes));
        await settled(page);
        await setFields(page, 'deviation', [1, 1, 1]);
        await page.click('#clean');
        await settled(page);
        assert.equal(await page.textContent('#counts'), 'Заменено пикселей: 0');
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
        assert.ok(fs.readFileSync(await download.path()).equals(Buffer.from(bytes)));
        await context.close();
    });
});

describe('failures', () => {
    const good = pngFile(fringedSprite(20, 16));
    const cut = good.subarray(0, good.length - 40);

    function batchReason(name) {
        try {
            execFileSync(batch, ['--key', '1,2,3', '--deviation', '4', '--dry-run', '--report=json', name],
                { cwd: work, stdio: ['ignore', 'pipe', 'ignore'] });
        } catch (failure) {
            return JSON.parse(failure.stdout.toString().split('\n')[0]).error;
        }
        assert.fail(`the batch tool read ${name}`);
    }

    test('a broken file gives its reason in Russian, and the picture open before stays', async () => {
        writeFixture('cut.png', cut);
        const { context, page } = await newPage();
        await page.setInputFiles('#file', writeFixture('good.png', good));
        await settled(page);
        await page.setInputFiles('#file', path.join(work, 'cut.png'));
        await settled(page);
        assert.equal(await page.isVisible('#failure'), true);
        // The batch tool's facts, worded in Russian: where the file ends and what it needed.
        const [, has, needs] = batchReason('cut.png').match(/the file has (\d+) bytes, the IDAT chunk needs (\d+)/);
        const bytes = (count) => (count % 10 === 1 && count % 100 !== 11 ? 'байт'
            : [2, 3, 4].includes(count % 10) && ![12, 13, 14].includes(count % 100) ? 'байта' : 'байт');
        assert.equal(await page.textContent('#failure-headline'),
            `Не удалось открыть файл «cut.png»: файл обрывается внутри блока IDAT: в файле ${has} `
                + `${bytes(Number(has))}, нужно ${needs}.`);
        assert.equal(await page.textContent('#failure-detail'), batchReason('cut.png'));
        assert.match(await page.textContent('#facts'), /^good\.png: 20 × 16/);
        // The next open that works clears the message.
        await page.setInputFiles('#file', path.join(work, 'good.png'));
        await settled(page);
        assert.equal(await page.isVisible('#failure'), false);
        await context.close();
    });

    test('in English when the browser prefers English', async () => {
        const { context, page } = await newPage({ locale: 'en-US' });
        assert.equal(await page.getAttribute('html', 'lang'), 'en');
        assert.equal(await page.textContent('#open'), 'Open');
        assert.equal(await page.textContent('#save'), 'Save as...');
        assert.equal(await page.textContent('#clean'), 'Clean');
        assert.equal(await page.textContent('#mask'), 'Mask (off)');
        assert.match(await page.textContent('#privacy'), /never leave this computer/);
        await page.setInputFiles('#file', writeFixture('cut.png', cut));
        await settled(page);
        assert.equal(await page.textContent('#failure-headline'),
            `Cannot open “cut.png”: ${batchReason('cut.png').slice('cut.png: '.length)}.`);
        await context.close();
    });

    test('in Russian for a Russian browser', async () => {
        const { context, page } = await newPage({ locale: 'ru-RU' });
        assert.equal(await page.getAttribute('html', 'lang'), 'ru');
        assert.equal(await page.textContent('#open'), 'Открыть');
        assert.equal(await page.textContent('#save'), 'Сохранить как...');
        assert.equal(await page.textContent('#zoom-caption'), 'Масштаб');
        assert.equal(await page.textContent('#key-caption'), 'Значение');
        assert.equal(await page.textContent('#deviation-caption'), 'Отклонение');
        assert.equal(await page.textContent('#clean'), 'Изменить');
        await context.close();
    });
});

describe('memory', () => {
    // A WebAssembly memory never shrinks: what a picture took is given back only when its worker
    // ends. Each open goes to a worker of its own, made after the one before it.
    test('an open ends the worker of the picture before it; a failed one ends its own', { timeout: 60000 }, async () => {
        const { context, page, errors } = await newPage();
        const ended = new Map(); // every worker, in the order they were made
        const watch = (worker) => ended.set(worker, new Promise((resolve) => worker.on('close', resolve)));
        page.workers().forEach(watch);
        page.on('worker', watch);
        const made = () => [...ended.keys()];
        assert.equal(made().length, 1, 'the loaded page has one worker, ready for the first open');

        const sprite = fringedSprite(30, 20);
        await page.setInputFiles('#file', writeFixture('first.png', pngFile(sprite)));
        await settled(page);
        await page.setInputFiles('#file', writeFixture('second.bmp', bmpFile(sprite)));
        await settled(page);
        assert.match(await page.textContent('#facts'), /^second\.bmp/);
        const [first, second] = made();
        await ended.get(first); // the test's timeout bounds the wait

        const whole = pngFile(sprite);
        await page.setInputFiles('#file', writeFixture('cut.png', whole.subarray(0, whole.length - 30)));
        await settled(page);
        assert.equal(await page.isVisible('#failure'), true);
        await ended.get(made()[2]); // the worker that tried the cut file
        // The picture open before stays, in its worker, and is cleaned there.
        assert.ok(page.workers().includes(second));
        assert.match(await page.textContent('#facts'), /^second\.bmp/);
        await page.click('#clean');
        await settled(page);
        assert.match(await page.textContent('#counts'), /^Заменено пикселей: \d+$/);
        assert.deepEqual(errors, []);
        await context.close();
    });
});

describe('a large sheet', () => {
    test('is drawn piece by piece at x8, with progress while it is read', async () => {
        const sheet = fringedSprite(2400, 1800);
        const { context, page } = await newPage({ viewport: { width: 900, height: 600 } });
        await page.evaluate(() => {
            window.stagesSeen = [];
            new MutationObserver(() => window.stagesSeen.push(document.getElementById('stage').textContent))
                .observe(document.getElementById('stage'), { childList: true, characterData: true, subtree: true });
        });
        await page.setInputFiles('#file', writeFixture('sheet.png', pngFile(sheet)));
        await settled(page);
        const stages = await page.evaluate(() => window.stagesSeen);
        assert.ok(stages.includes('Чтение файла') && stages.includes('Распаковка картинки'), stages.join(', '));
        await page.selectOption('#zoom', '8');
        await settled(page);
        const extent = await page.evaluate(() => {
            const box = document.getElementById('extent').getBoundingClientRect();
            return [box.width, box.height];
        });
        assert.deepEqual(extent, [2400 * 8, 1800 * 8]);
        // Scrolled to the bottom right: the last pixels show, and the canvas holds no more than
        // the view's worth of them.
        await page.evaluate(() => {
            const view = document.getElementById('viewport');
            view.scrollTo(view.scrollWidth, view.scrollHeight);
        });
        await page.waitForFunction(() => {
            const [x, y, width, height] = document.getElementById('picture').dataset.region.split(',').map(Number);
            return x + width === 2400 && y + height === 1800;
        });
        await settled(page);
        const shown = await canvasPixels(page);
        assert.ok(shown.canvasWidth <= 900 / 8 + 2 && shown.canvasHeight <= 600 / 8 + 2,
            `canvas ${shown.canvasWidth} x ${shown.canvasHeight}`);
        const last = ((shown.height - 1) * shown.width + shown.width - 1) * 4;
        assert.deepEqual(shown.pixels.slice(last, last + 3), colourAt(sheet, 2399, 1799));
        await context.close();
    });
});

describe('a large bitmap', () => {
    // 2400 x 1800 x 3 bytes: the file is read in four pieces, whose ends fall inside rows, and
    // each piece is given up once the module has read past it.
    test('read across its pieces, cleaned and saved as the batch tool saves it', { timeout: 60000 }, async () => {
        const input = writeFixture('sheet.bmp', bmpFile(fringedSprite(2400, 1800)));
        const { context, page } = await newPage();
        await page.setInputFiles('#file', input);
        await settled(page);
        assert.ok(await page.isHidden('#failure'), await page.textContent('#failure-headline'));
        const deviation = [48, 48, 48];
        await setFields(page, 'deviation', deviation);
        await page.click('#clean');
        await settled(page);
        const expected = batchClean(input, KEY, deviation);
        assert.ok(expected.changed > 0);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
        const saved = fs.readFileSync(await download.path());
        assert.ok(saved.equals(expected.bytes), 'the download is the batch tool\'s file');
        await context.close();
    });
});

describe('saving', () => {
    // Waits, 30 s at most, until the page's service worker of downloads is active.
    async function downloadWorkerActive(page) {
        const seen = () => page.evaluate(async () => {
            const registration = await navigator.serviceWorker.getRegistration('./download/');
            return registration ? ['installing', 'waiting', 'active'].map((at) => `${at} ${registration[at]?.state}`).join(', ')
                                : 'not registered';
        });
        for (const deadline = Date.now() + 30000; ;) {
            const state = await seen();
            if (state.endsWith('active activated'))
                return;
            if (Date.now() > deadline)
                assert.fail(`the download service worker is not active: ${state}`);
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    }

    // Several of the stream's pieces of a megabyte, under names the download's header has to
    // carry whole: not ASCII, with spaces, parentheses and an apostrophe.
    const sprite = fringedSprite(1600, 1200);
    const streamed = (origin) => `${origin}/download/`;
    const blob = (origin) => `blob:${origin}/`;
    const cases = [
        { way: 'streamed', name: 'лист (1) d\'été.bmp', bytes: bmpFile(sprite), url: streamed },
        { way: 'streamed', name: 'лист спрайтов.png', bytes: pngFile(sprite, 'rgba'), url: streamed },
        { way: 'a Blob: no service worker allowed', name: 'sheet.bmp', bytes: bmpFile(sprite), url: blob,
          serviceWorkers: 'block' },
        // The page's offer reaches the worker it knew, but the browser asks the server for the
        // file and shows its answer in the frame.
        { way: 'a Blob: the service worker unregistered after it started', name: 'sheet.png',
          bytes: pngFile(sprite, 'rgba'), url: blob, unregister: true },
    ];
    for (const fixture of cases) {
        test(`${fixture.name}: ${fixture.way}, the batch tool's bytes`, { timeout: 90000 }, async () => {
            const input = writeFixture(fixture.name, fixture.bytes);
            const { context, page, errors } = await newPage({ serviceWorkers: fixture.serviceWorkers ?? 'allow' });
            if (fixture.url === streamed || fixture.unregister)
                await downloadWorkerActive(page);
            if (fixture.unregister) {
                await page.evaluate(async () => (await navigator.serviceWorker.getRegistration('./download/')).unregister());
            }
            await page.setInputFiles('#file', input);
            await settled(page);
            const deviation = [48, 48, 48];
            await setFields(page, 'deviation', deviation);
            await page.click('#clean');
            await settled(page);
            const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
            await settled(page);
            assert.ok(download.url().startsWith(fixture.url(server.origin)), download.url());
            assert.equal(download.suggestedFilename(), fixture.name);
            const saved = fs.readFileSync(await download.path());
            assert.ok(saved.equals(batchClean(input, KEY, deviation).bytes), 'the download is the batch tool\'s file');
            assert.ok(await page.isHidden('#failure'), await page.textContent('#failure-headline'));
            assert.equal(await page.getAttribute('body', 'data-state'), 'ready');
            assert.deepEqual(errors, []);
            await context.close();
        });
    }
});

describe('privacy', () => {
    test('no page asked for anything outside its origin, the worker\'s module included', () => {
        assert.ok(requests.length > 0);
        assert.ok(requests.includes(`${server.origin}/halotrim.wasm`), 'the worker\'s requests are seen');
        const elsewhere = requests.filter((url) => !url.startsWith(server.origin + '/')
            && !url.startsWith(`blob:${server.origin}/`));
        assert.deepEqual(elsewhere, []);
    });
});
