#!/usr/bin/env python3
"""Writes the PNG fuzzer's seed corpus: small PNG files of every colour type, bit depth and
interlace the reader takes, with ancillary chunks around the image data, plus a few awkward
ones. Run from this folder: ./make_png_seeds.py (it rewrites corpus-png/seed-*.png)."""
import os
import struct
import zlib

WIDTH, HEIGHT = 5, 3
FORMATS = [  # colour type, bit depth, samples per pixel
    (0, 1, 1), (0, 2, 1), (0, 4, 1), (0, 8, 1), (0, 16, 1),
    (2, 8, 3), (2, 16, 3),
    (3, 1, 1), (3, 2, 1), (3, 4, 1), (3, 8, 1),
    (4, 8, 2), (4, 16, 2),
    (6, 8, 4), (6, 16, 4),
]
NAMES = {0: "grey", 2: "rgb", 3: "indexed", 4: "greyalpha", 6: "rgba"}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def sample(x, y, c, depth, top):
    # Colours near magenta and some far from it, so that a cleaning changes some pixels.
    value = (x * 37 + y * 91 + c * 53) % (top + 1)
    return top if (x + y) % 3 == 0 and c != 1 else value


def raw_rows(kind, depth, channels, interlaced, width, height, filter_of_row):
    top = (1 << depth) - 1 if kind != 3 else min((1 << depth) - 1, 5)
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    out = bytearray()
    row_number = 0
    for x0, y0, dx, dy in passes:
        if x0 >= width or y0 >= height:
            continue
        for y in range(y0, height, dy):
            samples = [sample(x, y, c, depth, top) for x in range(x0, width, dx) for c in range(channels)]
            # Rows use only filter None and Sub here; the fuzzer reaches the others.
            kind_of_filter = filter_of_row(row_number)
            row = pack(samples, depth)
            if kind_of_filter == 1:
                step = max(1, channels * depth // 8)
                row = bytes((row[i] - (row[i - step] if i >= step else 0)) & 255 for i in range(len(row)))
            out.append(kind_of_filter)
            out += row
            row_number += 1
    return bytes(out)


def png(kind, depth, channels, interlaced=False, before=(), after=(), width=WIDTH, height=HEIGHT, pieces=1,
        tail=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, kind, 0, 0, 1 if interlaced else 0)
    stream = zlib.compress(raw_rows(kind, depth, channels, interlaced, width, height, lambda n: n % 2), 9)
    size = (len(stream) + pieces - 1) // pieces
    data = b"".join(chunk(b"IDAT", stream[i:i + size]) for i in range(0, len(stream), size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(before) + data + b"".join(after)
            + chunk(b"IEND", b"") + tail)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-png")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    palette = chunk(b"PLTE", bytes([255, 0, 255, 250, 4, 250, 0, 0, 0, 40, 90, 60, 200, 200, 200, 255, 255, 255]))
    transparency = chunk(b"tRNS", bytes([0, 255, 128]))
    text = chunk(b"tEXt", b"Comment\0seed")
    gamma = chunk(b"gAMA", struct.pack(">I", 45455))
    time = chunk(b"tIME", struct.pack(">HBBBBB", 2026, 12, 14, 12, 0, 0))
    seeds = {}
    for kind, depth, channels in FORMATS:
        before = [gamma, palette, transparency] if kind == 3 else [gamma]
        for interlaced in (False, True):
            name = "seed-%s%d%s.png" % (NAMES[kind], depth, "-interlaced" if interlaced else "")
            seeds[name] = png(kind, depth, channels, interlaced, before, [text, time])
    seeds["seed-rgb8-split-idat.png"] = png(2, 8, 3, pieces=4, before=[text])
    seeds["seed-rgb8-bytes-after-iend.png"] = png(2, 8, 3, tail=b"trailing")
    seeds["seed-rgb8-1x1.png"] = png(2, 8, 3, width=1, height=1)
    seeds["seed-indexed2-9x9-interlaced.png"] = png(3, 2, 1, True, [palette], width=9, height=9)
    seeds["seed-rgba8-private-chunk.png"] = png(6, 8, 4, before=[chunk(b"prVt", b"own data")])
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
