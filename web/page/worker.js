// The page's worker: it holds the WebAssembly module and the open picture, so that reading,
// cleaning and writing a large sheet never stop the page. Requests arrive one at a time as
// { id, type, ... }; each gets one reply { id, ok, ... } or { id, ok: false, failure }, with
// { type: 'progress' } messages before it. Pixels go back as transferred buffers, files as
// Blobs or, to a download's stream, as transferred buffers on a port of their own.
import { giveBack } from './buffers.js';
import { loadPictureModule, PictureFailure } from './picture-module.js';

// The module arrives compiled, as the worker's first message (see workers.js).
let receiveModule;
const ready = loadPictureModule(new Promise((resolve, reject) => {
    receiveModule = ({ module, failure }) => (module ? resolve(module) : reject(new Error(failure)));
}));

// Runs the module a while on a small sheet of its own, once: a large sheet runs through each
// busy function in one call, so it would otherwise run on the engine's quick first compilation
// of them throughout. It costs as much as cleaning a few hundred sprites, which compile fully
// by themselves as they go: a worker that opens files for the view warms up as it starts
// ('warmUp', see workers.js), a set's worker only before its first file of kWarmUpFrom bytes.
let warmedUp = false;
const kWarmUpFrom = 1 << 20;

function warmUp(pictures) {
    if (!warmedUp)
        pictures.warmUp();
    warmedUp = true;
}

function progress(id, stage, done = null, total = null) {
    postMessage({ id, type: 'progress', stage, done, total });
}

// A download that has asked for nothing this long is given up: the worker answers nothing else
// while it sends (the file's bytes are the picture's own rows, which a clean would change).
const kStalled = 60000;

// Sends the file written last on `port`, whose other end is a download's stream (the page's
// download/stream-worker.js): each { pull: true } from it is answered with the next piece,
// { piece } (a buffer of its own, transferred), and the one after the last with { end: true };
// { stop: true } from it ends the sending early (the download was cancelled). A piece is copied
// out of the module only when asked for, so no more than the stream's few pieces are ever
// copies. Resolves with whether all of it went; tells `progress(done, total)` of each piece.
function sendPieces(pictures, port, progress) {
    const pieces = pictures.pieces();
    const total = pictures.written.size;
    let done = 0;
    return new Promise((resolve) => {
        let stallTimer = null;
        const finish = (sent) => {
            clearTimeout(stallTimer);
            port.onmessage = null;
            port.close();
            resolve(sent);
        };
        const watch = () => {
            clearTimeout(stallTimer);
            stallTimer = setTimeout(() => {
                port.postMessage({ stop: true });
                finish(false);
            }, kStalled);
        };
        port.onmessage = ({ data }) => {
            if (!data.pull)
                return finish(false);
            const next = pieces.next();
            if (next.done) {
                port.postMessage({ end: true });
                return finish(true);
            }
            const piece = next.value.slice();
            done += piece.length;
            progress(done, total);
            port.postMessage({ piece: piece.buffer }, [piece.buffer]);
            watch();
        };
        watch();
    });
}

const handlers = {
    warmUp(pictures) {
        warmUp(pictures);
        return {};
    },

    async open(pictures, { id, file }) {
        const facts = await pictures.open(file, file.name, (stage, done, total) =>
            progress(id, stage, stage === 'reading' ? done : null, stage === 'reading' ? total : null));
        return { facts };
    },

    region(pictures, { x, y, width, height, maskKey, fringe }) {
        const region = pictures.region(x, y, width, height, maskKey, fringe);
        return region ? { region, transfer: [region.pixels.buffer] } : { region: null };
    },

    // What a clean with the key and the deviation would replace now: { count, mark }.
    fringe(pictures, { key, deviation }) {
        return pictures.fringe(key, deviation);
    },

    // The key the picture's border gives, and what the border holds (picture-module.js).
    borderKey(pictures) {
        return pictures.borderKey();
    },

    colorAt(pictures, { x, y }) {
        return { color: pictures.colorAt(x, y) };
    },

    clean(pictures, { id, key, deviation }) {
        progress(id, 'cleaning');
        return { counts: pictures.clean(key, deviation), changed: pictures.changed };
    },

    // Writes the file to save into the module: { written: { size, type } }, or { written: null }
    // while no pixel changed, and the page saves the file it read. With `transparentKey`
    // ([r, g, b]) the file is written with that key transparent, changed or not.
    write(pictures, { id, transparentKey = null }) {
        if (!pictures.changed && !transparentKey)
            return { written: null };
        progress(id, 'encoding');
        return { written: transparentKey ? pictures.writeTransparent(transparentKey) : pictures.write() };
    },

    // The file written last as a Blob, which goes to the page without a copy of its bytes.
    async file(pictures) {
        return { file: await pictures.writtenBlob() };
    },

    // The file written last, sent on `port` to a download's stream as it asks for it (sendPieces):
    // { sent } tells whether all of it went.
    async send(pictures, { id, port }) {
        const sent = await sendPieces(pictures, port, (done, total) => progress(id, 'saving', done, total));
        return { sent };
    },

    // A set's files, several in one request: each read from its bytes, cleaned with every step
    // ({ key, deviation }) in turn and, with `encode`, written, one after another, so that each
    // file's picture is given up as the next is read. Replies { results }, for each file
    // { counts, changed, bytes } or { failure }: the last clean's counts, whether any clean
    // changed a pixel, and with `encode` the file to save (the module's, or the bytes read when
    // no pixel changed; with `encode` { transparentKey: [r, g, b] }, always the module's, with
    // that key transparent). Every buffer goes back without a copy.
    async files(pictures, { files, steps, encode }) {
        const transparentKey = encode?.transparentKey ?? null;
        const results = [];
        const transfer = [];
        for (const { name, bytes } of files) {
            let writing = false;
            try {
                if (bytes.length >= kWarmUpFrom)
                    warmUp(pictures);
                await pictures.open(bytes, name);
                let counts = null;
                for (const step of steps)
                    counts = pictures.clean(step.key, step.deviation);
                const changed = pictures.changed;
                writing = true;
                const output = !encode ? null : transparentKey ? pictures.transparentBytes(transparentKey)
                    : changed ? pictures.encodedBytes() : bytes;
                if (output)
                    transfer.push(output.buffer);
                if (output !== bytes)
                    giveBack(bytes.buffer); // the module has read it; nothing else will
                results.push({ counts, changed, bytes: output });
            } catch (error) {
                // A file read and cleaned that cannot be written so (with the key transparent,
                // say) is still a file of the set.
                results.push({ failure: { ...failureOf(error), writing } });
            }
        }
        pictures.close();
        return { results, transfer };
    },

    // What the module reads, how it names its failures, and the format (its table entry) of the
    // files with the key transparent: the page keeps no list of its own.
    formats(pictures) {
        return { formats: pictures.formats, failureKinds: pictures.failureKinds,
            transparentFormat: pictures.transparentFormat };
    },
};

function failureOf(error) {
    return error instanceof PictureFailure
        ? { kind: error.kind, message: error.message, reason: error.reason, russianReason: error.russianReason }
        : { kind: 'other', message: String(error?.message ?? error) };
}

// One request after another: a region asked for while a sheet is cleaned waits for it.
let queue = Promise.resolve();

self.onmessage = (event) => {
    const request = event.data;
    if (request.type === 'module') {
        receiveModule(request);
        return;
    }
    queue = queue.then(async () => {
        try {
            const pictures = await ready;
            const { transfer = [], ...reply } = await handlers[request.type](pictures, request);
            postMessage({ id: request.id, ok: true, ...reply }, transfer);
        } catch (error) {
            postMessage({ id: request.id, ok: false, failure: failureOf(error) });
        }
    });
};
