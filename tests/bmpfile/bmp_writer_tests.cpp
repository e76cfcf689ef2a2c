// The values the writer puts in each field, and when it may reuse what it read.
#include "bmp_test_support.h"

#include "core/clean_fringe.h"

#include <gtest/gtest.h>

using namespace bmptest;

namespace {

// A 3 x 2 8-bit image whose pixel at (x, y) holds index x + y, so only indices 0-3 are used. The
// important-colour count 7 shows whether the writer kept the value it read.
FileSpec Indexed8(std::optional<std::uint32_t> colorsUsed, int entries)
{
    FileSpec layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitsPerPixel = 8;
    layout.table = DistinctTable(entries);
    layout.colorsUsed = colorsUsed;
    layout.importantColors = 7;
    layout.pixels = PackRows(3, 2, 8, [](int x, int y) { return static_cast<std::uint32_t>(x + y); });
    return layout;
}

// Header values for ExpectFields to check; the two counts are checked only for a 40-byte header.
struct Expected {
    std::uint32_t fileSize;
    std::uint32_t pixelOffset;
    std::uint32_t headerSize;
    std::uint32_t colorsUsed; // info headers only
    std::uint32_t importantColors; // info headers only
};

// Offsets follow the BMP layout: 'BM' at 0, file size at 2, reserved at 6, pixel offset at 10 and
// header size at 14. The planes field sits at 26 after an info header's 32-bit width and height,
// and at 22 after a core header's 16-bit ones.
void ExpectFields(const Bytes& written, const Expected& e)
{
    ASSERT_GE(written.size(), 26u);
    EXPECT_EQ(written[0], 'B');
    EXPECT_EQ(written[1], 'M');
    EXPECT_EQ(Field32(written, 2), e.fileSize);
    EXPECT_EQ(written.size(), e.fileSize);
    EXPECT_EQ(Field32(written, 6), 0u) << "reserved";
    EXPECT_EQ(Field32(written, 10), e.pixelOffset);
    EXPECT_EQ(Field32(written, 14), e.headerSize);
    if (e.headerSize == 40) {
        EXPECT_EQ(Field16(written, 26), 1u) << "planes";
        EXPECT_EQ(Field32(written, 46), e.colorsUsed);
        EXPECT_EQ(Field32(written, 50), e.importantColors);
    } else {
        EXPECT_EQ(Field16(written, 22), 1u) << "planes";
    }
}

} // namespace

TEST(BmpWriter, ChangedTrueColorFileGetsFreshSizesAndKeepsItsResolution)
{
    FileSpec layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitsPerPixel = 24;
    layout.xPixelsPerMeter = 2835;
    layout.yPixelsPerMeter = 1417;
    layout.importantColors = 9;
    layout.imageSize = 0;
    layout.pixels
        = PackRows(3, 2, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x50 + y * 0x5000); });
    PixelImage image = Decode(BuildFile(layout));
    EXPECT_GT(CleanFringe(image, 0, 0, 0, 1, 1, 1), 0); // (0, 1) is black: written with black
    const Bytes written = EncodeBmp(image);
    // 78 = 14 + 40 + 24 pixel bytes, since each 3-pixel row is 9 bytes padded to 12 and there are
    // 2 rows. The image size field is filled in as 24 though the file said 0, and the
    // important-colour count 9 becomes 0.
    ExpectFields(written, { 78, 54, 40, 0, 0 });
    EXPECT_EQ(Field32(written, 34), 24u) << "image size";
    EXPECT_EQ(Field32(written, 38), 2835u);
    EXPECT_EQ(Field32(written, 42), 1417u);
    EXPECT_EQ(Field32(written, 30), 0u) << "compression";
}

TEST(BmpWriter, ColourTableIsWrittenAsRead)
{
    struct Case {
        const char* name;
        FileSpec layout;
        Expected expected;
    };
    // Core tables hold 3-byte entries, so the fourth byte is zeroed to match what a core file can
    // store.
    FileSpec core8 = Indexed8({}, 256);
    core8.headerSize = 12;
    for (auto& e : core8.table)
        e[3] = 0;
    FileSpec core4 = core8;
    core4.bitsPerPixel = 4;
    core4.table.resize(16);
    core4.pixels = PackRows(3, 2, 4, [](int x, int y) { return static_cast<std::uint32_t>(x + y); });
    FileSpec short4 = core4;
    short4.table.resize(5); // the pixel offset says so: a full table is written back
    // Pixel offsets are 14 + header + table: 14 + 40 + 16 x 4 = 118, and 14 + 40 + 256 x 4 = 1078,
    // where a count of 0 means 256 entries and 256 is written. Core gives 14 + 12 + 256 x 3 = 794
    // and 14 + 12 + 16 x 3 = 74. Pixels add 8 bytes in every case: 3 bytes at 8 bits or 12 bits at
    // 4 bits pad to 4 per row, for two rows.
    const Case cases[] = {
        { "8 bits, colours used 16", Indexed8(16u, 16), { 118 + 8, 118, 40, 16, 7 } },
        { "8 bits, colours used 0", Indexed8(0u, 256), { 1078 + 8, 1078, 40, 256, 7 } },
        { "core, 8 bits", core8, { 794 + 8, 794, 12, 0, 0 } },
        { "core, 4 bits", core4, { 74 + 8, 74, 12, 0, 0 } },
        { "core, 4 bits, 5 entries stored", short4, { 74 + 8, 74, 12, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelImage image = Decode(BuildFile(c.layout));
        const Bytes written = EncodeBmp(image);
        ExpectFields(written, c.expected);
        EXPECT_EQ(PixelsOf(Decode(written)), PixelsOf(image));
    }
}

TEST(BmpWriter, LongBitFieldHeaderIsWrittenAsInfoHeaderWithMasks)
{
    FileSpec layout;
    layout.headerSize = 124;
    layout.width = 2;
    layout.height = 2;
    layout.bitsPerPixel = 32;
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x0000FF00, 0x00FF0000, 0xFF000000 };
    layout.pixels = PackRows(
        2, 2, 32, [](int x, int y) { return static_cast<std::uint32_t>(0x11223344 * (x + 2 * y)); });
    const PixelImage image = Decode(BuildFile(layout));
    const Bytes written = EncodeBmp(image);
    // 66 = 14 + 40 + three 4-byte masks, plus 2 x 2 x 4 = 16 pixel bytes; the masks keep their
    // unusual order.
    ExpectFields(written, { 66 + 16, 66, 40, 0, 0 });
    EXPECT_EQ(Field32(written, 30), 3u);
    EXPECT_EQ(Field32(written, 54), 0x0000FF00u);
    EXPECT_EQ(Field32(written, 58), 0x00FF0000u);
    EXPECT_EQ(Field32(written, 62), 0xFF000000u);
    EXPECT_EQ(PixelsOf(Decode(written)), PixelsOf(image));
}

TEST(BmpWriter, ImportantColoursStayUntilTheFirstPixelWrite)
{
    struct Case {
        const char* name;
        void (*change)(PixelImage&);
        std::uint32_t expected;
    };
    // The count 7 from Indexed8 stays only while no pixel has been written; writing a pixel with
    // its own colour or resizing sets it to 0.
    const Case cases[] = {
        { "untouched", [](PixelImage&) {}, 7 },
        { "cleaning that writes nothing", [](PixelImage& i) { CleanFringe(i, 0, 0, 0, 0, 255, 255); }, 7 },
        { "a pixel written with its own colour", [](PixelImage& i) { i.SetPixel(1, 1, i.GetPixel(1, 1)); },
            0 },
        { "cleaning that writes a pixel", [](PixelImage& i) { CleanFringe(i, 0, 0, 0, 256, 256, 256); }, 0 },
        { "a resize", [](PixelImage& i) { i.SetWidth(4); }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage image = Decode(BuildFile(Indexed8(16u, 16)));
        c.change(image);
        const Bytes first = EncodeBmp(image);
        EXPECT_EQ(Field32(first, 50), c.expected);
        // Writing leaves the image as it was: a second write gives the same bytes.
        EXPECT_EQ(EncodeBmp(image), first);
    }
}

TEST(BmpWriter, ResizedImageKeepsItsFormat)
{
    PixelImage image = Decode(BuildFile(Indexed8(16u, 16)));
    image.SetWidth(5);
    image.SetHeight(4);
    const Bytes written = EncodeBmp(image);
    // Width and height come from the resized image, while the depth stays 8 bits.
    EXPECT_EQ(Field32(written, 18), 5u);
    EXPECT_EQ(Field32(written, 22), 4u);
    EXPECT_EQ(Field16(written, 28), 8u);
    EXPECT_EQ(PixelsOf(Decode(written)), PixelsOf(image));
}

TEST(BmpWriter, ImagesNotReadFromAFileAreWrittenInTheirOwnFormat)
{
    struct Case {
        const char* name;
        PixelFormat format;
        std::uint32_t bits;
        std::uint32_t compression;
    };
    // A 16-bit 5-5-5 layout is written with compression 0, while 5-6-5 needs bit fields (3); 8-8-8
    // masks at 32 bits need none.
    const Case cases[] = {
        { "true colour", PixelFormat::TrueColor(), 24, 0 },
        { "24 bits top-down", PixelFormat::Bgr24(RowOrder::TopDown), 24, 0 },
        { "4 bits", PixelFormat::Indexed(4, { kBlack, kWhite, 0x00336699 }, RowOrder::BottomUp), 4, 0 },
        { "8 bits, empty palette", PixelFormat::Indexed(8, {}, RowOrder::BottomUp), 8, 0 },
        { "16 bits 5-5-5", PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::BottomUp), 16, 0 },
        { "16 bits 5-6-5", PixelFormat::Masked(16, { 0xF800, 0x07E0, 0x001F }, RowOrder::BottomUp), 16, 3 },
        { "32 bits", PixelFormat::Masked(32, { 0xFF0000, 0xFF00, 0xFF }, RowOrder::TopDown), 32, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage image = PixelImage::Create(7, 3, c.format);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                image.SetPixel(x, y, ComposeColor(x * 37, y * 90, 200 - x * 20));
        const Bytes written = EncodeBmp(image);
        EXPECT_EQ(Field16(written, 28), c.bits);
        EXPECT_EQ(Field32(written, 30), c.compression);
        // A top-down order becomes a negative height for every format here except TrueColor, which
        // is written bottom-up.
        EXPECT_EQ(static_cast<std::int32_t>(Field32(written, 22)) < 0,
            c.format.rowOrder == RowOrder::TopDown && c.format.encoding != PixelEncoding::TrueColor);
        EXPECT_EQ(PixelsOf(Decode(written)), PixelsOf(image));
    }
}

TEST(BmpWriter, EmptyImageWritesNothing)
{
    // An empty image and one whose height was set to 0 both encode to no bytes.
    EXPECT_TRUE(EncodeBmp(PixelImage {}).empty());
    PixelImage shrunk = Decode(BuildFile(Indexed8(16u, 16)));
    shrunk.SetHeight(0);
    EXPECT_TRUE(EncodeBmp(shrunk).empty());
}
