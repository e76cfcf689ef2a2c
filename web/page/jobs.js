// Many files with one key and deviation. A set's files are read and cleaned a batch of a few
// at a time (see kBatchFiles), in workers of the set's own, one batch at work in each, and
// nothing of a file is kept but its state: cleaning the set tells each file's count, and
// saving reads each file again, cleans it with every clean done since the set was given, and
// hands the file written to a sink (the archive, or a folder) before more are read. So the
// memory a set of 500 sprites takes is a few sprites', whatever the count.
//
// An entry of a set: { file, name, state, changed, warnings, failure, notSaved }, state being
// 'waiting' (not cleaned yet), 'cleaned' (`changed` pixels replaced by the last clean, with
// its `warnings`, lines to show),
// 'unchanged' (no clean changed a pixel: it is saved as it was read) or 'failed' (`failure`:
// { kind, message, reason, russianReason }, as the module words it); `notSaved` is the failure
// of the last save to write a file read and cleaned (with the key transparent, say), which
// leaves its state as it was.
import { giveBack } from './buffers.js';
import { Zip, ZipPassThrough } from './fflate.js';

export function newEntry({ file, name }) {
    return { file, name, state: 'waiting', changed: null, warnings: [], failure: null, notSaved: null };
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

// A set's files are read here, in order and ahead of the workers, and go to them in batches.
// A file is read with arrayBuffer() and nothing else is asked of it first: asking a picked
// file's size, or handing the file itself to a worker, waits on the browser for each file, a
// few tenths of a millisecond that are more than a sprite's whole clean. So the sizes are
// known only as the files arrive, and the reads run ahead by what the files read so far show:
// while all were small (below kSmallFile, as sprites are), up to kSmallReadsAtOnce at a time
// (one more than have arrived, at first), for as long as what is read and not yet used, with
// what is on its way, stays within kReadAheadBytes; once one was larger, kReadsAtOnce, as many
// as batches are in flight, and none before the reads are asked for (see readAhead).
const kReadsAtOnce = 4;
const kSmallReadsAtOnce = 32;
const kSmallFile = 1 << 20;
const kReadAheadBytes = 8 << 20;
// A batch holds up to kBatchFiles files, ending with the one that brings it to kBatchBytes;
// each worker has one batch at work and one waiting.
const kBatchFiles = 16;
const kBatchBytes = 8 << 20;

// Reads `files` in order, ahead of their use, from now on: `next()` resolves with the next
// file's outcome, { bytes } or { failure }. A set's reads begin as it is given, so that they
// go on while the user looks at its first picture: a set of sprites is then mostly read by
// the time it is cleaned. Until the first pass asks for them, they stop at the first file
// that is not small, so that no large files wait in memory meanwhile.
export function readAhead(files) {
    const outcomes = [];
    let started = 0;
    let taken = 0;
    let smallRead = 0;
    let allSmall = true;
    let asked = false;
    let underWay = 0;
    let held = 0; // the bytes read and not yet taken
    let largest = 0; // the largest small file so far
    const mayStart = () => {
        if (!allSmall)
            return asked && started - taken < kReadsAtOnce;
        return underWay < Math.min(kSmallReadsAtOnce, 1 + smallRead)
            && held + (underWay + 1) * largest <= kReadAheadBytes;
    };
    const startReads = () => {
        for (; started < files.length && mayStart(); ++started) {
            const file = files[started];
            ++underWay;
            outcomes[started] = file.arrayBuffer().then((buffer) => {
                --underWay;
                if (buffer.byteLength < kSmallFile) {
                    ++smallRead;
                    largest = Math.max(largest, buffer.byteLength);
                } else {
                    allSmall = false;
                }
                held += buffer.byteLength;
                startReads();
                return { bytes: new Uint8Array(buffer) };
            }, (error) => {
                --underWay;
                startReads();
                return { failure: { kind: 'other', message: `${file.name}: ${error.message}` } };
            });
        }
    };
    startReads();
    return {
        async next() {
            asked = true;
            startReads();
            const outcome = await outcomes[taken];
            outcomes[taken++] = null;
            held -= outcome.bytes?.length ?? 0;
            startReads();
            return outcome;
        },
    };
}

// The next batch from `reads`, of which `left` are to come: up to kBatchFiles outcomes,
// ending with the file that brings it to kBatchBytes.
async function nextBatch(reads, left) {
    const batch = [];
    for (let bytes = 0; batch.length < Math.min(left, kBatchFiles) && bytes < kBatchBytes;) {
        const outcome = await reads.next();
        bytes += outcome.bytes?.length ?? 0;
        batch.push(outcome);
    }
    return batch;
}

// Has `worker` clean the batch's files, named `names`, with `steps` (and with `encode` write
// them); resolves with each file's outcome, in order: { value: { counts, changed, bytes } } or
// { failure }. The bytes read go to the worker without a copy.
async function runBatch(worker, names, batch, steps, encode) {
    const files = [];
    batch.forEach((outcome, i) => outcome.bytes && files.push({ name: names[i], bytes: outcome.bytes }));
    const reply = files.length === 0 ? { results: [] } : await worker.request('files', { files, steps, encode },
        null, files.map((file) => file.bytes.buffer)).catch((failure) => ({ failure }));
    let next = 0;
    return batch.map((outcome) => {
        if (outcome.failure)
            return { failure: outcome.failure };
        if (reply.failure)
            return { failure: reply.failure };
        const result = reply.results[next++];
        return result.failure ? { failure: result.failure } : { value: result };
    });
}

// One pass over the entries: those that `wanted(entry)` are read and go to the `workers` in
// batches, in turn; `finish(index, outcome)` handles each entry's outcome (as runBatch gives
// it, or null for an entry not wanted) in order. `reads`, when given, reads every entry's file
// (readAhead), the reads of those not wanted being dropped.
async function pass(workers, entries, wanted, steps, encode, finish, reads = null) {
    const indexes = [];
    entries.forEach((entry, index) => wanted(entry) && indexes.push(index));
    let read = -1; // the last entry whose read `reads` gave
    const wantedReads = reads === null ? readAhead(indexes.map((index) => entries[index].file)) : {
        async next() {
            for (;;) {
                const outcome = await reads.next();
                if (wanted(entries[++read]))
                    return outcome;
            }
        },
    };
    const running = []; // { indexes, outcomes }, in order
    let finished = 0;
    const finishOldest = async () => {
        const batch = running.shift();
        const outcomes = await batch.outcomes;
        for (const [i, index] of batch.indexes.entries()) {
            for (; finished < index; ++finished)
                await finish(finished, null);
            await finish(index, outcomes[i]);
            finished = index + 1;
        }
    };
    for (let at = 0, b = 0; at < indexes.length; ++b) {
        const batch = await nextBatch(wantedReads, indexes.length - at);
        const batchIndexes = indexes.slice(at, (at += batch.length));
        running.push({
            indexes: batchIndexes,
            outcomes: runBatch(workers[b % workers.length],
                batchIndexes.map((index) => entries[index].file.name), batch, steps, encode),
        });
        if (running.length === 2 * workers.length)
            await finishOldest();
    }
    while (running.length > 0)
        await finishOldest();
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
// `sink`, each file written goes to it too, as saveEntries writes it; `reads` are the set's
// reads begun as it was given (readAhead), for its first pass. Returns how many files went to
// the sink.
export async function cleanEntries(workers, entries, steps, warn, onEntry, { sink = null, reads = null } = {}) {
    let written = 0;
    await pass(workers, entries, notFailed, steps, sink !== null, async (index, outcome) => {
        const entry = entries[index];
        if (outcome)
            entry.notSaved = null; // cleaned anew: what the last save could not write may be written now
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
    }, reads);
    return written;
}

// Writes every entry that has not failed, cleaned with `steps`, to `sink`, one after another:
// the module's file when a clean changed a pixel, else the file as it was read, as the batch
// tool writes them; or as `output` says (see encoding). A file that fails now is marked so and
// left out; a failure of the sink fails the whole save. `reads` as for cleanEntries. Returns
// how many were written.
export async function saveEntries(workers, entries, steps, sink, onEntry, { output = null, reads = null } = {}) {
    let written = 0;
    await pass(workers, entries, notFailed, steps, encoding(output), async (index, outcome) => {
        const entry = entries[index];
        if (outcome?.failure?.writing) {
            entry.notSaved = outcome.failure;
        } else if (outcome?.failure) {
            entry.state = 'failed';
            entry.failure = outcome.failure;
        } else if (outcome) {
            entry.notSaved = null;
            await sink.add(savedName(entries, index, output), outcome.value.bytes);
            ++written;
        }
        onEntry(index);
    }, reads);
    return written;
}

// A file's bytes that a sink has no more use for: their buffer, when they are all of it (a
// file read or written whole), is given back at once rather than left for the collector, which
// over a set of small files lets them pile up by the hundred.
function done(bytes) {
    if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength)
        giveBack(bytes.buffer);
}

// The files as one ZIP archive, built as they come: each is stored as it is (the pictures are
// compressed already, or small), and the archive's bytes go into Blobs of about a megabyte,
// which the browser may keep out of the page's memory. The files' bytes are the sink's: each
// is given up once it is in a Blob.
export class ZipSink {
    constructor() {
        this.blobs = [];
        this.chunks = [];
        this.added = []; // the files' bytes among the chunks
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
        this.added.forEach(done);
        this.added = [];
        this.chunks = [];
        this.size = 0;
    }

    add(name, bytes) {
        this.added.push(bytes);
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
// old file as it was. The files' bytes are the sink's, given up once written.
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
            done(bytes);
        } catch (error) {
            await writable.abort().catch(() => {});
            throw error;
        }
    }

    finish() {
        return null;
    }
}
