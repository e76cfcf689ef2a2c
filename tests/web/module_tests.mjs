// The page's WebAssembly module under node, through the same JavaScript wrapper the page's
// worker uses: reading, the colours and the mask it hands out, cleaning, and writing, whose
// bytes must be the batch tool's for the same file, key and deviation.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { bmpFile, colourAt, decodeRgbPng, fringedSprite, KEY, paletteOf, pngChunk, pngFile } from './fixtures.mjs';

const site = path.join(process.env.HALOTRIM_WEB_BUILD ?? 'build/web', 'site');
const batch = path.resolve(process.env.HALOTRIM_BATCH ?? 'build/cli/halotrim-batch');

let pictures;
let work;

before(async () => {
    const { loadPictureModule } = await import(pathToFileURL(path.join(site, 'picture-module.js')));
    pictures = await loadPictureModule(fs.readFileSync(path.join(site, 'halotrim.wasm')));
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'halotrim-web-module-'));
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

const sprite = fringedSprite(41, 33); // an odd width: BMP rows carry padding

// Every file the module reads and writes here, with what it must report.
function fixturesOf(sprite) {
    return [
        { name: 'sprite24.bmp', bytes: bmpFile(sprite), format: 'bmp', bits: 24 },
        { name: 'sprite8.bmp', bytes: bmpFile(sprite, paletteOf(sprite)), format: 'bmp', bits: 8 },
        { name: 'sprite-rgb.png', bytes: pngFile(sprite, 'rgb'), format: 'png', bits: 24 },
        { name: 'sprite-rgba.png', bytes: pngFile(sprite, 'rgba'), format: 'png', bits: 32 },
        { name: 'sprite-indexed.png', bytes: pngFile(sprite, 'indexed'), format: 'png', bits: 8 },
        { name: 'sprite-rgb16.png', bytes: pngFile(sprite, 'rgb', 16), format: 'png', bits: 48, rounded: true },
    ];
}
const fixtures = fixturesOf(sprite);

const deviations = [[48, 48, 48], [12, 30, 6], [1, 1, 1]];

// Pseudo-random colours: image data that deflate cannot shrink, checksummed in long runs.
function noiseSprite(width, height) {
    const noise = { width, height, pixels: new Uint8Array(width * height * 3) };
    for (let i = 0, seed = 1; i < noise.pixels.length; ++i) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        noise.pixels[i] = seed >>> 24;
    }
    return noise;
}

// The open picture's file as the module writes it: its Blob's bytes, whose type is the format's.
async function encoded() {
    const file = await pictures.encode();
    assert.equal(file.type, pictures.formats.find((format) => format.key === pictures.facts().format).mimeType);
    return new Uint8Array(await file.arrayBuffer());
}

// The cleaning rule, for the counts: strictly inside the window on every channel.
function expectedCounts(deviation) {
    let changed = 0, key = 0;
    for (let y = 0; y < sprite.height; ++y) {
        for (let x = 0; x < sprite.width; ++x) {
            const colour = colourAt(sprite, x, y);
            if (!colour.every((value, c) => Math.abs(value - KEY[c]) < deviation[c]))
                continue;
            if (colour.every((value, c) => value === KEY[c]))
                ++key;
            else
                ++changed;
        }
    }
    return { changed, key };
}

function batchOutput(name, bytes, deviation) {
    const input = path.join(work, name);
    const output = path.join(work, 'batch-' + name);
    fs.writeFileSync(input, bytes);
    fs.rmSync(output, { force: true });
    execFileSync(batch, ['--quiet', '--key', KEY.join(','), '--deviation', deviation.join(','), '--output', output,
        input]);
    return new Uint8Array(fs.readFileSync(output));
}

// The batch tool's reason for a file it cannot read, from its JSON report.
function batchReason(name, bytes) {
    fs.writeFileSync(path.join(work, name), bytes);
    let report;
    try {
        execFileSync(batch, ['--key', KEY.join(','), '--deviation', '12', '--dry-run', '--report=json', name],
            { cwd: work, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (failure) {
        report = failure.stdout.toString();
    }
    assert.ok(report, `the batch tool read ${name}`);
    return JSON.parse(report.split('\n')[0]).error;
}

describe('reading', () => {
    for (const fixture of fixtures) {
        test(`${fixture.name}: its facts, its colours, and the mask of the key`, async () => {
            const facts = await pictures.open(fixture.bytes, fixture.name);
            assert.deepEqual(facts, { format: fixture.format, width: sprite.width, height: sprite.height,
                bits: fixture.bits });

            const whole = pictures.region(0, 0, sprite.width, sprite.height);
            const masked = pictures.region(0, 0, sprite.width, sprite.height, KEY);
            for (let y = 0; y < sprite.height; ++y) {
                for (let x = 0; x < sprite.width; ++x) {
                    const at = (y * sprite.width + x) * 4;
                    const shown = [...whole.pixels.subarray(at, at + 3)];
                    assert.deepEqual(pictures.colorAt(x, y), shown, `pixel ${x},${y}`);
                    assert.equal(whole.pixels[at + 3], 255);
                    if (!fixture.rounded)
                        assert.deepEqual(shown, colourAt(sprite, x, y), `pixel ${x},${y}`);
                    const isKey = shown.every((value, c) => value === KEY[c]);
                    assert.deepEqual([...masked.pixels.subarray(at, at + 4)], isKey ? [0, 0, 0, 255]
                        : [...shown, 255], `masked pixel ${x},${y}`);
                }
            }
        });
    }

    test('a large bitmap is read straight into its store, and written in pieces', async () => {
        const { loadPictureModule } = await import(pathToFileURL(path.join(site, 'picture-module.js')));
        const fresh = await loadPictureModule(fs.readFileSync(path.join(site, 'halotrim.wasm')));
        const before = fresh.memoryBytes;
        // Grey, with a near-key pixel every seventh one.
        const sheet = { width: 4096, height: 2048, pixels: new Uint8Array(4096 * 2048 * 3).fill(200) };
        for (let i = 0; i < sheet.pixels.length; i += 21)
            sheet.pixels.set([250, 5, 250], i);
        const bytes = bmpFile(sheet);
        for (const source of [bytes, new Blob([bytes])]) {
            await fresh.open(source, 'sheet.bmp');
            // The rows once, and the module's own needs: not the rows and a copy of the file.
            const grown = fresh.memoryBytes - before;
            assert.ok(grown < 1.25 * sheet.pixels.length, `grew by ${grown} bytes for ${sheet.pixels.length}`);
            assert.deepEqual(fresh.colorAt(4095, 2047), [200, 200, 200]);
            fresh.close(); // an open keeps the picture open before until the new one is read
        }
        await fresh.open(bytes, 'sheet.bmp');
        assert.ok(fresh.clean(KEY, [12, 12, 12]).changed > 0);
        const written = new Uint8Array(await (await fresh.encode()).arrayBuffer());
        assert.ok(Buffer.from(written).equals(batchOutput('sheet.bmp', bytes, [12, 12, 12])),
            'the batch tool\'s bytes');
    });

    test('file after file in one module: nothing of a file read stays in its file system', async () => {
        // A set's files go through one worker's module; each read mounts the file, and the
        // unmount must drop its node, which holds the file's bytes.
        const nodes = () => pictures.m.FS.nameTable.reduce((count, first) => {
            for (let node = first; node; node = node.name_next)
                ++count;
            return count;
        }, 0);
        const bytes = fixtures[0].bytes;
        await pictures.open(bytes, fixtures[0].name);
        const before = nodes();
        for (let i = 0; i < 50; ++i)
            await pictures.open(i % 2 ? new Blob([bytes]) : bytes.slice(), fixtures[0].name);
        assert.equal(nodes(), before);
    });

    test('a file is read by its content whatever its name, in a format of the module\'s table', async () => {
        const keys = pictures.formats.map((format) => format.key);
        assert.deepEqual([...new Set(fixtures.map((fixture) => fixture.format))].sort(), [...keys].sort());
        for (const fixture of fixtures.slice(0, 3)) {
            const misnamed = fixture.format === 'bmp' ? 'misnamed.png' : 'misnamed.bmp';
            assert.equal((await pictures.open(fixture.bytes, misnamed)).format, fixture.format);
            const entry = pictures.formats.find((format) => format.key === fixture.format);
            assert.ok(entry.extensions.some((extension) => fixture.name.endsWith(extension)), fixture.name);
            assert.equal(entry.mimeType, `image/${fixture.format}`);
        }
    });

    test('a region is clipped to the picture, and one outside it is nothing', async () => {
        await pictures.open(fixtures[0].bytes, fixtures[0].name);
        const corner = pictures.region(sprite.width - 3, -2, 10, 5);
        assert.deepEqual([corner.x, corner.y, corner.width, corner.height], [sprite.width - 3, 0, 3, 3]);
        assert.equal(corner.pixels.length, 3 * 3 * 4);
        assert.deepEqual([...corner.pixels.subarray(0, 3)], colourAt(sprite, sprite.width - 3, 0));
        assert.equal(pictures.region(sprite.width, 0, 4, 4), null);
        assert.equal(pictures.colorAt(-1, 0), null);
        assert.equal(pictures.colorAt(0, sprite.height), null);
    });

    test('a Blob is read piece by piece into the module, with progress', async () => {
        const seen = [];
        // Noise, which deflate cannot shrink: a file of several pieces.
        const big = pngFile(noiseSprite(1600, 1800));
        assert.ok(big.length > 8 << 20, `${big.length} bytes`);
        const facts = await pictures.open(new Blob([big]), 'blob.png', (stage, done, total) =>
            seen.push([stage, done, total]));
        assert.equal(facts.width, 1600);
        assert.deepEqual(seen.at(-1), ['decoding', big.length, big.length]);
        const reading = seen.filter(([stage]) => stage === 'reading');
        assert.ok(reading.length >= 3, `${reading.length} pieces`);
        assert.deepEqual(reading.at(-1), ['reading', big.length, big.length]);
    });
});

describe('cleaning and writing', () => {
    for (const fixture of fixtures) {
        for (const deviation of deviations) {
            test(`${fixture.name} with deviation ${deviation}: the batch tool's counts and bytes`, async () => {
                await pictures.open(fixture.bytes, fixture.name);
                const counts = pictures.clean(KEY, deviation);
                if (!fixture.rounded)
                    assert.deepEqual({ changed: counts.changed, key: counts.key }, expectedCounts(deviation));
                assert.equal(pictures.changed, counts.changed > 0);
                // As the page saves: the file read while nothing changed, else the module's bytes.
                const saved = pictures.changed ? await encoded() : fixture.bytes;
                assert.deepEqual(saved, batchOutput(fixture.name, fixture.bytes, deviation));
            });
        }
    }

    test('noise of odd sizes: the batch tool\'s bytes', async () => {
        // Rows of 3 * 1021 + 1 bytes: the image data's length is no multiple of any block.
        for (const [width, height] of [[1021, 757], [7, 5]]) {
            const name = `noise-${width}.png`;
            const bytes = pngFile(noiseSprite(width, height));
            await pictures.open(bytes, name);
            assert.ok(pictures.clean(KEY, [90, 90, 90]).changed > 0);
            assert.deepEqual(await encoded(), batchOutput(name, bytes, [90, 90, 90]), name);
        }
    });

    test('the view drawn while a save is handed on leaves the file written as it was', async () => {
        // The page writes, then sends the file a piece at a time as the download asks; a
        // scroll or a new deviation meanwhile asks for the view of the picture.
        for (const fixture of fixtures) {
            await pictures.open(fixture.bytes, fixture.name);
            pictures.clean(KEY, [48, 48, 48]);
            const { size } = pictures.write();
            pictures.region(0, 0, sprite.width, sprite.height);
            pictures.region(3, 2, 5, 4, KEY);
            pictures.colorAt(1, 1);
            pictures.fringe(KEY, [60, 60, 60]);
            pictures.borderKey();
            const sent = Buffer.concat([...pictures.pieces()].map((piece) => Buffer.from(piece)));
            assert.equal(sent.length, size, fixture.name);
            assert.ok(sent.equals(batchOutput(fixture.name, fixture.bytes, [48, 48, 48])), fixture.name);
        }
    });

    test('after a save the picture shows, cleans and saves as before', async () => {
        // Fringe reaching 63 from the key: a window of 48 leaves pixels that one of 60 takes.
        for (const fixture of fixturesOf(fringedSprite(41, 33, 64))) {
            await pictures.open(fixture.bytes, fixture.name);
            pictures.clean(KEY, [48, 48, 48]);
            const before = pictures.region(0, 0, sprite.width, sprite.height).pixels;
            const first = await encoded();
            assert.deepEqual(pictures.region(0, 0, sprite.width, sprite.height).pixels, before, fixture.name);
            assert.deepEqual(await encoded(), first, fixture.name);
            assert.deepEqual(pictures.clean(KEY, [48, 48, 48]).changed, 0, fixture.name);
            assert.deepEqual(await encoded(), first, fixture.name);
            // A wider window after the save still reaches the pixels a narrower one left, and
            // the file is then the one a single cleaning with the wider window makes.
            const wider = pictures.clean(KEY, [60, 60, 60]);
            assert.ok(wider.changed > 0, fixture.name);
            assert.equal(pictures.changed, true);
            const widerFile = await encoded();
            assert.notDeepEqual(widerFile, first, fixture.name);
            assert.deepEqual(widerFile, batchOutput(fixture.name, fixture.bytes, [60, 60, 60]), fixture.name);
        }
    });
});

// The batch tool's run on `bytes`, written as `name` into a folder of its own, with `options`
// before the input: its JSON report of the file, and the files it wrote (null for none).
function batchRun(name, bytes, options) {
    const folder = fs.mkdtempSync(path.join(work, 'run-'));
    fs.writeFileSync(path.join(folder, name), bytes);
    const run = spawnSync(batch, ['--report=json', ...options, name], { cwd: folder });
    assert.ok(run.status === 0 || run.status === 1, `halotrim-batch stopped with ${run.status}: ${run.stderr}`);
    const report = JSON.parse(run.stdout.toString().split('\n')[0]);
    const read = (file) => (file ? new Uint8Array(fs.readFileSync(path.resolve(folder, file))) : null);
    return { report, output: read(report.output), preview: read(report.preview) };
}

// The colours of the whole open picture as the view shows them: [r, g, b] a pixel, row by row.
function shownColours() {
    const { width, height } = pictures.facts();
    const { pixels } = pictures.region(0, 0, width, height);
    return Array.from({ length: width * height }, (_, i) => [...pixels.subarray(i * 4, i * 4 + 3)]);
}

const insideWindow = (colour, key, deviation) => colour.every((value, c) => Math.abs(value - key[c]) < deviation[c]);
const sameColour = (a, b) => a.every((value, c) => value === b[c]);

// A sprite whose body is red: the preview must mark its fringe in another colour than red.
function redSprite(width, height) {
    const sprite = fringedSprite(width, height);
    for (let i = 0; i < sprite.pixels.length; i += 3) {
        if (sprite.pixels[i + 1] >= 150)
            sprite.pixels.set([230, 20 + (i % 30), 10], i);
    }
    return sprite;
}

describe('the fringe preview', () => {
    const cases = [...fixtures, { name: 'red-body.bmp', bytes: bmpFile(redSprite(41, 33)), notRed: true }];
    for (const fixture of cases) {
        test(`${fixture.name}: what a clean replaces, counted and shown as the batch tool's preview`, async () => {
            for (const deviation of deviations) {
                const at = `${fixture.name} with deviation ${deviation}`;
                await pictures.open(fixture.bytes, fixture.name);
                const colours = shownColours();
                const inside = colours.filter((colour) => insideWindow(colour, KEY, deviation)
                    && !sameColour(colour, KEY)).length;
                const { count, mark } = pictures.fringe(KEY, deviation);
                assert.equal(count, inside, at);
                if (fixture.notRed)
                    assert.notDeepEqual(mark, [255, 0, 0], at);

                // The view of the whole picture is the batch tool's preview, pixel for pixel, its
                // mark's colour included.
                const { width, height } = pictures.facts();
                const view = pictures.region(0, 0, width, height, null, { key: KEY, deviation, mark });
                const preview = decodeRgbPng(batchRun(fixture.name, fixture.bytes, ['-n', '-k', KEY.join(','),
                    '-d', deviation.join(','), '--preview-dir', 'preview']).preview);
                assert.deepEqual([preview.width, preview.height], [width, height], at);
                for (let i = 0; i < width * height; ++i) {
                    assert.deepEqual([...view.pixels.subarray(i * 4, i * 4 + 4)],
                        [...preview.pixels.subarray(i * 3, i * 3 + 3), 255],
                        `${at}: pixel ${i % width},${Math.floor(i / width)}`);
                }

                // The clean that follows replaces exactly those, and leaves none for the same window.
                // A 16-bit picture's pixels that show the key at 8 bits but hold another 16-bit value
                // are rewritten too: the count, as the preview, tells only the pixels whose colour
                // changes.
                const keyShown = colours.filter((colour) => sameColour(colour, KEY)).length;
                assert.equal(pictures.clean(KEY, deviation).changed, count + (fixture.rounded ? keyShown : 0), at);
                assert.equal(pictures.fringe(KEY, deviation).count, 0, at);
            }
        });
    }

    test('a picture of more colours than the module counts once is read for each window', async () => {
        // Noise: nearly every pixel a colour of its own, several hundred thousand of them.
        const noise = noiseSprite(700, 600);
        await pictures.open(pngFile(noise), 'noise.png');
        for (const deviation of [[90, 90, 90], [120, 60, 200], [90, 90, 90]]) {
            let inside = 0;
            for (let i = 0; i < noise.pixels.length; i += 3) {
                const colour = [...noise.pixels.subarray(i, i + 3)];
                inside += insideWindow(colour, KEY, deviation) && !sameColour(colour, KEY) ? 1 : 0;
            }
            assert.equal(pictures.fringe(KEY, deviation).count, inside, `deviation ${deviation}`);
        }
    });

    test('a window that holds nothing marks nothing, and the view is the picture with the key black', async () => {
        await pictures.open(fixtures[0].bytes, fixtures[0].name);
        const colours = shownColours();
        const { count, mark } = pictures.fringe(KEY, [0, 48, 48]);
        assert.equal(count, 0);
        const view = pictures.region(0, 0, sprite.width, sprite.height, null, { key: KEY, deviation: [0, 48, 48], mark });
        colours.forEach((colour, i) => assert.deepEqual([...view.pixels.subarray(i * 4, i * 4 + 3)],
            sameColour(colour, KEY) ? [0, 0, 0] : colour, `pixel ${i}`));
    });
});

describe('the key of the border (Auto)', () => {
    const A = [10, 200, 30], B = [100, 50, 50], C = [200, 0, 0];
    // A border of 20 pixels (7 x 5) or a picture all border: which colour each pixel has, and
    // what the border gives.
    const cases = [
        { name: 'one colour, the inside the key\'s', width: 9, height: 7,
          colour: (x, y) => (x === 0 || y === 0 || x === 8 || y === 6 ? A : KEY), key: A, commonest: [A, 28, 28] },
        { name: '60/40', width: 7, height: 5, colour: (x, y) => (y === 4 || (x === 6 && y === 1) ? B : A),
          key: A, commonest: [A, 12, 20] },
        { name: 'half and half: the lower colour', width: 7, height: 5,
          colour: (x, y) => (y === 4 || (x === 6 && y < 4 && y > 0) ? C : B), key: B, commonest: [B, 10, 20] },
        { name: 'no colour on half', width: 7, height: 5,
          colour: (x, y) => (y === 0 ? A : y === 4 ? B : x === 0 ? C : [A, B, C][y - 1]), key: null,
          commonest: [A, 8, 20] },
        { name: 'one pixel wide', width: 1, height: 9, colour: (x, y) => (y % 2 ? B : A), key: A, commonest: [A, 5, 9] },
        { name: 'two rows', width: 5, height: 2, colour: (x, y) => (x < 2 ? A : C), key: C, commonest: [C, 6, 10] },
    ];
    for (const border of cases) {
        test(`${border.name}: as the batch tool's --key auto finds it`, async () => {
            const { width, height } = border;
            const picture = { width, height, pixels: new Uint8Array(width * height * 3) };
            for (let y = 0; y < border.height; ++y) {
                for (let x = 0; x < border.width; ++x)
                    picture.pixels.set(border.colour(x, y), (y * border.width + x) * 3);
            }
            const bytes = bmpFile(picture);
            await pictures.open(bytes, 'border.bmp');
            const found = pictures.borderKey();
            const [colour, pixels, total] = border.commonest;
            assert.deepEqual(found, { key: border.key, commonest: colour, commonestPixels: pixels, borderPixels: total });

            const { report } = batchRun('border.bmp', bytes, ['-n', '-k', 'auto', '-d', '12']);
            assert.equal(report.key, border.key ? border.key.join(',') : null);
            if (!border.key)
                assert.match(report.error,
                    new RegExp(`the commonest, ${colour.join(',')}, is on ${pixels} of its ${total} pixels`));
        });
    }

    test('an empty picture has no border, and no key', async () => {
        await pictures.open(new Uint8Array(), 'empty.bmp');
        assert.deepEqual(pictures.borderKey(), { key: null, commonest: [0, 0, 0], commonestPixels: 0, borderPixels: 0 });
    });
});

// The PNG with `chunk` put just before its image data.
function withChunkBeforeImageData(png, chunk) {
    for (let at = 8; at < png.length;) {
        const length = new DataView(png.buffer, png.byteOffset + at).getUint32(0);
        if (String.fromCharCode(...png.subarray(at + 4, at + 8)) === 'IDAT')
            return new Uint8Array(Buffer.concat([png.subarray(0, at), chunk, png.subarray(at)]));
        at += 12 + length;
    }
    throw new Error('no IDAT');
}

describe('the transparent save', () => {
    for (const fixture of fixtures) {
        test(`${fixture.name}: the batch tool's --transparent bytes and name`, async () => {
            const { nameInFormat } = await import(pathToFileURL(path.join(site, 'files.js')));
            for (const deviation of [[48, 48, 48], [1, 1, 1]]) {
                await pictures.open(fixture.bytes, fixture.name);
                pictures.clean(KEY, deviation);
                const written = pictures.writeTransparent(KEY);
                assert.equal(written.type, pictures.transparentFormat.mimeType);
                const bytes = pictures.transparentBytes(KEY);
                const expected = batchRun(fixture.name, fixture.bytes,
                    ['-k', KEY.join(','), '-d', deviation.join(','), '--transparent', '--out-dir', 'out']);
                assert.ok(Buffer.from(bytes).equals(expected.output), `${fixture.name} with deviation ${deviation}`);
                assert.equal(path.basename(expected.report.output),
                    nameInFormat(fixture.name, pictures.transparentFormat, pictures.formats));
            }
        });
    }

    test('a name takes the format\'s extension as the batch tool gives it', async () => {
        const { nameInFormat } = await import(pathToFileURL(path.join(site, 'files.js')));
        const names = ['a.bmp', 'B.BMP', 'c.png', 'D.Png', 'plain', 'e.tar.bmp', 'f.', 'g.bmp.txt'];
        const folder = fs.mkdtempSync(path.join(work, 'names-'));
        for (const name of names)
            fs.writeFileSync(path.join(folder, name), fixtures[0].bytes);
        const run = spawnSync(batch, ['--report=json', '-k', KEY.join(','), '-d', '12', '--transparent', '--out-dir',
            'out', ...names], { cwd: folder });
        assert.equal(run.status, 0, run.stderr.toString());
        const outputs = run.stdout.toString().split('\n').filter(Boolean).map((line) => JSON.parse(line))
            .filter((report) => report.input).map((report) => path.basename(report.output));
        assert.deepEqual(names.map((name) => nameInFormat(name, pictures.transparentFormat, pictures.formats)), outputs);
        // A path keeps its folders.
        assert.equal(nameInFormat('walk/x.y/a.bmp', pictures.transparentFormat, pictures.formats), 'walk/x.y/a.png');
        assert.equal(nameInFormat('walk/x.y/a', pictures.transparentFormat, pictures.formats), 'walk/x.y/a.png');
    });

    // A grey or RGB PNG has one transparent colour: one its tRNS names already, which some pixels
    // have, leaves the key none. And a PNG cannot be empty.
    const taken = withChunkBeforeImageData(pngFile(sprite, 'rgb'),
        pngChunk('tRNS', Uint8Array.from(colourAt(sprite, 20, 16).flatMap((value) => [0, value]))));
    const refusals = [
        { name: 'taken.png', bytes: taken, russian: /^блок tRNS уже делает прозрачным другой цвет.*ключ 255,0,255 нельзя/ },
        { name: 'empty.bmp', bytes: new Uint8Array(), russian: /^картинка пуста, а файл PNG пустым быть не может$/ },
    ];
    for (const refusal of refusals) {
        test(`${refusal.name}: refused with the batch tool's line, and the picture stays as it was`, async () => {
            await pictures.open(refusal.bytes, refusal.name);
            pictures.clean(KEY, [48, 48, 48]);
            const expected = batchRun(refusal.name, refusal.bytes,
                ['-k', KEY.join(','), '-d', '48', '--transparent', '--out-dir', 'out']);
            assert.equal(expected.report.status, 'failed');
            assert.throws(() => pictures.transparentBytes(KEY), (failure) => {
                assert.equal(failure.name, 'PictureFailure');
                assert.equal(failure.message, expected.report.error);
                assert.equal(`${refusal.name}: ${failure.reason}`, expected.report.error.slice(0, refusal.name.length + 2
                    + failure.reason.length));
                assert.match(failure.russianReason, refusal.russian);
                return true;
            });
            // The cleaned picture is still there to save as it is.
            if (refusal.bytes.length > 0) {
                const cleaned = batchRun(refusal.name, refusal.bytes,
                    ['-k', KEY.join(','), '-d', '48', '--out-dir', 'out']);
                assert.deepEqual(await encoded(), cleaned.output);
            }
        });
    }
});

describe('failures', () => {
    test('nothing is shown, cleaned or written before a picture is open', async () => {
        const { loadPictureModule } = await import(pathToFileURL(path.join(site, 'picture-module.js')));
        const fresh = await loadPictureModule(fs.readFileSync(path.join(site, 'halotrim.wasm')));
        assert.equal(fresh.facts().format, null);
        assert.throws(() => fresh.clean(KEY, [10, 10, 10]), /no picture is open/);
        await assert.rejects(fresh.encode(), /no picture is open/);
        assert.equal(fresh.region(0, 0, 1, 1), null);
    });

    const png = pngFile(sprite, 'rgb');
    const idat = (() => {
        for (let at = 8; at < png.length;) {
            const length = new DataView(png.buffer, png.byteOffset + at).getUint32(0);
            if (String.fromCharCode(...png.subarray(at + 4, at + 8)) === 'IDAT')
                return at;
            at += 12 + length;
        }
        throw new Error('no IDAT');
    })();
    const crcError = png.slice();
    crcError[idat + 10] ^= 0x40;
    const jpegBmp = bmpFile(sprite);
    jpegBmp[30] = 4; // compression: JPEG
    const animated = [png.subarray(0, 33), pngChunk('acTL', new Uint8Array(8)), png.subarray(33)];
    const cases = [
        { name: 'cut.png', bytes: png.subarray(0, idat + 20), kind: 'cut-off' },
        { name: 'crc.png', bytes: crcError, kind: 'corrupt' },
        { name: 'notes.txt', bytes: new TextEncoder().encode('not a picture at all, just some words'), kind: 'unsupported' },
        { name: 'jpeg.bmp', bytes: jpegBmp, kind: 'unsupported' },
        { name: 'animated.png', bytes: new Uint8Array(Buffer.concat(animated)), kind: 'unsupported' },
    ];
    for (const failing of cases) {
        test(`${failing.name}: a ${failing.kind} failure with the batch tool's reason`, async () => {
            await pictures.open(fixtures[0].bytes, fixtures[0].name);
            // Read from bytes held (a set's small files) and from a Blob (a file opened alone).
            for (const source of [failing.bytes, new Blob([failing.bytes])]) {
                await assert.rejects(pictures.open(source, failing.name), (failure) => {
                    assert.equal(failure.name, 'PictureFailure');
                    assert.equal(failure.kind, failing.kind);
                    assert.equal(failure.message, batchReason(failing.name, failing.bytes));
                    return true;
                });
            }
            // The picture open before stays open, as it was.
            assert.deepEqual(pictures.facts(), { format: 'bmp', width: sprite.width, height: sprite.height, bits: 24 });
            const { changed, key } = pictures.clean(KEY, [48, 48, 48]);
            assert.deepEqual({ changed, key }, expectedCounts([48, 48, 48]));
        });
    }

    test('the page words every kind of failure the module names, in both languages', async () => {
        const { textsFor } = await import(pathToFileURL(path.join(site, 'texts.js')));
        assert.ok(pictures.failureKinds.includes('other') && pictures.failureKinds.includes('out-of-memory'));
        for (const language of ['ru', 'en']) {
            const failures = textsFor(language).failures;
            assert.deepEqual(Object.keys(failures).sort(), [...pictures.failureKinds].sort(), language);
        }
    });

    test('a picture past the pixel limit is refused from its header', async () => {
        // 20000 x 20000 pixels: more than the batch tool's default --max-pixels.
        const bmp = bmpFile(fringedSprite(4, 4));
        new DataView(bmp.buffer).setInt32(18, 20000, true);
        new DataView(bmp.buffer).setInt32(22, 20000, true);
        const png = pngFile(fringedSprite(4, 4));
        new DataView(png.buffer).setUint32(16, 20000);
        new DataView(png.buffer).setUint32(20, 20000);
        png.set(pngChunk('IHDR', png.subarray(16, 29)), 8); // with its CRC made anew
        for (const [name, bytes] of [['big.bmp', bmp], ['big.png', png]]) {
            await assert.rejects(pictures.open(bytes, name), (failure) => {
                assert.equal(failure.kind, 'too-large');
                assert.ok(failure.message.startsWith(`${name}: `) && failure.message.includes('20000'), failure.message);
                return true;
            });
        }
        // Nothing was allocated for it: the module's memory did not grow to 400 million pixels.
        assert.ok(pictures.memoryBytes < 256 << 20, `memory ${pictures.memoryBytes}`);
    });
});
