#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small BMP files of every header kind, depth,
compression and row order the reader takes, plus a few awkward ones.
Run from this folder: ./make_seeds.py (it rewrites corpus/seed-*.bmp)."""
import os
import struct

WIDTH, HEIGHT = 5, 3


def stride(width, bits):
    return ((width * bits + 31) // 32) * 4


def pack_row(values, bits):
    if bits >= 8:
        size = bits // 8
        data = b"".join(v.to_bytes(size, "little") for v in values)
    else:
        acc, count, out = 0, 0, bytearray()
        for v in values:
            acc = (acc << bits) | v
            count += bits
            if count == 8:
                out.append(acc)
                acc, count = 0, 0
        if count:
            out.append(acc << (8 - count))
        data = bytes(out)
    return data + b"\0" * (stride(len(values), bits) - len(data))


def bmp(header_size, bits, compression, pixels, table=(), masks=None, top_down=False, core=False,
        offset=None, gap=b"", tail=b""):
    entry = 3 if core else 4
    table_bytes = b"".join(bytes(e[:entry]) for e in table)
    if core:
        header = struct.pack("<IHHHH", 12, WIDTH, HEIGHT, 1, bits)
    else:
        header = struct.pack("<IiiHHIIiiII", header_size, WIDTH, -HEIGHT if top_down else HEIGHT, 1, bits,
                             compression, len(pixels), 2835, 2835, len(table), 0)
        if header_size > 40:
            extra = struct.pack("<III", *(masks or (0, 0, 0)))
            header += (extra + b"\0" * header_size)[: header_size - 40]
    mask_bytes = struct.pack("<III", *masks) if masks and header_size == 40 else b""
    start = 14 + len(header) + len(mask_bytes) + len(table_bytes) + len(gap)
    body = header + mask_bytes + table_bytes + gap + pixels + tail
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, start if offset is None else offset) + body


def rows(bits, value_at, top_down=False):
    order = range(HEIGHT) if top_down else range(HEIGHT - 1, -1, -1)
    return b"".join(pack_row([value_at(x, y) for x in range(WIDTH)], bits) for y in order)


def palette(n):
    return [(i * 37 % 256, i * 91 % 256, i * 53 % 256, 0) for i in range(n)]


seeds = {}
for bits in (1, 4, 8):
    n = 1 << bits
    for top in (False, True):
        seeds[f"info-{bits}bit-{'topdown' if top else 'bottomup'}"] = bmp(
            40, bits, 0, rows(bits, lambda x, y: (x + y) % n, top), palette(n), top_down=top)
    seeds[f"core-{bits}bit"] = bmp(12, bits, 0, rows(bits, lambda x, y: (x * y) % n), palette(n), core=True)
seeds["info-8bit-16colours"] = bmp(40, 8, 0, rows(8, lambda x, y: (x + 2 * y) % 20), palette(16))
seeds["core-8bit-short-table"] = bmp(12, 8, 0, rows(8, lambda x, y: x), palette(6), core=True)
seeds["info-24bit"] = bmp(40, 24, 0, rows(24, lambda x, y: x * 0x10203 + y * 0x405060))
seeds["info-24bit-topdown-gap"] = bmp(40, 24, 0, rows(24, lambda x, y: x * 0x30201 + y, True), top_down=True,
                                      gap=b"\xAA" * 6)
seeds["info-16bit"] = bmp(40, 16, 0, rows(16, lambda x, y: (x * 0x1234 + y * 0x8421) & 0xFFFF))
seeds["info-32bit"] = bmp(40, 32, 0, rows(32, lambda x, y: 0xAB000000 | (x * 0x10203 + y * 0x30000)))
seeds["info-16bit-bitfields-565"] = bmp(40, 16, 3, rows(16, lambda x, y: x * 0x841 + y), masks=(0xF800, 0x7E0, 0x1F))
seeds["info-32bit-bitfields-10-10-10"] = bmp(40, 32, 3, rows(32, lambda x, y: x * 0x100401 + y * 0x3FF),
                                             masks=(0x3FF00000, 0xFFC00, 0x3FF))
seeds["v4-16bit-bitfields-2-3-1"] = bmp(108, 16, 3, rows(16, lambda x, y: (x + 7 * y) & 0x3F),
                                        masks=(0x30, 0x0E, 0x01))
seeds["v5-32bit-bitfields-tail"] = bmp(124, 32, 3, rows(32, lambda x, y: x * 0x01020304 + y),
                                       masks=(0x7F000000, 0x00800000, 0x007F8000), tail=b"profile data")
seeds["v3-24bit-optional-table"] = bmp(56, 24, 0, rows(24, lambda x, y: y * 0x111111), palette(3))

def rle8():
    # run, literal (odd length), delta, early end of line, end of bitmap
    data = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 0, 1])
    return bmp(40, 8, 1, data, palette(8))

def rle4():
    data = bytes([5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 2, 0, 1, 0x77, 0, 1])
    return bmp(40, 4, 2, data, palette(16))

seeds["info-rle8"] = rle8()
seeds["info-rle4"] = rle4()
seeds["info-rle8-runs-past-row"] = bmp(40, 8, 1, bytes([200, 3, 0, 0, 9, 1, 0, 2, 9, 9, 7, 2]), palette(4))
seeds["not-bmp-png"] = b"\x89PNG\r\n\x1a\n" + b"\0" * 16
seeds["info-24bit-truncated"] = bmp(40, 24, 0, rows(24, lambda x, y: 0x123456))[:-20]

os.makedirs("corpus", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("corpus", f"seed-{name}.bmp"), "wb") as f:
        f.write(data)
print(len(seeds), "seeds written")
