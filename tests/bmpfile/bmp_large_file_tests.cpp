// A file is read in pieces (headers through a small window, then rows straight into the
// image); whatever the layout, the result must be the one that decoding the whole file in
// memory gives.
#include "bmp_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

// Wide enough that every file below is larger than the part read before its rows.
constexpr int kWidth = 300;
constexpr int kHeight = 240;

std::uint32_t Pattern(int x, int y)
{
    return static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
}

struct LargeCase {
    const char* name;
    FileSpec layout;
    std::size_t cutAt = 0; // when not 0, the file ends after this many bytes
};

std::vector<LargeCase> LargeCases()
{
    auto rows = [](int bits, bool topDown = false) {
        return PackRows(
            kWidth, kHeight, bits,
            [bits](int x, int y) { return Pattern(x, y) & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1); },
            topDown);
    };
    std::vector<LargeCase> cases;
    FileSpec base;
    base.width = kWidth;
    base.height = kHeight;

    FileSpec bgr = base;
    bgr.pixels = rows(24);
    cases.push_back({ "24-bit bottom-up", bgr });

    FileSpec topDown = bgr;
    topDown.height = -kHeight;
    topDown.pixels = rows(24, true);
    cases.push_back({ "24-bit top-down", topDown });

    FileSpec gap = bgr;
    gap.gap = Bytes(1000, 0xAB);
    gap.pixelOffset = 14 + 40 + 1000; // the rows start after the gap
    cases.push_back({ "pixel offset past a gap", gap });

    FileSpec farGap = bgr;
    farGap.gap = Bytes(70000, 0xAB);
    farGap.pixelOffset = 14 + 40 + 70000; // past the headers' part of the file
    cases.push_back({ "rows that start far into the file", farGap });

    FileSpec gapIgnored = bgr;
    gapIgnored.gap = Bytes(64, 0xCD);
    gapIgnored.pixelOffset = 0xFFFFFF00; // beyond the file: the rows follow the table
    cases.push_back({ "pixel offset beyond the file", gapIgnored });

    cases.push_back({ "cut off inside the rows", bgr, 14 + 40 + 100000 + 7 });

    FileSpec tail = bgr;
    tail.tail = Bytes(5000, 0xEE);
    cases.push_back({ "bytes after the rows", tail });

    FileSpec indexed = base;
    indexed.bitsPerPixel = 8;
    indexed.table = DistinctTable(256);
    indexed.pixels = rows(8);
    cases.push_back({ "8-bit with a full table", indexed });

    FileSpec fewColors = indexed;
    fewColors.table = DistinctTable(16);
    cases.push_back({ "8-bit with 16 colours used", fewColors });

    FileSpec core = indexed;
    core.headerSize = 12;
    cases.push_back({ "8-bit core header", core });

    FileSpec fields = base;
    fields.headerSize = 124;
    fields.bitsPerPixel = 32;
    fields.compression = 3;
    fields.masks = ChannelMasks { 0x3FF00000, 0x000FFC00, 0x000003FF };
    fields.pixels = rows(32);
    cases.push_back({ "32-bit bit fields, 124-byte header", fields });

    FileSpec fields40 = fields;
    fields40.headerSize = 40;
    cases.push_back({ "32-bit bit fields after a 40-byte header", fields40 });

    FileSpec rle = base;
    rle.bitsPerPixel = 8;
    rle.compression = 1;
    rle.table = DistinctTable(256);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 100)
            rle.pixels.insert(rle.pixels.end(), { 100, static_cast<std::uint8_t>(x + y) });
        rle.pixels.insert(rle.pixels.end(), { 0, 0 });
    }
    rle.pixels.insert(rle.pixels.end(), { 0, 1 });
    rle.tail = Bytes(70000, 0); // large enough that the file is read in two steps, if it were
    cases.push_back({ "RLE8", rle });
    return cases;
}

// A folder of the test's own for the files it writes.
class BmpLargeFiles : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halotrim-bmp-large-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string Write(const Bytes& bytes) const
    {
        const std::string path = (m_folder / "large.bmp").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    fs::path m_folder;
};

// What the fresh-store advice was given, and whether the block was still all zero then.
std::vector<std::pair<const void*, bool>> g_advised;
void RecordAdvice(void* block, std::size_t bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(block);
    g_advised.emplace_back(block, std::all_of(first, first + bytes, [](std::uint8_t b) { return b == 0; }));
}

} // namespace

TEST_F(BmpLargeFiles, ReadingAFileEqualsDecodingItWhole)
{
    for (const LargeCase& c : LargeCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = BuildFile(c.layout);
        if (c.cutAt != 0)
            bytes.resize(c.cutAt);
        ASSERT_GT(bytes.size(), 64u * 1024u);
        const std::string path = Write(bytes);

        PixelImage read;
        ReadBmpFile(read, path);
        PixelImage decoded = DecodeBmp(bytes, path);
        EXPECT_EQ(read.Width(), decoded.Width());
        EXPECT_EQ(read.Height(), decoded.Height());
        EXPECT_TRUE(read.Format() == decoded.Format());
        EXPECT_TRUE(std::equal(read.StoreBytes().begin(), read.StoreBytes().end(),
            decoded.StoreBytes().begin(), decoded.StoreBytes().end()));
        EXPECT_EQ(EncodeBmp(read), EncodeBmp(decoded)) << "the same format record, so the same save";
    }
}

// The rows go straight into the image's store, which the core hands to the program's
// fresh-store advice (huge pages) before they are read in: advised later, its pages would
// already have been touched one by one.
TEST_F(BmpLargeFiles, TheStoreIsAdvisedBeforeTheRowsAreReadIntoIt)
{
    const LargeCase plain = LargeCases().front();
    const std::string path = Write(BuildFile(plain.layout));
    g_advised.clear();
    SetFreshStoreAdvice(RecordAdvice);
    PixelImage read;
    ReadBmpFile(read, path);
    SetFreshStoreAdvice(nullptr);

    ASSERT_EQ(g_advised.size(), 1u);
    EXPECT_EQ(g_advised[0].first, read.StoreBytes().data());
    EXPECT_TRUE(g_advised[0].second) << "advised before anything was written to it";
    EXPECT_FALSE(std::all_of(read.StoreBytes().begin(), read.StoreBytes().end(), [](std::uint8_t b) {
        return b == 0;
    })) << "then filled from the file";
}
