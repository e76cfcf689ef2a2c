// Every header kind x depth x compression x row order the reader takes: read it, check the
// pixels against the format's own rule, write it back and compare.
#include "bmp_test_support.h"

#include <gtest/gtest.h>

using namespace bmptest;

namespace {

// One header kind, depth, compression and row order. Compression 3 goes with masks (bit fields)
// and 0 with none, and a header size of 12 is the core form.
struct Variant {
    const char* name;
    std::uint32_t headerSize;
    int bits;
    std::uint32_t compression;
    bool topDown;
    std::optional<ChannelMasks> masks; // for bit fields
};

// Masks are given as red, green, blue. k10bit gives each channel 10 bits, so widening to 8 bits
// must round.
const ChannelMasks k565 { 0xF800, 0x07E0, 0x001F };
const ChannelMasks k555 { 0x7C00, 0x03E0, 0x001F };
const ChannelMasks k888 { 0x00FF0000, 0x0000FF00, 0x000000FF };
const ChannelMasks k10bit { 0x3FF00000, 0x000FFC00, 0x000003FF };

// 28 variants: the core header, bottom-up only, and the 40-byte header in both row orders at each
// depth. The 52-, 56-, 108- and 124-byte headers come last, one of them with 2-, 3- and 1-bit
// channel masks.
const Variant kVariants[] = {
    { "Core1", 12, 1, 0, false, {} },
    { "Core4", 12, 4, 0, false, {} },
    { "Core8", 12, 8, 0, false, {} },
    { "Core16", 12, 16, 0, false, {} },
    { "Core24", 12, 24, 0, false, {} },
    { "Core32", 12, 32, 0, false, {} },
    { "Info1BottomUp", 40, 1, 0, false, {} },
    { "Info1TopDown", 40, 1, 0, true, {} },
    { "Info4BottomUp", 40, 4, 0, false, {} },
    { "Info4TopDown", 40, 4, 0, true, {} },
    { "Info8BottomUp", 40, 8, 0, false, {} },
    { "Info8TopDown", 40, 8, 0, true, {} },
    { "Info16BottomUp", 40, 16, 0, false, {} },
    { "Info16TopDown", 40, 16, 0, true, {} },
    { "Info24BottomUp", 40, 24, 0, false, {} },
    { "Info24TopDown", 40, 24, 0, true, {} },
    { "Info32BottomUp", 40, 32, 0, false, {} },
    { "Info32TopDown", 40, 32, 0, true, {} },
    { "Info16BitFields565BottomUp", 40, 16, 3, false, k565 },
    { "Info16BitFields555TopDown", 40, 16, 3, true, k555 },
    { "Info32BitFields888BottomUp", 40, 32, 3, false, k888 },
    { "Info32BitFields10BitTopDown", 40, 32, 3, true, k10bit },
    { "V2Header52BitFields16", 52, 16, 3, false, k565 },
    { "V3Header56BitFields32", 56, 32, 3, true, k10bit },
    { "V4Header108BitFields16", 108, 16, 3, true, ChannelMasks { 0x0030, 0x000E, 0x0001 } },
    { "V5Header124BitFields32", 124, 32, 3, false, k888 },
    { "V5Header124Plain24", 124, 24, 0, false, {} },
    { "V4Header108Plain8", 108, 8, 0, true, {} },
};

// Stored values that use every bit, the 16-bit top bit and the 32-bit fourth byte included.
std::uint32_t ValueAt(int x, int y, int bits)
{
    // Multiplying x and y by constants and folding the high bits down with >> 13 spreads values
    // over all bits. For 32 bits the whole hash is kept, because 1u << 32 would be undefined;
    // otherwise it is masked, e.g. with 0xF for 4 bits.
    std::uint32_t hash
        = static_cast<std::uint32_t>(x * 2654435761u) ^ static_cast<std::uint32_t>(y * 40503u + 17);
    hash ^= hash >> 13;
    return bits == 32 ? hash : hash & ((1u << bits) - 1);
}

TColor ExpectedColor(const Variant& v, std::uint32_t value, const std::vector<Entry>& table)
{
    // Indexed depths look the value up in the table. 24 bits take red from bits 16-23, green from
    // 8-15 and blue from 0-7. Without masks, 16 and 32 bits use the 5-5-5 and 8-8-8 layouts, so
    // the top bit of a 16-bit value and the top byte of a 32-bit value are ignored.
    switch (v.bits) {
    case 1:
    case 4:
    case 8:
        return ColorOf(table.at(value));
    case 24:
        return ComposeColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF));
    case 16:
        return MaskedColor(value, v.masks.value_or(k555));
    default:
        return MaskedColor(value, v.masks.value_or(k888));
    }
}

// Parameters are a variant and a width; the height is fixed at 3.
class RoundTrip : public testing::TestWithParam<std::tuple<Variant, int>> { };

TEST_P(RoundTrip, ReadsThePixelsAndWritesTheFileBack)
{
    const Variant& v = std::get<0>(GetParam());
    const int width = std::get<1>(GetParam());
    const int height = 3;
    FileSpec layout;
    layout.headerSize = v.headerSize;
    layout.width = width;
    // A negative height in the file marks top-down rows.
    layout.height = v.topDown ? -height : height;
    layout.bitsPerPixel = static_cast<std::uint16_t>(v.bits);
    layout.compression = v.compression;
    layout.masks = v.masks;
    // Only the longer headers hold resolution and important colours. A negative vertical
    // resolution checks that the value is kept as a signed number.
    if (v.headerSize != 12) {
        layout.xPixelsPerMeter = 2835;
        layout.yPixelsPerMeter = -7;
        layout.importantColors = v.bits <= 8 ? 2 : 0;
    }
    // Indexed depths get a full table of 2^bits distinct entries, so every packed value has an
    // entry.
    if (v.bits <= 8)
        layout.table = DistinctTable(1 << v.bits);
    if (v.headerSize == 12) // a core header stores 3-byte entries: no reserved byte to keep
        for (auto& e : layout.table)
            e[3] = 0;
    layout.pixels = PackRows(
        width, height, v.bits, [&](int x, int y) { return ValueAt(x, y, v.bits); }, v.topDown);
    const Bytes file = BuildFile(layout);

    const PixelImage image = Decode(file);
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(image.GetPixel(x, y), ExpectedColor(v, ValueAt(x, y, v.bits), layout.table))
                << x << "," << y;

    const BmpFormat* format = BmpFormatOf(image);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->headerKind, v.headerSize == 12 ? BmpHeaderKind::Core : BmpHeaderKind::Info);
    EXPECT_EQ(format->bitsPerPixel, v.bits);
    EXPECT_EQ(static_cast<std::uint32_t>(format->compression), v.compression);
    EXPECT_EQ(format->rowOrder, v.topDown ? RowOrder::TopDown : RowOrder::BottomUp);
    EXPECT_EQ(format->colorTable, layout.table);
    EXPECT_EQ(format->xPixelsPerMeter, layout.xPixelsPerMeter);
    EXPECT_EQ(format->yPixelsPerMeter, layout.yPixelsPerMeter);
    EXPECT_EQ(format->importantColors, layout.importantColors);
    if (v.masks) {
        EXPECT_EQ(format->masks, *v.masks);
    }
    // Decoding alone does not count as a pixel change.
    EXPECT_FALSE(image.PixelsChanged());

    const Bytes written = EncodeBmp(image);
    // 12- and 40-byte headers come back byte for byte. Longer headers are rewritten, but the pixel
    // rows from the offset stored at byte 10 onward still equal the packed input.
    if (v.headerSize == 12 || v.headerSize == 40) {
        EXPECT_EQ(written, file);
    } else {
        // Longer headers are written in the 40-byte form, masks after it when bit fields.
        EXPECT_EQ(Field32(written, 14), 40u);
        EXPECT_EQ(Field32(written, 30), v.compression);
        if (v.masks) {
            EXPECT_EQ(Field32(written, 54), v.masks->red);
            EXPECT_EQ(Field32(written, 58), v.masks->green);
            EXPECT_EQ(Field32(written, 62), v.masks->blue);
        }
        const std::size_t rowsAt = Field32(written, 10);
        EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(rowsAt), written.end()), layout.pixels);
    }
    const PixelImage back = Decode(written);
    EXPECT_EQ(PixelsOf(back), PixelsOf(image));
    // Encoding the re-read image gives the written bytes again, so a rewrite is stable.
    EXPECT_EQ(EncodeBmp(back), written);
}

// Odd widths catch row padding and bit packing: 1 and 33 bits per row leave different tails.
INSTANTIATE_TEST_SUITE_P(EveryVariant, RoundTrip,
    testing::Combine(testing::ValuesIn(kVariants), testing::Values(1, 7, 9, 33)),
    [](const testing::TestParamInfo<RoundTrip::ParamType>& info) {
        // Names read like Core1Width7, one test per variant and width: 28 x 4 = 112.
        return std::string(std::get<0>(info.param).name) + "Width" + std::to_string(std::get<1>(info.param));
    });

} // namespace
