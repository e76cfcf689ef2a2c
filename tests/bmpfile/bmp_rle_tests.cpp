// Run-length files: decoding by hand-worked examples, clipping of hostile runs, and the
// rule that the file goes back byte for byte until the first pixel write.
#include "bmp_test_support.h"

#include "core/clean_fringe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

using namespace bmptest;

namespace {

// Returns a run-length layout: compression 1 when bits is 8 and 2 otherwise, and a table of
// `entries` distinct colours. The important-colour count 3 and horizontal resolution 3780 are set
// so the rewrite test can check them separately: the count drops to 0 once a pixel changes, while
// the resolution stays.
FileSpec RleSpec(int bits, int width, int height, Bytes data, int entries)
{
    FileSpec layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = static_cast<std::uint16_t>(bits);
    layout.compression = bits == 8 ? 1 : 2;
    layout.table = DistinctTable(entries);
    layout.pixels = std::move(data);
    layout.importantColors = 3;
    layout.xPixelsPerMeter = 3780;
    return layout;
}

// Top row first, as table indices; -1 is black (an index past the table).
void ExpectIndices(const PixelImage& image, const FileSpec& layout, const std::vector<std::vector<int>>& rows)
{
    // The ASSERTs stop the check at a size mismatch, so the indexing below never runs past the
    // given rows.
    ASSERT_EQ(image.Height(), static_cast<int>(rows.size()));
    for (int y = 0; y < image.Height(); ++y) {
        ASSERT_EQ(image.Width(), static_cast<int>(rows[static_cast<std::size_t>(y)].size()));
        for (int x = 0; x < image.Width(); ++x) {
            // An index of -1 expects kBlack; any other index goes through table.at, which throws
            // if the index is past the layout's table.
            int index = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            EXPECT_EQ(image.GetPixel(x, y),
                index < 0 ? kBlack : ColorOf(layout.table.at(static_cast<std::size_t>(index))))
                << x << "," << y;
        }
    }
}

// One decoding example. Data holds the raw compressed bytes, which start at the bottom row because
// the height is positive, while expected lists the rows top first. Entries is the table length, so
// an index at or past it decodes to black.
struct RleCase {
    const char* name;
    int bits;
    int width;
    int height;
    int entries;
    Bytes data;
    std::vector<std::vector<int>> expected; // top row first
};

std::vector<RleCase> RleCases()
{
    // First case worked through (6 x 3). 3,1 paints x 0-2 of the bottom row with index 1. 0,3 is a
    // literal 2,3,1 plus one pad byte, since 3 is odd. 0,0 moves to the middle row at x 0. The
    // delta 0,2,2,1 moves right 2 and up 1, to the top row at x 2. 2,3 paints x 2-3 with index 3,
    // and 0,1 ends the bitmap. In the clipping case the run of 200 fills the 4-pixel bottom row,
    // and the literal after it is dropped, not wrapped to the row above.
    return {
        { "RLE8 run, odd literal, end of line, delta, end of bitmap", 8, 6, 3, 4,
            { 3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 1, 2, 3, 0, 1 },
            { { 0, 0, 3, 3, 0, 0 }, { 0, 0, 0, 0, 0, 0 }, { 1, 1, 1, 2, 3, 1 } } },
        { "RLE8 early end of line leaves the rest of the row at entry 0", 8, 4, 2, 3,
            { 1, 2, 0, 0, 2, 1, 0, 1 }, { { 1, 1, 0, 0 }, { 2, 0, 0, 0 } } },
        { "RLE8 end of bitmap at once", 8, 3, 2, 3, { 0, 1, 5, 2 }, { { 0, 0, 0 }, { 0, 0, 0 } } },
        { "RLE8 data ending without end of bitmap", 8, 3, 2, 3, { 2, 1 }, { { 0, 0, 0 }, { 1, 1, 0 } } },
        { "RLE8 indices past the table read black", 8, 3, 1, 2, { 2, 9, 0, 3, 1, 200, 0, 0, 0, 1 },
            { { -1, -1, 1 } } },
        { "RLE8 run past the row is clipped, not wrapped", 8, 4, 2, 3,
            { 200, 1, 0, 3, 2, 2, 2, 0, 0, 0, 1, 2 }, { { 2, 0, 0, 0 }, { 1, 1, 1, 1 } } },
        { "RLE8 delta past the row and past the image", 8, 3, 2, 3, { 0, 2, 200, 0, 2, 1, 0, 2, 0, 9, 1, 1 },
            { { 0, 0, 0 }, { 0, 0, 0 } } },
        { "RLE8 literal cut off by the end of the data", 8, 5, 1, 4, { 0, 9, 1, 2, 3 },
            { { 1, 2, 3, 0, 0 } } },
        { "RLE8 rows past the image are dropped", 8, 2, 1, 3, { 2, 1, 0, 0, 2, 2, 0, 0, 2, 2 },
            { { 1, 1 } } },
        { "RLE4 run alternates nibbles, odd literal is padded", 4, 5, 2, 16,
            { 5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0x00, 0, 1 }, { { 3, 4, 5, 6, 7 }, { 1, 2, 1, 2, 1 } } },
        { "RLE4 literal then run on one row", 4, 5, 1, 16, { 0, 3, 0x9A, 0xB0, 2, 0xCD, 0, 1 },
            { { 9, 10, 11, 12, 13 } } },
        { "RLE4 run past the row is clipped", 4, 3, 1, 16, { 255, 0x45, 0, 1 }, { { 4, 5, 4 } } },
    };
}

} // namespace

TEST(BmpRle, DecodesRunsLiteralsDeltasAndEndCodes)
{
    // BuildFile writes a header around each case's bytes, and SCOPED_TRACE adds the case name to
    // every failure inside the loop.
    for (const RleCase& c : RleCases()) {
        SCOPED_TRACE(c.name);
        const FileSpec layout = RleSpec(c.bits, c.width, c.height, c.data, c.entries);
        const Bytes file = BuildFile(layout);
        const PixelImage image = Decode(file);
        ExpectIndices(image, layout, c.expected);
        const BmpFormat* format = BmpFormatOf(image);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->bitsPerPixel, c.bits);
        EXPECT_EQ(format->compression, c.bits == 8 ? BmpCompression::Rle8 : BmpCompression::Rle4);
        // The decoded image keeps the file's bytes unaltered; the next test relies on this to
        // write an unchanged image back exactly.
        EXPECT_EQ(format->keptFileBytes, file);
        EXPECT_EQ(format->colorTable, layout.table);
        // The decoded format holds every colour, so pixels are not limited to the table, as the
        // cleaning test below relies on.
        EXPECT_TRUE(image.Format().HoldsEveryColor());
    }
}

TEST(BmpRle, UnchangedImageIsWrittenBackByteForByte)
{
    for (const RleCase& c : RleCases()) {
        SCOPED_TRACE(c.name);
        FileSpec layout = RleSpec(c.bits, c.width, c.height, c.data, c.entries);
        layout.fileSize = 12345; // a wrong field survives too: these are the file's own bytes
        layout.tail = { 0xDE, 0xAD };
        // The expected bytes include the wrong size field and the two tail bytes after the pixel
        // data.
        const Bytes file = BuildFile(layout);
        PixelImage image = Decode(file);
        // The check is made before and after a cleaning call, so a cleaning that writes nothing
        // must not mark the image as changed.
        EXPECT_EQ(EncodeBmp(image), file);
        // A cleaning that writes no pixel is no change.
        CleanFringe(image, 0, 0, 0, 0, 255, 255);
        EXPECT_EQ(EncodeBmp(image), file);
    }
}

TEST(BmpRle, ChangedImageIsWrittenUncompressedWithTheSamePixels)
{
    for (const RleCase& c : RleCases()) {
        SCOPED_TRACE(c.name);
        const FileSpec layout = RleSpec(c.bits, c.width, c.height, c.data, c.entries);
        PixelImage image = Decode(BuildFile(layout));
        // Writing the colour a pixel already holds still counts as a change.
        image.SetPixel(0, 0, image.GetPixel(0, 0));
        // After any pixel write the header is rewritten as a 40-byte info header with compression
        // 0, 24 bits per pixel and a positive (bottom-up) height. The colour-count field equals
        // the table length, the important-colour count 3 set by RleSpec becomes 0, and the
        // resolution 3780 is kept.
        const Bytes written = EncodeBmp(image);
        EXPECT_EQ(Field32(written, 14), 40u);
        EXPECT_EQ(Field32(written, 30), 0u) << "compression";
        EXPECT_EQ(Field16(written, 28), 24u) << "bits per pixel";
        EXPECT_GT(static_cast<std::int32_t>(Field32(written, 22)), 0) << "bottom-up";
        EXPECT_EQ(Field32(written, 46), layout.table.size()) << "the table goes along";
        EXPECT_EQ(Field32(written, 50), 0u) << "important colours";
        EXPECT_EQ(Field32(written, 38), 3780u) << "resolution";
        // Reading the written file gives the same pixels and table, and the uncompressed result
        // carries no kept file bytes.
        const PixelImage back = Decode(written);
        EXPECT_EQ(PixelsOf(back), PixelsOf(image));
        EXPECT_EQ(BmpFormatOf(back)->colorTable, layout.table);
        EXPECT_TRUE(BmpFormatOf(back)->keptFileBytes.empty());
    }
}

TEST(BmpRle, CleaningDecodedPixelsReplacesThemExactly)
{
    // Decoded to true colour: the key colour is stored exactly even though the table lacks it.
    const FileSpec layout = RleSpec(8, 3, 1, { 3, 1, 0, 1 }, 2);
    // The run 3,1 paints all three pixels with table entry 1, and 0,1 then ends the bitmap.
    PixelImage image = Decode(BuildFile(layout));
    const TColor near = ColorOf(layout.table[1]);
    // The key is entry 1's colour with blue one higher, and every pixel must afterwards hold
    // exactly that key.
    CleanFringe(image, RedOf(near), GreenOf(near), BlueOf(near) + 1, 2, 2, 2);
    const TColor key = ComposeColor(RedOf(near), GreenOf(near), BlueOf(near) + 1);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(image.GetPixel(x, 0), key);
    // The key also survives writing and reading back, since a changed image is written with 24
    // bits per pixel.
    EXPECT_EQ(Decode(EncodeBmp(image)).GetPixel(2, 0), key);
}

namespace {

// Gives each test a fresh folder under the system temporary directory and deletes it afterwards;
// Write and ReadBack move whole files in and out in binary mode.
class RleFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halotrim-rle-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place and creates the folder, so pattern then
        // names it; the ASSERT ends SetUp if creation fails.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = (m_folder / name).string();
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Bytes ReadBack(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    std::filesystem::path m_folder;
};

// A 16 x 16 RLE8 picture of stripes: row y (from the top) holds index y % 3.
FileSpec Stripes()
{
    Bytes data;
    // RLE rows come bottom first, so data row 0 is the top-based row 15. Each row is a run of 16
    // pixels of index y % 3, then an end of line (0, 0), and no end of bitmap follows. For
    // example, data row 0 gives y 15 and index 0, and row 1 gives y 14 and index 2.
    for (int row = 0; row < 16; ++row) {
        const int y = 15 - row;
        data.insert(data.end(), { 16, static_cast<std::uint8_t>(y % 3), 0, 0 });
    }
    return RleSpec(8, 16, 16, data, 3);
}

void ExpectStripes(const PixelImage& image, const FileSpec& layout)
{
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < 16; ++y)
        rows.push_back(std::vector<int>(16, y % 3));
    ExpectIndices(image, layout, rows);
}

} // namespace

TEST_F(RleFile, NoEndCodeThenTrailingBytesReadsTheRowsAndKeepsTheWholeFile)
{
    // Every row ends with an end of line but the data has no end of bitmap; bytes that would
    // paint if they were taken as codes follow, longer than the first piece a read takes.
    FileSpec layout = Stripes();
    // Each copy is a 16-pixel run of index 1 plus an end of line, so 8000 bytes follow the 16
    // rows. They must neither repaint any row nor be cut from the kept file.
    for (int i = 0; i < 2000; ++i)
        layout.tail.insert(layout.tail.end(), { 16, 1, 0, 0 });
    const Bytes file = BuildFile(layout);
    const std::string path = Write("no-end.bmp", file);
    PixelImage fromFile;
    ReadBmpFile(fromFile, path);
    ExpectStripes(fromFile, layout);
    // Reading through the file path must give the same pixels as decoding the whole byte vector in
    // memory.
    EXPECT_EQ(PixelsOf(Decode(file)), PixelsOf(fromFile));
    EXPECT_EQ(BmpFormatOf(fromFile)->keptFileBytes, file);
    const std::string saved = (m_folder / "saved.bmp").string();
    WriteBmpFile(fromFile, saved);
    // Saving the unchanged image writes back every byte, the 8000 tail bytes included.
    EXPECT_EQ(ReadBack(saved), file);
}

TEST_F(RleFile, ASparseFileIsKeptWholeAndItsPictureRead)
{
    // A small picture at the start of a long file that is mostly a hole: the hole is part of
    // the file that an unchanged save writes back, so it is kept, once.
    const FileSpec layout = Stripes();
    const std::string path = Write("sparse.bmp", BuildFile(layout));
    // 64 << 20 is 67,108,864 bytes; resize_file extends the file with zero bytes after the built
    // picture.
    constexpr std::uintmax_t kSize = std::uintmax_t { 64 } << 20;
    std::filesystem::resize_file(path, kSize);
    // Reading the header alone already reports the full length as the bytes to keep.
    EXPECT_EQ(ReadBmpHeader(path).keptBytes, static_cast<std::int64_t>(kSize));
    PixelImage image;
    ReadBmpFile(image, path);
    ExpectStripes(image, layout);
    const Bytes& kept = BmpFormatOf(image)->keptFileBytes;
    ASSERT_EQ(kept.size(), kSize);
    const Bytes start = BuildFile(layout);
    // The kept copy starts with the built file and ends in zeros; the zero check covers its last
    // 4096 bytes.
    EXPECT_TRUE(std::equal(start.begin(), start.end(), kept.begin()));
    EXPECT_TRUE(std::all_of(kept.end() - 4096, kept.end(), [](std::uint8_t b) { return b == 0; }));
}
