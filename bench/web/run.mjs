// The page against halotrim-batch on a 4096 x 4096 RGB sprite sheet PNG (the batch benchmark's
// sheet24.png, written by Pillow), side by side in one run.
//
// usage: node bench/web/run.mjs --tool build-bench/cli/halotrim-batch [--web build-bench/web] [--runs 5]
//
// Time: the page's open (from the file chosen until the picture is drawn), clean (from the
// button until the count and the view are shown) and save (from the button until the file is
// handed to the browser to download), as the page measures them itself (performance.measure),
// each round in a fresh page, against the batch tool's whole run (`--key 255,0,255
// --deviation 12 --output`) as a process; one warm-up round, then the median of --runs rounds
// of each. The two files written must be the same bytes.
//
// Memory: the page's peak resident memory above the loaded page, over every process of the
// browser (its own, the page's renderer with the worker, and the helpers), while it opens,
// cleans and saves the sheet. Each process's peak ("VmHWM" in /proc/PID/status) is reset to
// its current size once the page is ready (writing 5 to /proc/PID/clear_refs), and the growth
// of each peak over that size is summed: an upper bound of the page's own peak, since the
// processes need not peak at once. It is set against the raw picture, 4096 x 4096 x 3 bytes.
//
// Ends with `ratio web_png_sheet_time <page / batch> 2.00` and
// `ratio web_png_sheet_memory <peak / raw picture> 3.00`.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const { values: options } = parseArgs({
    options: {
        tool: { type: 'string', default: 'build-bench/cli/halotrim-batch' },
        web: { type: 'string', default: 'build-bench/web' },
        runs: { type: 'string', default: '5' },
    },
});
process.env.HALOTRIM_WEB_BUILD = path.resolve(options.web);
const { launchChromium, openPage, serveSite, settled } = await import('../../web/tools/browser.mjs');

const kKey = '255,0,255';
const kDeviation = '12';
const kSide = 4096;
const rawBytes = kSide * kSide * 3;
const runs = Math.max(1, Number(options.runs));
const tool = path.resolve(options.tool);
const MiB = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The batch benchmark's sheets, by its own generator; it needs Pillow.
function makeSheet(work) {
    for (const python of ['/usr/bin/python3', 'python3']) {
        const made = spawnSync(python, ['-c',
            `import sys; sys.path.insert(0, ${JSON.stringify(path.join(root, 'bench', 'batch'))}); `
            + `import run; run.generate_png(${JSON.stringify(work)})`]);
        if (made.status === 0)
            return path.join(work, 'sheet24.png');
    }
    return null;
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

function peakGrowthBytes(baseline) {
    let kib = 0;
    for (const [pid, before] of Object.entries(baseline))
        kib += Math.max(0, statusKiB(pid, 'VmHWM') - before);
    return kib * 1024;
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
async function pageRound(browser, origin, input, measureMemory = null) {
    const { context, page } = await openPage(browser, origin, { viewport: { width: 1280, height: 800 } });
    try {
        await page.fill('#deviation-r', kDeviation);
        await page.fill('#deviation-g', kDeviation);
        await page.fill('#deviation-b', kDeviation);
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
        const memory = measureMemory?.finish(baseline);
        const open = await measured(page, 'open');
        const clean = await measured(page, 'clean');
        const save = await measured(page, 'save');
        return { open, clean, save, total: open + clean + save, bytes, memory };
    } finally {
        await context.close();
    }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'halotrim-web-bench-'));
let status = 0;
try {
    const sheet = makeSheet(work);
    if (!sheet) {
        console.log('web: no Pillow to write the PNG sheet; the page was not measured');
        console.log('ratio web_png_sheet_time not-measured 2.00');
        console.log('ratio web_png_sheet_memory not-measured 3.00');
        process.exit(0);
    }
    const batchOutput = path.join(work, 'batch.png');
    const server = await serveSite();
    const browser = await launchChromium();
    try {
        const batchTimes = [];
        const pageRounds = [];
        for (let round = 0; round <= runs; ++round) {
            const batchTime = timeBatch(sheet, batchOutput);
            const pageResult = await pageRound(browser, server.origin, sheet);
            if (round === 0)
                continue; // warm-up: the file in the page cache, the browser started
            batchTimes.push(batchTime);
            pageRounds.push(pageResult);
        }
        const batchBytes = fs.readFileSync(batchOutput);
        if (!pageRounds.every((round) => round.bytes.equals(batchBytes))) {
            console.log('web: the page saved other bytes than halotrim-batch');
            status = 1;
        }

        const pids = browserProcesses();
        const memoryRound = await pageRound(browser, server.origin, sheet, {
            start: () => resetPeaks(browserProcesses()),
            finish: (baseline) => (baseline ? peakGrowthBytes(baseline) : null),
        });

        const batchTime = median(batchTimes);
        const pageTime = median(pageRounds.map((round) => round.total));
        const part = (name) => median(pageRounds.map((round) => round[name])).toFixed(3);
        console.log(`web: ${kSide}x${kSide} RGB PNG sheet (${(fs.statSync(sheet).size / MiB).toFixed(2)} MiB), `
            + `median of ${runs} rounds`);
        console.log(`  halotrim-batch          ${batchTime.toFixed(3)} s`);
        console.log(`  page open+clean+save    ${pageTime.toFixed(3)} s  (open ${part('open')}, clean ${part('clean')}, `
            + `save ${part('save')})`);
        console.log(`  browser processes       ${pids.length}`);
        if (memoryRound.memory === null) {
            console.log('  page memory: not measured (the peaks of the browser\'s processes cannot be reset)');
        } else {
            console.log(`  page memory             ${(memoryRound.memory / MiB).toFixed(1)} MiB at most above the `
                + `loaded page; raw picture ${(rawBytes / MiB).toFixed(1)} MiB`);
        }
        console.log(`ratio web_png_sheet_time ${(pageTime / batchTime).toFixed(2)} 2.00`);
        console.log(memoryRound.memory === null ? 'ratio web_png_sheet_memory not-measured 3.00'
                                                : `ratio web_png_sheet_memory ${(memoryRound.memory / rawBytes).toFixed(2)} 3.00`);
    } finally {
        await browser.close();
        server.stop();
    }
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
