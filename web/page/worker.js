// The page's worker: it holds the WebAssembly module and the open picture, so that reading,
// cleaning and writing a large sheet never stop the page. Requests arrive one at a time as
// { id, type, ... }; each gets one reply { id, ok, ... } or { id, ok: false, failure }, with
// { type: 'progress' } messages before it. Pixels go back as transferred buffers, files as
// Blobs.
import { loadPictureModule, PictureFailure } from './picture-module.js';

// Ready once the module has run a while on a small sheet of its own: a large sheet runs
// through each busy function in one call, so it would otherwise run on the engine's quick
// first compilation of them throughout.
const ready = loadPictureModule(fetch(new URL('./halotrim.wasm', import.meta.url))).then((pictures) => {
    pictures.warmUp();
    return pictures;
});

function progress(id, stage, done = null, total = null) {
    postMessage({ id, type: 'progress', stage, done, total });
}

const handlers = {
    async open(pictures, { id, file }) {
        const facts = await pictures.open(file, file.name, (stage, done, total) =>
            progress(id, stage, stage === 'reading' ? done : null, stage === 'reading' ? total : null));
        return { facts };
    },

    region(pictures, { x, y, width, height, maskKey }) {
        const region = pictures.region(x, y, width, height, maskKey);
        return region ? { region, transfer: [region.pixels.buffer] } : { region: null };
    },

    colorAt(pictures, { x, y }) {
        return { color: pictures.colorAt(x, y) };
    },

    clean(pictures, { id, key, deviation }) {
        progress(id, 'cleaning');
        return { counts: pictures.clean(key, deviation), changed: pictures.changed };
    },

    // The file to download, a Blob: null while no pixel changed, and the page saves the file it
    // read. A Blob goes to the page without a copy of its bytes.
    async save(pictures, { id }) {
        if (!pictures.changed)
            return { file: null };
        progress(id, 'encoding');
        return { file: await pictures.encode() };
    },

    // A set's files, several in one request: each read from its bytes, cleaned with every step
    // ({ key, deviation }) in turn and, with `encode`, written, one after another, so that each
    // file's picture is given up as the next is read. Replies { results }, for each file
    // { counts, changed, bytes } or { failure }: the last clean's counts, whether any clean
    // changed a pixel, and with `encode` the file to save (the module's, or the bytes read when
    // no pixel changed). Every buffer goes back without a copy.
    async files(pictures, { files, steps, encode }) {
        const results = [];
        const transfer = [];
        for (const { name, bytes } of files) {
            try {
                await pictures.open(bytes, name);
                let counts = null;
                for (const step of steps)
                    counts = pictures.clean(step.key, step.deviation);
                const changed = pictures.changed;
                const output = !encode ? null : changed ? pictures.encodedBytes() : bytes;
                if (output)
                    transfer.push(output.buffer);
                results.push({ counts, changed, bytes: output });
            } catch (error) {
                results.push({ failure: failureOf(error) });
            }
        }
        pictures.close();
        return { results, transfer };
    },

    // What the module reads, and how it names its failures: the page keeps no list of its own.
    formats(pictures) {
        return { formats: pictures.formats, failureKinds: pictures.failureKinds };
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
