// The page's jobs over many files, undo and keys, what it says, accessibility and offline use,
// in Debian's chromium, headless. Every file the page writes is compared with the batch tool's
// file for the same input, key and deviation.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { kChromiumArguments, launchChromium, openPage, playwright, serveSite, webBuild } from '../../web/tools/browser.mjs';
import { bmpFile, fringedSprite, KEY, mixedSet, paletteOf, pngChunk, pngFile } from './fixtures.mjs';
import { batchFiles, clean, dropFiles, fieldValues, listed, save, setFields, settled, writeFiles } from './page_steps.mjs';

const batch = path.resolve(process.env.HALOTRIM_BATCH ?? 'build/cli/halotrim-batch');
const requireBuilt = createRequire(path.join(webBuild, 'package.json'));
const { unzipSync } = requireBuilt('fflate');

let browser;
let server;
let work;

before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'halotrim-web-jobs-'));
    server = await serveSite();
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    server?.stop();
    fs.rmSync(work, { recursive: true, force: true });
});

async function newPage({ origin = server.origin, ...options } = {}) {
    const opened = await openPage(browser, origin, options);
    const errors = [];
    opened.page.on('pageerror', (error) => errors.push(error.message));
    opened.errors = errors;
    return opened;
}

// Writes the files into a folder of their own; returns their paths, in order.
const writeSet = (folder, files) => writeFiles(path.join(work, folder), files);

// The page's own private folder stands in for the one the user would pick: emptied, with a file
// named `old` holding "old".
function folderWithOld(page, old) {
    return page.evaluate(async (old) => {
        window.showDirectoryPicker = () => navigator.storage.getDirectory();
        const root = await navigator.storage.getDirectory();
        for await (const name of root.keys())
            await root.removeEntry(name, { recursive: true });
        const there = await (await root.getFileHandle(old, { create: true })).createWritable();
        await there.write('old');
        await there.close();
    }, old);
}

// The files in that folder: { name: [bytes] }.
function folderFiles(page) {
    return page.evaluate(async () => {
        const files = {};
        for await (const [name, handle] of await navigator.storage.getDirectory())
            files[name] = [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
        return files;
    });
}

describe('many files', () => {
    test('a mixed set is listed, cleaned with one key and saved as one ZIP of the batch tool\'s files',
        { timeout: 120000 }, async () => {
            const set = mixedSet();
            const inputs = writeSet('mixed', set);
            const deviation = [40, 30, 40];
            const expected = batchFiles(batch, inputs, KEY, deviation, path.join(work, 'mixed-batch'));
            const { context, page, errors } = await newPage();
            await page.setInputFiles('#file', inputs);
            await settled(page);
            assert.deepEqual((await listed(page)).map((row) => [row.name, row.state]),
                set.map((file) => [file.name, file.expect === 'failed' ? 'waiting' : 'waiting']));
            // The first file is shown.
            assert.match(await page.textContent('#facts'), /^a-24bit\.bmp: 33 × 21/);

            await setFields(page, 'key', KEY);
            await clean(page, deviation);
            const rows = await listed(page);
            for (const [i, file] of set.entries()) {
                const batchResult = expected[file.name];
                assert.equal(rows[i].state, file.expect, `${file.name}: ${rows[i].text}`);
                assert.equal(batchResult.status === 'changed' ? 'cleaned' : batchResult.status, file.expect,
                    `the batch tool's ${file.name}`);
                if (file.expect === 'cleaned')
                    assert.equal(rows[i].text, `очищен, заменено пикселей: ${batchResult.changed}`);
                if (file.expect === 'failed')
                    assert.match(rows[i].text, /^ошибка: файл обрывается/);
            }
            assert.equal(await page.textContent('#summary'),
                'Файлов: 6; очищено: 3, без изменений: 2, с ошибкой: 1, ждут: 0');

            const zip = await save(page);
            assert.equal(zip.name, 'halotrim.zip');
            const archive = unzipSync(new Uint8Array(zip.bytes));
            assert.deepEqual(Object.keys(archive).sort(), set.filter((file) => file.expect !== 'failed')
                .map((file) => file.name).sort());
            for (const [name, bytes] of Object.entries(archive))
                assert.ok(Buffer.from(bytes).equals(expected[name].bytes), `${name} is the batch tool's file`);
            assert.match(await page.textContent('#counts'), /В архив записано файлов: 5/);

            // A row selected shows its file, cleaned as the set was.
            await page.click('#files li:nth-child(2) .file-name');
            await settled(page);
            assert.match(await page.textContent('#facts'), /^b-rgba\.png: 33 × 21/);
            assert.equal((await listed(page))[1].current, true);
            assert.equal(await page.evaluate(() => document.activeElement.textContent), 'b-rgba.png');
            assert.deepEqual(errors, []);
            await context.close();
        });

    test('a dropped folder is walked: its pictures in name order, with their paths', async () => {
        const { context, page } = await newPage();
        const found = await page.evaluate(async () => {
            const { droppedFiles } = await import('./files.js');
            // A folder as the browser hands one over: entries read a batch at a time.
            const file = (name) => ({ name, isDirectory: false, file: (ok) => ok(new File(['x'], name)) });
            const folder = (name, children) => ({
                name,
                isDirectory: true,
                createReader: () => {
                    const batches = [children.slice(0, 2), children.slice(2), []];
                    return { readEntries: (ok) => ok(batches.shift()) };
                },
            });
            const dropped = folder('sprites', [file('b.PNG'), file('notes.txt'),
                folder('walk', [file('2.bmp'), file('1.bmp')]), file('a.bmp')]);
            const transfer = {
                items: [{ kind: 'file', webkitGetAsEntry: () => dropped, getAsFile: () => null },
                    { kind: 'file', webkitGetAsEntry: () => file('odd.gif'), getAsFile: () => new File(['y'], 'odd.gif') }],
            };
            return (await droppedFiles(transfer, ['.bmp', '.png'])).map((entry) => entry.name);
        });
        assert.deepEqual(found, ['sprites/a.bmp', 'sprites/b.PNG', 'sprites/walk/1.bmp', 'sprites/walk/2.bmp',
            'odd.gif']);
        await context.close();
    });

    test('dropped files are listed; a drop while the page works waits for it', { timeout: 120000 }, async () => {
        const { context, page } = await newPage();
        const sheet = pngFile(fringedSprite(2000, 1500));
        const small = [{ name: 'one.bmp', bytes: bmpFile(fringedSprite(12, 10)) },
            { name: 'two.png', bytes: pngFile(fringedSprite(14, 10)) }];
        // The second drop comes the moment the page turns busy with the first.
        await page.evaluate((files) => {
            const transfer = (list) => {
                const made = new DataTransfer();
                for (const { name, data } of list)
                    made.items.add(new File([new Uint8Array(data)], name));
                return made;
            };
            const drop = (list) => document.getElementById('viewport')
                .dispatchEvent(new DragEvent('drop', { dataTransfer: transfer(list), bubbles: true, cancelable: true }));
            const watch = new MutationObserver(() => {
                if (document.body.dataset.state === 'busy') {
                    watch.disconnect();
                    drop(files.slice(1));
                }
            });
            watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
            // What the status line says, each time it changes: the message is gone once the
            // files it speaks of are open.
            window.said = [];
            const counts = document.getElementById('counts');
            new MutationObserver(() => window.said.push(counts.textContent))
                .observe(counts, { childList: true, characterData: true, subtree: true });
            drop(files.slice(0, 1));
        }, [{ name: 'sheet.png', bytes: sheet }, ...small].map(({ name, bytes }) => ({ name, data: [...bytes] })));
        await page.waitForFunction(() => document.querySelectorAll('#files li').length === 2, null,
            { timeout: 60000 });
        await settled(page);
        const said = await page.evaluate(() => window.said);
        assert.ok(said.includes('Файлов ждёт открытия: 2; они откроются, когда закончится текущая работа.'),
            said.join(' | '));
        assert.deepEqual((await listed(page)).map((row) => row.name), ['one.bmp', 'two.png']);
        assert.match(await page.textContent('#facts'), /^one\.bmp/);
        await context.close();
    });

    test('into a folder: files there are replaced only when the user says so, once for the set',
        { timeout: 120000 }, async () => {
            const set = mixedSet().filter((file) => file.expect !== 'failed').slice(0, 3);
            const inputs = writeSet('folder-set', set);
            const deviation = [30, 30, 30];
            const expected = batchFiles(batch, inputs, KEY, deviation, path.join(work, 'folder-batch'));
            const { context, page } = await newPage();
            await folderWithOld(page, 'b-rgba.png');
            // The button shows only where the browser can write into a folder.
            await page.reload();
            await page.waitForSelector('body[data-state="empty"]');
            await page.evaluate(() => (window.showDirectoryPicker = () => navigator.storage.getDirectory()));
            assert.equal(await page.isVisible('#save-folder'), true);
            await page.setInputFiles('#file', inputs);
            await settled(page);
            await clean(page, deviation);

            const folder = () => folderFiles(page);
            // The question comes once the page has looked into the folder: wait for it.
            const questions = [];
            const askedTimes = async (count) => {
                const until = Date.now() + 60000;
                while (questions.length < count && Date.now() < until)
                    await new Promise((resolve) => setTimeout(resolve, 20));
            };
            page.once('dialog', (dialog) => {
                questions.push(dialog.message());
                dialog.dismiss();
            });
            await page.click('#save-folder');
            await askedTimes(1);
            await settled(page);
            assert.equal(questions.length, 1);
            assert.match(questions[0], /\(1\): b-rgba\.png\. Заменить их все\?/);
            assert.deepEqual(Object.keys(await folder()), ['b-rgba.png']);
            assert.equal(Buffer.from((await folder())['b-rgba.png']).toString(), 'old');
            assert.equal(await page.textContent('#counts'), 'Ничего не записано: файлы в папке остались как были.');

            page.once('dialog', (dialog) => {
                questions.push(dialog.message());
                dialog.accept();
            });
            await page.click('#save-folder');
            await askedTimes(2);
            await settled(page);
            assert.equal(questions.length, 2);
            const written = await folder();
            assert.deepEqual(Object.keys(written).sort(), set.map((file) => file.name).sort());
            for (const [name, bytes] of Object.entries(written))
                assert.ok(Buffer.from(bytes).equals(expected[name].bytes), `${name} is the batch tool's file`);
            await context.close();
        });
});

describe('undo and keys', () => {
    const sprite = fringedSprite(30, 22);

    test('Ctrl+Z takes back the last clean, once, for one file and for a set', { timeout: 120000 }, async () => {
        const single = writeSet('undo-one', [{ name: 'one.png', bytes: pngFile(sprite) }]);
        const first = batchFiles(batch, single, KEY, [20, 20, 20], path.join(work, 'undo-first'))['one.png'];
        const { context, page } = await newPage();
        await page.setInputFiles('#file', single);
        await settled(page);
        await clean(page, [20, 20, 20]);
        await clean(page, [48, 48, 48]);
        await page.keyboard.press('Control+z');
        await settled(page);
        assert.equal(await page.textContent('#counts'), 'Последняя очистка отменена.');
        assert.ok((await save(page)).bytes.equals(first.bytes), 'the file as the first clean left it');
        await page.keyboard.press('Control+z');
        await settled(page);
        assert.equal(await page.textContent('#counts'), 'Отменять нечего.');

        // A set: every row as it was before the last clean.
        const files = [{ name: 'a.bmp', bytes: bmpFile(sprite) }, { name: 'b.png', bytes: pngFile(sprite, 'rgba') }];
        const inputs = writeSet('undo-set', files);
        await dropFiles(page, files);
        await settled(page);
        await clean(page, [20, 20, 20]);
        const afterFirst = await listed(page);
        await clean(page, [48, 48, 48]);
        assert.notDeepEqual(await listed(page), afterFirst);
        await page.keyboard.press('Control+z');
        await settled(page);
        assert.deepEqual(await listed(page), afterFirst);
        const archive = unzipSync(new Uint8Array((await save(page)).bytes));
        const expected = batchFiles(batch, inputs, KEY, [20, 20, 20], path.join(work, 'undo-set-batch'));
        for (const name of ['a.bmp', 'b.png'])
            assert.ok(Buffer.from(archive[name]).equals(expected[name].bytes), name);
        await context.close();
    });

    test('Ctrl+= and Ctrl+- step the zoom; the page asks before it is left with a clean unsaved',
        { timeout: 60000 }, async () => {
            const { context, page } = await newPage();
            await page.setInputFiles('#file', writeSet('keys', [{ name: 'k.bmp', bytes: bmpFile(sprite) }]));
            await settled(page);
            const zooms = [];
            for (const key of ['Control+=', 'Control+=', 'Control+=', 'Control+=', 'Control+-', 'Control+-']) {
                await page.keyboard.press(key);
                await settled(page);
                zooms.push(Number(await page.inputValue('#zoom')));
            }
            assert.deepEqual(zooms, [2, 4, 8, 8, 4, 2]);
            const width = await page.evaluate(() => document.getElementById('extent').getBoundingClientRect().width);
            assert.equal(width, 30 * 2);

            const asked = [];
            page.on('dialog', (dialog) => {
                asked.push(dialog.type());
                dialog.dismiss();
            });
            await clean(page, [30, 30, 30]);
            const question = new Promise((resolve) => page.once('dialog', resolve));
            await page.close({ runBeforeUnload: true });
            await question;
            assert.deepEqual(asked, ['beforeunload']);

            // After a save, the page is left without a question.
            const saved = await context.newPage();
            await saved.goto(server.origin + '/');
            await saved.waitForSelector('body[data-state="empty"]');
            await saved.setInputFiles('#file', path.join(work, 'keys', 'k.bmp'));
            await settled(saved);
            await clean(saved, [30, 30, 30]);
            await save(saved);
            const closed = new Promise((resolve) => saved.once('close', resolve));
            saved.on('dialog', (dialog) => {
                asked.push(dialog.type());
                dialog.dismiss();
            });
            await saved.close({ runBeforeUnload: true });
            await closed;
            assert.deepEqual(asked, ['beforeunload']);
            await context.close();
        });

    test('the button pressed keeps the focus', async () => {
        const { context, page } = await newPage();
        const input = writeSet('focus', [{ name: 'f.png', bytes: pngFile(sprite) }])[0];
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
        await chooser.setFiles(input);
        await settled(page);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'open');
        for (const id of ['clean', 'save']) {
            if (id === 'save')
                await Promise.all([page.waitForEvent('download'), page.click('#save')]);
            else
                await page.click(`#${id}`);
            await settled(page);
            assert.equal(await page.evaluate(() => document.activeElement.id), id);
        }
        await context.close();
    });
});

describe('what the page says', () => {
    test('a value outside 0..255 is corrected in its field, and the deviation 0 is warned of', async () => {
        const { context, page } = await newPage();
        await page.setInputFiles('#file', writeSet('fields', [{ name: 'w.bmp', bytes: bmpFile(fringedSprite(9, 9)) }]));
        await settled(page);
        await page.fill('#key-g', '300');
        await page.press('#key-g', 'Tab');
        assert.equal(await page.inputValue('#key-g'), '255');
        assert.equal(await page.textContent('#warnings'), 'Значение G: значение больше 255 взято как 255');
        await page.fill('#deviation-b', '-4');
        await page.press('#deviation-b', 'Tab');
        assert.equal(await page.inputValue('#deviation-b'), '0');
        assert.deepEqual(await fieldValues(page, 'key'), [255, 255, 255]);
        await setFields(page, 'key', KEY);
        await setFields(page, 'deviation', [10, 0, 0]);
        await page.click('#clean');
        await settled(page);
        assert.equal(await page.textContent('#warnings'),
            'отклонение 0 в канале G, B: окно строгое и не захватывает ни одного пикселя');
        assert.equal(await page.textContent('#counts'), 'Заменено пикселей: 0');
        await context.close();
    });

    test('a palette without the key: the entry used is told beside the count, as the batch tool tells it',
        { timeout: 60000 }, async () => {
            // The background a shade off the key, so that the palette has no entry for it.
            const sprite = fringedSprite(21, 15);
            for (let at = 0; at < sprite.pixels.length; at += 3) {
                if (sprite.pixels[at] === 255 && sprite.pixels[at + 1] === 0 && sprite.pixels[at + 2] === 255)
                    sprite.pixels.set([250, 3, 251], at);
            }
            const files = [{ name: 'near.bmp', bytes: bmpFile(sprite, paletteOf(sprite)) },
                { name: 'true.bmp', bytes: bmpFile(fringedSprite(12, 9)) }];
            const inputs = writeSet('palette', files);
            const deviation = [12, 12, 12];
            const expected = batchFiles(batch, inputs, KEY, deviation, path.join(work, 'palette-batch'));
            const warning = expected['near.bmp'].warning;
            const [, entry, colour] = warning.match(/set to entry (\d+) \((\d+,\d+,\d+)\)$/);

            const english = await newPage({ locale: 'en-US' });
            await english.page.setInputFiles('#file', inputs[0]);
            await settled(english.page);
            await clean(english.page, deviation);
            assert.equal(await english.page.textContent('#warnings'), warning);
            assert.equal(await english.page.textContent('#counts'), `Pixels replaced: ${expected['near.bmp'].changed}`);
            await english.context.close();

            const { context, page } = await newPage();
            await page.setInputFiles('#file', inputs);
            await settled(page);
            await clean(page, deviation);
            const rows = await listed(page);
            assert.equal(rows[0].text, `очищен, заменено пикселей: ${expected['near.bmp'].changed}; в палитре нет цвета `
                + `ключа 255,0,255: пиксели в окне получили цвет записи ${entry} (${colour})`);
            assert.equal(rows[1].text, `очищен, заменено пикселей: ${expected['true.bmp'].changed}`);
            assert.equal(expected['true.bmp'].warning, null);
            await context.close();
        });

    test('the key and the deviation are explained; English for every browser but a Russian one', async () => {
        for (const [locale, language, clean] of [['ru-RU', 'ru', 'Изменить'], ['fr-FR', 'en', 'Clean'],
            ['en-GB', 'en', 'Clean'], ['de-DE', 'en', 'Clean']]) {
            const { context, page } = await newPage({ locale });
            assert.equal(await page.getAttribute('html', 'lang'), language, locale);
            assert.equal(await page.textContent('#clean'), clean, locale);
            assert.match(await page.textContent('#key-help'), language === 'ru' ? /^Значение — / : /^Key: /);
            assert.match(await page.textContent('#deviation-help'), language === 'ru' ? /^Отклонение — / : /^Deviation: /);
            await context.close();
        }
    });
});

describe('the fringe view, Auto and the transparent save', () => {
    const inWindow = (colour, key, deviation) => colour.every((value, c) => Math.abs(value - key[c]) < deviation[c]);
    const same = (a, b) => a.every((value, c) => value === b[c]);

    test('the fringe count follows the fields as they are typed, the last values winning', { timeout: 120000 },
        async () => {
            const sheet = fringedSprite(1600, 1200, 64);
            const { context, page, errors } = await newPage();
            await page.setInputFiles('#file', writeSet('fringe-typed', [{ name: 'sheet.bmp', bytes: bmpFile(sheet) }]));
            await settled(page);
            await page.click('#fringe');
            await settled(page);
            assert.equal(await page.getAttribute('#fringe', 'aria-pressed'), 'true');
            // Typed one key after another, without waiting for the page.
            const typed = [['deviation-r', '5'], ['deviation-g', '63'], ['deviation-b', '17'], ['key-g', '3'],
                ['deviation-r', '40']];
            for (const [field, text] of typed) {
                await page.fill(`#${field}`, '');
                await page.type(`#${field}`, text);
            }
            await settled(page);
            const key = await fieldValues(page, 'key');
            const deviation = await fieldValues(page, 'deviation');
            assert.deepEqual([key, deviation], [[255, 3, 255], [40, 63, 17]]);
            let expected = 0;
            for (let i = 0; i < sheet.pixels.length; i += 3) {
                const colour = [...sheet.pixels.subarray(i, i + 3)];
                expected += inWindow(colour, key, deviation) && !same(colour, key) ? 1 : 0;
            }
            assert.ok(expected > 1000, `${expected} pixels`);
            assert.equal(await page.textContent('#fringe-count'),
                `Кайма: ${new Intl.NumberFormat('ru').format(expected)} пикс.`);

            // The mask and the fringe are one view at a time; the count goes with the fringe.
            await page.click('#mask');
            await settled(page);
            const pressed = () => Promise.all(['#mask', '#fringe'].map((button) => page.getAttribute(button, 'aria-pressed')));
            assert.deepEqual(await pressed(), ['true', 'false']);
            assert.equal(await page.isVisible('#fringe-count'), false);
            await page.click('#fringe');
            await settled(page);
            assert.deepEqual(await pressed(), ['false', 'true']);
            assert.equal(await page.isVisible('#fringe-count'), true);
            assert.deepEqual(errors, []);
            await context.close();
        });

    test('Auto without a colour on half of the border says why, as the batch tool does, in either language',
        { timeout: 60000 }, async () => {
            // A border of 24 pixels: 10 of the key, 8 grey, 6 white.
            const picture = { width: 8, height: 6, pixels: new Uint8Array(8 * 6 * 3) };
            for (let y = 0; y < 6; ++y) {
                for (let x = 0; x < 8; ++x) {
                    const colour = y === 0 || (x === 0 && y < 3) ? KEY : y === 5 ? [128, 128, 128] : [255, 255, 255];
                    picture.pixels.set(colour, (y * 8 + x) * 3);
                }
            }
            const [input] = writeSet('auto-none', [{ name: 'mixed.bmp', bytes: bmpFile(picture) }]);
            const run = spawnSync(batch, ['--report=json', '-n', '-k', 'auto', '-d', '12', input]);
            assert.equal(run.status, 1, run.stderr.toString());
            const refusal = JSON.parse(run.stdout.toString().split('\n')[0]);
            const [, colour, pixels, total] =
                refusal.error.match(/the commonest, (\d+,\d+,\d+), is on (\d+) of its (\d+) pixels/);
            assert.deepEqual([colour, pixels, total], ['255,0,255', '10', '24']);
            for (const [locale, text] of [
                ['ru-RU', `Авто: ни один цвет не занимает и половины края картинки (чаще других — ${colour}: ${pixels} из `
                    + `${total} пикселей края); ключ не изменён`],
                ['en-US', `Auto: no colour fills at least half of the border (the commonest, ${colour}, is on ${pixels} of `
                    + `its ${total} pixels); the key stays as it was`]]) {
                const { context, page } = await newPage({ locale });
                assert.equal(await page.isDisabled('#auto'), true, 'without a picture');
                await page.setInputFiles('#file', input);
                await settled(page);
                await setFields(page, 'key', [1, 2, 3]);
                await page.click('#auto');
                await settled(page);
                assert.equal(await page.textContent('#warnings'), text, locale);
                assert.deepEqual(await fieldValues(page, 'key'), [1, 2, 3], locale);
                await context.close();
            }
        });

    test('the English captions', async () => {
        const { context, page } = await newPage({ locale: 'en-US' });
        assert.equal(await page.textContent('#fringe'), 'Fringe (off)');
        assert.equal(await page.textContent('#auto'), 'Auto');
        assert.equal(await page.textContent('label.choice'), ' Transparent background (PNG)');
        assert.match(await page.textContent('#fringe-help'), /^Fringe: /);
        assert.match(await page.textContent('#transparent-help'), /^Transparent background \(PNG\): /);
        await context.close();
    });

    test('a transparent save that cannot be made says why, naming the file; without the choice the save is as before',
        { timeout: 60000 }, async () => {
            // An RGB PNG whose tRNS makes a body colour transparent: its one transparent colour is taken.
            const sprite = fringedSprite(30, 22);
            const png = pngFile(sprite, 'rgb');
            const idat = png.findIndex((_, at) => String.fromCharCode(...png.subarray(at, at + 4)) === 'IDAT') - 4;
            const body = [...sprite.pixels.subarray((11 * 30 + 15) * 3, (11 * 30 + 15) * 3 + 3)];
            const transparency = pngChunk('tRNS', Uint8Array.from(body.flatMap((value) => [0, value])));
            const bytes = Buffer.concat([png.subarray(0, idat), transparency, png.subarray(idat)]);
            const [input] = writeSet('taken', [{ name: 'taken.png', bytes }]);
            const deviation = [30, 30, 30];
            const refused = batchFiles(batch, [input], KEY, deviation, path.join(work, 'taken-batch'),
                ['--transparent'])['taken.png'];
            assert.equal(refused.status, 'failed');
            const { context, page, errors } = await newPage();
            await page.setInputFiles('#file', input);
            await settled(page);
            await clean(page, deviation);
            await page.check('#transparent');
            await page.click('#save');
            await settled(page);
            assert.equal(await page.isVisible('#failure'), true);
            assert.match(await page.textContent('#failure-headline'),
                /^Не удалось сохранить файл «taken\.png»: блок tRNS уже делает прозрачным другой цвет.* ключ 255,0,255 нельзя сделать прозрачным\.$/);
            // The batch tool's line, for the file as the page names it.
            assert.equal(await page.textContent('#failure-detail'), refused.error.replace(input, 'taken.png'));

            await page.uncheck('#transparent');
            const saved = await save(page);
            const cleaned = batchFiles(batch, [input], KEY, deviation, path.join(work, 'taken-clean'))['taken.png'];
            assert.equal(saved.name, 'taken.png');
            assert.ok(saved.bytes.equals(cleaned.bytes), 'the batch tool\'s cleaned file');
            assert.equal(await page.isVisible('#failure'), false);
            assert.deepEqual(errors, []);
            await context.close();
        });

    test('the transparent save takes the last clean\'s key, an undo included, and Ctrl+Z works from its choice',
        { timeout: 60000 }, async () => {
            const sprite = fringedSprite(30, 22);
            const [input] = writeSet('transparent-undo', [{ name: 'undo.bmp', bytes: bmpFile(sprite) }]);
            const { context, page } = await newPage();
            await page.setInputFiles('#file', input);
            await settled(page);
            await setFields(page, 'key', KEY);
            await clean(page, [20, 20, 20]);
            // A second clean with another key; the fields then hold a third, which no clean used.
            await setFields(page, 'key', [40, 150, 60]);
            await clean(page, [2, 2, 2]);
            await setFields(page, 'key', [1, 2, 3]);
            await page.check('#transparent');
            await page.keyboard.press('Control+z');
            await settled(page);
            assert.equal(await page.textContent('#counts'), 'Последняя очистка отменена.');
            const saved = await save(page);
            const expected = batchFiles(batch, [input], KEY, [20, 20, 20], path.join(work, 'transparent-undo-batch'),
                ['--transparent'])['undo.bmp'];
            assert.equal(saved.name, 'undo.png');
            assert.ok(saved.bytes.equals(expected.bytes), 'the batch tool\'s --transparent file with the first clean\'s key');
            await context.close();
        });

    test('into a folder with the key transparent: each file under a name of its own in the new format',
        { timeout: 120000 }, async () => {
            const sprite = fringedSprite(26, 18);
            // a.bmp becomes a.png, and the a.png of the set a (2).png.
            const set = [{ name: 'a.bmp', bytes: bmpFile(sprite) }, { name: 'a.png', bytes: pngFile(sprite, 'rgba') },
                { name: 'c.bmp', bytes: bmpFile(sprite, paletteOf(sprite)) }];
            const inputs = writeSet('transparent-folder', set);
            const deviation = [30, 30, 30];
            const expected = Object.fromEntries(set.map((file, i) => [file.name, batchFiles(batch, [inputs[i]], KEY,
                deviation, path.join(work, `transparent-folder-${i}`), ['--transparent'])[file.name].bytes]));
            const { context, page } = await newPage();
            await folderWithOld(page, 'a.png');
            await page.setInputFiles('#file', inputs);
            await settled(page);
            await page.check('#transparent');
            await clean(page, deviation);
            const questions = [];
            page.once('dialog', (dialog) => {
                questions.push(dialog.message());
                dialog.accept();
            });
            await page.click('#save-folder');
            await page.waitForFunction(() => /записано файлов/.test(document.getElementById('counts').textContent), null,
                { timeout: 60000 });
            await settled(page);
            assert.equal(questions.length, 1);
            assert.match(questions[0], /\(1\): a\.png\. Заменить их все\?/);
            const written = await folderFiles(page);
            assert.deepEqual(Object.keys(written).sort(), ['a (2).png', 'a.png', 'c.png']);
            assert.ok(Buffer.from(written['a.png']).equals(expected['a.bmp']), 'a.png is a.bmp, transparent');
            assert.ok(Buffer.from(written['a (2).png']).equals(expected['a.png']), 'a (2).png is a.png, transparent');
            assert.ok(Buffer.from(written['c.png']).equals(expected['c.bmp']), 'c.png is c.bmp, transparent');
            await context.close();
        });
});

describe('accessibility', () => {
    const axeSource = fs.readFileSync(requireBuilt.resolve('axe-core/axe.min.js'), 'utf8');

    // The serious and critical violations axe-core finds in the page as it is now.
    async function violations(page) {
        if (!(await page.evaluate(() => 'axe' in window)))
            await page.evaluate(`${axeSource}\n;true`);
        return page.evaluate(async () => {
            const result = await window.axe.run(document, { resultTypes: ['violations'] });
            return result.violations.filter((found) => ['serious', 'critical'].includes(found.impact))
                .map((found) => `${found.id}: ${found.nodes.map((node) => node.target.join(' ')).join(', ')}`);
        });
    }

    test('no serious or critical violation in any state; the status line is a live region', { timeout: 120000 },
        async () => {
            const { context, page } = await newPage();
            const seen = {};
            seen.empty = await violations(page);
            const sprite = fringedSprite(26, 20);
            const [single] = writeSet('axe-one', [{ name: 'p.png', bytes: pngFile(sprite) }]);
            await page.setInputFiles('#file', single);
            await settled(page);
            seen.open = await violations(page);
            await clean(page, [30, 30, 30]);
            seen.cleaned = await violations(page);
            assert.match(await page.$eval('[role="status"]', (live) => live.textContent), /Заменено пикселей: \d+/);
            await page.click('#mask');
            await settled(page);
            seen.masked = await violations(page);
            await page.click('#fringe');
            await settled(page);
            seen.fringe = await violations(page);
            assert.match(await page.$eval('[role="status"]', (live) => live.textContent), /Кайма: \d+ пикс\./);
            await page.check('#transparent');
            await page.click('#auto');
            await settled(page);
            seen.auto = await violations(page);
            const whole = pngFile(sprite);
            await page.setInputFiles('#file', writeSet('axe-cut', [{ name: 'cut.png', bytes: whole.subarray(0, 60) }]));
            await settled(page);
            assert.equal(await page.isVisible('#failure'), true);
            seen.failure = await violations(page);
            await page.setInputFiles('#file', writeSet('axe-set', mixedSet()));
            await settled(page);
            await clean(page, [30, 30, 30]);
            seen.list = await violations(page);
            for (const [state, found] of Object.entries(seen))
                assert.deepEqual(found, [], state);
            await context.close();
        });
});

describe('offline', () => {
    // The service worker takes over the page it was installed from.
    const controlled = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null, null,
        { timeout: 60000 });

    test('the page can be installed: its manifest, icons and service worker', { timeout: 120000 }, async () => {
        // A browser with a profile of its own: an incognito one installs nothing.
        const profile = fs.mkdtempSync(path.join(work, 'profile-'));
        const installing = await playwright().chromium.launchPersistentContext(profile, {
            executablePath: process.env.HALOTRIM_CHROMIUM ?? '/usr/bin/chromium',
            headless: true,
            args: kChromiumArguments,
        });
        try {
            const page = installing.pages()[0] ?? (await installing.newPage());
            await page.goto(server.origin + '/');
            await controlled(page);
            const session = await installing.newCDPSession(page);
            const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
            assert.deepEqual(installabilityErrors, []);
            const { errors } = await session.send('Page.getAppManifest');
            assert.deepEqual(errors, []);
        } finally {
            await installing.close();
        }
    });

    test('after one visit the page opens and cleans with the network off', { timeout: 120000 }, async () => {
        const { context, page } = await newPage();
        await controlled(page);

        await context.setOffline(true);
        await page.reload();
        await page.waitForSelector('body[data-state="empty"]', { timeout: 60000 });
        assert.equal(await page.evaluate(() => fetch('not-in-the-site.txt').then(() => 'fetched', () => 'offline')),
            'offline');
        const sprite = fringedSprite(24, 18);
        const [input] = writeSet('offline', [{ name: 'o.bmp', bytes: bmpFile(sprite) }]);
        const expected = batchFiles(batch, [input], KEY, [30, 30, 30], path.join(work, 'offline-batch'))['o.bmp'];
        await page.setInputFiles('#file', input);
        await settled(page);
        await clean(page, [30, 30, 30]);
        // Still streamed by the download's own service worker, which the page's lets be: nothing
        // under download/ is answered from, or kept in, the page's cache.
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
        await settled(page);
        assert.ok(fs.readFileSync(await download.path()).equals(expected.bytes));
        assert.match(download.url(), new RegExp(`^${server.origin}/download/`));
        const kept = await page.evaluate(async () => {
            const urls = [];
            for (const name of await caches.keys())
                urls.push(...(await (await caches.open(name)).keys()).map((request) => request.url));
            return urls;
        });
        assert.ok(kept.some((url) => url.includes('/main.js?')), kept.join(', '));
        assert.deepEqual(kept.filter((url) => url.includes('/download/')), []);
        await context.close();
    });

    test('a site built anew replaces the kept one at the next visit; a page with files open keeps its own',
        { timeout: 120000 }, async () => {
            const copy = path.join(work, 'site-copy');
            fs.cpSync(path.join(webBuild, 'site'), copy, { recursive: true });
            const ownServer = await serveSite(copy);
            try {
                const { context, page } = await newPage({ origin: ownServer.origin });
                await controlled(page);
                const [first] = await page.evaluate(() => caches.keys());
                assert.match(first, /^halotrim-[0-9a-f]{16}$/);
                const busy = await context.newPage();
                await busy.goto(ownServer.origin + '/');
                await busy.waitForSelector('body[data-state="empty"]');
                await busy.setInputFiles('#file', writeSet('versions', [{ name: 'v.bmp', bytes: bmpFile(fringedSprite(9, 9)) }]));
                await settled(busy);
                await busy.evaluate(() => (window.stillThisPage = true));

                fs.appendFileSync(path.join(copy, 'style.css'), '\n/* the next version */\n');
                const source = (file) => fileURLToPath(new URL(`../../web/${file}`, import.meta.url));
                execFileSync(process.execPath, [source('tools/make-service-worker.mjs'), copy,
                    source('offline/service-worker.js')]);
                // The idle page's next visit finds the new version, lets it take over and reloads as it.
                await page.reload();
                let seen = { text: '', names: [] };
                // The new version's activation then drops the old cache: wait for both.
                const done = () => /the next version/.test(seen.text) && seen.names.length === 1;
                for (const deadline = Date.now() + 60000; Date.now() < deadline && !done();) {
                    await new Promise((resolve) => setTimeout(resolve, 100));
                    seen = await page.evaluate(async () => ({
                        text: await (await fetch('style.css')).text(),
                        names: await caches.keys(),
                    })).catch(() => seen); // the page reloading meanwhile
                }
                assert.match(seen.text, /the next version/);
                assert.equal(seen.names.length, 1, seen.names.join(', '));
                assert.notEqual(seen.names[0], first);
                // The page with a file open was not reloaded under its user.
                assert.equal(await busy.evaluate(() => window.stillThisPage), true);
                assert.match(await busy.textContent('#facts'), /^v\.bmp/);
                await context.close();
            } finally {
                ownServer.stop();
            }
        });
});
