// The WebAssembly module's calls (web/wasm/page_exports.cpp) as JavaScript methods. Used by the
// page's worker and by the module's node test. Nothing here looks at pixels: reading,
// cleaning, the mask and writing all happen in the module; this only moves bytes across.
import createHalotrimModule from './halotrim.js';

// A failure of the module: `kind` is one of the module's failure kinds (failureKinds), `message`
// the batch tool's English line naming the file, `reason` and `russianReason` what is wrong
// without the name.
export class PictureFailure extends Error {
    constructor(kind, message, reason = message, russianReason = '') {
        super(message);
        this.name = 'PictureFailure';
        this.kind = kind;
        this.reason = reason;
        this.russianReason = russianReason;
    }
}

// Bytes copied into the module per step while a file is read: small enough for the progress
// to move on a sheet of a few megabytes.
const kReadChunk = 1 << 20;

// Instantiates the module from `wasm`: the bytes of halotrim.wasm, or a fetch Response for it
// (or a promise of either). A Response served as application/wasm is compiled while it
// streams in.
export async function loadPictureModule(wasm) {
    const source = await wasm;
    if (source instanceof Response && !source.ok)
        throw new Error(`${source.url}: ${source.status} ${source.statusText}`);
    const instantiate = (imports) => {
        if (!(source instanceof Response))
            return WebAssembly.instantiate(source, imports);
        if (source.headers.get('Content-Type')?.startsWith('application/wasm'))
            return WebAssembly.instantiateStreaming(source, imports);
        return source.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports));
    };
    return new Promise((resolve, reject) => {
        createHalotrimModule({
            instantiateWasm(imports, receive) {
                instantiate(imports).then((result) => receive(result.instance), reject);
                return {};
            },
        }).then((module) => resolve(new PictureModule(module)), reject);
    });
}

// Pointers come back from the module as signed 32-bit numbers; `>>> 0` makes those past 2 GiB
// (the memory may grow to 4 GiB) the addresses they are.
class PictureModule {
    constructor(module) {
        this.m = module;
        const json = (pointer) => JSON.parse(module.UTF8ToString(pointer >>> 0));
        // The formats the module reads, as its table lists them: [{ key, name, extensions,
        // mimeType }], and every failure kind's name; the page has no list of its own.
        this.formats = json(module._halotrim_formats());
        this.failureKinds = json(module._halotrim_failure_kinds());
    }

    // The module's memory in bytes, as large as it has grown.
    get memoryBytes() {
        return this.m.HEAPU8.length;
    }

    // Runs the module's code on a small sheet of its own (see WarmUpPictureCode), so that the
    // first large file runs on fully compiled code.
    warmUp() {
        if (this.m._halotrim_warm_up() !== 0)
            throw this.failure();
    }

    // The failure the module recorded last.
    failure() {
        const text = (pointer) => this.m.UTF8ToString(pointer >>> 0);
        return new PictureFailure(text(this.m._halotrim_failure_kind()), text(this.m._halotrim_failure_message()),
            text(this.m._halotrim_failure_reason(0)), text(this.m._halotrim_failure_reason(1)));
    }

    // Reads a picture file of any of the module's formats in place of the open picture; a file that cannot be read leaves
    // the open picture as it was. `source` is a Blob (a File) or a Uint8Array; a Blob is
    // copied into the module piece by piece, so no second whole copy of the file is made, and
    // the module's copy is freed once the picture is read. `progress(stage, done, total)` hears
    // of each piece read ('reading') and of the unpacking ('decoding'). Throws PictureFailure.
    async open(source, name, progress = () => {}) {
        const m = this.m;
        const size = source.size ?? source.length;
        const nameBytes = m.lengthBytesUTF8(name) + 1;
        const namePointer = m._malloc(nameBytes) >>> 0;
        // malloc(0) may give null; one byte keeps the pointer real for an empty file.
        const bytes = m._malloc(Math.max(size, 1)) >>> 0;
        try {
            if (bytes === 0 || namePointer === 0)
                throw new PictureFailure('out-of-memory', `not enough memory to read "${name}"`);
            m.stringToUTF8(name, namePointer, nameBytes);
            if (source instanceof Uint8Array) {
                m.HEAPU8.set(source, bytes);
            } else {
                for (let at = 0; at < size; at += kReadChunk) {
                    const piece = new Uint8Array(await source.slice(at, at + kReadChunk).arrayBuffer());
                    m.HEAPU8.set(piece, bytes + at); // HEAPU8 anew: the memory may have grown
                    progress('reading', at + piece.length, size);
                }
            }
            progress('decoding', size, size);
            if (m._halotrim_open(bytes, size, namePointer) !== 0)
                throw this.failure();
        } finally {
            m._free(bytes);
            m._free(namePointer);
        }
        return this.facts();
    }

    // The open picture: { format, width, height, bits }: the format's key ('bmp', 'png'; null
    // without a picture), bits per pixel as stored.
    facts() {
        const m = this.m;
        return {
            format: m.UTF8ToString(m._halotrim_format() >>> 0) || null,
            width: m._halotrim_width(),
            height: m._halotrim_height(),
            bits: m._halotrim_bits(),
        };
    }

    // The colours of a region of the picture as canvas pixels (red, green, blue, alpha), in a
    // buffer of its own; with `maskKey` ([r, g, b]) the pixels equal to it are black. The region
    // is clipped to the picture: { x, y, width, height, pixels } tells what it became, or null
    // when nothing of it is inside.
    region(x, y, width, height, maskKey = null) {
        const m = this.m;
        const key = maskKey ? maskKey[0] | (maskKey[1] << 8) | (maskKey[2] << 16) : 0;
        const facts = this.facts();
        const pointer = m._halotrim_region(x, y, width, height, maskKey ? 1 : 0, key) >>> 0;
        if (pointer === 0) {
            if (x >= facts.width || y >= facts.height || x + width <= 0 || y + height <= 0
                || width <= 0 || height <= 0)
                return null;
            throw this.failure();
        }
        const left = Math.max(x, 0), top = Math.max(y, 0);
        const right = Math.min(x + width, facts.width), bottom = Math.min(y + height, facts.height);
        const count = (right - left) * (bottom - top) * 4;
        return {
            x: left,
            y: top,
            width: right - left,
            height: bottom - top,
            pixels: new Uint8ClampedArray(m.HEAPU8.slice(pointer, pointer + count).buffer),
        };
    }

    // The colour [r, g, b] of the pixel as the cleaning compares it, or null outside the picture.
    colorAt(x, y) {
        const color = this.m._halotrim_color_at(x, y);
        if (color < 0) {
            const facts = this.facts();
            if (x < 0 || y < 0 || x >= facts.width || y >= facts.height)
                return null;
            throw this.failure();
        }
        return [color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF];
    }

    // Cleans with the key [r, g, b] and the deviation [r, g, b]; returns { changed, key }: the
    // pixels changed, and those in the window that already held the key.
    clean(key, deviation) {
        const m = this.m;
        if (m._halotrim_clean(key[0], key[1], key[2], deviation[0], deviation[1], deviation[2]) !== 0)
            throw this.failure();
        return { changed: m._halotrim_changed_count(), key: m._halotrim_key_count() };
    }

    // Whether some cleaning changed a pixel since the picture was opened; until then the file
    // saved is the file read.
    get changed() {
        return this.m._halotrim_changed() !== 0;
    }

    // The file's bytes in its own format, in a buffer of their own. Throws PictureFailure.
    encode() {
        const m = this.m;
        if (m._halotrim_encode() !== 0)
            throw this.failure();
        const pointer = m._halotrim_output_data() >>> 0;
        return m.HEAPU8.slice(pointer, pointer + m._halotrim_output_size());
    }

    close() {
        this.m._halotrim_close();
    }
}
