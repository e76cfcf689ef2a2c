// What real files carry: gaps, short tables, odd masks, stray bits, wrong fields, files cut
// short; and every refusal, each with its own error and the image left as it was.
#include "bmp_test_support.h"
#include "core/clean_fringe.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace bmptest;

namespace {

// A 24-bit file of `width` x `height` whose pixel (x, y) is ComposeColor(x * 40, y * 60, 99).
FileSpec TrueColorSpec(int width, int height)
{
    FileSpec layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = 24;
    // The word carries 99 in its low byte, y * 60 in the next byte and x * 40 in the third. These
    // are the three values TrueColorAt hands to ComposeColor. For a 3 x 2 image every channel
    // stays under 256, the largest being x * 40 = 80.
    layout.pixels = PackRows(width, height, 24,
        [](int x, int y) { return static_cast<std::uint32_t>(99 | ((y * 60) << 8) | ((x * 40) << 16)); });
    return layout;
}

TColor TrueColorAt(int x, int y)
{
    // The expected colour is worked out from the coordinates, so no check depends on the bytes the
    // builder produced.
    return ComposeColor(x * 40, y * 60, 99);
}

void ExpectTrueColorPixels(const PixelImage& image, int width, int height)
{
    // ASSERT_EQ returns from this helper on a size mismatch, so the loop below never asks for a
    // pixel outside a smaller image.
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(image.GetPixel(x, y), TrueColorAt(x, y)) << x << "," << y;
}

// An 8-bit file of 4 x 2 whose pixels are 0 1 2 3 / 3 2 1 0 from the top.
FileSpec IndexedSpec(std::uint32_t headerSize, int entries)
{
    FileSpec layout;
    layout.headerSize = headerSize;
    layout.width = 4;
    layout.height = 2;
    layout.bitsPerPixel = 8;
    layout.table = DistinctTable(entries);
    // A 12-byte core header stores 3-byte table entries, so the fourth byte of each entry is
    // cleared. Otherwise the table compared after a read would differ from one the file can carry.
    if (headerSize == 12)
        for (auto& e : layout.table)
            e[3] = 0;
    // Row 0 holds indices 0 to 3 and row 1 the reverse. With fewer than 4 entries, index 3
    // therefore appears once per row, at (3, 0) and at (0, 1).
    layout.pixels
        = PackRows(4, 2, 8, [](int x, int y) { return static_cast<std::uint32_t>(y == 0 ? x : 3 - x); });
    return layout;
}

} // namespace

TEST(BmpPixelOffset, GapBetweenTableAndPixelsIsSkipped)
{
    FileSpec layout = TrueColorSpec(3, 2);
    // Ten filler bytes sit between the headers and the pixels, and the reader has to use the pixel
    // offset to step over them.
    layout.gap = Bytes(10, 0xEE);
    ExpectTrueColorPixels(Decode(BuildFile(layout)), 3, 2);

    FileSpec indexed = IndexedSpec(40, 4);
    // The gap bytes are all 3, a valid index into the 4-entry table. A reader that took them for
    // pixels would show entry 3 at (0, 0) instead of entry 0.
    indexed.gap = Bytes(6, 0x03);
    const PixelImage image = Decode(BuildFile(indexed));
    EXPECT_EQ(image.GetPixel(0, 0), ColorOf(indexed.table[0]));
    EXPECT_EQ(image.GetPixel(3, 1), ColorOf(indexed.table[0]));
    // The gap is not taken into the table either: the table keeps exactly its 4 stored entries.
    EXPECT_EQ(BmpFormatOf(image)->colorTable, indexed.table);
}

TEST(BmpPixelOffset, OffsetInsideTheCountedTableShortensTheTable)
{
    // Each case pairs a header size with a colours-used field; an empty optional leaves that field
    // to the builder.
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        std::optional<std::uint32_t> colorsUsed;
    };
    // A core header always counts 2^bits entries; an info header with 0 colours used too.
    for (const Case& c : { Case { "core", 12, {} }, Case { "info, colours used 0", 40, 0u },
             Case { "info, colours used 200", 40, 200u } }) {
        FileSpec layout = IndexedSpec(c.headerSize, 3); // index 3 is past the stored table
        layout.colorsUsed = c.colorsUsed;
        // Only 3 entries are stored before the pixels, but the header counts 256 or 200. The
        // offset therefore lands inside the counted table and cuts it down to the 3 entries that
        // precede it.
        const PixelImage image = Decode(BuildFile(layout));
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BmpFormatOf(image)->colorTable.size(), 3u);
        EXPECT_EQ(image.GetPixel(0, 0), ColorOf(layout.table[0]));
        EXPECT_EQ(image.GetPixel(2, 0), ColorOf(layout.table[2]));
        // Index 3, found at (3, 0) and (0, 1), has no entry and comes out black; (1, 1) holds
        // index 3 - 1 = 2.
        EXPECT_EQ(image.GetPixel(3, 0), kBlack);
        EXPECT_EQ(image.GetPixel(0, 1), kBlack);
        EXPECT_EQ(image.GetPixel(1, 1), ColorOf(layout.table[2]));
    }
}

TEST(BmpPixelOffset, PartialEntryBeforeTheOffsetIsNotPartOfTheTable)
{
    FileSpec layout = IndexedSpec(12, 3);
    layout.gap = { 0x11, 0x22 }; // two bytes of a fourth 3-byte entry
    const PixelImage image = Decode(BuildFile(layout));
    // The core table starts at 14 + 12 = 26 and its three 3-byte entries end at 35. The default
    // offset after the gap is 37, and the two stray bytes do not make a whole entry, so the table
    // stays at 3.
    EXPECT_EQ(BmpFormatOf(image)->colorTable.size(), 3u);
    EXPECT_EQ(image.GetPixel(1, 0), ColorOf(layout.table[1]));
}

TEST(BmpPixelOffset, OffsetIntoHeadersOrPastTheEndMeansRightAfterTheTable)
{
    // A 24-bit file with a 40-byte info header has its pixels at 54. Offset 0 and 14 point into
    // the file header, 40 and 53 into the info header, and 100000 past the end; each is read as if
    // it were 54.
    for (std::uint32_t offset : { 0u, 14u, 40u, 53u, 100000u }) {
        FileSpec layout = TrueColorSpec(3, 2);
        layout.pixelOffset = offset;
        SCOPED_TRACE(offset);
        ExpectTrueColorPixels(Decode(BuildFile(layout)), 3, 2);
    }
    // Into the masks of a bit-field file: the masks are not skipped for pixels.
    FileSpec masked;
    masked.width = 2;
    masked.height = 1;
    masked.bitsPerPixel = 16;
    masked.compression = 3;
    masked.masks = ChannelMasks { 0xF800, 0x07E0, 0x001F };
    // These bytes form the little-endian words 0xF800 and 0x001F: all five red bits in the first
    // pixel, all five blue bits in the second.
    masked.pixels = { 0x00, 0xF8, 0x1F, 0x00 };
    // The three 4-byte masks occupy bytes 54 to 65, so 58 points at the green mask, yet the pixels
    // are still read from 66.
    masked.pixelOffset = 58;
    const PixelImage image = Decode(BuildFile(masked));
    EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(255, 0, 0));
    EXPECT_EQ(image.GetPixel(1, 0), ComposeColor(0, 0, 255));
}

TEST(BmpPixelOffset, OffsetThatLeavesNoTableOrNoPixelIsIgnored)
{
    // A case gives the header, depth and stored entry count, and places the offset either a number
    // of bytes into the table or exactly at the end of the file.
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        int bits;
        std::optional<std::uint32_t> colorsUsed;
        int entries;
        // The offset, from where the table starts and from the end of the file.
        std::uint32_t fromTableStart;
        bool fromFileEnd;
    };
    const Case cases[] = {
        // The table would lose every entry, and the picture read all black.
        { "8-bit, colours used 0, offset at the table", 40, 8, 0u, 256, 0, false },
        { "8-bit, colours used 16, offset at the table", 40, 8, {}, 16, 0, false },
        { "4-bit core, offset at the table", 12, 4, {}, 16, 0, false },
        { "1-bit, offset inside the first entry", 40, 1, 0u, 2, 3, false },
        { "8-bit core, offset inside the first entry", 12, 8, {}, 256, 2, false },
        // No pixel byte would follow: the rows would read as zeros.
        { "8-bit, offset at the end of the file", 40, 8, {}, 4, 0, true },
        { "24-bit, offset at the end of the file", 40, 24, {}, 0, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout;
        layout.headerSize = c.headerSize;
        layout.width = 4;
        layout.height = 2;
        layout.bitsPerPixel = static_cast<std::uint16_t>(c.bits);
        layout.colorsUsed = c.colorsUsed;
        layout.table = DistinctTable(c.entries);
        if (c.headerSize == 12)
            for (auto& entry : layout.table)
                entry[3] = 0;
        // A 24-bit pixel is 0x102030 * (x + 1) + y, at most 0x4080C1 at (3, 1), so neighbouring
        // pixels differ in every channel. Indexed pixels alternate between entries 0 and 1 in a
        // checkerboard.
        auto value = [&](int x, int y) {
            return c.bits == 24 ? static_cast<std::uint32_t>(0x102030 * (x + 1) + y)
                                : static_cast<std::uint32_t>((x + y) % 2);
        };
        layout.pixels = PackRows(4, 2, c.bits, value);
        // The table starts right after the 14-byte file header and the info or core header: at 54
        // for a 40-byte header and at 26 for a core header. The 1-bit case, 3 bytes in, points
        // inside the first 4-byte entry.
        const std::size_t tableStart = 14 + c.headerSize;
        // The file size comes from a build with the default offset, so the offset can be set to
        // point exactly at the end.
        const std::size_t fileSize = BuildFile(layout).size();
        layout.pixelOffset
            = static_cast<std::uint32_t>(c.fromFileEnd ? fileSize : tableStart + c.fromTableStart);

        const Bytes file = BuildFile(layout);
        const PixelImage image = Decode(file);
        // An ignored offset means the table keeps every stored entry and the pixels are the ones
        // the builder wrote at their default place.
        EXPECT_EQ(BmpFormatOf(image)->colorTable, layout.table);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const std::uint32_t v = value(x, y);
                EXPECT_EQ(image.GetPixel(x, y),
                    c.bits == 24 ? ComposeColor(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                        static_cast<int>(v & 0xFF))
                                 : ColorOf(layout.table[v]))
                    << x << "," << y;
            }
        // Saved before a change, the file comes back with its table whole and the offset right.
        const Bytes written = EncodeBmp(image);
        // The expected file goes back to the builder's default offset and, for info headers, its
        // default colours-used field. The writer must reproduce that normal layout, not the odd
        // offset that was read.
        FileSpec expected = layout;
        expected.pixelOffset.reset();
        if (c.headerSize == 40)
            expected.colorsUsed.reset();
        EXPECT_EQ(written, BuildFile(expected));
    }
}

TEST(BmpReader, DataAfterThePixelsIsNotRead)
{
    FileSpec layout = TrueColorSpec(3, 2);
    layout.headerSize = 124;
    layout.tail = Bytes(64, 0x77); // a colour profile
    const PixelImage image = Decode(BuildFile(layout));
    ExpectTrueColorPixels(image, 3, 2);
    // 54 bytes of file and info header, plus two rows of 3 pixels (9 bytes each, padded to 12).
    // Neither the 124-byte header nor the 64 trailing bytes are written back.
    EXPECT_EQ(EncodeBmp(image).size(), 54u + 2 * 12);
}

TEST(BmpReader, UnusualMasksWidenEachChannelByRounding)
{
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        int bits;
        ChannelMasks masks;
        std::uint32_t word;
        TColor expected;
    };
    // Worked for 2-3-1: 0x2B gives red (0x2B & 0x30) >> 4 = 2 of 3, so 170; green (0x2B & 0x0E) >>
    // 1 = 5 of 7, so 182.1, rounded to 182; blue 1 of 1, so 255. In 10-10-10, 512 of 1023 gives
    // 127.6, rounded to 128. In 7-1-8, red 64 of 127 gives 128.5, rounded to 129, and 0x7F00 lies
    // in bits 8 to 14, below the blue mask that starts at bit 15.
    const Case cases[] = {
        // 2-3-1: red 2 of 3, green 5 of 7, blue 1 of 1
        { "2-3-1", 40, 16, { 0x30, 0x0E, 0x01 }, 0x2B, ComposeColor(170, 182, 255) },
        // 5-bit 31 is 255, 5-bit 1 is round(8.23) = 8, 6-bit 32 is round(129.5) = 130
        { "5-6-5", 40, 16, { 0xF800, 0x07E0, 0x001F }, 0xFC01, ComposeColor(255, 130, 8) },
        { "10-10-10", 56, 32, { 0x3FF00000, 0x000FFC00, 0x000003FF }, (1023u << 20) | (512u << 10) | 1u,
            ComposeColor(255, 128, 0) },
        // 7-1-8 with a 7-bit alpha field beside it, which is carried and not read
        { "7-1-8-7", 108, 32, { 0x7F000000, 0x00800000, 0x007F8000 },
            (64u << 24) | (1u << 23) | (200u << 15) | 0x7F00, ComposeColor(129, 255, 200) },
    };
    for (const Case& c : cases) {
        FileSpec layout;
        layout.headerSize = c.headerSize;
        layout.width = 1;
        layout.height = 1;
        layout.bitsPerPixel = static_cast<std::uint16_t>(c.bits);
        layout.compression = 3;
        layout.masks = c.masks;
        layout.pixels = PackRows(1, 1, c.bits, [&](int, int) { return c.word; });
        SCOPED_TRACE(c.name);
        const PixelImage image = Decode(BuildFile(layout));
        EXPECT_EQ(image.GetPixel(0, 0), c.expected);
        // The masks as read are kept on the image's format, where a later save can find them.
        EXPECT_EQ(BmpFormatOf(image)->masks, c.masks);
    }
}

TEST(BmpReader, BitFieldsWithoutMasksUseTheUsualLayout)
{
    for (int bits : { 16, 32 }) {
        FileSpec layout;
        layout.width = 1;
        layout.height = 1;
        layout.bitsPerPixel = static_cast<std::uint16_t>(bits);
        layout.compression = 3;
        // All three masks are zero under compression 3, so the pixels are read with a default
        // layout. The written masks show which one: 5-6-5 for 16 bits and 8-8-8 for 32.
        layout.masks = ChannelMasks {};
        layout.pixels = PackRows(1, 1, bits, [&](int, int) { return bits == 16 ? 0xF800u : 0xFF0000u; });
        const PixelImage image = Decode(BuildFile(layout));
        EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(255, 0, 0)) << bits;
        const Bytes written = EncodeBmp(image);
        // After a 40-byte info header the masks start at 54, 58 and 62, red first.
        EXPECT_EQ(Field32(written, 54), bits == 16 ? 0xF800u : 0x00FF0000u);
        EXPECT_EQ(Field32(written, 58), bits == 16 ? 0x07E0u : 0x0000FF00u);
        EXPECT_EQ(Field32(written, 62), bits == 16 ? 0x001Fu : 0x000000FFu);
    }
}

TEST(BmpReader, OnlyTheRedMaskZeroIsKeptAndWrittenBackAsRead)
{
    // Not all masks are zero, so these are the file's own masks, not the usual layout: red
    // reads 0 in every pixel, and a save, before or after a change, writes the masks as read.
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        int bits;
        ChannelMasks masks;
        std::uint32_t word;
        TColor expected;
    };
    // 0xFFFF gives green 63 of 63 and blue 31 of 31, both 255. 0x00FF8040 gives green 0x80 = 128
    // and blue 0x40 = 64, while its 0xFF byte lies under no mask.
    const Case cases[] = {
        { "16-bit, 40-byte header", 40, 16, { 0, 0x07E0, 0x001F }, 0xFFFF, ComposeColor(0, 255, 255) },
        { "32-bit, 108-byte header", 108, 32, { 0, 0x0000FF00, 0x000000FF }, 0x00FF8040,
            ComposeColor(0, 128, 64) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout;
        layout.headerSize = c.headerSize;
        layout.width = 2;
        layout.height = 1;
        layout.bitsPerPixel = static_cast<std::uint16_t>(c.bits);
        layout.compression = 3;
        layout.masks = c.masks;
        layout.pixels = PackRows(2, 1, c.bits, [&](int, int) { return c.word; });
        PixelImage image = Decode(BuildFile(layout));
        EXPECT_EQ(image.GetPixel(0, 0), c.expected);
        EXPECT_EQ(BmpFormatOf(image)->masks, c.masks);
        // The same checks run before and after a pixel changes, so a changed image must still be
        // written with the zero red mask rather than a default layout.
        for (bool changed : { false, true }) {
            if (changed)
                image.SetPixel(1, 0, kBlack);
            const Bytes written = EncodeBmp(image);
            // Byte 30 is the compression field of the info header, and 3 there means bit fields.
            EXPECT_EQ(Field32(written, 30), 3u) << "bit fields";
            EXPECT_EQ(Field32(written, 54), c.masks.red);
            EXPECT_EQ(Field32(written, 58), c.masks.green);
            EXPECT_EQ(Field32(written, 62), c.masks.blue);
            EXPECT_EQ(Decode(written).GetPixel(0, 0), c.expected);
        }
    }
}

// A channel value as a mask of n bits holds it, the plain way: round(c * (2^n - 1) / 255),
// widened again.
int Reduced(int channel, std::uint32_t mask)
{
    // The number of set bits is the channel's width for the contiguous masks used here.
    const int bits = std::popcount(mask);
    if (bits == 0)
        return 0;
    // Shifting a 64-bit one keeps a full 32-bit mask from overflowing. For a 5-bit mask top is 31,
    // and channel 200 gives round(200 * 31 / 255) = round(24.31) = 24 before widening.
    const double top = static_cast<double>((std::uint64_t { 1 } << bits) - 1);
    return Widen(static_cast<std::uint32_t>(std::lround(channel * top / 255.0)), bits);
}

TEST(BmpReader, CleaningBitFieldsWritesBackWhatItReports)
{
    // Each channel is read from the bits of its own mask and written back into them: after a
    // cleaning, saving and reading again, every pixel in the window holds the key as the
    // format stores it and every other is as it was, as many as the cleaning counted.
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        int bits;
        ChannelMasks masks;
    };
    const Case cases[] = {
        { "5-6-5", 40, 16, { 0xF800, 0x07E0, 0x001F } },
        { "5-5-5, top bit carried", 40, 16, { 0x7C00, 0x03E0, 0x001F } },
        { "2-3-1", 40, 16, { 0x30, 0x0E, 0x01 } },
        { "4-4-4 under a carried nibble", 56, 16, { 0x0F00, 0x00F0, 0x000F } },
        { "blue on top", 40, 16, { 0x001F, 0x07E0, 0xF800 } },
        { "red mask 0", 40, 16, { 0, 0x07E0, 0x001F } },
        { "8-8-8", 40, 32, { 0x00FF0000, 0x0000FF00, 0x000000FF } },
        { "10-10-10", 56, 32, { 0x3FF00000, 0x000FFC00, 0x000003FF } },
        { "7-1-8 beside carried bits", 108, 32, { 0x7F000000, 0x00800000, 0x007F8000 } },
    };
    constexpr int kWidth = 9;
    constexpr int kHeight = 3;
    constexpr int kDeviation = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout;
        layout.headerSize = c.headerSize;
        layout.width = kWidth;
        layout.height = kHeight;
        layout.bitsPerPixel = static_cast<std::uint16_t>(c.bits);
        layout.compression = 3;
        layout.masks = c.masks;
        // A fixed linear congruential sequence, wrapping modulo 2^32, gives the same pixels on
        // every run. 16-bit files take the upper half of each state.
        std::uint32_t state = 12345;
        layout.pixels = PackRows(kWidth, kHeight, c.bits, [&](int, int) {
            state = state * 1103515245u + 12345u;
            return state >> (c.bits == 16 ? 16 : 0);
        });
        const PixelImage read = Decode(BuildFile(layout));
        PixelImage cleaned = read;
        // A typed key near the first pixel, which the format may hold only approximately.
        const TColor first = read.GetPixel(0, 0);
        // The key is shifted 25, -20 and 15 from the first pixel and clamped to 0..255. That pixel
        // therefore always lies inside the 70 window, and the count is at least 1.
        const TColor key = ComposeColor(std::min(RedOf(first) + 25, 255), std::max(GreenOf(first) - 20, 0),
            std::min(BlueOf(first) + 15, 255));
        // The key as each mask can store it, through Reduced; a red mask of 0 stores 0.
        const TColor stored = ComposeColor(Reduced(RedOf(key), c.masks.red),
            Reduced(GreenOf(key), c.masks.green), Reduced(BlueOf(key), c.masks.blue));
        // CleanFringe gets the typed key, not the stored one, and returns how many pixels it
        // replaced.
        const std::int64_t matched
            = CleanFringe(cleaned, RedOf(key), GreenOf(key), BlueOf(key), kDeviation, kDeviation, kDeviation);
        const PixelImage again = Decode(EncodeBmp(cleaned));
        std::int64_t inWindow = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const TColor before = read.GetPixel(x, y);
                // A pixel is inside only if it is strictly less than the deviation away on all
                // three channels, measured from the typed key on the pixels as first read.
                const bool inside = std::abs(RedOf(before) - RedOf(key)) < kDeviation
                    && std::abs(GreenOf(before) - GreenOf(key)) < kDeviation
                    && std::abs(BlueOf(before) - BlueOf(key)) < kDeviation;
                inWindow += inside;
                EXPECT_EQ(again.GetPixel(x, y), inside ? stored : before) << x << "," << y;
            }
        }
        EXPECT_EQ(matched, inWindow);
        // More than one match and fewer than all 27 mean the window splits the pixels, so both
        // branches of the pixel check are exercised.
        EXPECT_GT(inWindow, 1);
        EXPECT_LT(inWindow, kWidth * kHeight);
    }
}

TEST(BmpReader, ColourTableAfterTheMasksOfASixteenBitFile)
{
    FileSpec layout;
    layout.width = 2;
    layout.height = 1;
    layout.bitsPerPixel = 16;
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x7C00, 0x03E0, 0x001F };
    layout.table = DistinctTable(3);
    // Under the 5-5-5 masks these little-endian words are 0x001F and 0x7C00: full blue, then full
    // red.
    layout.pixels = { 0x1F, 0x00, 0x00, 0x7C };
    const Bytes file = BuildFile(layout);
    const PixelImage image = Decode(file);
    EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(0, 0, 255));
    EXPECT_EQ(image.GetPixel(1, 0), ComposeColor(255, 0, 0));
    EXPECT_EQ(BmpFormatOf(image)->colorTable, layout.table);
    // The 3-entry table after the masks is kept, and the unchanged image encodes to the very same
    // bytes.
    EXPECT_EQ(EncodeBmp(image), file);
}

TEST(BmpReader, BitsOutsideTheChannelsSurviveAChangeElsewhere)
{
    struct Case {
        const char* name;
        int bits;
        std::uint32_t word;
        std::uint32_t carried;
    };
    // The 16-bit word has its top bit set beside full red; the 32-bit word has 0xAB in its fourth
    // byte beside full green. No compression is set, so the default layouts apply.
    for (const Case& c : { Case { "16-bit top bit", 16, 0x8000 | 0x7C00, 0x8000 },
             Case { "32-bit fourth byte", 32, 0xAB00FF00, 0xAB000000 } }) {
        FileSpec layout;
        layout.width = 2;
        layout.height = 1;
        layout.bitsPerPixel = static_cast<std::uint16_t>(c.bits);
        layout.pixels = PackRows(2, 1, c.bits, [&](int, int) { return c.word; });
        PixelImage image = Decode(BuildFile(layout));
        // Only the second pixel changes; the first must come back with its whole word.
        image.SetPixel(1, 0, kWhite);
        const Bytes written = EncodeBmp(image);
        // The field at byte 10 of the file header gives where the pixels start in the written
        // file.
        const std::size_t at = Field32(written, 10);
        const std::uint32_t first = c.bits == 16 ? Field16(written, at) : Field32(written, at);
        const std::uint32_t second = c.bits == 16 ? Field16(written, at + 2) : Field32(written, at + 4);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first, c.word);
        // White fills the channel bits. The test asks only that the carried bits are still set as
        // well.
        EXPECT_EQ(second & c.carried, c.carried);
        EXPECT_EQ(Decode(written).GetPixel(1, 0), kWhite);
    }
}

TEST(BmpReader, IndicesPastTheTableReadAsBlack)
{
    FileSpec layout = IndexedSpec(40, 2);
    // Index 1 at x = 0 and 201 to 203 elsewhere, the same in both rows, while only entries 0 and 1
    // exist.
    layout.pixels
        = PackRows(4, 2, 8, [](int x, int) { return static_cast<std::uint32_t>(x == 0 ? 1 : 200 + x); });
    const PixelImage image = Decode(BuildFile(layout));
    EXPECT_EQ(image.GetPixel(0, 0), ColorOf(layout.table[1]));
    for (int x = 1; x < 4; ++x)
        EXPECT_EQ(image.GetPixel(x, 1), kBlack);
}

TEST(BmpReader, UnreachableTableEntriesAreKeptButNeverChosen)
{
    // A 1-bit file may carry 256 entries; only the first two can be indexed.
    FileSpec layout;
    layout.width = 8;
    layout.height = 1;
    layout.bitsPerPixel = 1;
    layout.table = DistinctTable(256);
    layout.table[0] = { 0, 0, 0, 0 };
    layout.table[1] = { 10, 10, 10, 0 };
    layout.table[2] = { 255, 255, 255, 0 };
    layout.pixels = PackRows(8, 1, 1, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
    const Bytes file = BuildFile(layout);
    PixelImage image = Decode(file);
    // The unchanged image writes all 256 entries back, byte for byte.
    EXPECT_EQ(EncodeBmp(image), file);
    image.SetPixel(0, 0, kWhite); // entry 2 is white, but a 1-bit pixel cannot index it
    // Only entries 0 and 1 are reachable, black and (10, 10, 10), and white is expected to land on
    // the latter.
    EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(10, 10, 10));
    // A save after the change still carries all 256 entries.
    EXPECT_EQ(BmpFormatOf(Decode(EncodeBmp(image)))->colorTable.size(), 256u);
}

TEST(BmpReader, WrongFileSizeAndImageSizeFieldsAreIgnored)
{
    // Zero, a far too small 3, and the largest 32-bit value: neither field is used to size the
    // read.
    for (std::uint32_t size : { 0u, 3u, 0xFFFFFFFFu }) {
        FileSpec layout = TrueColorSpec(3, 2);
        layout.fileSize = size;
        layout.imageSize = size;
        SCOPED_TRACE(size);
        ExpectTrueColorPixels(Decode(BuildFile(layout)), 3, 2);
    }
}

TEST(BmpReader, PixelDataCutShortReadsWithTheMissingBytesZero)
{
    // The pixels are two rows of 12 bytes, so these cuts remove part of a row, a whole row, or all
    // 24 pixel bytes.
    for (std::size_t cut : { std::size_t { 1 }, std::size_t { 5 }, std::size_t { 12 }, std::size_t { 24 } }) {
        const FileSpec layout = TrueColorSpec(3, 2);
        Bytes file = BuildFile(layout);
        file.resize(file.size() - cut);
        FileSpec zeroed = layout;
        // The expected file keeps its full length but zeroes the same trailing pixel bytes.
        std::fill(zeroed.pixels.end() - static_cast<std::ptrdiff_t>(cut), zeroed.pixels.end(), 0);
        SCOPED_TRACE(cut);
        const PixelImage image = Decode(file);
        EXPECT_EQ(PixelsOf(image), PixelsOf(Decode(BuildFile(zeroed))));
        // A save writes whole rows again.
        EXPECT_EQ(EncodeBmp(image), BuildFile(zeroed));
    }
}

TEST(BmpReader, EmptyFileIsAnEmptyImage)
{
    PixelImage image = Decode(BuildFile(TrueColorSpec(2, 2)));
    // An image that already holds a picture is replaced, not kept, when the input is empty.
    image = Decode({});
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(BmpFormatOf(image), nullptr);
    EXPECT_TRUE(EncodeBmp(image).empty());
}

// Failures: each its own type, a message naming the file, and the image untouched.
namespace {

// One refused input: its label, bytes, the failure kind expected, and a piece its reason must
// contain.
struct BadFile {
    const char* name;
    Bytes bytes;
    FormatFailure kind;
    const char* messagePart;
};

// Taking the spec by value leaves the shared good spec untouched for every entry that follows.
Bytes Patched(FileSpec layout, const std::function<void(FileSpec&)>& change)
{
    change(layout);
    return BuildFile(layout);
}

std::vector<BadFile> BadFiles()
{
    using K = FormatFailure;
    const FileSpec good = TrueColorSpec(3, 2);
    Bytes short13 = BuildFile(good);
    // 13 bytes is one short of the 14-byte file header.
    short13.resize(13);
    Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    Bytes headerCut = BuildFile(good);
    // 30 bytes end inside the 40-byte info header, which spans 14 to 53.
    headerCut.resize(30);
    Bytes masksCut = Patched(good, [](FileSpec& s) {
        s.bitsPerPixel = 16;
        s.compression = 3;
        s.masks = ChannelMasks { 0xF800, 0x07E0, 0x1F };
        s.pixels.clear();
    });
    // The masks would occupy 54 to 65; 60 bytes keep the red mask and half of the green.
    masksCut.resize(60);
    Bytes tableCut = BuildFile(IndexedSpec(40, 256));
    // 100 bytes hold 25 of the 256 4-byte entries.
    tableCut.resize(54 + 100);
    Bytes twoBitsCut = Patched(good, [](FileSpec& s) {
        s.bitsPerPixel = 2;
        s.table = DistinctTable(4);
        s.pixels.clear();
    });
    // Four 4-byte entries need 16 bytes, but only 10 follow the header.
    twoBitsCut.resize(54 + 10);
    auto bitFields = [&](std::uint32_t headerSize, int bits, ChannelMasks masks) {
        return Patched(good, [&](FileSpec& s) {
            s.headerSize = headerSize;
            s.bitsPerPixel = static_cast<std::uint16_t>(bits);
            s.compression = 3;
            s.masks = masks;
            s.pixels = PackRows(
                3, 2, bits, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x1357 + y); });
        });
    };
    // A minimal 8-bit RLE file, shared by the top-down and store-limit cases below.
    auto rle = [](FileSpec& s) {
        s.bitsPerPixel = 8;
        s.compression = 1;
        s.table = DistinctTable(2);
        s.pixels = { 0, 1 };
    };
    // The hand-made core case is 20 bytes: the 14-byte file header, the size field 12 and two more
    // bytes, well short of a 12-byte core header.
    return {
        { "13 bytes", short13, K::CutOff, "file header" },
        { "PNG", png, K::Unsupported, "starts with 89 50, not \"BM\"" },
        { "cut in the info header", headerCut, K::CutOff, "info header" },
        { "cut in the core header", Bytes { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 1, 0 },
            K::CutOff, "core header" },
        { "cut in the masks", masksCut, K::CutOff, "masks" },
        { "cut in the colour table", tableCut, K::CutOff, "colour table" },
        { "header size 20", Patched(good, [](FileSpec& s) { s.headerSize = 20; }), K::Corrupt,
            "header size of 20" },
        { "header size 44", Patched(good, [](FileSpec& s) { s.headerSize = 44; }), K::Corrupt,
            "header size of 44" },
        { "two planes", Patched(good, [](FileSpec& s) { s.planes = 2; }), K::Corrupt, "planes" },
        { "64 bits", Patched(good, [](FileSpec& s) { s.bitsPerPixel = 64; }), K::Unsupported,
            "bit depth of 64" },
        { "2 bits", Patched(good, [](FileSpec& s) { s.bitsPerPixel = 2; }), K::Unsupported,
            "bit depth of 2" },
        { "JPEG", Patched(good, [](FileSpec& s) { s.compression = 4; }), K::Unsupported,
            "compression 4 (JPEG)" },
        { "PNG inside", Patched(good, [](FileSpec& s) { s.compression = 5; }), K::Unsupported,
            "compression 5 (PNG)" },
        // A JPEG or PNG inside a bitmap declares no depth of its own: the compression is named.
        { "JPEG, depth 0",
            Patched(good,
                [](FileSpec& s) {
                    s.bitsPerPixel = 0;
                    s.compression = 4;
                }),
            K::Unsupported, "unsupported compression 4 (JPEG)" },
        { "PNG inside, depth 0",
            Patched(good,
                [](FileSpec& s) {
                    s.bitsPerPixel = 0;
                    s.compression = 5;
                }),
            K::Unsupported, "unsupported compression 5 (PNG)" },
        { "alpha bit fields", Patched(good, [](FileSpec& s) { s.compression = 6; }), K::Unsupported,
            "alpha bit fields" },
        { "Huffman",
            Patched(good,
                [](FileSpec& s) {
                    // Under a 64-byte header, compression 3 is refused as Huffman and, in the next
                    // case, compression 4 as RLE24.
                    s.headerSize = 64;
                    s.bitsPerPixel = 1;
                    s.compression = 3;
                }),
            K::Unsupported, "Huffman" },
        { "RLE24",
            Patched(good,
                [](FileSpec& s) {
                    s.headerSize = 64;
                    s.compression = 4;
                }),
            K::Unsupported, "RLE24" },
        { "compression 9", Patched(good, [](FileSpec& s) { s.compression = 9; }), K::Unsupported,
            "compression 9" },
        { "RLE8 with 4 bits",
            Patched(good,
                [](FileSpec& s) {
                    // RLE8 with 4 bits and RLE4 with 8 bits are refused as corrupt, not
                    // unsupported.
                    s.bitsPerPixel = 4;
                    s.compression = 1;
                    s.table = DistinctTable(16);
                }),
            K::Corrupt, "corrupt" },
        { "RLE4 with 8 bits",
            Patched(good,
                [](FileSpec& s) {
                    s.bitsPerPixel = 8;
                    s.compression = 2;
                    s.table = DistinctTable(2);
                }),
            K::Corrupt, "corrupt" },
        // Depth and compression are judged only once the masks and the table are read: a
        // file of a kind this reader does not take, cut inside its table, is a cut file.
        { "2 bits, cut inside its table", twoBitsCut, K::CutOff, "colour table" },
        { "RLE8 with 4 bits, cut inside its table",
            Patched(good,
                [](FileSpec& s) {
                    s.bitsPerPixel = 4;
                    s.compression = 1;
                    s.pixels.clear();
                }),
            K::CutOff, "colour table" },
        { "JPEG, cut inside its table",
            Patched(good,
                [](FileSpec& s) {
                    s.compression = 4;
                    // 16 colours used make a 64-byte table, and with no pixels the file ends
                    // inside it. The cut is reported before the JPEG compression is judged.
                    s.colorsUsed = 16;
                    s.pixels.clear();
                }),
            K::CutOff, "colour table" },
        { "bit fields with 24 bits",
            Patched(good,
                [](FileSpec& s) {
                    s.compression = 3;
                    s.masks = ChannelMasks { 0xFF0000, 0xFF00, 0xFF };
                }),
            K::Unsupported, "bit fields with 24 bits" },
        // Masks that a channel could not be read from and written back into alike.
        { "a red mask with a gap", bitFields(40, 16, { 0xA000, 0x0500, 0x001F }), K::Corrupt,
            "not a valid bitmap: its red mask 0000A000 has a gap" },
        { "a green mask with a gap, in a longer header", bitFields(124, 32, { 0xFF0000, 0x00F00F, 0x0000F0 }),
            K::Corrupt, "its green mask 0000F00F has a gap" },
        { "a mask past a pixel's bits", bitFields(40, 16, { 0x1F0000, 0x07E0, 0x001F }), K::Corrupt,
            "its red mask 001F0000 reaches past the 16 bits of a pixel" },
        { "masks sharing bits", bitFields(40, 16, { 0xF800, 0x0FE0, 0x001F }), K::Corrupt,
            "its green mask 00000FE0 shares bits with its red mask 0000F800" },
        { "width 0", Patched(good, [](FileSpec& s) { s.width = 0; }), K::Corrupt, "width is 0" },
        { "width -3", Patched(good, [](FileSpec& s) { s.width = -3; }), K::Corrupt, "width is -3" },
        { "height 0", Patched(good, [](FileSpec& s) { s.height = 0; }), K::Corrupt, "height is 0" },
        { "core height 0",
            Patched(good,
                [](FileSpec& s) {
                    // A core header's zero height fails the same way as an info header's.
                    s.headerSize = 12;
                    s.height = 0;
                }),
            K::Corrupt, "height is 0" },
        { "300 colours", Patched(good, [](FileSpec& s) { s.colorsUsed = 300; }), K::Corrupt, "300 entries" },
        { "top-down RLE8",
            Patched(good,
                [&](FileSpec& s) {
                    rle(s);
                    s.height = -2;
                }),
            K::Unsupported, "top-down RLE8" },
        { "wider than any image", Patched(good, [](FileSpec& s) { s.width = kMaxImageSide + 1; }),
            K::TooLarge, "at most" },
        { "height -2^31", Patched(good, [](FileSpec& s) { s.height = INT32_MIN; }), K::TooLarge,
            "2147483648" },
        { "larger than the store limit",
            Patched(good,
                [](FileSpec& s) {
                    // The failure here must name the store limit.
                    s.width = 1 << 20;
                    s.height = 1 << 20;
                }),
            K::TooLarge, "limit" },
        { "RLE larger than the store limit",
            Patched(good,
                [&](FileSpec& s) {
                    rle(s);
                    s.width = 1 << 20;
                    s.height = 1 << 20;
                }),
            K::TooLarge, "limit" },
    };
}

class BmpFailures : public testing::Test {
protected:
    // Each test gets its own scratch folder, removed with everything in it afterwards.
    void SetUp() override { m_folder = testsupport::MakeScratchFolder("halotrim-bmp-failures-"); }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = (m_folder / name).string();
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path m_folder;
};

} // namespace

TEST_F(BmpFailures, EachBadFileFailsWithItsOwnKindAndLeavesTheImage)
{
    const Bytes goodFile = BuildFile(IndexedSpec(40, 4));
    for (const BadFile& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        const std::string path = Write("bad.bmp", bad.bytes);
        PixelImage image;
        // A good 4 x 2 image is loaded first each time, so an untouched image is one that still
        // shows it.
        ReadBmpFile(image, Write("good.bmp", goodFile));
        const auto origin = image.Origin();
        const auto pixels = PixelsOf(image);
        // The fault from the full read is kept to compare with the header-only read below.
        std::optional<ImageFault> fault;
        try {
            ReadBmpFile(image, path);
            ADD_FAILURE() << "read without error";
        } catch (const ImageFormatError& error) {
            fault = error.Fault();
            EXPECT_EQ(error.Kind(), bad.kind) << error.what();
            EXPECT_EQ(error.Format(), ImageFormat::Bmp);
            EXPECT_EQ(error.Path(), path);
            EXPECT_NE(error.Reason().find(bad.messagePart), std::string::npos) << error.what();
            // The message names the file once, at its start.
            EXPECT_EQ(std::string(error.what()), "\"" + path + "\": " + error.Reason());
        }
        // The header-only read judges every one of these files the same way.
        try {
            ReadBmpHeader(path);
            ADD_FAILURE() << "header read without error";
        } catch (const ImageFormatError& error) {
            EXPECT_EQ(error.Kind(), bad.kind) << error.what();
            EXPECT_EQ(error.Fault(), fault) << error.what();
        }
        // Width, height, origin and pixels are all still those of the good image.
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(image.Height(), 2);
        EXPECT_EQ(image.Origin(), origin);
        EXPECT_EQ(PixelsOf(image), pixels);
    }
}

// A bitmap holding a JPEG or a PNG names its compression, whatever depth its header declares
// (writers put 0 there, or the depth of the picture inside), and in whichever header.
TEST_F(BmpFailures, JpegOrPngInsideIsRefusedNamingTheCompression)
{
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        std::uint16_t bits;
        std::uint32_t compression;
        Bytes data;
        const char* reason;
    };
    const Bytes jpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9 };
    // Only the signature bytes of a JPEG and a PNG; the refusal comes from the compression field,
    // whatever follows.
    const Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D' };
    const Case cases[] = {
        { "JPEG, depth 0, 124-byte header", 124, 0, 4, jpeg, "unsupported compression 4 (JPEG)" },
        { "JPEG, depth 0, 40-byte header", 40, 0, 4, jpeg, "unsupported compression 4 (JPEG)" },
        { "JPEG, depth 24", 124, 24, 4, jpeg, "unsupported compression 4 (JPEG)" },
        { "PNG, depth 0, 124-byte header", 124, 0, 5, png, "unsupported compression 5 (PNG)" },
        { "PNG, depth 0, 108-byte header", 108, 0, 5, png, "unsupported compression 5 (PNG)" },
        { "an unknown compression, depth 2", 40, 2, 9, Bytes(8, 0), "unsupported compression 9 (unknown)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout = TrueColorSpec(3, 2);
        layout.headerSize = c.headerSize;
        layout.bitsPerPixel = c.bits;
        layout.compression = c.compression;
        layout.pixels = c.data;
        const std::string path = Write("photo.bmp", BuildFile(layout));
        // The full read and the header-only read must give the same fault and the same reason.
        for (const bool headerOnly : { false, true }) {
            try {
                PixelImage image;
                if (headerOnly)
                    ReadBmpHeader(path);
                else
                    ReadBmpFile(image, path);
                ADD_FAILURE() << "read without error";
            } catch (const ImageFormatError& error) {
                EXPECT_EQ(error.Fault(), ImageFault::Compression);
                EXPECT_EQ(error.Reason(), c.reason);
                EXPECT_EQ(std::string(error.what()), "\"" + path + "\": " + c.reason);
            }
        }
    }
}

TEST_F(BmpFailures, ALoweredStoreLimitRefusesBeforeAllocating)
{
    FileSpec layout = TrueColorSpec(3, 2);
    layout.width = 100;
    layout.height = 100; // 30000 bytes of rows
    ReadLimits limits;
    // 30000 is 100 rows of 300 bytes. A limit of 1000 refuses it and reports both numbers.
    limits.maxStoreBytes = 1000;
    try {
        DecodeBmp(BuildFile(layout), "test.bmp", limits);
        ADD_FAILURE() << "read without error";
    } catch (const ImageFormatError& error) {
        EXPECT_EQ(error.Fault(), ImageFault::StoreTooLarge);
        EXPECT_EQ(error.Facts().value, 30000);
        EXPECT_EQ(error.Facts().limit, 1000);
    }
    layout.width = 10;
    layout.height = 10; // 320 bytes
    // 320 bytes is ten rows of 30 bytes padded to 32, under the limit of 1000.
    EXPECT_NO_THROW(DecodeBmp(BuildFile(layout), "test.bmp", limits));
}

TEST_F(BmpFailures, MissingFileAndFolderFailToOpenWithTheSystemReason)
{
    const std::string missing = (m_folder / "missing.bmp").string();
    PixelImage image;
    try {
        ReadBmpFile(image, missing);
        ADD_FAILURE() << "opened a missing file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Operation(), FileOperation::Open);
        // The error keeps the system's code, and its message adds the system's text after the
        // path.
        EXPECT_EQ(error.SystemError(), ENOENT);
        EXPECT_EQ(
            std::string(error.what()), "Cannot open file \"" + missing + "\": No such file or directory");
    }
    try {
        // The folder exists but is not a regular file, so it fails with its own problem and kind.
        ReadBmpFile(image, m_folder.string());
        ADD_FAILURE() << "opened a folder";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Problem(), FileProblem::NotRegular);
        EXPECT_EQ(error.Kind(), FileKind::Folder);
    }
}

TEST_F(BmpFailures, AllErrorsAreRuntimeErrors)
{
    PixelImage image;
    EXPECT_THROW(ReadBmpFile(image, (m_folder / "missing.bmp").string()), std::runtime_error);
    // Thirteen bytes starting with 'B' are still short of the 14-byte file header.
    EXPECT_THROW(Decode(Bytes(13, 'B')), std::runtime_error);
}

TEST_F(BmpFailures, ReadingGoesByContentNotByName)
{
    // The .png name does not steer the reader; the bytes do.
    const std::string path = Write("picture.png", BuildFile(TrueColorSpec(3, 2)));
    PixelImage image;
    ReadBmpFile(image, path);
    ExpectTrueColorPixels(image, 3, 2);
}

TEST_F(BmpFailures, HugeFileThatIsNoBitmapIsRefusedFromItsFirstBytes)
{
    // A sparse file of 16 GiB that starts like a ZIP archive: reading it whole would take
    // minutes and all the memory there is.
    const std::string path = Write("archive.bmp", { 'P', 'K', 3, 4 });
    // 16 << 30 bytes is 16 GiB. Extending the file adds length but writes no data.
    std::filesystem::resize_file(path, std::uintmax_t { 16 } << 30);
    PixelImage image;
    try {
        ReadBmpFile(image, path);
        ADD_FAILURE() << "read without error";
    } catch (const ImageFormatError& error) {
        EXPECT_EQ(error.Fault(), ImageFault::NotAPicture);
        // The message quotes the file's first two bytes in hex.
        EXPECT_NE(std::string(error.what()).find("starts with 50 4B"), std::string::npos) << error.what();
    }
}
