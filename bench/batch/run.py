#!/usr/bin/env python3
"""Times halotrim-batch on whole sprite sheets (BMP and PNG) and on a folder of small sprites,
beside ImageMagick, a short Pillow + numpy script doing the same box-window rule, and cp as
the floor that no tool which reads and writes every byte can beat.

usage: bench/batch/run.py [--tool build-bench/cli/halotrim-batch] [--runs 7] [--work DIR]

Every case runs in one go on the same generated files with a warm page cache: the programs
of a case take turns, one warm-up round, then the median of --runs timed rounds. Peak
memory is the largest resident set of the timed runs, as GNU time counts it (without it,
as the kernel reports it to this script). A peer that is not installed is skipped with a
note. The PNG sheets are written by Pillow at its defaults (so without Pillow there are no PNG
rows). The script ends with lines `ratio <name> <measured> <target>`; each ratio is
halotrim-batch's figure over the other's, and it is met when it is at most the target.
"""
import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

KEY = (255, 0, 255)
DEVIATION = 12
# ImageMagick compares colours by distance rather than channel by channel; this fuzz takes
# roughly the same near-key colours as a per-channel deviation of 12.
IMAGEMAGICK_FUZZ = "4.3%"
SHEET_SIDE = 4096
TILE = 64
SMALL_SIDE = 256
SMALL_COUNT = 200
MIB = 1024 * 1024
TRANSPARENT = "halotrim-batch --transparent"

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


# ---------------------------------------------------------------- sprite sheets

def tile_parts(variant):
    """One 64 x 64 sprite: 'b' body, a fringe offset 0..15 (a colour near the key), or None
    for the flat background."""
    centre = TILE / 2
    rows = []
    for y in range(TILE):
        row = []
        for x in range(TILE):
            distance = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
            if distance < TILE * (0.36 + 0.02 * variant):
                row.append("b")
            elif distance < TILE * 0.44:
                row.append((x * 7 + y * 3 + variant) % 16)  # most fringe goes, some is too far off
            else:
                row.append(None)
        rows.append(row)
    return rows


def fringe_color(offset):
    return (255 - offset, offset // 2, 255 - offset)


def body_color(variant, x, y):
    return (40 + 40 * variant, 90 + (x * 5) % 64, 60 + (y * 3) % 48)


def bmp_file(width, height, bits, palette, pixel_rows):
    """A bottom-up BMP with a 40-byte header; pixel_rows are the stored rows, top row first."""
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    data = b"".join(reversed(pixel_rows))
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, len(palette), 0)
    return header + info + table + data


def tile_rows_24(variant):
    rows = []
    for y, parts in enumerate(tile_parts(variant)):
        pixels = bytearray()
        for x, part in enumerate(parts):
            r, g, b = KEY if part is None else body_color(variant, x, y) if part == "b" else fringe_color(part)
            pixels += bytes((b, g, r))
        rows.append(bytes(pixels))
    return rows


# 8-bit palette: the key, 16 fringe shades, then body shades.
PALETTE_8 = [KEY] + [fringe_color(o) for o in range(16)] + [
    (40 + 40 * (i % 4), 90 + (i * 5) % 64, 60 + (i * 3) % 48) for i in range(239)]


def tile_rows_8(variant):
    rows = []
    for y, parts in enumerate(tile_parts(variant)):
        indices = bytearray()
        for x, part in enumerate(parts):
            indices.append(0 if part is None else 17 + (x + y + variant * 7) % 239 if part == "b" else 1 + part)
        rows.append(bytes(indices))
    return rows


def sheet(side, tile_rows):
    """A side x side sheet of sprites; each band of sprites takes the next of four variants."""
    tiles_across = side // TILE
    rows = []
    for band in range(side // TILE):
        for row in tile_rows[band % 4]:
            rows.append(row * tiles_across)
    return rows


def generate(work):
    rows_24 = [tile_rows_24(v) for v in range(4)]
    rows_8 = [tile_rows_8(v) for v in range(4)]
    files = {
        "sheet24": os.path.join(work, "sheet24.bmp"),
        "sheet8": os.path.join(work, "sheet8.bmp"),
        "small": os.path.join(work, "small"),
    }
    with open(files["sheet24"], "wb") as out:
        out.write(bmp_file(SHEET_SIDE, SHEET_SIDE, 24, [], sheet(SHEET_SIDE, rows_24)))
    with open(files["sheet8"], "wb") as out:
        out.write(bmp_file(SHEET_SIDE, SHEET_SIDE, 8, PALETTE_8, sheet(SHEET_SIDE, rows_8)))
    os.makedirs(files["small"], exist_ok=True)
    for i in range(SMALL_COUNT):
        rows = sheet(SMALL_SIDE, rows_24[i % 4:] + rows_24[:i % 4])
        with open(os.path.join(files["small"], "sprite%03d.bmp" % i), "wb") as out:
            out.write(bmp_file(SMALL_SIDE, SMALL_SIDE, 24, [], rows))
    return files


def generate_png(work):
    """The same two sheets as PNG files written by Pillow at its defaults: RGB, and indexed
    with the 8-bit palette and the key's entry transparent (a tRNS chunk)."""
    from PIL import Image
    rows_24 = [tile_rows_24(v) for v in range(4)]
    rows_8 = [tile_rows_8(v) for v in range(4)]
    size = (SHEET_SIDE, SHEET_SIDE)
    Image.frombytes("RGB", size, b"".join(sheet(SHEET_SIDE, rows_24)), "raw", "BGR").save(
        os.path.join(work, "sheet24.png"))
    indexed = Image.frombytes("P", size, b"".join(sheet(SHEET_SIDE, rows_8)))
    indexed.putpalette([channel for colour in PALETTE_8 for channel in colour])
    indexed.save(os.path.join(work, "sheet8.png"), transparency=0)


def png_chunks(path):
    """(type, data) of every chunk of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    chunks, at = [], 8
    while at + 12 <= len(data):
        length = struct.unpack_from(">I", data, at)[0]
        chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def png_kind(path):
    with open(path, "rb") as f:
        header = f.read(26)
    if len(header) < 26 or header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    depth, colour = header[24], header[25]
    names = {0: "grey", 2: "RGB", 3: "indexed", 4: "grey+alpha", 6: "RGBA"}
    return "%d-bit %s" % (depth, names.get(colour, "?"))


# ---------------------------------------------------------------- peers

def find_imagemagick():
    """ImageMagick's own program: `magick` (version 7) or Debian's name for the version 6 one."""
    for name in ("magick", "convert-im6.q16", "convert-im6", "convert"):
        path = shutil.which(name)
        if path:
            return [path] if name != "magick" else [path, "convert"]
    return None


def find_mogrify():
    for name in ("mogrify-im6.q16", "mogrify-im6", "mogrify"):
        path = shutil.which(name)
        if path:
            return [path]
    magick = shutil.which("magick")
    return [magick, "mogrify"] if magick else None


def find_pillow_python():
    for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if candidate and os.path.exists(candidate):
            probe = subprocess.run([candidate, "-c", "import PIL, numpy"], capture_output=True)
            if probe.returncode == 0:
                return candidate
    return None


# ---------------------------------------------------------------- timing

def find_gnu_time():
    """GNU time reports a child's peak memory without counting the launcher: a child forked
    from this Python process would inherit its resident pages into its own peak."""
    path = "/usr/bin/time"
    if os.access(path, os.X_OK):
        probe = subprocess.run([path, "-f", "%M", "-o", os.devnull, "true"], capture_output=True)
        if probe.returncode == 0:
            return path
    return None


GNU_TIME = find_gnu_time()


def run_once(command):
    """Wall time and peak resident bytes of one run of command."""
    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile("r") as peak:
        launcher = [GNU_TIME, "-f", "%M", "-o", peak.name] if GNU_TIME else []
        start = time.perf_counter()
        child = subprocess.Popen(launcher + command, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s failed (%d): %s" % (" ".join(command[:4]), child.returncode,
                                                       errors.read(400).decode(errors="replace")))
        kib = int(peak.read().split()[-1]) if GNU_TIME else usage.ru_maxrss
    return elapsed, kib * 1024


def measure(commands, targets, prepare, runs):
    """Times the programs of one case in turns, each round running every one of them once,
    so that a change in the machine's load over the minutes of a run falls on all alike.
    Returns the median time, the peak memory, the bits per pixel (or PNG kind) and the size
    written of each; the first round only warms up."""
    times = [[] for _ in commands]
    peaks = [0 for _ in commands]
    depths = [None for _ in commands]
    written = [None for _ in commands]
    for round_number in range(runs + 1):
        for i, command in enumerate(commands):
            prepare()
            elapsed, rss = run_once(command)
            if targets[i]:
                depths[i] = bits_per_pixel(targets[i])
                written[i] = os.path.getsize(targets[i])
            if round_number > 0:
                times[i].append(elapsed)
                peaks[i] = max(peaks[i], rss)
    return [(statistics.median(t), p, d, w) for t, p, d, w in zip(times, peaks, depths, written)]


def fresh_folder(path):
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return prepare


def bits_per_pixel(path):
    """A BMP file's bits per pixel, or a PNG file's depth and colour type as text."""
    kind = png_kind(path)
    if kind:
        return kind
    with open(path, "rb") as f:
        header = f.read(30)
    return struct.unpack_from("<H", header, 28)[0] if len(header) >= 30 else None


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build-bench", "cli", "halotrim-batch"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", help="folder for the generated files (default: a temporary one)")
    parser.add_argument("--cases", help="only these cases, comma-separated (sheet24, sheet8, png24, png8, small)")
    parser.add_argument("--generate-into", help=argparse.SUPPRESS)
    parser.add_argument("--generate-png-into", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.generate_into:
        generate(args.generate_into)
        return 0
    if args.generate_png_into:
        generate_png(args.generate_png_into)
        return 0
    if not os.access(args.tool, os.X_OK):
        print("bench/batch: %s not built; nothing measured" % args.tool)
        return 1

    work = args.work or tempfile.mkdtemp(prefix="halotrim-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        return measure_all(args, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def measure_all(args, work):
    print("generating sprite sheets in %s" % work, flush=True)
    subprocess.run([sys.executable, os.path.abspath(__file__), "--generate-into", work], check=True)
    files = {
        "sheet24": os.path.join(work, "sheet24.bmp"),
        "sheet8": os.path.join(work, "sheet8.bmp"),
        "small": os.path.join(work, "small"),
        "png24": os.path.join(work, "sheet24.png"),
        "png8": os.path.join(work, "sheet8.png"),
    }
    pillow = find_pillow_python()
    if pillow:
        subprocess.run([pillow, os.path.abspath(__file__), "--generate-png-into", work], check=True)
    out = os.path.join(work, "out")
    prepare = fresh_folder(out)
    key = "%d,%d,%d" % KEY
    small_files = sorted(os.path.join(files["small"], n) for n in os.listdir(files["small"]))

    imagemagick = find_imagemagick()
    mogrify = find_mogrify()
    notes = []
    if not imagemagick:
        notes.append("ImageMagick is not installed: its rows are skipped")
    if not pillow:
        notes.append("Pillow or numpy is not installed: the Pillow + numpy rows and every PNG row are skipped")
    tool = [args.tool, "-q", "-k", key, "-d", str(DEVIATION)]
    fill = ["-fuzz", IMAGEMAGICK_FUZZ, "-fill", "#%02X%02X%02X" % KEY, "-opaque", "#%02X%02X%02X" % KEY]
    pillow_script = os.path.join(HERE, "pillow_clean.py")

    cases = []  # (case, peer, command, output file or None)
    sheet_cases = ("sheet24", "sheet8", "png24", "png8") if pillow else ("sheet24", "sheet8")
    for name in sheet_cases:
        source = files[name]
        target = os.path.join(out, os.path.basename(source))
        cases.append((name, "halotrim-batch", tool + ["-o", out, source], target))
        if name == "png24":
            # The key as transparency: the same clean, with a tRNS chunk naming the key.
            cases.append((name, TRANSPARENT, tool + ["--transparent", "-o", out, source], target))
        if imagemagick:
            cases.append((name, "ImageMagick", imagemagick + [source] + fill + [target], target))
        if pillow:
            cases.append((name, "Pillow + numpy", [pillow, pillow_script, key, str(DEVIATION), out, source], target))
        cases.append((name, "cp", ["cp", source, target], target))
    cases.append(("small", "halotrim-batch", tool + ["-j", "2", "-r", "-o", out, files["small"]], None))
    if mogrify:
        cases.append(("small", "ImageMagick", mogrify + ["-path", out] + fill + small_files, None))
    if pillow:
        cases.append(("small", "Pillow + numpy", [pillow, pillow_script, key, str(DEVIATION), out] + small_files, None))
    cases.append(("small", "cp", ["cp", "-r", files["small"], os.path.join(out, "small")], None))

    all_cases = sheet_cases + ("small",)
    if args.cases:
        chosen = args.cases.split(",")
        all_cases = tuple(c for c in all_cases if c in chosen)
        cases = [c for c in cases if c[0] in all_cases]
    results = {}
    for case in all_cases:
        group = [c for c in cases if c[0] == case]
        print("timing %s: %s" % (case, ", ".join(c[1] for c in group)), flush=True)
        measured = measure([c[2] for c in group], [c[3] for c in group], prepare, args.runs)
        for (_, peer, _, _), result in zip(group, measured):
            results[(case, peer)] = result

    # What halotrim-batch writes for the indexed PNG must keep the palette and transparency
    # chunks as they were.
    palette_kept = None
    if pillow and "png8" in all_cases:
        prepare()
        subprocess.run(tool + ["-o", out, files["png8"]], check=True)
        def palette_chunks(path):
            return [c for c in png_chunks(path) if c[0] in (b"PLTE", b"tRNS")]
        palette_kept = palette_chunks(files["png8"]) == palette_chunks(os.path.join(out, "sheet8.png"))

    sizes = {
        "sheet24": os.path.getsize(files["sheet24"]),
        "sheet8": os.path.getsize(files["sheet8"]),
        "small": sum(os.path.getsize(f) for f in small_files),
    }
    titles = {
        "sheet24": "4096 x 4096, 24-bit (%.1f MiB)" % (sizes["sheet24"] / MIB),
        "sheet8": "4096 x 4096, 8-bit (%.1f MiB)" % (sizes["sheet8"] / MIB),
        "small": "200 files of 256 x 256, 24-bit (%.1f MiB)" % (sizes["small"] / MIB),
    }
    if pillow:
        sizes["png24"] = os.path.getsize(files["png24"])
        sizes["png8"] = os.path.getsize(files["png8"])
        titles["png24"] = "4096 x 4096 PNG, 8-bit RGB (%.1f MiB)" % (sizes["png24"] / MIB)
        titles["png8"] = "4096 x 4096 PNG, 8-bit indexed + tRNS (%.1f MiB)" % (sizes["png8"] / MIB)
    print()
    print("| files | program | median time | vs halotrim-batch | peak memory | memory / file size | written as |")
    print("|---|---|---:|---:|---:|---:|---|")
    for case in all_cases:
        ours = results.get((case, "halotrim-batch"))
        for peer in ("halotrim-batch", TRANSPARENT, "ImageMagick", "Pillow + numpy", "cp"):
            if (case, peer) not in results:
                continue
            seconds, peak, depth, output_size = results[(case, peer)]
            relative = seconds / ours[0] if ours else float("nan")
            per_size = peak / sizes[case] if case != "small" else None
            if isinstance(depth, str):
                written = "%s, %.2f MiB" % (depth, output_size / MIB)
            else:
                written = "%d-bit" % depth if depth else "-"
            if case == "sheet8" and depth:
                written += ", palette kept" if depth == 8 else ", palette lost"
            print("| %s | %s | %.0f ms | %.2fx | %.1f MiB | %s | %s |" % (
                titles[case], peer, seconds * 1000, relative, peak / MIB,
                "%.2fx" % per_size if per_size is not None else "-", written))
    print()
    if not GNU_TIME:
        notes.append("GNU time (/usr/bin/time) is not installed: peak memory includes this script's own")
    for note in notes:
        print("note: " + note)
    print("note: each peer applies its own form of the rule (ImageMagick: colour distance with -fuzz %s;"
          " Pillow + numpy: the same per-channel window, on 24-bit RGB for BMP, on a PNG's own mode,"
          " palette colours for an indexed one)" % IMAGEMAGICK_FUZZ)
    print()

    def ratio(name, numerator, denominator, target):
        if numerator is None or denominator is None or denominator <= 0:
            print("ratio %s not-measured %.2f" % (name, target))
        else:
            print("ratio %s %.2f %.2f" % (name, numerator / denominator, target))

    def seconds_of(case, peer):
        return results[(case, peer)][0] if (case, peer) in results else None

    memory_allowance = 1.5 * sizes["sheet24"] + 16 * MIB
    ratio("batch_sheet24_vs_imagemagick", seconds_of("sheet24", "halotrim-batch"),
          seconds_of("sheet24", "ImageMagick"), 1 / 3)
    ratio("batch_sheet24_vs_pillow_numpy", seconds_of("sheet24", "halotrim-batch"),
          seconds_of("sheet24", "Pillow + numpy"), 1 / 6)
    ratio("batch_sheet24_vs_cp", seconds_of("sheet24", "halotrim-batch"), seconds_of("sheet24", "cp"), 2.5)
    ratio("batch_sheet8_vs_imagemagick", seconds_of("sheet8", "halotrim-batch"),
          seconds_of("sheet8", "ImageMagick"), 1 / 10)
    ratio("batch_sheet24_memory_vs_allowance", results[("sheet24", "halotrim-batch")][1]
          if ("sheet24", "halotrim-batch") in results else None, memory_allowance, 1.0)
    ratio("batch_small_j2_vs_cp_r", seconds_of("small", "halotrim-batch"), seconds_of("small", "cp"), 2.0)

    # PNG: the raw pixels of a sheet are 3 bytes (RGB) or 1 byte (indexed) per pixel.
    def size_of(case, peer):
        return results[(case, peer)][3] if (case, peer) in results else None

    def peak_of(case, peer):
        return results[(case, peer)][1] if (case, peer) in results else None

    raw = {"png24": SHEET_SIDE * SHEET_SIDE * 3, "png8": SHEET_SIDE * SHEET_SIDE}
    ratio("batch_png24_vs_pillow_numpy", seconds_of("png24", "halotrim-batch"),
          seconds_of("png24", "Pillow + numpy"), 1 / 3)
    ratio("batch_png24_size_vs_pillow", size_of("png24", "halotrim-batch"), size_of("png24", "Pillow + numpy"), 1.02)
    ratio("batch_png24_memory_vs_allowance", peak_of("png24", "halotrim-batch"), 2 * raw["png24"] + 16 * MIB, 1.0)
    ratio("batch_png8_vs_pillow_numpy", seconds_of("png8", "halotrim-batch"),
          seconds_of("png8", "Pillow + numpy"), 1 / 3)
    ratio("batch_png8_memory_vs_allowance", peak_of("png8", "halotrim-batch"), 2 * raw["png8"] + 16 * MIB, 1.0)
    # --transparent on the RGB sheet against a plain clean of it.
    ratio("batch_transparent_vs_clean", seconds_of("png24", TRANSPARENT), seconds_of("png24", "halotrim-batch"), 1.20)
    # 0 when PLTE and tRNS come out byte for byte as they went in, 1 when not.
    if palette_kept is None:
        print("ratio batch_png8_palette_chunks_changed not-measured 0.00")
    else:
        print("ratio batch_png8_palette_chunks_changed %.2f 0.00" % (0.0 if palette_kept else 1.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
