// How the page reads a set's files and hands them to its workers (web/page/jobs.js), under node:
// files that report their reads, and workers that answer at once. Every file's outcome must
// reach its own entry, in order, however the reads and batches fall; the reads must stay few at
// a time where the files are large.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const site = path.join(process.env.HALOTRIM_WEB_BUILD ?? 'build/web', 'site');

let jobs;

before(async () => {
    jobs = await import(pathToFileURL(path.join(site, 'jobs.js')));
});

const kLarge = 3 << 20;

// Picked files, as far as the page uses them: a name and arrayBuffer(). Each records how many
// reads were under way when it was asked for, and whether it was read at all; `broken` ones
// fail to read, as a file removed since it was picked does.
function pickedFiles(described) {
    const reads = { underWay: 0, most: 0, mostAfterLarge: 0, sawLarge: false, startedAfterLarge: 0, asked: [] };
    const files = described.map(({ name, size, broken = false }) => ({
        name,
        async arrayBuffer() {
            reads.asked.push(name);
            ++reads.underWay;
            reads.most = Math.max(reads.most, reads.underWay);
            if (reads.sawLarge) {
                ++reads.startedAfterLarge;
                reads.mostAfterLarge = Math.max(reads.mostAfterLarge, reads.underWay);
            }
            // A read takes a while: the next task.
            await new Promise((resolve) => setImmediate(resolve));
            --reads.underWay;
            reads.sawLarge ||= size >= kLarge;
            if (broken)
                throw new Error('the file could not be read');
            // The file's bytes: its size, and its name in its first bytes.
            const bytes = new Uint8Array(size);
            bytes.set(new TextEncoder().encode(name).subarray(0, size));
            return bytes.buffer;
        },
    }));
    return { files, reads };
}

// A worker that cleans by changing every byte and tells how many it changed; a file whose bytes
// begin with "bad" is one it cannot read.
function fakeWorker(batches) {
    return {
        async request(type, { files, steps, encode }) {
            assert.equal(type, 'files');
            batches.push(files.map((file) => file.name));
            return {
                results: files.map(({ name, bytes }) => {
                    if (new TextDecoder().decode(bytes.subarray(0, 3)) === 'bad')
                        return { failure: { kind: 'corrupt', message: `${name}: broken inside` } };
                    return { counts: { changed: bytes.length * steps.length }, changed: true,
                        bytes: encode ? bytes.map((value) => value ^ 0xFF) : null };
                }),
            };
        },
    };
}

function setOf(described) {
    const { files, reads } = pickedFiles(described);
    const entries = files.map((file) => jobs.newEntry({ file, name: `set/${file.name}` }));
    return { entries, reads };
}

// 40 files in several batches: small ones, a large one, two that cannot be read, one the
// worker finds broken, and two that failed before and are not read again.
const setFiles = Array.from({ length: 40 }, (_, i) => ({
    name: i === 7 ? `bad-${i}.bmp` : `f${String(i).padStart(2, '0')}.bmp`,
    size: i === 20 ? kLarge : 100 + i,
    broken: i === 3 || i === 33,
}));
const failedBefore = [5, 30];

function expectOutcomes(entries, sinkNames) {
    entries.forEach((entry, i) => {
        if (failedBefore.includes(i)) {
            assert.equal(entry.failure.message, 'before', `${entry.name} is left as it was`);
        } else if (setFiles[i].broken) {
            assert.equal(entry.state, 'failed', entry.name);
            assert.equal(entry.failure.message, `${setFiles[i].name}: the file could not be read`);
        } else if (i === 7) {
            assert.equal(entry.failure.message, `${setFiles[i].name}: broken inside`);
        } else {
            assert.equal(entry.state, 'cleaned', entry.name);
            assert.equal(entry.changed, setFiles[i].size, entry.name);
        }
    });
    assert.deepEqual(sinkNames, entries.filter((_, i) => !failedBefore.includes(i) && !setFiles[i].broken && i !== 7)
        .map((entry) => entry.name));
}

describe('a set\'s files on their way to the workers', () => {
    for (const prefetched of [false, true]) {
        test(`each outcome reaches its own entry, in order (${prefetched ? 'reads begun as the set was given'
            : 'read as cleaned'})`, async () => {
            const { entries, reads } = setOf(setFiles);
            const ahead = prefetched ? jobs.readAhead(entries.map((entry) => entry.file)) : null;
            for (const i of failedBefore)
                Object.assign(entries[i], { state: 'failed', failure: { kind: 'other', message: 'before' } });
            const batches = [];
            const workers = [fakeWorker(batches), fakeWorker(batches)];
            const heard = [];
            const sinkNames = [];
            const sink = {
                add(name, bytes) {
                    sinkNames.push(name);
                    assert.equal(bytes.length, setFiles.find((file) => name === `set/${file.name}`).size, name);
                },
            };
            const written = await jobs.cleanEntries(workers, entries, [{ key: [255, 0, 255], deviation: [9, 9, 9] }],
                () => [], (index) => heard.push(index), { sink, reads: ahead });
            assert.deepEqual(heard, entries.map((_, i) => i), 'every entry is heard of once, in order');
            expectOutcomes(entries, sinkNames);
            assert.equal(written, sinkNames.length);
            assert.ok(batches.length >= 3, `${batches.length} batches`);
            assert.ok(batches.every((names) => names.length <= 16));
            if (!prefetched)
                assert.ok(failedBefore.every((i) => !reads.asked.includes(setFiles[i].name)),
                    'a failed file is not read again');
        });
    }

    test('a file a save cannot write so stays in the set: the next save writes it', async () => {
        // A worker that cannot write "b" with the key transparent, as a file whose one
        // transparent colour some pixels already have.
        const worker = {
            async request(type, { files, encode }) {
                return {
                    results: files.map(({ name, bytes }) => (encode.transparentKey && name === 'b'
                        ? { failure: { kind: 'other', message: 'b: transparency taken', writing: true } }
                        : { counts: { changed: 1 }, changed: true, bytes })),
                };
            },
        };
        const { entries } = setOf(['a', 'b', 'c'].map((name) => ({ name, size: 10 })));
        entries.forEach((entry) => Object.assign(entry, { state: 'cleaned', changed: 1 }));
        const save = async (output) => {
            const names = [];
            const written = await jobs.saveEntries([worker], entries, [], { add: (name) => names.push(name) }, () => {},
                { output });
            return { names, written };
        };
        const transparent = await save({ transparentKey: [255, 0, 255], names: ['a.png', 'b.png', 'c.png'] });
        assert.deepEqual(transparent, { names: ['a.png', 'c.png'], written: 2 });
        assert.equal(entries[1].state, 'cleaned');
        assert.equal(entries[1].notSaved.message, 'b: transparency taken');
        assert.deepEqual(await save(null), { names: ['set/a', 'set/b', 'set/c'], written: 3 });
        assert.equal(entries[1].notSaved, null);
    });

    // Left alone, as while the user looks at the first picture: sprites are read whole; files
    // just below the small limit only to the bytes the reads may hold ahead (8 MiB).
    for (const { what, size, most } of [
        { what: 'a set of sprites is read whole', size: 4000, most: 300 },
        { what: 'larger files stop at what the reads may hold', size: (1 << 20) - 1, most: 8 },
    ]) {
        test(`reads ahead before they are asked for: ${what}`, async () => {
            const { files, reads } = pickedFiles(Array.from({ length: 300 }, (_, i) => ({ name: `s${i}`, size })));
            const ahead = jobs.readAhead(files);
            let before = -1;
            while (reads.asked.length !== before || reads.underWay > 0) {
                before = reads.asked.length;
                await new Promise((resolve) => setImmediate(resolve));
            }
            assert.equal(reads.asked.length, most);
            for (let i = 0; i < files.length; ++i)
                assert.equal(new TextDecoder().decode((await ahead.next()).bytes.subarray(0, 1 + String(i).length)), `s${i}`);
        });
    }

    test('reads run far ahead only while the files are small, and stop at a large one until asked', async () => {
        const many = Array.from({ length: 120 }, (_, i) => ({ name: `s${i}`, size: i === 20 ? kLarge : 10 }));
        const { files, reads } = pickedFiles(many);
        const ahead = jobs.readAhead(files);
        // Left alone, the reads go on up to the large file and stop once it has come.
        while (!reads.sawLarge || reads.underWay > 0)
            await new Promise((resolve) => setImmediate(resolve));
        assert.equal(reads.startedAfterLarge, 0, 'no read begun after the large file before the reads are asked for');
        assert.ok(reads.asked.length < many.length, `${reads.asked.length} read`);
        assert.ok(reads.most <= 32, `${reads.most} reads at once`);
        for (let i = 0; i < many.length; ++i)
            assert.equal((await ahead.next()).bytes.length, many[i].size);
        assert.ok(reads.mostAfterLarge <= 4, `${reads.mostAfterLarge} reads at once after a large file`);
    });
});
