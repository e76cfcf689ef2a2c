// The page against halotrim-batch on the batch benchmark's 4096 x 4096 sprite sheets: the 24-bit
// BMP (sheet24.bmp) and the RGB PNG written by Pillow (sheet24.png), side by side in one run.
//
// usage: node bench/web/run.mjs --tool build-bench/cli/halotrim-batch [--web build-bench/web] [--runs 5]
//            [--sheets png,bmp] [--only sheets|sprites|fringe]
//
// Time: the page's open (from the file chosen until the picture is drawn), clean (from the
// button until the count and the view are shown) and save (from the button until the file is
// handed to the browser to download; streamed, until its last byte is), as the page measures
// them itself (performance.measure), each round in a fresh page, against the batch tool's
// whole run (`--key 255,0,255 --deviation 12 --output`) as a process; one warm-up round, then
// the median of --runs rounds of each. The two files written must be the same bytes. How many
// saves were streamed is shown: a fresh page saves a Blob until its service worker is active.
//
// Memory: the page's peak resident memory above the loaded page, over every process of the
// browser (its own, the page's renderer with the workers, and the helpers), while it opens,
// cleans and saves the sheet. Each process's peak ("VmHWM" in /proc/PID/status) is reset to
// its current size once the page is ready and the processes have settled (a renderer the
// browser starts ahead for the next page grows by up to 30 MiB for a second or two after a
// page opens; see quietProcesses), by writing 5 to /proc/PID/clear_refs, and the growth
// of each peak over that size is summed: an upper bound of the page's own peak, since the
// processes need not peak at once. It is set against the raw picture, 4096 x 4096 x 3 bytes.
// Then a 64 x 64 file is opened in the same page and what the processes hold once that has
// settled, above the loaded page, is shown: the memory the large sheet leaves behind.
//
// Ends with `ratio web_png_sheet_time <page / batch> 1.50` (the page's open, clean and save),
// `ratio web_bmp_sheet_open_time <page's open / batch> 2.00`, and
// `ratio web_<sheet>_memory <peak / raw picture> <target>` for each sheet (3.00 and 2.50). The
// memory is the median of three rounds of its own.
//
// Many sprites: 500 small sprites (48 x 48, 24-bit BMP and RGB PNG in turn) picked at once,
// cleaned and saved as one ZIP in the page (its open, clean and save as it measures them: from
// the pick until the first is shown, and from each button until the list is done or the
// archive handed to the browser), against the batch tool's run over the same files into a folder
// (`ratio web_many_sprites_time <page / batch> 3.00`); every file of the archive must be the
// batch tool's. The page's peak memory (as above) over the same job on 500 sprites and on the
// first 50 of them, each in a fresh page: a set's files are read one at a time, so it stays
// flat (`ratio web_many_sprites_memory <peak for 500 / peak for 50> 1.50`). Shown beside the
// page's time: the same files picked in a bare page and only read, the browser's own part.
//
// The fringe view: with the BMP sheet open and the fringe view on, a new deviation typed, until
// the count of the pixels a clean would replace (over the whole sheet) is shown, as the page
// measures it ('fringe'); the median of --runs changes after one warm-up, against two frames
// (`ratio web_fringe_preview_time <ms / 33 ms> 1.00`). The time until the view (what is visible
// of it) is drawn, which comes before the count, is shown too ('fringe-view').
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { bmpFile, fringedSprite, pngFile } from '../../tests/web/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const { values: options } = parseArgs({
    options: {
        tool: { type: 'string', default: 'build-bench/cli/halotrim-batch' },
        web: { type: 'string', default: 'build-bench/web' },
        runs: { type: 'string', default: '5' },
        sheets: { type: 'string', default: 'png,bmp' },
        only: { type: 'string' }, // sheets, sprites or fringe
    },
});
process.env.HALOTRIM_WEB_BUILD = path.resolve(options.web);
const { launchChromium, openPage, serveSite, settled } = await import('../../web/tools/browser.mjs');

const kKey = '255,0,255';
const kDeviation = '12';
const kSide = 4096;
const rawBytes = kSide * kSide * 3;
const runs = Math.max(1, Number(options.runs));
const kMemoryRounds = 3;
const tool = path.resolve(options.tool);
const MiB = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The batch benchmark's sheets, by its own generator: the BMP sheets always, the PNG sheets
// when Python has Pillow. Returns { bmp, png } with null for a sheet not written.
function makeSheets(work) {
    const script = (call) => `import sys; sys.path.insert(0, ${JSON.stringify(path.join(root, 'bench', 'batch'))}); `
        + `import run; run.${call}(${JSON.stringify(work)})`;
    const sheets = { bmp: null, png: null };
    for (const python of ['/usr/bin/python3', 'python3']) {
        if (!sheets.bmp && spawnSync(python, ['-c', script('generate')]).status === 0)
            sheets.bmp = path.join(work, 'sheet24.bmp');
        if (!sheets.png && spawnSync(python, ['-c', script('generate_png')]).status === 0)
            sheets.png = path.join(work, 'sheet24.png');
    }
    return sheets;
}

// A 64 x 64 24-bit BMP of the key colour, opened after a sheet.
function smallFile(work) {
    const side = 64, rowBytes = side * 3, offset = 54;
    const bytes = Buffer.alloc(offset + rowBytes * side);
    bytes.write('BM', 0, 'latin1');
    bytes.writeUInt32LE(bytes.length, 2);
    bytes.writeUInt32LE(offset, 10);
    bytes.writeUInt32LE(40, 14);
    bytes.writeInt32LE(side, 18);
    bytes.writeInt32LE(side, 22);
    bytes.writeUInt16LE(1, 26);
    bytes.writeUInt16LE(24, 28);
    for (let at = offset; at < bytes.length; at += 3)
        bytes.set([255, 0, 255], at);
    const file = path.join(work, 'small.bmp');
    fs.writeFileSync(file, bytes);
    return file;
}

function timeBatch(input, output) {
    fs.rmSync(output, { force: true });
    const start = process.hrtime.bigint();
    execFileSync(tool, ['--quiet', '--key', kKey, '--deviation', kDeviation, '--output', output, input]);
    return Number(process.hrtime.bigint() - start) / 1e9;
}

// The browser's processes: every chromium process below this one (the driver starts it).
function browserProcesses() {
    return processTree(process.pid).filter((pid) => {
        try {
            return fs.readlinkSync(`/proc/${pid}/exe`).includes('chromium');
        } catch {
            return false;
        }
    });
}

function processTree(rootPid) {
    const children = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (!children.has(parent))
                children.set(parent, []);
            children.get(parent).push(Number(entry));
        } catch {
            // gone meanwhile
        }
    }
    const tree = [];
    const visit = (pid) => {
        tree.push(pid);
        for (const child of children.get(pid) ?? [])
            visit(child);
    };
    visit(rootPid);
    return tree;
}

function statusKiB(pid, field) {
    try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        return Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    } catch {
        return 0;
    }
}

// Resets each process's peak to its present size; returns { pid: size in KiB }, or null when
// the peaks cannot be reset (not the processes' owner).
function resetPeaks(pids) {
    const baseline = {};
    for (const pid of pids) {
        try {
            fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
        } catch {
            return null;
        }
        baseline[pid] = statusKiB(pid, 'VmRSS');
    }
    return baseline;
}

// Waits until the browser's processes together hold within a megabyte of what they held half a
// second before, for 10 s at most: the browser starts a spare renderer ahead for the next
// page, and it grows for a second or two after a page opens, which is none of the page's doing.
async function quietProcesses() {
    const held = () => browserProcesses().reduce((kib, pid) => kib + statusKiB(pid, 'VmRSS'), 0);
    let last = held();
    for (const deadline = Date.now() + 10000; Date.now() < deadline;) {
        await new Promise((resolve) => setTimeout(resolve, 500));
        const now = held();
        if (Math.abs(now - last) < 1024)
            return;
        last = now;
    }
}

function peakGrowthBytes(baseline) {
    let kib = 0;
    for (const [pid, before] of Object.entries(baseline))
        kib += Math.max(0, statusKiB(pid, 'VmHWM') - before);
    return kib * 1024;
}

// Waits until the page's service worker has kept the site and controls the page: its first
// visit in a fresh context fetches every file of the site into the cache, which is no part of
// any job measured here.
async function offlineReady(page) {
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 60000 });
}

// The page's own measure of its last `name` job, in seconds.
async function measured(page, name) {
    const milliseconds = await page.evaluate((name) => performance.getEntriesByName(name, 'measure').at(-1)?.duration,
        name);
    if (milliseconds === undefined)
        throw new Error(`the page measured no ${name}`);
    return milliseconds / 1000;
}

// One open, clean and save in a fresh page; returns the seconds of each and the saved file.
// With `measureMemory`, the peak growth while it works, and what is held after a small file
// is opened then.
async function pageRound(browser, origin, input, measureMemory = null) {
    const { context, page } = await openPage(browser, origin, { viewport: { width: 1280, height: 800 } });
    try {
        await offlineReady(page);
        await page.fill('#deviation-r', kDeviation);
        await page.fill('#deviation-g', kDeviation);
        await page.fill('#deviation-b', kDeviation);
        if (measureMemory)
            await quietProcesses();
        const baseline = measureMemory?.start();
        await page.setInputFiles('#file', input);
        await settled(page);
        if (!(await page.isHidden('#failure')))
            throw new Error(await page.textContent('#failure-headline'));
        await page.click('#clean');
        await settled(page);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
        await settled(page);
        const bytes = fs.readFileSync(await download.path());
        const streamed = download.url().startsWith(`${origin}/download/`);
        const memory = measureMemory?.finish(baseline);
        let heldAfterSmall = null;
        if (measureMemory) {
            await page.setInputFiles('#file', measureMemory.small);
            await settled(page);
            heldAfterSmall = await measureMemory.held(baseline);
        }
        const open = await measured(page, 'open');
        const clean = await measured(page, 'clean');
        const save = await measured(page, 'save');
        return { open, clean, save, total: open + clean + save, bytes, streamed, memory, heldAfterSmall };
    } finally {
        await context.close();
    }
}

// What the processes hold above `baseline` once it stops falling: a worker that ended gives
// its memory back a moment after the page has moved on. Sampled every 100 ms until two samples
// agree within a megabyte, for 5 s at most.
async function heldBytes(baseline) {
    const now = () => Object.entries(baseline).reduce((kib, [pid, before]) => kib + statusKiB(pid, 'VmRSS') - before, 0);
    let last = now();
    for (const deadline = Date.now() + 5000; Date.now() < deadline;) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        const current = now();
        if (Math.abs(current - last) < 1024)
            break;
        last = current;
    }
    return last * 1024;
}

// The sheet in the page and in the batch tool, in turn; prints its lines and returns its
// ratio lines, and whether the page wrote the batch tool's bytes.
async function measureSheet(browser, origin, work, label, name, sheet, targets) {
    const batchOutput = path.join(work, 'batch' + path.extname(sheet));
    const batchTimes = [];
    const pageRounds = [];
    for (let round = 0; round <= runs; ++round) {
        const batchTime = timeBatch(sheet, batchOutput);
        const pageResult = await pageRound(browser, origin, sheet);
        if (round === 0)
            continue; // warm-up: the file in the page cache, the browser started
        batchTimes.push(batchTime);
        pageRounds.push(pageResult);
    }
    const batchBytes = fs.readFileSync(batchOutput);
    const same = pageRounds.every((round) => round.bytes.equals(batchBytes));
    if (!same)
        console.log(`web: the page saved other bytes than halotrim-batch for the ${label}`);

    // Memory, the median of three rounds: what the browser's other processes do meanwhile
    // varies by tens of megabytes from one round to the next.
    const memoryRounds = [];
    for (let round = 0; round < kMemoryRounds; ++round) {
        memoryRounds.push(await pageRound(browser, origin, sheet, {
            small: smallFile(work),
            start: () => resetPeaks(browserProcesses()),
            finish: (baseline) => (baseline ? peakGrowthBytes(baseline) : null),
            held: (baseline) => (baseline ? heldBytes(baseline) : null),
        }));
    }
    const memoryRound = memoryRounds.some((round) => round.memory === null)
        ? { memory: null }
        : { memory: median(memoryRounds.map((round) => round.memory)),
            heldAfterSmall: median(memoryRounds.map((round) => round.heldAfterSmall)) };

    const batchTime = median(batchTimes);
    const pageTime = median(pageRounds.map((round) => round.total));
    const part = (field) => median(pageRounds.map((round) => round[field]));
    console.log(`web: ${kSide}x${kSide} ${label} (${(fs.statSync(sheet).size / MiB).toFixed(2)} MiB), `
        + `median of ${runs} rounds`);
    console.log(`  halotrim-batch          ${batchTime.toFixed(3)} s`);
    console.log(`  page open+clean+save    ${pageTime.toFixed(3)} s, ${(pageTime / batchTime).toFixed(2)}x  `
        + `(open ${part('open').toFixed(3)} s, ${(part('open') / batchTime).toFixed(2)}x; `
        + `clean ${part('clean').toFixed(3)}; save ${part('save').toFixed(3)})`);
    const saves = [...pageRounds, ...memoryRounds];
    const streamedSaves = saves.filter((round) => round.streamed).length;
    console.log(`  saves streamed          ${streamedSaves} of ${saves.length} (the others as a Blob)`);
    if (memoryRound.memory === null) {
        console.log('  page memory: not measured (the peaks of the browser\'s processes cannot be reset)');
    } else {
        console.log(`  page memory             ${(memoryRound.memory / MiB).toFixed(1)} MiB at most above the `
            + `loaded page; raw picture ${(rawBytes / MiB).toFixed(1)} MiB`);
        console.log(`  held after a 64x64 file ${(memoryRound.heldAfterSmall / MiB).toFixed(1)} MiB above the `
            + 'loaded page');
    }
    const timeRatio = targets.timeOf === 'open' ? part('open') / batchTime : pageTime / batchTime;
    const lines = [`ratio web_${name}_sheet_${targets.timeOf === 'open' ? 'open_' : ''}time ${timeRatio.toFixed(2)} `
        + targets.time,
        memoryRound.memory === null ? `ratio web_${name}_sheet_memory not-measured ${targets.memory}`
                                    : `ratio web_${name}_sheet_memory ${(memoryRound.memory / rawBytes).toFixed(2)} `
                                      + targets.memory];
    return { lines, same };
}

// The targets: the page's open, clean and save within one and a half times the batch tool's
// whole run on a PNG sheet; on a BMP sheet, whose batch run does little more than copy 48 MiB
// in and out, the page's open alone within twice that run. The memory within three times the
// raw picture for a PNG (its rows and its compressed data) and two and a half for a BMP.
const kSheets = [
    { name: 'png', label: 'RGB PNG sheet', targets: { time: '1.50', timeOf: 'job', memory: '3.00' } },
    { name: 'bmp', label: '24-bit BMP sheet', targets: { time: '2.00', timeOf: 'open', memory: '2.50' } },
];

// ------------------------------------------------------------------ many sprites

const kManySprites = 500;
const kFewSprites = 50;
const kSpriteSide = 48;

// The sprites, each a little different, in a folder of their own; returns their paths.
function makeSprites(work) {
    const folder = path.join(work, 'sprites');
    fs.mkdirSync(folder);
    const files = [];
    for (let i = 0; i < kManySprites; ++i) {
        const sprite = fringedSprite(kSpriteSide - (i % 5), kSpriteSide - (i % 3), 24 + (i % 24));
        const name = path.join(folder, `sprite-${String(i).padStart(3, '0')}.${i % 2 ? 'png' : 'bmp'}`);
        fs.writeFileSync(name, i % 2 ? pngFile(sprite) : bmpFile(sprite));
        files.push(name);
    }
    return files;
}

// One pick, clean and save of `files` in a fresh page: the seconds of the three as the page
// measures them, the archive's bytes, and with `measureMemory` the peak growth.
async function manyRound(browser, origin, files, measureMemory = false) {
    const { context, page } = await openPage(browser, origin, { viewport: { width: 1280, height: 800 } });
    try {
        await offlineReady(page);
        for (const channel of ['r', 'g', 'b'])
            await page.fill(`#deviation-${channel}`, kDeviation);
        const baseline = measureMemory ? resetPeaks(browserProcesses()) : null;
        await page.setInputFiles('#file', files);
        await settled(page);
        await page.click('#clean');
        await settled(page);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
        await settled(page);
        const memory = baseline ? peakGrowthBytes(baseline) : null;
        const seconds = (await measured(page, 'open')) + (await measured(page, 'clean')) + (await measured(page, 'save'));
        return { seconds, bytes: fs.readFileSync(await download.path()), memory };
    } finally {
        await context.close();
    }
}

// The browser's own part: the same files picked in a bare page and read, and nothing more
// (arrayBuffer(), 32 at a time, as the page reads a set): what no page can do faster.
async function readsAlone(browser, files) {
    const context = await browser.newContext();
    try {
        const page = await context.newPage();
        await page.setContent('<input type="file" multiple>');
        await page.setInputFiles('input', files);
        return await page.evaluate(async () => {
            const picked = [...document.querySelector('input').files];
            const start = performance.now();
            let next = 0;
            const lane = async () => {
                while (next < picked.length)
                    await picked[next++].arrayBuffer();
            };
            await Promise.all(Array.from({ length: 32 }, lane));
            return (performance.now() - start) / 1000;
        });
    } finally {
        await context.close();
    }
}

async function measureManySprites(browser, origin, work) {
    const files = makeSprites(work);
    const out = path.join(work, 'sprites-batch');
    const batchRun = () => {
        fs.rmSync(out, { recursive: true, force: true });
        fs.mkdirSync(out);
        const start = process.hrtime.bigint();
        execFileSync(tool, ['--quiet', '--key', kKey, '--deviation', kDeviation, '--out-dir', out, ...files]);
        return Number(process.hrtime.bigint() - start) / 1e9;
    };
    const rounds = Math.min(runs, 3);
    const batchTimes = [];
    const pageTimes = [];
    const readTimes = [];
    let archive = null;
    for (let round = 0; round <= rounds; ++round) {
        const batchTime = batchRun();
        const pageResult = await manyRound(browser, origin, files);
        const readTime = await readsAlone(browser, files);
        if (round === 0)
            continue;
        batchTimes.push(batchTime);
        pageTimes.push(pageResult.seconds);
        readTimes.push(readTime);
        archive = pageResult.bytes;
    }
    const { unzipSync } = createRequire(path.join(process.env.HALOTRIM_WEB_BUILD, 'package.json'))('fflate');
    const entries = unzipSync(new Uint8Array(archive));
    const same = files.every((file) => {
        const entry = entries[path.basename(file)];
        return entry && Buffer.from(entry).equals(fs.readFileSync(path.join(out, path.basename(file))));
    });
    if (!same)
        console.log('web: the page\'s archive of many sprites differs from halotrim-batch\'s files');

    // The two in turn, so that what the browser's other processes do over the rounds weighs
    // on both alike.
    const peaks = { [kFewSprites]: [], [kManySprites]: [] };
    for (let round = 0; round < kMemoryRounds; ++round) {
        for (const count of [kFewSprites, kManySprites])
            peaks[count].push((await manyRound(browser, origin, files.slice(0, count), true)).memory);
    }
    const peak = (count) => (peaks[count].includes(null) ? null : median(peaks[count]));
    const few = peak(kFewSprites);
    const many = peak(kManySprites);

    const batchTime = median(batchTimes);
    const pageTime = median(pageTimes);
    console.log(`web: ${kManySprites} sprites of ${kSpriteSide} x ${kSpriteSide} (BMP and PNG), median of ${rounds} `
        + 'rounds');
    console.log(`  halotrim-batch --out-dir  ${batchTime.toFixed(3)} s`);
    console.log(`  page open+clean+ZIP       ${pageTime.toFixed(3)} s, ${(pageTime / batchTime).toFixed(2)}x`);
    const readTime = median(readTimes);
    console.log(`  the files' reads alone    ${readTime.toFixed(3)} s, ${(readTime / batchTime).toFixed(2)}x `
        + '(the browser\'s part: the picked files read in a bare page)');
    const lines = [`ratio web_many_sprites_time ${(pageTime / batchTime).toFixed(2)} 3.00`];
    if (few === null || many === null) {
        console.log('  page memory: not measured (the peaks of the browser\'s processes cannot be reset)');
        lines.push('ratio web_many_sprites_memory not-measured 1.50');
    } else {
        console.log(`  page memory               ${(few / MiB).toFixed(1)} MiB at most for ${kFewSprites}, `
            + `${(many / MiB).toFixed(1)} MiB for ${kManySprites}, above the loaded page`);
        lines.push(`ratio web_many_sprites_memory ${(many / few).toFixed(2)} 1.50`);
    }
    return { lines, same };
}

// Two frames at 60 a second: the fringe view answers a change of the fields within them.
const kFringeFrames = 33;

// The fringe view on `sheet`: a deviation typed after another, each until the page shows what a
// clean would then replace; prints its line and returns its ratio line.
async function measureFringe(browser, origin, sheet) {
    const { context, page } = await openPage(browser, origin, { viewport: { width: 1280, height: 800 } });
    try {
        await page.setInputFiles('#file', sheet);
        await settled(page);
        await page.click('#fringe');
        await settled(page);
        const times = [];
        const viewTimes = [];
        for (let round = 0; round <= runs; ++round) {
            // 13, 14, ...: each a window the sheet's fringe reaches further into.
            await page.fill('#deviation-g', String(13 + round));
            await settled(page);
            if (round > 0) {
                times.push(await measured(page, 'fringe'));
                viewTimes.push(await measured(page, 'fringe-view'));
            }
        }
        const count = await page.textContent('#fringe-count');
        const milliseconds = median(times) * 1000;
        console.log(`web: the fringe view of the ${kSide}x${kSide} BMP sheet, median of ${runs} changes`);
        console.log(`  deviation typed to view drawn   ${(median(viewTimes) * 1000).toFixed(1)} ms`);
        console.log(`  deviation typed to count shown  ${milliseconds.toFixed(1)} ms (${count})`);
        return `ratio web_fringe_preview_time ${(milliseconds / kFringeFrames).toFixed(2)} 1.00`;
    } finally {
        await context.close();
    }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'halotrim-web-bench-'));
let status = 0;
try {
    const sheets = options.only === 'sprites' ? {} : makeSheets(work);
    const server = await serveSite();
    const browser = await launchChromium();
    const ratios = [];
    try {
        console.log(`  browser processes       ${browserProcesses().length}`);
        const wanted = options.only === 'sprites' || options.only === 'fringe' ? [] : options.sheets.split(',');
        for (const { name, label, targets } of kSheets.filter((sheet) => wanted.includes(sheet.name))) {
            if (!sheets[name]) {
                console.log(`web: no ${label} (the PNG sheet needs Pillow); not measured`);
                ratios.push(`ratio web_${name}_sheet_${targets.timeOf === 'open' ? 'open_' : ''}time not-measured `
                    + targets.time,
                    `ratio web_${name}_sheet_memory not-measured ${targets.memory}`);
                continue;
            }
            const result = await measureSheet(browser, server.origin, work, label, name, sheets[name], targets);
            ratios.push(...result.lines);
            if (!result.same)
                status = 1;
        }
        if (!options.only || options.only === 'fringe') {
            ratios.push(sheets.bmp ? await measureFringe(browser, server.origin, sheets.bmp)
                : 'ratio web_fringe_preview_time not-measured 1.00');
        }
        if (!options.only || options.only === 'sprites') {
            const sprites = await measureManySprites(browser, server.origin, work);
            ratios.push(...sprites.lines);
            if (!sprites.same)
                status = 1;
        }
    } finally {
        await browser.close();
        server.stop();
    }
    for (const line of ratios)
        console.log(line);
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
