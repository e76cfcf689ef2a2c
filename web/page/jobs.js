// Many files with one key and deviation. A set's files are read and cleaned a batch of a few
// at a time (see kBatchFiles), in workers of the set's own, one batch at work in each, and
// nothing of a file is kept but its state: cleaning the set tells each file's count, and
// saving reads each file again, cleans it with every clean done since the set was given, and
// hands the file written to a sink (the archive, or a folder) before more are read. So the
// memory a set of 500 sprites takes is a few sprites', whatever the count.
//
// An entry of a set: { file, name, state, changed, warnings, failure }, state being
// 'waiting' (not cleaned yet), 'cleaned' (`changed` pixels replaced by the last clean, with
// its `warnings`, lines to show),
// 'unchanged' (no clean changed a pixel: it is saved as it was read) or 'failed' (`failure`:
// { kind, message, reason, russianReason }, as the module words it).
import { Zip, ZipPassThrough } from './fflate.js';

export function newEntry({ file, name }) {
    return { file, name, state: 'waiting', changed: null, warnings: [], failure: null };
}

// What an entry shows, to be put back by an undo.
export function entryState(entry) {
    const { state, changed, warnings, failure } = entry;
    return { state, changed, warnings, failure };
}

export function countStates(entries) {
    const counts = { total: entries.length, waiting: 0, cleaned: 0, unchanged: 0, failed: 0 };
    for (const entry of entries)
        ++counts[entry.state];
    return counts;
}

// A set's files go to its worker a batch at a time, read side by side (the browser hands
// several files over faster so than one after another) while the worker cleans the batch
// before: up to kBatchFiles files and kBatchBytes bytes, or one larger file alone.
const kBatchFiles = 16;
const kBatchBytes = 8 << 20;

// The indexes of the entries wanted, in batches.
function batchesOf(entries, wanted) {
    const batches = [];
    let batch = [];
    let bytes = 0;
    entries.forEach((entry, index) => {
        if (!wanted(entry))
            return;
        if (batch.length > 0 && (batch.length === kBatchFiles || bytes + entry.file.size > kBatchBytes)) {
            batches.push(batch);
            batch = [];
            bytes = 0;
        }
        batch.push(index);
        bytes += entry.file.size;
    });
    if (batch.length > 0)
        batches.push(batch);
    return batches;
}

const settle = (promise) => promise.then((value) => ({ value }), (failure) => ({ failure }));

// Reads the batch's files and has `worker` clean them with `steps` (and with `encode` write
// them); resolves with each file's outcome, in order: { value: { counts, changed, bytes } } or
// { failure }.
async function runBatch(worker, files, steps, encode) {
    const read = await Promise.all(files.map((file) => settle(file.arrayBuffer())));
    const readable = files.filter((file, i) => read[i].value);
    const buffers = read.filter((outcome) => outcome.value).map((outcome) => outcome.value);
    const reply = readable.length === 0 ? { value: { results: [] } } : await settle(worker.request('files', {
        files: readable.map((file, i) => ({ name: file.name, bytes: new Uint8Array(buffers[i]) })),
        steps,
        encode,
    }, null, buffers));
    let next = 0;
    return files.map((file, i) => {
        if (read[i].failure)
            return { failure: { kind: 'other', message: `${file.name}: ${read[i].failure.message}` } };
        if (reply.failure)
            return { failure: reply.failure };
        const result = reply.value.results[next++];
        return result.failure ? { failure: result.failure } : { value: result };
    });
}

// One pass over the entries: those that `wanted(entry)` go to the `workers` in batches, in
// turn, each worker with one batch at work and the next read and waiting; `finish(index,
// outcome)` handles each entry's outcome (as runBatch gives it, or null for an entry not
// wanted) in order.
async function pass(workers, entries, wanted, steps, encode, finish) {
    const batches = batchesOf(entries, wanted);
    const started = new Map();
    const start = (b) => {
        if (b < batches.length) {
            started.set(b, runBatch(workers[b % workers.length], batches[b].map((index) => entries[index].file),
                steps, encode));
        }
    };
    const ahead = 2 * workers.length;
    for (let b = 0; b < ahead; ++b)
        start(b);
    let finished = 0;
    for (let b = 0; b < batches.length; ++b) {
        const outcomes = await started.get(b);
        started.delete(b);
        start(b + ahead);
        for (const [i, index] of batches[b].entries()) {
            for (; finished < index; ++finished)
                await finish(finished, null);
            await finish(index, outcomes[i]);
            finished = index + 1;
        }
    }
    for (; finished < entries.length; ++finished)
        await finish(finished, null);
}

const notFailed = (entry) => entry.state !== 'failed';

// How a set is written: `null`, each file cleaned in its own format under its own name; or
// { transparentKey, names }, each file with the pixels of the key [r, g, b] transparent, as the
// batch tool's --transparent writes it, under names[index] (a name of the format it is then in).
// What the worker's 'files' request takes as `encode` for it.
const encoding = (output) => (output ? { transparentKey: output.transparentKey } : true);
const savedName = (entries, index, output) => output?.names[index] ?? entries[index].name;

// Cleans every entry with `steps`, the last of which is the clean asked for now;
// `warn(counts, step)` words what the last clean's counts warn of, and `onEntry(index)` hears
// of each entry as its state changes. A file that failed before is not read again. With a
// `sink`, each file written goes to it too, as saveEntries writes it. Returns how many
// files went to the sink.
export async function cleanEntries(workers, entries, steps, warn, onEntry, sink = null) {
    let written = 0;
    await pass(workers, entries, notFailed, steps, sink !== null, async (index, outcome) => {
        const entry = entries[index];
        if (outcome?.failure) {
            entry.state = 'failed';
            entry.failure = outcome.failure;
        } else if (outcome) {
            const { counts, changed, bytes } = outcome.value;
            entry.state = changed ? 'cleaned' : 'unchanged';
            entry.changed = counts.changed;
            entry.warnings = warn(counts, steps.at(-1));
            if (sink) {
                await sink.add(entry.name, bytes);
                ++written;
            }
        }
        onEntry(index);
    });
    return written;
}

// Writes every entry that has not failed, cleaned with `steps`, to `sink`, one after another:
// the module's file when a clean changed a pixel, else the file as it was read, as the batch
// tool writes them; or as `output` says (see encoding). A file that fails now is marked so and
// left out; a failure of the sink fails the whole save. Returns how many were written.
export async function saveEntries(workers, entries, steps, sink, onEntry, output = null) {
    let written = 0;
    await pass(workers, entries, notFailed, steps, encoding(output), async (index, outcome) => {
        const entry = entries[index];
        if (outcome?.failure) {
            entry.state = 'failed';
            entry.failure = outcome.failure;
        } else if (outcome) {
            await sink.add(savedName(entries, index, output), outcome.value.bytes);
            ++written;
        }
        onEntry(index);
    });
    return written;
}

// The files as one ZIP archive, built as they come: each is stored as it is (the pictures are
// compressed already, or small), and the archive's bytes go into Blobs of about a megabyte,
// which the browser may keep out of the page's memory.
export class ZipSink {
    constructor() {
        this.blobs = [];
        this.chunks = [];
        this.size = 0;
        this.failure = null;
        this.zip = new Zip((error, chunk) => {
            if (error) {
                this.failure = error;
                return;
            }
            this.chunks.push(chunk);
            this.size += chunk.length;
            if (this.size >= kZipPiece)
                this.flush();
        });
    }

    flush() {
        if (this.chunks.length > 0)
            this.blobs.push(new Blob(this.chunks));
        this.chunks = [];
        this.size = 0;
    }

    add(name, bytes) {
        const entry = new ZipPassThrough(name);
        this.zip.add(entry);
        entry.push(bytes, true);
        if (this.failure)
            throw this.failure;
    }

    // The archive, once every file is in.
    finish() {
        this.zip.end();
        if (this.failure)
            throw this.failure;
        this.flush();
        return new Blob(this.blobs, { type: 'application/zip' });
    }
}

const kZipPiece = 1 << 20;

// The files written into a folder the user chose (a FileSystemDirectoryHandle), each under its
// name, in folders of the name's path made as needed. A file is written whole beside the old
// one and put in its place when it is closed, so that a file that fails half way leaves the
// old file as it was.
export class FolderSink {
    constructor(folder) {
        this.folder = folder;
    }

    // Which of `names` are there already.
    async existing(names) {
        const found = [];
        for (const name of names) {
            try {
                const { folder, leaf } = await this.place(name, false);
                await folder.getFileHandle(leaf);
                found.push(name);
            } catch (error) {
                if (error.name !== 'NotFoundError' && error.name !== 'TypeMismatchError')
                    throw error;
            }
        }
        return found;
    }

    async place(name, create) {
        const parts = name.split('/');
        let folder = this.folder;
        for (const part of parts.slice(0, -1))
            folder = await folder.getDirectoryHandle(part, { create });
        return { folder, leaf: parts.at(-1) };
    }

    async add(name, bytes) {
        const { folder, leaf } = await this.place(name, true);
        const handle = await folder.getFileHandle(leaf, { create: true });
        const writable = await handle.createWritable();
        try {
            await writable.write(bytes);
            await writable.close();
        } catch (error) {
            await writable.abort().catch(() => {});
            throw error;
        }
    }

    finish() {
        return null;
    }
}
