// The steps of the page's jobs as a user takes them, on a Playwright page of any engine: they
// use only what Chromium, Firefox and WebKit all offer through the driver (no DevTools
// protocol), so that every engine's tests can share them.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const channels = ['r', 'g', 'b'];

// Writes `files` ([{ name, bytes }]) into the folder `where`, made as needed; returns their
// paths, in order.
export function writeFiles(where, files) {
    fs.mkdirSync(where, { recursive: true });
    return files.map(({ name, bytes }) => {
        const file = path.join(where, name);
        fs.writeFileSync(file, bytes);
        return file;
    });
}

export async function setFields(page, prefix, values) {
    for (const [i, channel] of channels.entries())
        await page.fill(`#${prefix}-${channel}`, String(values[i]));
}

export async function fieldValues(page, prefix) {
    return Promise.all(channels.map(async (c) => Number(await page.inputValue(`#${prefix}-${c}`))));
}

// Hands the page files as a drop on its view would: [{ name, bytes }].
export async function dropFiles(page, files) {
    const transfer = await page.evaluateHandle((files) => {
        const transfer = new DataTransfer();
        for (const { name, data } of files)
            transfer.items.add(new File([new Uint8Array(data)], name));
        return transfer;
    }, files.map(({ name, bytes }) => ({ name, data: [...bytes] })));
    await page.dispatchEvent('#viewport', 'drop', { dataTransfer: transfer });
}

// Waits until nothing the user asked for is under way: body[data-state] is 'ready' or 'empty'.
export async function settled(page) {
    await page.waitForFunction(() => ['ready', 'empty'].includes(document.body.dataset.state), null,
        { polling: 50 });
}

// The set's list as shown: [{ name, state, text, current }].
export async function listed(page) {
    return page.$$eval('#files li', (rows) => rows.map((row) => ({
        name: row.dataset.name,
        state: row.dataset.state,
        text: row.querySelector('.file-state').textContent,
        current: row.querySelector('.file-name').getAttribute('aria-current') === 'true',
    })));
}

export async function clean(page, deviation) {
    if (deviation)
        await setFields(page, 'deviation', deviation);
    await page.click('#clean');
    await settled(page);
}

// Saves and returns the download's name and bytes.
export async function save(page) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    await settled(page);
    return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

// The batch tool's files for `inputs` with the key and the deviation, and `options` besides
// (['--transparent'], say), written into `folder` (made anew): { name: { status, changed, bytes
// | null, output, warning } }, by the input's base name; `output` is the base name of the file
// written, or null.
export function batchFiles(batch, inputs, key, deviation, folder, options = []) {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    const run = spawnSync(batch, ['--report=json', '--key', key.join(','), '--deviation', deviation.join(','),
        ...options, '--out-dir', folder, ...inputs]);
    if (run.status !== 0 && run.status !== 1)
        throw new Error(`halotrim-batch stopped with ${run.status}: ${run.stderr}`);
    const results = {};
    for (const line of run.stdout.toString().split('\n').filter(Boolean)) {
        const report = JSON.parse(line);
        if (!report.input)
            continue;
        const name = path.basename(report.input);
        results[name] = {
            status: report.status,
            changed: report.pixels_changed,
            warning: report.warning,
            error: report.error,
            bytes: report.output ? fs.readFileSync(report.output) : null,
            output: report.output ? path.basename(report.output) : null,
        };
    }
    return results;
}

