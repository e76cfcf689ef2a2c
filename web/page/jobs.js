// Many files with one key and deviation. A set's files are read and cleaned one at a time, in
// a worker of their own, and nothing of a file is kept but its state: cleaning the set tells
// each file's count, and saving reads each file again, cleans it with every clean done since
// the set was given, and hands the file written to a sink (the archive, or a folder) before
// the next is read. So the memory a set of 500 sprites takes is one sprite's, whatever the
// count.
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

// How many files' requests wait in the worker at once: while the page handles one file's
// outcome, the worker reads the next, so that no file waits for a message's round trip. Each
// holds one small picture's result at most.
const kFilesAhead = 4;
// A pass's worker is replaced by a fresh one after this many files: what a worker's engine
// keeps of the files it read (its garbage, its module's heap in pieces) goes with it, so that
// the memory of a pass is the same for 500 files as for 50.
export const kFilesPerWorker = 100;

// The requests for one file, posted at once: its read, each clean in turn, and with `encode`
// the save. The worker answers them in order, so after a read that fails the rest work on the
// picture read before, and their answers are not looked at. Resolves with { cleaned, saved }:
// the last clean's reply ({ counts, changed }, null without a clean) and the save's ({ file });
// rejects with the first failure.
function fileRequests(worker, file, steps, encode) {
    const requests = [worker.request('open', { file }), ...steps.map((step) => worker.request('clean', step))];
    if (encode)
        requests.push(worker.request('save'));
    return Promise.allSettled(requests).then((outcomes) => {
        const failed = outcomes.find((outcome) => outcome.status === 'rejected');
        if (failed)
            throw failed.reason;
        return {
            cleaned: steps.length > 0 ? outcomes[steps.length].value : null,
            saved: encode ? outcomes.at(-1).value : null,
        };
    });
}

const settle = (promise) => promise.then((value) => ({ value }), (failure) => ({ failure }));

// One pass over the entries: for each that `wanted(entry)`, the requests of fileRequests go
// to the worker kFilesAhead files ahead of the one whose outcome ({ value } or { failure }, or
// null for an entry not wanted) `finish(index, outcome)` handles, in order. The workers come
// from `makeWorker()`, a fresh one every kFilesPerWorker files, and are ended after.
async function pass(makeWorker, entries, wanted, steps, encode, finish) {
    for (let first = 0; first < entries.length; first += kFilesPerWorker) {
        const end = Math.min(entries.length, first + kFilesPerWorker);
        const worker = makeWorker();
        try {
            const started = new Map();
            let next = first;
            for (let index = first; index < end; ++index) {
                for (; next < Math.min(end, index + 1 + kFilesAhead); ++next) {
                    const entry = entries[next];
                    started.set(next, wanted(entry) ? settle(fileRequests(worker, entry.file, steps, encode)) : null);
                }
                const outcome = await started.get(index);
                started.delete(index);
                await finish(index, outcome);
            }
        } finally {
            worker.end();
        }
    }
}

const notFailed = (entry) => entry.state !== 'failed';

// Cleans every entry with `steps`, the last of which is the clean asked for now;
// `warn(counts, step)` words what the last clean's counts warn of, and `onEntry(index)` hears
// of each entry as its state changes. A file that failed before is not read again.
export async function cleanEntries(makeWorker, entries, steps, warn, onEntry) {
    await pass(makeWorker, entries, notFailed, steps, false, (index, outcome) => {
        const entry = entries[index];
        if (outcome?.failure) {
            entry.state = 'failed';
            entry.failure = outcome.failure;
        } else if (outcome) {
            const reply = outcome.value.cleaned;
            entry.state = reply.changed ? 'cleaned' : 'unchanged';
            entry.changed = reply.counts.changed;
            entry.warnings = warn(reply.counts, steps.at(-1));
        }
        onEntry(index);
    });
}

// Writes every entry that has not failed, cleaned with `steps`, to `sink`, one after another:
// the module's file when a clean changed a pixel, else the file as it was read, as the batch
// tool writes them. A file that fails now is marked so and left out; a failure of the sink
// fails the whole save. Returns how many were written.
export async function saveEntries(makeWorker, entries, steps, sink, onEntry) {
    let written = 0;
    await pass(makeWorker, entries, notFailed, steps, true, async (index, outcome) => {
        const entry = entries[index];
        if (outcome?.failure) {
            entry.state = 'failed';
            entry.failure = outcome.failure;
        } else if (outcome) {
            await sink.add(entry.name, outcome.value.saved.file ?? entry.file);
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

    async add(name, blob) {
        const bytes = new Uint8Array(await blob.arrayBuffer());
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

    async add(name, blob) {
        const { folder, leaf } = await this.place(name, true);
        const handle = await folder.getFileHandle(leaf, { create: true });
        const writable = await handle.createWritable();
        try {
            await writable.write(blob);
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
