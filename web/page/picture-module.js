// The WebAssembly module's calls (web/wasm/page_exports.cpp) as JavaScript methods. Used by the
// page's worker and by the module's node test. Nothing here looks at pixels: reading,
// cleaning, the mask and writing all happen in the module; this only moves bytes across.
import { giveBack } from './buffers.js';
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

// Where the module finds the file being read: a folder of the module's own file system in
// which the file is mounted for the read.
const kSourceFolder = '/source';
const kSourceFile = `${kSourceFolder}/picture`;
// A Blob is read in pieces of this size, this many at a time.
const kReadPiece = 4 << 20;
const kReadsAtOnce = 4;
// A file given as bytes up to this size is copied into the module and read there (openBytes);
// a larger one is read through the file system, as a Blob is, so that the module never holds
// it twice.
const kCopiedAtMost = 16 << 20;
// The most of a file written copied at a time.
const kWritePiece = 1 << 20;

// Resolves once the engine has run its other tasks: a message to itself, which, unlike a
// timer, no engine delays when there are many in a row.
function nextTask() {
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
        };
        channel.port2.postMessage(null);
    });
}

// Reads `blob` in pieces of kReadPiece bytes, kReadsAtOnce at a time, telling `progress(done)`
// as each arrives; returns the file as oneFileSystem reads it: `copy(into, at)` fills `into`
// with the bytes from `at` on, and `release()` gives up every piece still held.
//
// A piece copied to its end is given up at once (giveBack) rather than left for the collector,
// which in the few hundred milliseconds of an open does not come: a bitmap's rows, read in
// order, take the place of the file's bytes as they are copied, instead of being held besides
// them. Bytes asked for again from a piece given up are read again, synchronously, just those
// bytes; where that cannot be done (FileReaderSync is a worker's), pieces are only given up at
// the end.
async function readPieces(blob, progress) {
    const pieces = new Array(Math.ceil(blob.size / kReadPiece));
    let next = 0;
    let done = 0;
    const reader = async () => {
        while (next < pieces.length) {
            const index = next++;
            const at = index * kReadPiece;
            pieces[index] = new Uint8Array(await blob.slice(at, at + kReadPiece).arrayBuffer());
            done += pieces[index].length;
            progress(done);
        }
    };
    await Promise.all(Array.from({ length: Math.min(kReadsAtOnce, pieces.length) }, reader));
    const canReadAgain = typeof FileReaderSync === 'function';
    const giveUp = (index) => {
        giveBack(pieces[index].buffer);
        pieces[index] = null;
    };
    // The bytes from `at` on, no more than `length` and never past a piece's end.
    const bytesAt = (at, length) => {
        const index = Math.floor(at / kReadPiece);
        const from = at % kReadPiece;
        if (pieces[index] !== null)
            return pieces[index].subarray(from, from + length);
        const end = Math.min(at + length, (index + 1) * kReadPiece);
        return new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(at, end)));
    };
    return {
        copy(into, at) {
            for (let copied = 0; copied < into.length;) {
                const bytes = bytesAt(at + copied, into.length - copied);
                into.set(bytes, copied);
                copied += bytes.length;
                const end = at + copied;
                const index = Math.floor((end - 1) / kReadPiece);
                if (canReadAgain && pieces[index] !== null && (end % kReadPiece === 0 || end === blob.size))
                    giveUp(index);
            }
        },
        release() {
            pieces.forEach((held, index) => held !== null && giveUp(index));
        },
    };
}

// A file system holding one file, `picture`, of `size` bytes, whose bytes `copy(into, at)`
// copies into the Uint8Array `into` from `at` on: the module's file system type (its nodes and
// their operations) for that one file, read only.
function oneFileSystem(FS, size, copy) {
    const kFolderMode = 0o40555; // S_IFDIR, readable
    const kFileMode = 0o100444; // S_IFREG, readable
    const kNoEntry = 44; // the module's ENOENT
    const kNotPermitted = 63; // and EPERM
    const time = new Date();
    const nodeOperations = {
        getattr: (node) => ({
            dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0, size: node.size,
            atime: time, mtime: time, ctime: time, blksize: 4096, blocks: Math.ceil(node.size / 4096),
        }),
        setattr: () => {
            throw new FS.ErrnoError(kNotPermitted);
        },
        lookup: () => {
            throw new FS.ErrnoError(kNoEntry);
        },
        readdir: (node) => ['.', '..', ...Object.keys(node.contents)],
    };
    const streamOperations = {
        // Into the module's memory (`buffer`, its signed bytes) at `offset`: as much as is asked,
        // copied as bytes, not converted.
        read: (stream, buffer, offset, length, position) => {
            const end = Math.min(position + length, size);
            const into = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, Math.max(end - position, 0));
            copy(into, position);
            return into.length;
        },
        llseek: (stream, offset, whence) => {
            const position = offset + (whence === 1 ? stream.position : whence === 2 ? size : 0);
            if (position < 0)
                throw new FS.ErrnoError(28); // EINVAL
            return position;
        },
    };
    const node = (parent, name, mode) => {
        const made = FS.createNode(parent, name, mode, 0);
        made.node_ops = nodeOperations;
        made.stream_ops = streamOperations;
        made.contents = {};
        made.size = 0;
        return made;
    };
    return {
        mount: (mount) => {
            const root = node(null, '/', kFolderMode);
            // The file belongs to the mount, as the module's file system sets a root's after
            // this returns: so the unmount drops it, and with it the file's bytes, which would
            // otherwise stay in the module's table of nodes for as long as the worker lives.
            root.mount = mount;
            const file = node(root, 'picture', kFileMode);
            file.size = size;
            root.contents.picture = file;
            return root;
        },
    };
}

// Instantiates the module from `wasm`: halotrim.wasm compiled (a WebAssembly.Module), its
// bytes, or a fetch Response for it (or a promise of any). A Response served as
// application/wasm is compiled while it streams in.
export async function loadPictureModule(wasm) {
    const source = await wasm;
    if (source instanceof Response && !source.ok)
        throw new Error(`${source.url}: ${source.status} ${source.statusText}`);
    const instantiate = (imports) => {
        if (source instanceof WebAssembly.Module)
            return WebAssembly.instantiate(source, imports).then((instance) => ({ instance }));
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

// A colour [r, g, b] as the module takes it, 0x00BBGGRR, and back.
const packed = ([red, green, blue]) => red | (green << 8) | (blue << 16);
const unpacked = (color) => [color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF];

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
        // The entry of the format a file with its key transparent is written in.
        const transparent = module.UTF8ToString(module._halotrim_transparent_format() >>> 0);
        this.transparentFormat = this.formats.find((format) => format.key === transparent);
        module.FS.mkdir(kSourceFolder);
        this.written = null; // { size, type } of the file written last (write)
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

    // Reads a picture file of any of the module's formats in place of the open picture; a file
    // that cannot be read leaves the open picture as it was. `source` is a Blob (a File) or a
    // Uint8Array. The module reads it as the batch tool reads a file, a piece at a time, the
    // rows straight into the picture's store: no copy of the file is made in the module, whose
    // memory never shrinks (but for bytes of up to kCopiedAtMost, see openBytes). A Blob is
    // first read into this process's memory in pieces, several at a time (the browser hands a
    // file over several times faster so than one piece after another, or than a synchronous
    // read), each given up as soon as the module has read it.
    // `progress(stage, done, total)` hears of each piece read ('reading') and of the unpacking
    // ('decoding'). Throws PictureFailure.
    async open(source, name, progress = () => {}) {
        const m = this.m;
        const size = source.size ?? source.length;
        if (source instanceof Uint8Array && size <= kCopiedAtMost)
            return this.openBytes(source, name);
        const file = source instanceof Uint8Array
            ? { copy: (into, at) => into.set(source.subarray(at, at + into.length)), release: () => {} }
            : await readPieces(source, (done) => progress('reading', done, size));
        progress('decoding', size, size);
        const strings = [kSourceFile, name].map((text) => {
            const bytes = m.lengthBytesUTF8(text) + 1;
            const pointer = m._malloc(bytes) >>> 0;
            if (pointer !== 0)
                m.stringToUTF8(text, pointer, bytes);
            return pointer;
        });
        m.FS.mount(oneFileSystem(m.FS, size, file.copy), {}, kSourceFolder);
        try {
            if (strings.includes(0))
                throw new PictureFailure('out-of-memory', `not enough memory to read "${name}"`);
            if (m._halotrim_open(...strings) !== 0)
                throw this.failure();
            this.written = null;
        } finally {
            m.FS.unmount(kSourceFolder);
            file.release();
            strings.forEach((pointer) => m._free(pointer));
        }
        return this.facts();
    }

    // open() for a small file the caller holds: its bytes copied into the module and read
    // there, which for a sprite costs a fraction of setting up the file system for it.
    openBytes(bytes, name) {
        const m = this.m;
        const nameBytes = m.lengthBytesUTF8(name) + 1;
        const pointers = [m._malloc(Math.max(bytes.length, 1)) >>> 0, m._malloc(nameBytes) >>> 0];
        try {
            if (pointers.includes(0))
                throw new PictureFailure('out-of-memory', `not enough memory to read "${name}"`);
            m.HEAPU8.set(bytes, pointers[0]);
            m.stringToUTF8(name, pointers[1], nameBytes);
            if (m._halotrim_open_bytes(pointers[0], bytes.length, pointers[1]) !== 0)
                throw this.failure();
            this.written = null;
        } finally {
            pointers.forEach((pointer) => m._free(pointer));
        }
        return this.facts();
    }

    // The open picture: { format, width, height, bits }: the format's key in the table of
    // formats (null without a picture), bits per pixel as stored.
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
    // buffer of its own; with `maskKey` ([r, g, b]) the pixels equal to it are black; with
    // `fringe` ({ key, deviation, mark }, [r, g, b] each) it is the fringe preview of that window,
    // marked in `mark` (as fringe() gives it). The region is clipped to the picture: { x, y,
    // width, height, pixels } tells what it became, or null when nothing of it is inside.
    region(x, y, width, height, maskKey = null, fringe = null) {
        const m = this.m;
        const facts = this.facts();
        const view = fringe ? 2 : maskKey ? 1 : 0;
        const none = [0, 0, 0];
        const pointer = m._halotrim_region(x, y, width, height, view, packed(fringe?.key ?? maskKey ?? none),
            packed(fringe?.deviation ?? none), packed(fringe?.mark ?? none)) >>> 0;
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

    // What "clean" with the key and the deviation ([r, g, b] each) would replace now, as the
    // batch tool's fringe preview shows it: { count, mark }, the pixels inside the window that
    // are not the key, and the colour [r, g, b] the preview marks them in.
    fringe(key, deviation) {
        const m = this.m;
        if (m._halotrim_fringe(...key, ...deviation) !== 0)
            throw this.failure();
        return { count: m._halotrim_fringe_count(), mark: unpacked(m._halotrim_fringe_mark()) };
    }

    // The key the picture's border gives, as the batch tool's --key auto finds it: { key,
    // commonest, commonestPixels, borderPixels }: the colour [r, g, b] on at least half of the
    // border, or null when no colour is; the colour on most border pixels, on how many, and how
    // many the border has.
    borderKey() {
        const m = this.m;
        if (m._halotrim_border() !== 0)
            throw this.failure();
        const key = m._halotrim_border_key();
        return {
            key: key >= 0 ? unpacked(key) : null,
            commonest: unpacked(m._halotrim_border_commonest()),
            commonestPixels: m._halotrim_border_commonest_pixels(),
            borderPixels: m._halotrim_border_pixels(),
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
        return unpacked(color);
    }

    // Cleans with the key [r, g, b] and the deviation [r, g, b]; returns { changed, key,
    // nearestEntry, nearestColor, transparencyChanged }: the pixels changed, and those in the
    // window that already held the key; for an indexed picture whose palette lacks the key, the
    // entry the window's pixels were given and its colour [r, g, b] (else null); the replaced
    // pixels whose visible transparency changed.
    clean(key, deviation) {
        const m = this.m;
        if (m._halotrim_clean(key[0], key[1], key[2], deviation[0], deviation[1], deviation[2]) !== 0)
            throw this.failure();
        const entry = m._halotrim_nearest_entry();
        const color = m._halotrim_nearest_color();
        return {
            changed: m._halotrim_changed_count(),
            key: m._halotrim_key_count(),
            nearestEntry: entry >= 0 ? entry : null,
            nearestColor: entry >= 0 ? unpacked(color) : null,
            transparencyChanged: m._halotrim_transparency_changed(),
        };
    }

    // Whether some cleaning changed a pixel since the picture was opened; until then the file
    // saved is the file read.
    get changed() {
        return this.m._halotrim_changed() !== 0;
    }

    // Writes the file in its own format into the module, where it stays until the next write or
    // open; returns { size, type }: its bytes and the format's MIME type. `pieces` then hands it
    // out a piece at a time, `encode` as a Blob. Throws PictureFailure.
    write() {
        const m = this.m;
        if (m._halotrim_encode() !== 0)
            throw this.failure();
        return this.noteWritten(this.formats.find((entry) => entry.key === this.facts().format));
    }

    // The file just encoded, in `format` (its table entry): { size, type }.
    noteWritten(format) {
        const m = this.m;
        let size = 0;
        for (let part = 0; part < m._halotrim_output_parts(); ++part)
            size += m._halotrim_output_size(part);
        this.written = { size, type: format.mimeType };
        return this.written;
    }

    // Writes the file with the pixels of `key` ([r, g, b]) transparent into the module, as the
    // batch tool's --transparent writes it, in the format of transparentFormat whatever the
    // picture's own; otherwise as write(). Throws PictureFailure.
    writeTransparent(key) {
        const m = this.m;
        if (m._halotrim_encode_transparent(packed(key)) !== 0)
            throw this.failure();
        return this.noteWritten(this.transparentFormat);
    }

    // The file written last, in order, as views of the module's memory of kWritePiece bytes at
    // most (none spans two of the module's pieces). A view holds while nothing else is asked of
    // the module: a piece to keep is copied (`slice`) before the next is asked for.
    *pieces() {
        const m = this.m;
        for (let part = 0; part < m._halotrim_output_parts(); ++part) {
            const size = m._halotrim_output_size(part);
            const pointer = m._halotrim_output_data(part) >>> 0;
            for (let at = 0; at < size; at += kWritePiece)
                yield m.HEAPU8.subarray(pointer + at, pointer + Math.min(size, at + kWritePiece));
        }
    }

    // The file in its own format, as a Blob (writtenBlob). Throws PictureFailure.
    async encode() {
        this.write();
        return this.writtenBlob();
    }

    // The file written last as a Blob of the format's MIME type, which a worker hands on without
    // a copy. The module's pieces are copied into Blobs of a megabyte each, one after the other,
    // each given a moment to reach the browser before the next: a whole copy of a large file
    // would stay in this process besides the browser's until it got there.
    async writtenBlob() {
        const { size, type } = this.written;
        const pieces = [];
        // Nothing else asks the module anything meanwhile (the worker answers one request at a
        // time), so the pieces stay where they are.
        for (const piece of this.pieces()) {
            pieces.push(new Blob([piece]));
            if (size > kWritePiece)
                await nextTask();
        }
        return new Blob(pieces, { type });
    }

    // The file in its own format, as write() makes it, in one buffer of its own: for a set's
    // files, which go to the page a few at a time with their bytes. Throws PictureFailure.
    encodedBytes() {
        return this.writtenBytes(this.write());
    }

    // The same with the key's pixels transparent (writeTransparent).
    transparentBytes(key) {
        return this.writtenBytes(this.writeTransparent(key));
    }

    writtenBytes(written) {
        const bytes = new Uint8Array(written.size);
        let at = 0;
        for (const piece of this.pieces()) {
            bytes.set(piece, at);
            at += piece.length;
        }
        return bytes;
    }

    close() {
        this.m._halotrim_close();
        this.written = null;
    }
}
