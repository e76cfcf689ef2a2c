// Fringed sprites for the page's tests, built byte by byte: a 24-bit and an 8-bit BMP, and
// PNG files of several colour types with chunks around the image data that must survive.
import assert from 'node:assert/strict';
import zlib from 'node:zlib';

export const KEY = [255, 0, 255];

// A sprite on the key colour: a body, a ring of near-key fringe pixels (channel offsets 0 to
// reach - 1 from the key, so a deviation decides which of them go), and near-key specks.
export function fringedSprite(width = 40, height = 32, reach = 48) {
    const pixels = new Uint8Array(width * height * 3);
    const cx = width / 2, cy = height / 2, radius = Math.min(width, height) * 0.3;
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const distance = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
            let colour = KEY;
            if (distance < radius)
                colour = [40 + 16 * (x % 4), 150 + 12 * (y % 4), 60];
            else if (distance < radius + 2.5 || (x * 7 + y * 13) % 29 === 0) {
                const offset = (x * 11 + y * 5) % reach;
                colour = [255 - offset, (offset >> 1), 255 - ((offset * 3) % reach)];
            }
            pixels.set(colour, (y * width + x) * 3);
        }
    }
    return { width, height, pixels };
}

export function colourAt(sprite, x, y) {
    const at = (y * sprite.width + x) * 3;
    return [...sprite.pixels.subarray(at, at + 3)];
}

function littleEndian(bytes, at, value, size) {
    for (let i = 0; i < size; ++i)
        bytes[at + i] = (value >>> (8 * i)) & 0xFF;
}

// A bottom-up BMP with a 40-byte header: 24 bits, or 8 bits with `palette` ([[r, g, b]...]) and
// the sprite's colours looked up in it.
export function bmpFile(sprite, palette = null) {
    const bits = palette ? 8 : 24;
    const stride = Math.ceil((sprite.width * bits) / 32) * 4;
    const table = palette ? palette.length * 4 : 0;
    const offset = 14 + 40 + table;
    const bytes = new Uint8Array(offset + stride * sprite.height);
    bytes.set([0x42, 0x4D]);
    littleEndian(bytes, 2, bytes.length, 4);
    littleEndian(bytes, 10, offset, 4);
    littleEndian(bytes, 14, 40, 4);
    littleEndian(bytes, 18, sprite.width, 4);
    littleEndian(bytes, 22, sprite.height, 4);
    littleEndian(bytes, 26, 1, 2);
    littleEndian(bytes, 28, bits, 2);
    littleEndian(bytes, 34, stride * sprite.height, 4);
    littleEndian(bytes, 38, 2835, 4);
    littleEndian(bytes, 42, 2835, 4);
    littleEndian(bytes, 46, palette ? palette.length : 0, 4);
    palette?.forEach(([r, g, b], i) => bytes.set([b, g, r, 0], 54 + i * 4));
    for (let y = 0; y < sprite.height; ++y) {
        const row = offset + (sprite.height - 1 - y) * stride;
        for (let x = 0; x < sprite.width; ++x) {
            const [r, g, b] = colourAt(sprite, x, y);
            if (palette)
                bytes[row + x] = palette.findIndex(([pr, pg, pb]) => pr === r && pg === g && pb === b);
            else
                bytes.set([b, g, r], row + x * 3);
        }
    }
    return bytes;
}

// The distinct colours of a sprite, in order of first appearance: a palette for it.
export function paletteOf(sprite) {
    const seen = new Map();
    for (let i = 0; i < sprite.pixels.length; i += 3) {
        const colour = [...sprite.pixels.subarray(i, i + 3)];
        seen.set(colour.join(','), colour);
    }
    return [...seen.values()];
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k)
        c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const byte of bytes)
        c = crcTable[(c ^ byte) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
}

export function pngChunk(type, data = new Uint8Array()) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
}

function concat(parts) {
    const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
        out.set(part, at);
        at += part.length;
    }
    return out;
}

const kPngKinds = {
    rgb: { colourType: 2, samples: (c) => c },
    rgba: { colourType: 6, samples: (c, x) => [...c, 128 + (x % 128)] },
    grey: { colourType: 0, samples: (c) => [c[0]] },
};

// A PNG of the sprite: 'rgb', 'rgba' or 'grey' at 8 or 16 bits, or 'indexed' (8 bits, PLTE
// from the sprite's colours, tRNS for the first entry). Rows take filter types None, Sub and
// Up in turn, and text, physical-size and private chunks stand around the image data.
export function pngFile(sprite, kind = 'rgb', depth = 8) {
    const { width, height } = sprite;
    const palette = kind === 'indexed' ? paletteOf(sprite) : null;
    const colourType = palette ? 3 : kPngKinds[kind].colourType;
    const rows = [];
    let previous = null;
    for (let y = 0; y < height; ++y) {
        const samples = [];
        for (let x = 0; x < width; ++x) {
            const colour = colourAt(sprite, x, y);
            if (palette)
                samples.push(palette.findIndex((entry) => entry.join(',') === colour.join(',')));
            else
                samples.push(...kPngKinds[kind].samples(colour, x));
        }
        const raw = new Uint8Array(depth === 16 ? samples.flatMap((s) => [s, (s * 7) & 0xFF]) : samples);
        const filter = y % 3;
        const step = raw.length / width;
        const filtered = raw.map((value, i) => {
            if (filter === 1)
                return value - (i >= step ? raw[i - step] : 0);
            if (filter === 2)
                return value - (previous ? previous[i] : 0);
            return value;
        });
        rows.push(Uint8Array.of(filter), filtered);
        previous = raw;
    }
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([depth, colourType, 0, 0, 0], 8);
    const text = new TextEncoder().encode('Comment\0fringed sprite for the page tests');
    const physical = new Uint8Array(9);
    new DataView(physical.buffer).setUint32(0, 2835);
    new DataView(physical.buffer).setUint32(4, 2835);
    physical[8] = 1;
    const parts = [Uint8Array.of(0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A), pngChunk('IHDR', header),
        pngChunk('tEXt', text), pngChunk('pHYs', physical)];
    if (palette) {
        parts.push(pngChunk('PLTE', Uint8Array.from(palette.flat())), pngChunk('tRNS', Uint8Array.of(0)));
    }
    parts.push(pngChunk('IDAT', zlib.deflateSync(concat(rows), { level: 9 })), pngChunk('prVt', Uint8Array.of(1, 2, 3)),
        pngChunk('IEND'));
    return concat(parts);
}

// A mixed set: BMP and PNG of several kinds, two that nothing in changes, and one cut short;
// `expect` is each file's state after a clean with the key and a deviation of about 40.
export function mixedSet() {
    const sprite = fringedSprite(33, 21);
    const plain = { width: 9, height: 7, pixels: new Uint8Array(9 * 7 * 3).fill(40) };
    const whole = pngFile(fringedSprite(20, 16));
    return [
        { name: 'a-24bit.bmp', bytes: bmpFile(sprite), expect: 'cleaned' },
        { name: 'b-rgba.png', bytes: pngFile(sprite, 'rgba'), expect: 'cleaned' },
        { name: 'c-indexed.bmp', bytes: bmpFile(sprite, paletteOf(sprite)), expect: 'cleaned' },
        { name: 'd-grey16.png', bytes: pngFile(fringedSprite(17, 9), 'grey', 16), expect: 'unchanged' },
        { name: 'e-plain.bmp', bytes: bmpFile(plain), expect: 'unchanged' },
        { name: 'f-cut.png', bytes: whole.subarray(0, whole.length - 40), expect: 'failed' },
    ];
}

// Checks a view of `sprite` at x4 with the mask on, as `canvasPixels` reads it: the sprite
// cleaned by KEY and `deviation`, pixel for pixel, with the key's pixels black.
export function assertMaskShown(shown, sprite, deviation) {
    const inWindow = (colour) => colour.every((value, c) => Math.abs(value - KEY[c]) < deviation[c]);
    const isKey = (colour) => colour.every((value, c) => value === KEY[c]);
    assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [0, 0, sprite.width, sprite.height]);
    assert.deepEqual([shown.shownWidth, shown.shownHeight], [sprite.width * 4, sprite.height * 4]);
    for (let y = 0; y < sprite.height; ++y) {
        for (let x = 0; x < sprite.width; ++x) {
            const original = colourAt(sprite, x, y);
            const cleaned = inWindow(original) ? KEY : original;
            const at = (y * sprite.width + x) * 4;
            assert.deepEqual(shown.pixels.slice(at, at + 4), isKey(cleaned) ? [0, 0, 0, 255] : [...cleaned, 255],
                `pixel ${x},${y}`);
        }
    }
}

// The pixels of an 8-bit RGB PNG that is not interlaced (the batch tool's fringe preview):
// { width, height, pixels }, three bytes a pixel, as fringedSprite holds them.
export function decodeRgbPng(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const chunks = [];
    let header = null;
    for (let at = 8; at < bytes.length;) {
        const length = view.getUint32(at);
        const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
        const data = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            header = { width: view.getUint32(at + 8), height: view.getUint32(at + 12), depth: data[8], type: data[9],
                interlace: data[12] };
        }
        else if (type === 'IDAT')
            chunks.push(data);
        at += 12 + length;
    }
    assert.deepEqual([header.depth, header.type, header.interlace], [8, 2, 0], 'an 8-bit RGB PNG, not interlaced');
    const raw = zlib.inflateSync(concat(chunks));
    const { width, height } = header;
    const stride = width * 3;
    const pixels = new Uint8Array(stride * height);
    const paeth = (a, b, c) => {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; ++i) {
            const left = i >= 3 ? pixels[y * stride + i - 3] : 0;
            const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
            const upLeft = y > 0 && i >= 3 ? pixels[(y - 1) * stride + i - 3] : 0;
            const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
            pixels[y * stride + i] = (line[i] + predicted) & 0xFF;
        }
    }
    return { width, height, pixels };
}
