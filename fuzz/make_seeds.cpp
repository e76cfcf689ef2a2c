// Writes the fuzzer's seed corpus: small BMP files of every header kind, depth, compression
// and row order the reader takes, plus a few awkward ones, built with the tests' own BMP
// builder. Usage: make_fuzz_seeds FOLDER (it rewrites FOLDER/seed-*.bmp).
#include "tests/support/bmp_builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace bmptest;

namespace {

// Every seed is 5 by 3 pixels; a width of 5 leaves a row at 1, 4 or 24 bits (5 bits, 20 bits, 15
// bytes) short of a multiple of four bytes, so BMP row padding is always exercised at those
// depths.
constexpr int kWidth = 5;
constexpr int kHeight = 3;

using Value = std::function<std::uint32_t(int x, int y)>;

// Packs one value per pixel, at `bits` each, into the 5 by 3 rows in bottom-up or, with `topDown`,
// top-down order.
Bytes Rows(int bits, const Value& value, bool topDown = false)
{
    return PackRows(kWidth, kHeight, bits, value, topDown);
}

// Entry i is (i·37, i·91, i·53) mod 256 with a zero fourth byte; since 37 is odd, the first bytes
// of up to 256 entries all differ, so no two entries match. Entry 3, say, is (111, 17, 159).
std::vector<Entry> Palette(int entries)
{
    std::vector<Entry> table;
    table.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
        table.push_back({ static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 91 % 256),
            static_cast<std::uint8_t>(i * 53 % 256), 0 });
    return table;
}

// Defaults describe a plain 24-bit bottom-up file with a 40-byte header and neither table, masks,
// gap nor tail.
struct Seed {
    std::uint32_t headerSize = 40; // 12 for a core header
    int bits = 24;
    std::uint32_t compression = 0;
    Bytes pixels;
    std::vector<Entry> table;
    std::optional<ChannelMasks> masks;
    bool topDown = false;
    Bytes gap;
    Bytes tail;
};

// A top-down seed is stored with height -3. The resolution fields are set only when the header is
// not the 12-byte core kind.
Bytes Build(const Seed& seed)
{
    FileSpec layout;
    layout.headerSize = seed.headerSize;
    layout.width = kWidth;
    layout.height = seed.topDown ? -kHeight : kHeight;
    layout.bitsPerPixel = static_cast<std::uint16_t>(seed.bits);
    layout.compression = seed.compression;
    if (seed.headerSize != 12) {
        layout.xPixelsPerMeter = 2835;
        layout.yPixelsPerMeter = 2835;
    }
    layout.masks = seed.masks;
    layout.table = seed.table;
    layout.gap = seed.gap;
    layout.pixels = seed.pixels;
    layout.tail = seed.tail;
    return BuildFile(layout);
}

std::map<std::string, Bytes> Seeds()
{
    std::map<std::string, Bytes> seeds;
    // For each palette depth the table is full, with n = 2, 16 or 256 entries, and pixel values
    // (x+y) mod n fit it; the core seeds use x·y mod n instead.
    for (int bits : { 1, 4, 8 }) {
        const std::uint32_t n = 1u << bits;
        for (bool top : { false, true }) {
            Seed seed;
            seed.bits = bits;
            seed.pixels = Rows(
                bits, [n](int x, int y) { return (x + y) % n; }, top);
            seed.table = Palette(static_cast<int>(n));
            seed.topDown = top;
            seeds["info-" + std::to_string(bits) + "bit-" + (top ? "topdown" : "bottomup")] = Build(seed);
        }
        Seed core;
        core.headerSize = 12;
        core.bits = bits;
        core.pixels = Rows(bits, [n](int x, int y) { return static_cast<std::uint32_t>(x * y) % n; });
        core.table = Palette(static_cast<int>(n));
        seeds["core-" + std::to_string(bits) + "bit"] = Build(core);
    }

    auto seed = [](int headerSize, int bits, std::uint32_t compression, Bytes pixels) {
        Seed made;
        made.headerSize = static_cast<std::uint32_t>(headerSize);
        made.bits = bits;
        made.compression = compression;
        made.pixels = std::move(pixels);
        return made;
    };
    // An 8-bit file with only 16 entries: the values reach at most 4 + 2·2 = 8, so every pixel
    // stays inside the short table.
    Seed sixteenColours = seed(40, 8, 0, Rows(8, [](int x, int y) { return (x + 2 * y) % 20u; }));
    sixteenColours.table = Palette(16);
    seeds["info-8bit-16colours"] = Build(sixteenColours);
    // A core-header 8-bit file with a 6-entry table; values are x, 0 to 4, so all fall inside it.
    Seed shortTable = seed(12, 8, 0, Rows(8, [](int x, int) { return x; }));
    shortTable.table = Palette(6);
    seeds["core-8bit-short-table"] = Build(shortTable);

    seeds["info-24bit"]
        = Build(seed(40, 24, 0, Rows(24, [](int x, int y) { return x * 0x10203u + y * 0x405060u; })));
    // Top-down 24-bit rows with six 0xAA bytes in the gap before the pixels.
    Seed gap = seed(40, 24, 0,
        Rows(
            24, [](int x, int y) { return x * 0x30201u + y; }, true));
    gap.topDown = true;
    gap.gap = Bytes(6, 0xAA);
    seeds["info-24bit-topdown-gap"] = Build(gap);
    seeds["info-16bit"]
        = Build(seed(40, 16, 0, Rows(16, [](int x, int y) { return (x * 0x1234u + y * 0x8421u) & 0xFFFF; })));
    seeds["info-32bit"] = Build(
        seed(40, 32, 0, Rows(32, [](int x, int y) { return 0xAB000000u | (x * 0x10203u + y * 0x30000u); })));
    // Compression 3 (bitfields) with 5-6-5 masks over 16-bit pixels.
    Seed masks565 = seed(40, 16, 3, Rows(16, [](int x, int y) { return x * 0x841u + y; }));
    masks565.masks = ChannelMasks { 0xF800, 0x7E0, 0x1F };
    seeds["info-16bit-bitfields-565"] = Build(masks565);
    Seed masks101010 = seed(40, 32, 3, Rows(32, [](int x, int y) { return x * 0x100401u + y * 0x3FFu; }));
    masks101010.masks = ChannelMasks { 0x3FF00000, 0xFFC00, 0x3FF };
    seeds["info-32bit-bitfields-10-10-10"] = Build(masks101010);
    // A 108-byte header with masks of 2, 3 and 1 bits; the `& 0x3F` keeps each value inside those
    // six bits.
    Seed masks231 = seed(108, 16, 3, Rows(16, [](int x, int y) { return (x + 7u * y) & 0x3F; }));
    masks231.masks = ChannelMasks { 0x30, 0x0E, 0x01 };
    seeds["v4-16bit-bitfields-2-3-1"] = Build(masks231);
    // A 124-byte header whose masks sit high in the word, with trailing profile bytes after the
    // pixels.
    Seed withTail = seed(124, 32, 3, Rows(32, [](int x, int y) { return x * 0x01020304u + y; }));
    withTail.masks = ChannelMasks { 0x7F000000, 0x00800000, 0x007F8000 };
    const std::string profile = "profile data";
    withTail.tail = Bytes(profile.begin(), profile.end());
    seeds["v5-32bit-bitfields-tail"] = Build(withTail);
    // A 24-bit file with a 56-byte header that still carries a 3-entry table.
    Seed optionalTable = seed(56, 24, 0, Rows(24, [](int, int y) { return y * 0x111111u; }));
    optionalTable.table = Palette(3);
    seeds["v3-24bit-optional-table"] = Build(optionalTable);

    // Run, odd literal, delta, early end of line, end of bitmap.
    Seed rle8 = seed(40, 8, 1, { 3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 0, 1 });
    rle8.table = Palette(8);
    seeds["info-rle8"] = Build(rle8);
    // RLE4 with compression 2 and a full 16-entry table.
    Seed rle4 = seed(40, 4, 2, { 5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 2, 0, 1, 0x77, 0, 1 });
    rle4.table = Palette(16);
    seeds["info-rle4"] = Build(rle4);
    // Run lengths of 200, 9 and 7 each exceed the 5-pixel row, and a delta of (9, 9) moves outside
    // the 5 by 3 image.
    Seed pastRow = seed(40, 8, 1, { 200, 3, 0, 0, 9, 1, 0, 2, 9, 9, 7, 2 });
    pastRow.table = Palette(4);
    seeds["info-rle8-runs-past-row"] = Build(pastRow);
    // The PNG signature followed by 16 zero bytes: a file of another format under a .bmp name.
    Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    png.resize(png.size() + 16, 0);
    seeds["not-bmp-png"] = png;
    // A valid 24-bit file cut 20 bytes short.
    Bytes truncated = Build(seed(40, 24, 0, Rows(24, [](int, int) { return 0x123456u; })));
    truncated.resize(truncated.size() - 20);
    seeds["info-24bit-truncated"] = truncated;
    return seeds;
}

} // namespace

// Exits 2 for wrong usage, 1 when a seed cannot be written, 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Seeds of the same names are overwritten; other files in the folder are left alone.
    std::filesystem::create_directories(folder);
    const auto seeds = Seeds();
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(folder / ("seed-" + name + ".bmp"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Checked after the write, so a failure opening or writing the file both stop the run at
        // the first seed affected.
        if (!out) {
            std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}
