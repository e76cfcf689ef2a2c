// The page's whole job in one browser engine, named by HALOTRIM_ENGINE (chromium, firefox or
// webkit; tests/web/engines/ holds a driver for each): open a fringed BMP with the file picker
// and a PNG by a drop, take the key by a click at x4, set the deviation, clean, save, and
// compare the download with the batch tool's file; then the mask on the canvas, pixel for
// pixel. Then the page's other jobs: a mixed set of files cleaned at once and saved as one ZIP,
// each of its files compared with the batch tool's; Ctrl+Z; and the page after one visit, its
// server stopped, reloaded and at work from what its service worker kept. The same steps run in
// every engine; each driver only opens and reloads pages, sets files on the picker, clicks,
// types, presses keys and hands back what the browser downloaded.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serveSite, webBuild } from '../../web/tools/browser.mjs';
import { waitFor } from './engines/processes.mjs';
import { assertMaskShown, bmpFile, colourAt, decodeRgbPng, fringedSprite, KEY, mixedSet, pngFile } from './fixtures.mjs';
import { batchFiles, writeFiles as writeInto } from './page_steps.mjs';

const { unzipSync } = createRequire(path.join(webBuild, 'package.json'))('fflate');

const kEngines = ['chromium', 'firefox', 'webkit'];
const engineName = process.env.HALOTRIM_ENGINE;
if (!kEngines.includes(engineName))
    throw new Error(`HALOTRIM_ENGINE must name one of ${kEngines.join(', ')}, not ${engineName}`);

const batch = path.resolve(process.env.HALOTRIM_BATCH ?? 'build/cli/halotrim-batch');
const kViewport = { width: 1100, height: 700 };
// How long a page may take to load its module, or to answer what was asked of it.
const kSeconds = 30;

let engine;
let server;
let work;

before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), `halotrim-web-${engineName}-`));
    server = await serveSite();
    const { launch } = await import(`./engines/${engineName}.mjs`);
    engine = await launch({ work, viewport: kViewport });
});

after(async () => {
    await engine?.close();
    server?.stop();
    fs.rmSync(work, { recursive: true, force: true });
});

// What the page shows of its state, for a failure to print.
function pageStatus() {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    return {
        state: document.body.dataset.state,
        facts: text('facts'),
        counts: text('counts'),
        stage: text('stage'),
        failure: document.getElementById('failure')?.hidden ? '' : text('failure-headline'),
    };
}

// Waits until the page's state is one of `states`; told of each change at once, it gives up
// after `seconds` with what it saw.
async function pageIn(page, states, seconds = kSeconds) {
    const reached = await page.evaluate((states, seconds) => new Promise((resolve) => {
        const done = () => states.includes(document.body.dataset.state);
        if (done())
            return resolve(true);
        const watch = new MutationObserver(() => {
            if (done()) {
                watch.disconnect();
                resolve(true);
            }
        });
        watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
        setTimeout(() => {
            watch.disconnect();
            resolve(false);
        }, seconds * 1000);
    }), states, seconds);
    if (!reached) {
        throw new Error(`the page was not ${states.join(' or ')} within ${seconds} s: `
            + JSON.stringify(await page.evaluate(pageStatus)));
    }
}

// No request of the page out, and the view drawn.
const settled = (page) => pageIn(page, ['ready', 'empty']);

async function openPage(origin) {
    const page = await engine.openPage(origin + '/');
    await pageIn(page, ['empty']);
    return page;
}

const textOf = (page, selector) => page.evaluate((selector) => document.querySelector(selector).textContent, selector);
const valueOf = (page, selector) => page.evaluate((selector) => document.querySelector(selector).value, selector);

async function typeChannels(page, prefix, values) {
    for (const [i, channel] of ['r', 'g', 'b'].entries())
        await page.type(`#${prefix}-${channel}`, String(values[i]));
}

// The zoom as a choice in its list makes it: the value, then the change.
function chooseZoom(page, zoom) {
    return page.evaluate((zoom) => {
        const list = document.getElementById('zoom');
        list.value = zoom;
        list.dispatchEvent(new Event('input', { bubbles: true }));
        list.dispatchEvent(new Event('change', { bubbles: true }));
    }, zoom);
}

// Hands the page a file as a drop on its view would.
function dropFile(page, name, bytes) {
    return page.evaluate((name, data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], name));
        const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer });
        document.getElementById('viewport').dispatchEvent(drop);
    }, name, [...bytes]);
}

// The canvas's pixels and the region of the picture they show.
function canvasPixels(page) {
    return page.evaluate(() => {
        const canvas = document.getElementById('picture');
        const [x, y, width, height] = canvas.dataset.region.split(',').map(Number);
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const box = canvas.getBoundingClientRect();
        return { x, y, width, height, pixels: [...pixels], shownWidth: box.width, shownHeight: box.height };
    });
}

// The batch tool's file and report for the input, key and deviation.
function batchClean(input, key, deviation) {
    const output = path.join(work, 'batch-' + path.basename(input));
    fs.rmSync(output, { force: true });
    const report = execFileSync(batch, ['--report=json', '--key', key.join(','), '--deviation', deviation.join(','),
        '--output', output, input]).toString();
    return { bytes: fs.readFileSync(output), changed: JSON.parse(report.split('\n')[0]).pixels_changed };
}

// The batch tool's file with the key transparent (--transparent) for the input, key and deviation.
function batchTransparent(input, key, deviation) {
    const folder = path.join(work, 'transparent-' + path.basename(input));
    return batchFiles(batch, [input], key, deviation, folder, ['--transparent'])[path.basename(input)];
}

// The batch tool's fringe preview (--preview-dir) of the input for the key and deviation, decoded.
function batchPreview(input, key, deviation) {
    const folder = path.join(work, 'preview-' + path.basename(input));
    fs.rmSync(folder, { recursive: true, force: true });
    const report = execFileSync(batch, ['--report=json', '--dry-run', '--key', key.join(','), '--deviation',
        deviation.join(','), '--preview-dir', folder, input]).toString();
    return decodeRgbPng(new Uint8Array(fs.readFileSync(JSON.parse(report.split('\n')[0]).preview)));
}

// What makes a download whole, for a browser that does not tell (webkit.mjs): the size of the
// file expected, or an archive that can be read.
const ofSize = (expected) => ({ whole: (bytes) => bytes.length >= expected.length });
const readableZip = {
    whole: (bytes) => {
        try {
            unzipSync(new Uint8Array(bytes));
            return true;
        } catch {
            return false;
        }
    },
};

// Runs `steps` on a new page of `origin`; a failure says, besides what failed, what the page
// showed and the errors its console had.
async function onPage(steps, origin = server.origin) {
    const page = await openPage(origin);
    try {
        await steps(page);
    } catch (failure) {
        const status = await page.evaluate(pageStatus).catch((error) => `unknown (${error.message})`);
        const errors = await Promise.resolve(page.errors()).catch((error) => `unknown (${error.message})`);
        failure.message += `\n    the page showed: ${JSON.stringify(status)}`
            + `\n    its console's errors: ${JSON.stringify(errors)}`;
        throw failure;
    } finally {
        await page.close();
    }
}


const sprite = fringedSprite(45, 37);

// The job on one file, from its open to the mask.
async function theJob(page, fixture) {
    // The page speaks Russian because the browser prefers it, not by default.
    const languages = await page.evaluate(() => [...navigator.languages]);
    assert.match(languages[0] ?? '', /^ru\b/, `the browser prefers ${languages}`);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');

    const input = path.join(work, fixture.name);
    fs.writeFileSync(input, fixture.bytes);
    if (fixture.open === 'picker')
        await page.chooseFile('#file', input);
    else
        await dropFile(page, fixture.name, fixture.bytes);
    await settled(page);
    assert.match(await textOf(page, '#facts'), new RegExp(`^${fixture.name.replace('.', '\\.')}: 45 × 37`));

    // Some other key first, so that the click is what sets it.
    await typeChannels(page, 'key', [1, 2, 3]);
    assert.equal(await valueOf(page, '#key-colour'), '#010203');
    await chooseZoom(page, '4');
    await settled(page);
    await page.clickAt('#picture', { x: 4 * 1 + 2, y: 4 * 1 + 2 }); // pixel (1, 1): key
    await settled(page);
    const picked = await Promise.all(['r', 'g', 'b'].map((c) => valueOf(page, `#key-${c}`)));
    assert.deepEqual(picked.map(Number), colourAt(sprite, 1, 1));
    assert.equal(await valueOf(page, '#key-colour'), '#ff00ff');

    await typeChannels(page, 'deviation', fixture.deviation);
    await page.clickAt('#clean');
    await settled(page);
    const expected = batchClean(input, KEY, fixture.deviation);
    assert.ok(expected.changed > 0);
    assert.equal(await textOf(page, '#counts'), `Заменено пикселей: ${expected.changed}`);

    const saved = await page.download(() => page.clickAt('#save'), ofSize(expected.bytes));
    await settled(page);
    assert.equal(saved.name, fixture.name);
    assert.ok(saved.bytes.equals(expected.bytes), 'the download is the batch tool\'s file');

    // The mask: the cleaned picture with the key's pixels black, pixel for pixel.
    assert.equal(await textOf(page, '#mask'), 'Маска(выкл)');
    await page.clickAt('#mask');
    await settled(page);
    assert.equal(await textOf(page, '#mask'), 'Маска(вкл)');
    assertMaskShown(await canvasPixels(page), sprite, fixture.deviation);
    await page.clickAt('#mask');
    await settled(page);
    const unmasked = await canvasPixels(page);
    assert.deepEqual(unmasked.pixels.slice(0, 4), [...KEY, 255]);
    assert.deepEqual(await page.errors(), []);
}

describe(`the page's job in ${engineName}`, () => {
    const cases = [
        { name: 'sprite.bmp', bytes: bmpFile(sprite), open: 'picker', deviation: [48, 48, 48] },
        { name: 'sprite.png', bytes: pngFile(sprite, 'rgba'), open: 'drop', deviation: [40, 24, 40] },
    ];
    for (const fixture of cases) {
        test(`${fixture.name} (${fixture.open}): key by a click at x4, clean, save, mask`, { timeout: 180000 },
            () => onPage((page) => theJob(page, fixture)));
    }
});

// Writes `files` ([{ name, bytes }]) into a folder of the test's own; returns their paths.
const writeFiles = (folder, files) => writeInto(path.join(work, folder), files);

// The set's list as shown: [{ name, state, text }].
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#files li')].map((row) => ({
    name: row.dataset.name,
    state: row.dataset.state,
    text: row.querySelector('.file-state').textContent,
})));

// A mixed set picked at once, cleaned with one key and saved as one ZIP whose every file is the
// batch tool's (--out-dir) for the same key and deviation; the broken file is left out.
async function manyFiles(page) {
    const set = mixedSet();
    const inputs = writeFiles('mixed', set);
    const deviation = [40, 30, 40];
    const expected = batchFiles(batch, inputs, KEY, deviation, path.join(work, 'mixed-batch'));
    await page.chooseFile('#file', inputs);
    await settled(page);
    assert.deepEqual((await listed(page)).map((row) => [row.name, row.state]), set.map((file) => [file.name, 'waiting']));

    await typeChannels(page, 'key', KEY);
    await typeChannels(page, 'deviation', deviation);
    await page.clickAt('#clean');
    await settled(page);
    const rows = await listed(page);
    for (const [i, file] of set.entries()) {
        const byBatch = expected[file.name];
        assert.equal(byBatch.status === 'changed' ? 'cleaned' : byBatch.status, file.expect, `the batch tool's ${file.name}`);
        assert.equal(rows[i].state, file.expect, `${file.name}: ${rows[i].text}`);
        if (file.expect === 'cleaned')
            assert.equal(rows[i].text, `очищен, заменено пикселей: ${byBatch.changed}`);
        if (file.expect === 'failed')
            assert.match(rows[i].text, /^ошибка: /);
    }
    assert.equal(await textOf(page, '#summary'), 'Файлов: 6; очищено: 3, без изменений: 2, с ошибкой: 1, ждут: 0');

    const zip = await page.download(() => page.clickAt('#save'), readableZip);
    await settled(page);
    assert.equal(zip.name, 'halotrim.zip');
    const archive = unzipSync(new Uint8Array(zip.bytes));
    assert.deepEqual(Object.keys(archive).sort(),
        set.filter((file) => file.expect !== 'failed').map((file) => file.name).sort());
    for (const [name, bytes] of Object.entries(archive))
        assert.ok(Buffer.from(bytes).equals(expected[name].bytes), `${name} in the ZIP is the batch tool's file`);
    assert.equal(await textOf(page, '#counts'), 'В архив записано файлов: 5');
    assert.deepEqual(await page.errors(), []);
}

// Two cleans, then Ctrl+Z: the file saved is the batch tool's for the first clean alone; a
// second Ctrl+Z has nothing to undo.
async function undo(page) {
    const [input] = writeFiles('undo', [{ name: 'undo.png', bytes: pngFile(sprite) }]);
    const first = batchFiles(batch, [input], KEY, [20, 20, 20], path.join(work, 'undo-batch'))['undo.png'];
    await page.chooseFile('#file', input);
    await settled(page);
    await typeChannels(page, 'key', KEY);
    for (const deviation of [[20, 20, 20], [48, 48, 48]]) {
        await typeChannels(page, 'deviation', deviation);
        await page.clickAt('#clean');
        await settled(page);
    }
    // The second clean changed pixels the first left, so that taking it back shows.
    assert.match(await textOf(page, '#counts'), /^Заменено пикселей: [1-9]/);
    // The focus is on the button pressed, where the keys go.
    await page.pressWithControl('z');
    await settled(page);
    assert.equal(await textOf(page, '#counts'), 'Последняя очистка отменена.');
    const saved = await page.download(() => page.clickAt('#save'), ofSize(first.bytes));
    await settled(page);
    assert.equal(saved.name, 'undo.png');
    assert.ok(saved.bytes.equals(first.bytes), 'the file as the first clean left it');
    await page.pressWithControl('z');
    await settled(page);
    assert.equal(await textOf(page, '#counts'), 'Отменять нечего.');
    assert.deepEqual(await page.errors(), []);
}

// Auto takes the key from the border; the fringe view shows what a clean replaces as the batch
// tool's preview shows it, and its count is the count the clean then shows; the file saved with
// the key transparent is the batch tool's --transparent file, under its name.
async function fringeAutoAndTransparent(page) {
    const [input] = writeFiles('fringe', [{ name: 'fringe.bmp', bytes: bmpFile(sprite) }]);
    await page.chooseFile('#file', input);
    await settled(page);
    await typeChannels(page, 'key', [1, 2, 3]);
    await page.clickAt('#auto');
    await settled(page);
    const fields = await Promise.all(['r', 'g', 'b'].map((c) => valueOf(page, `#key-${c}`)));
    assert.deepEqual(fields.map(Number), KEY);
    assert.equal(await valueOf(page, '#key-colour'), '#ff00ff');

    const deviation = [40, 30, 40];
    await typeChannels(page, 'deviation', deviation);
    assert.equal(await textOf(page, '#fringe'), 'Кайма(выкл)');
    await page.clickAt('#fringe');
    await settled(page);
    assert.equal(await textOf(page, '#fringe'), 'Кайма(вкл)');
    const [, count] = (await textOf(page, '#fringe-count')).match(/^Кайма: (\d+) пикс\.$/) ?? [];
    const preview = batchPreview(input, KEY, deviation);
    const shown = await canvasPixels(page);
    assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [0, 0, preview.width, preview.height]);
    for (let i = 0; i < preview.width * preview.height; ++i) {
        assert.deepEqual(shown.pixels.slice(i * 4, i * 4 + 4), [...preview.pixels.subarray(i * 3, i * 3 + 3), 255],
            `pixel ${i % preview.width},${Math.floor(i / preview.width)} of the batch tool's preview`);
    }

    await page.clickAt('#clean');
    await settled(page);
    const expected = batchClean(input, KEY, deviation);
    assert.ok(expected.changed > 0);
    assert.equal(await textOf(page, '#counts'), `Заменено пикселей: ${count}`);
    assert.equal(Number(count), expected.changed);
    assert.equal(await textOf(page, '#fringe-count'), 'Кайма: 0 пикс.');

    await page.clickAt('#transparent');
    const transparent = batchTransparent(input, KEY, deviation);
    const saved = await page.download(() => page.clickAt('#save'), ofSize(transparent.bytes));
    await settled(page);
    assert.equal(saved.name, transparent.output);
    assert.ok(saved.bytes.equals(transparent.bytes), 'the download is the batch tool\'s --transparent file');
    assert.deepEqual(await page.errors(), []);
}

// A mixed set saved with the key transparent: one ZIP of the batch tool's --transparent files,
// under their names; the broken file is left out.
async function setTransparent(page) {
    const set = mixedSet();
    const inputs = writeFiles('transparent-set', set);
    const deviation = [40, 30, 40];
    const expected = batchFiles(batch, inputs, KEY, deviation, path.join(work, 'transparent-set-batch'),
        ['--transparent']);
    await page.chooseFile('#file', inputs);
    await settled(page);
    await typeChannels(page, 'key', KEY);
    await typeChannels(page, 'deviation', deviation);
    await page.clickAt('#transparent');
    await page.clickAt('#clean');
    await settled(page);
    const zip = await page.download(() => page.clickAt('#save'), readableZip);
    await settled(page);
    const archive = unzipSync(new Uint8Array(zip.bytes));
    const written = set.filter((file) => expected[file.name].output);
    assert.equal(written.length, set.length - 1);
    assert.deepEqual(Object.keys(archive).sort(), written.map((file) => expected[file.name].output).sort());
    for (const file of written) {
        assert.ok(Buffer.from(archive[expected[file.name].output]).equals(expected[file.name].bytes),
            `${expected[file.name].output} in the ZIP is the batch tool's --transparent file`);
    }
    assert.equal(await textOf(page, '#counts'), `В архив записано файлов: ${written.length}`);
    assert.deepEqual(await page.errors(), []);
}

describe(`the fringe view, Auto and the transparent save in ${engineName}`, () => {
    test('Auto, the fringe view against the batch tool\'s preview and the clean, and a transparent download',
        { timeout: 180000 }, () => onPage(fringeAutoAndTransparent));

    test('a mixed set saved with the key transparent as one ZIP of the batch tool\'s files',
        { timeout: 180000 }, () => onPage(setTransparent));
});

// Resolves once a service worker controls the page; fails after `seconds` with what it saw.
async function controlled(page, seconds = 45) {
    const seen = await page.evaluate((seconds) => new Promise((resolve) => {
        const serviceWorkers = navigator.serviceWorker;
        if (!serviceWorkers)
            return resolve(`no navigator.serviceWorker (secure context: ${window.isSecureContext})`);
        if (serviceWorkers.controller)
            return resolve('controlled');
        serviceWorkers.addEventListener('controllerchange', () => resolve('controlled'));
        setTimeout(async () => {
            const registrations = await serviceWorkers.getRegistrations();
            resolve(`not controlled; registrations: ${JSON.stringify(registrations.map((registration) => ({
                scope: registration.scope,
                active: registration.active?.state ?? null,
                waiting: registration.waiting?.state ?? null,
                installing: registration.installing?.state ?? null,
            })))}`);
        }, seconds * 1000);
    }), seconds);
    assert.equal(seen, 'controlled');
}

// After one visit the page's service worker has kept the site: with the test's own server
// stopped (so that every engine is offline the same way, none needing a network switch of its
// driver's), the page reloads, reads, cleans and saves the batch tool's file.
async function offline(page, site) {
    await controlled(page);
    site.stop();
    await waitFor('the server stopped', () => fetch(site.origin + '/').then(() => undefined, () => true),
        { seconds: 30 });
    await page.reload();
    await pageIn(page, ['empty']);
    const [input] = writeFiles('offline', [{ name: 'offline.bmp', bytes: bmpFile(sprite) }]);
    const expected = batchFiles(batch, [input], KEY, [30, 30, 30], path.join(work, 'offline-batch'))['offline.bmp'];
    await page.chooseFile('#file', input);
    await settled(page);
    await typeChannels(page, 'key', KEY);
    await typeChannels(page, 'deviation', [30, 30, 30]);
    await page.clickAt('#clean');
    await settled(page);
    assert.equal(await textOf(page, '#counts'), `Заменено пикселей: ${expected.changed}`);
    const saved = await page.download(() => page.clickAt('#save'), ofSize(expected.bytes));
    await settled(page);
    assert.ok(saved.bytes.equals(expected.bytes), 'the download is the batch tool\'s file');
    assert.deepEqual(await page.errors(), []);
}

describe(`the page's other jobs in ${engineName}`, () => {
    test('a mixed set picked at once, cleaned, and saved as one ZIP of the batch tool\'s files',
        { timeout: 180000 }, () => onPage(manyFiles));

    test('Ctrl+Z takes back the last clean, once', { timeout: 180000 }, () => onPage(undo));

    test('after one visit the page reloads and works with its server stopped', { timeout: 180000 }, async () => {
        const site = await serveSite();
        try {
            await onPage((page) => offline(page, site), site.origin);
        } finally {
            site.stop();
        }
    });
});
