/*
 * Checks PixelImage over the ten formats of EveryFormat and a few single ones: reads outside the
 * image give kOutsideImage and writes there are dropped, each format keeps the colours it can
 * hold, indexed formats pick the nearest palette entry and cut their table to what the index bits
 * reach, and masked channels widen by rounding while keeping bits outside the masks. Resizing
 * keeps old pixels and fills new ones with the format's white, StretchCopy repeats each source
 * pixel as a block and clips, and size limits throw. New stores must start zero and reach the
 * fresh-store advice before any write.
 */
#include "core/clean_fringe.h"
#include "core/pixel_image.h"

#include "tests/core/clean_counts_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Writes colorAt(x, y) at each pixel through SetPixel, so the stored colours are whatever the
// format snaps them to.
PixelImage Filled(int width, int height, PixelFormat format, TColor (*colorAt)(int, int))
{
    PixelImage image = PixelImage::Create(width, height, std::move(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, colorAt(x, y));
    return image;
}

// Channels wrap at eight bits through ComposeColor; at (3, 2) it gives red 21, green 22, blue 5.
TColor Gradient(int x, int y)
{
    return ComposeColor(x * 7, y * 11, x + y);
}

// Ten formats: true colour, both 24-bit orders, 1-, 4- and 8-bit palettes, and 16- and 32-bit
// masked layouts in both row orders, including 5-6-5 and 10-10-10 channels.
std::vector<PixelFormat> EveryFormat()
{
    std::vector<TColor> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(ComposeColor(i * 17, 255 - i * 17, i * 5));
    std::vector<TColor> full;
    for (int i = 0; i < 256; ++i)
        full.push_back(ComposeColor(i, (i * 3) & 0xFF, (i * 7) & 0xFF));
    return {
        PixelFormat::TrueColor(),
        PixelFormat::Bgr24(RowOrder::BottomUp),
        PixelFormat::Bgr24(RowOrder::TopDown),
        PixelFormat::Indexed(1, { kBlack, kWhite }, RowOrder::BottomUp),
        PixelFormat::Indexed(4, sixteen, RowOrder::TopDown),
        PixelFormat::Indexed(8, full, RowOrder::BottomUp),
        PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::BottomUp),
        PixelFormat::Masked(16, { 0xF800, 0x07E0, 0x001F }, RowOrder::TopDown),
        PixelFormat::Masked(32, { 0x00FF0000, 0x0000FF00, 0x000000FF }, RowOrder::BottomUp),
        PixelFormat::Masked(32, { 0x3FF00000, 0x000FFC00, 0x000003FF }, RowOrder::TopDown),
    };
}

} // namespace

TEST(PixelImage, NewImageIsEmptyAndReadsOutsideEverywhere)
{
    // A default image has no pixels: reads give kOutsideImage and the write is dropped without
    // marking the image changed.
    PixelImage image;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.GetPixel(0, 0), kOutsideImage);
    image.SetPixel(0, 0, kBlack);
    EXPECT_EQ(image.GetPixel(0, 0), kOutsideImage);
    EXPECT_FALSE(image.PixelsChanged());
}

TEST(PixelImage, ReadsOutsideANonEmptyImageGiveTheOutsideValue)
{
    PixelImage image = PixelImage::Create(3, 2, PixelFormat::TrueColor());
    for (auto [x, y] : { std::pair { -1, 0 }, { 3, 0 }, { 0, -1 }, { 0, 2 }, { INT32_MIN, INT32_MAX } })
        EXPECT_EQ(image.GetPixel(x, y), kOutsideImage) << x << "," << y;
    // Writes outside the image are dropped; the in-image pixels keep the zeroed store's colour,
    // black.
    image.SetPixel(3, 0, kWhite);
    image.SetPixel(-1, 1, kWhite);
    EXPECT_EQ(image.GetPixel(2, 0), kBlack);
    EXPECT_EQ(image.GetPixel(0, 1), kBlack);
}

TEST(PixelImage, EveryFormatStoresItsOwnColoursExactlyAndKeepsRowOrder)
{
    for (const PixelFormat& format : EveryFormat()) {
        SCOPED_TRACE(testing::Message()
            << "bpp " << format.bitsPerPixel << " encoding " << static_cast<int>(format.encoding));
        PixelImage image = PixelImage::Create(9, 5, format);
        // Whatever colour a pixel ends up holding must survive being written again.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                image.SetPixel(x, y, Gradient(x, y));
        PixelImage copy = image;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                // A colour read back is one the format can hold, so writing it again must store it
                // exactly and keep the top byte zero.
                TColor held = image.GetPixel(x, y);
                EXPECT_EQ(held >> 24, 0u);
                copy.SetPixel(x, y, held);
                EXPECT_EQ(copy.GetPixel(x, y), held) << x << "," << y;
            }
        // Distinct rows stay distinct, in order, whatever the storage order.
        if (format.HoldsEveryColor()) {
            image.SetPixel(0, 0, 0x00010203);
            image.SetPixel(0, 4, 0x00040506);
            EXPECT_EQ(image.GetPixel(0, 0), 0x00010203u);
            EXPECT_EQ(image.GetPixel(0, 4), 0x00040506u);
            // Bottom-up storage keeps the top row last: with 5 rows, row 0 is storage row 4.
            int topStorage = format.rowOrder == RowOrder::BottomUp ? 4 : 0;
            EXPECT_EQ(image.StorageRow(0), topStorage);
        }
    }
}

TEST(PixelImage, IndexedStoresTheNearestPaletteColour)
{
    // Entries 1 and 3 are the same colour; the low byte is red, so 0x000000FF is pure red and
    // 0x00FF00FF is red plus blue.
    PixelImage image = PixelImage::Create(2, 1,
        PixelFormat::Indexed(8, { 0x000000FF, 0x00FF00FF, 0x00FFFFFF, 0x00FF00FF }, RowOrder::BottomUp));
    image.SetPixel(0, 0, 0x00FF00FF);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF00FFu);
    EXPECT_EQ(image.StorageRowData(0)[0], 1) << "first of two equal entries wins";
    // Red 240, green 16, blue 240 lies nearest entry 1.
    image.SetPixel(1, 0, 0x00F010F0);
    EXPECT_EQ(image.GetPixel(1, 0), 0x00FF00FFu);
    // Red 16 is 239 squared from pure red but 239 squared plus 255 squared from entry 1, so entry
    // 0 wins.
    image.SetPixel(1, 0, 0x00000010);
    EXPECT_EQ(image.GetPixel(1, 0), 0x000000FFu);
}

TEST(PixelImage, IndicesPastThePaletteReadAsBlack)
{
    PixelImage image = PixelImage::Create(2, 1, PixelFormat::Indexed(8, { kWhite }, RowOrder::TopDown));
    // Index 200 is written straight into the store, far past the one-entry palette.
    image.StorageRowData(0)[1] = 200;
    EXPECT_EQ(image.GetPixel(0, 0), kWhite);
    EXPECT_EQ(image.GetPixel(1, 0), kBlack);
    std::vector<TColor> row(2);
    image.ReadRow(0, row.data());
    EXPECT_EQ(row[1], kBlack);
}

TEST(PixelImage, MaskedChannelsWidenByRoundingAndKeepBitsOutsideTheMasks)
{
    // 5-5-5 with the top bit set in the file.
    PixelImage image
        = PixelImage::Create(2, 1, PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::TopDown));
    // Two 16-bit pixels stored low byte first: pixel 0 is 0xFFFF and pixel 1 is 0x8001.
    std::uint8_t* row = image.StorageRowData(0);
    row[0] = 0xFF; // 0xFFFF: all channels 31, bit 15 set
    row[1] = 0xFF;
    row[2] = 0x01; // blue 1 -> round(255/31) = 8
    row[3] = 0x80;
    EXPECT_EQ(image.GetPixel(0, 0), kWhite);
    EXPECT_EQ(image.GetPixel(1, 0), ComposeColor(0, 0, 8));
    // Red 255 becomes 31 at bits 10 to 14, 0x7C00; green and blue become 0, and bit 15 stays set.
    image.SetPixel(1, 0, ComposeColor(255, 0, 0));
    EXPECT_EQ(row[3], 0x80 | 0x7C) << "bit 15 is carried";
    EXPECT_EQ(row[2], 0x00);

    // 2-3-1 bits.
    PixelImage odd
        = PixelImage::Create(1, 1, PixelFormat::Masked(16, { 0x30, 0x0E, 0x01 }, RowOrder::TopDown));
    // Red (0x10 >> 4) = 1 of 3 widens to 85, green (0x04 >> 1) = 2 of 7 to round(2 * 255 / 7) =
    // 73, blue 1 of 1 to 255.
    odd.StorageRowData(0)[0] = 0x10 | 0x04 | 0x01; // red 1 of 3, green 2 of 7, blue 1 of 1
    EXPECT_EQ(odd.GetPixel(0, 0), ComposeColor(85, 73, 255));
    EXPECT_EQ(WidenChannel(31, 5), 255);
    EXPECT_EQ(WidenChannel(1023, 10), 255);
    EXPECT_EQ(WidenChannel(1, 1), 255);
}

TEST(PixelImage, AssigningTheCurrentSizeChangesNothing)
{
    PixelImage image = Filled(3, 3, PixelFormat::TrueColor(), Gradient);
    PixelImage before = image;
    image.SetWidth(3);
    image.SetHeight(3);
    EXPECT_EQ(std::vector(image.StoreBytes().begin(), image.StoreBytes().end()),
        std::vector(before.StoreBytes().begin(), before.StoreBytes().end()));
}

TEST(PixelImage, ResizingKeepsOldPixelsAndWhitensNewOnesInEveryFormat)
{
    for (const PixelFormat& format : EveryFormat()) {
        SCOPED_TRACE(testing::Message() << "bpp " << format.bitsPerPixel);
        PixelImage image = Filled(2, 2, format, Gradient);
        PixelImage original = image;
        image.SetWidth(3);
        image.SetHeight(3);
        EXPECT_EQ(image.Format(), format);
        PixelImage probe = PixelImage::Create(1, 1, format);
        probe.SetPixel(0, 0, kWhite);
        const TColor white = probe.GetPixel(0, 0); // white, or the nearest colour the format holds
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(image.GetPixel(x, y), x < 2 && y < 2 ? original.GetPixel(x, y) : white)
                    << x << "," << y;
        // Shrinking keeps the pixels still inside; (1, 0) is now past the width and reads as
        // outside.
        image.SetWidth(1);
        image.SetHeight(2);
        EXPECT_EQ(image.GetPixel(0, 1), original.GetPixel(0, 1));
        EXPECT_EQ(image.GetPixel(1, 0), kOutsideImage);
    }
}

TEST(PixelImage, ResizeBeyondTheLimitFailsAndLeavesTheImage)
{
    PixelImage image = Filled(2, 2, PixelFormat::TrueColor(), Gradient);
    PixelImage before = image;
    EXPECT_THROW(image.SetWidth(kMaxImageSide + 1), OutOfResources);
    std::int64_t limit = PixelImage::StoreLimit();
    // The store limit is set for the whole class, so it is lowered only for these two calls and
    // restored before the checks that follow: 2 x 1000 and 100 x 100 true-colour pixels need 8,000
    // and 40,000 bytes, both over 1024.
    PixelImage::SetStoreLimit(1024);
    EXPECT_THROW(image.SetHeight(1000), OutOfResources);
    EXPECT_THROW(PixelImage::Create(100, 100, PixelFormat::TrueColor()), OutOfResources);
    PixelImage::SetStoreLimit(limit);
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.GetPixel(1, 1), before.GetPixel(1, 1));
    // A negative side is a different error, invalid_argument, not OutOfResources.
    EXPECT_THROW(image.SetWidth(-1), std::invalid_argument);
}

TEST(PixelImage, StretchCopyRepeatsEachSourcePixelAsABlock)
{
    PixelImage source = PixelImage::Create(1, 1, PixelFormat::TrueColor());
    source.SetPixel(0, 0, 0x000000FF);
    PixelImage dest = PixelImage::Create(3, 3, PixelFormat::TrueColor());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            dest.SetPixel(x, y, 0x00123456);
    // Rectangles read as left, top, right, bottom: the 1 x 1 source fills the 2 x 2 block at the
    // top left and leaves the rest.
    dest.StretchCopy({ 0, 0, 2, 2 }, source, { 0, 0, 1, 1 });
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dest.GetPixel(x, y), x < 2 && y < 2 ? 0x000000FFu : 0x00123456u) << x << "," << y;
}

TEST(PixelImage, StretchCopyAtEveryFactorFromEveryFormat)
{
    for (const PixelFormat& format : EveryFormat()) {
        PixelImage source = Filled(3, 2, format, Gradient);
        for (int scale : { 1, 2, 4, 8 }) {
            SCOPED_TRACE(testing::Message() << "bpp " << format.bitsPerPixel << " scale " << scale);
            PixelImage dest = PixelImage::Create(3 * scale, 2 * scale, PixelFormat::TrueColor());
            // Each destination pixel (x, y) must be the source pixel (x / scale, y / scale), read
            // from the source's own format into true colour.
            dest.StretchCopy({ 0, 0, 3 * scale, 2 * scale }, source, { 0, 0, 3, 2 });
            for (int y = 0; y < 2 * scale; ++y)
                for (int x = 0; x < 3 * scale; ++x)
                    ASSERT_EQ(dest.GetPixel(x, y), source.GetPixel(x / scale, y / scale)) << x << "," << y;
        }
    }
}

TEST(PixelImage, StretchCopyClipsToTheDestinationAndIgnoresEmptySources)
{
    PixelImage source = Filled(4, 4, PixelFormat::TrueColor(), Gradient);
    PixelImage dest = PixelImage::Create(5, 3, PixelFormat::TrueColor());
    // A 16 x 16 target for a 4 x 4 source scales by 4 and is clipped to 5 x 3; (4, 2) maps to
    // source (1, 0).
    dest.StretchCopy({ 0, 0, 16, 16 }, source, { 0, 0, 4, 4 });
    EXPECT_EQ(dest.GetPixel(4, 2), source.GetPixel(1, 0));
    PixelImage untouched = PixelImage::Create(2, 2, PixelFormat::TrueColor());
    // An empty source rectangle copies nothing and leaves the image unmarked and still black.
    untouched.StretchCopy({ 0, 0, 2, 2 }, source, { 0, 0, 0, 0 });
    EXPECT_FALSE(untouched.PixelsChanged());
    EXPECT_EQ(untouched.GetPixel(1, 1), kBlack);
}

TEST(PixelImage, EveryWriteMarksTheImageChanged)
{
    PixelImage image = PixelImage::Create(2, 2, PixelFormat::Bgr24(RowOrder::BottomUp));
    EXPECT_FALSE(image.PixelsChanged());
    // Writing back the same value still counts as a change.
    image.SetPixel(0, 0, image.GetPixel(0, 0));
    EXPECT_TRUE(image.PixelsChanged());
}

TEST(PixelImage, NearestPaletteIndexMatchesABruteForceSearch)
{
    std::mt19937 random(7);
    std::vector<TColor> palette(37);
    for (TColor& c : palette)
        c = random() & 0x00FFFFFF;
    for (int i = 0; i < 2000; ++i) {
        TColor c = random() & 0x00FFFFFF;
        int got = NearestPaletteIndex(palette, c);
        // Squared distance over the three channels; the search must find a minimum, and among
        // equal minima the lowest index.
        auto distance = [&](TColor p) {
            auto a = SplitColor(p), b = SplitColor(c);
            return (a.red - b.red) * (a.red - b.red) + (a.green - b.green) * (a.green - b.green)
                + (a.blue - b.blue) * (a.blue - b.blue);
        };
        for (std::size_t j = 0; j < palette.size(); ++j) {
            ASSERT_LE(distance(palette[got]), distance(palette[j]));
            if (distance(palette[got]) == distance(palette[j])) {
                ASSERT_LE(got, static_cast<int>(j));
            }
        }
    }
}

TEST(PixelImage, StretchCopyIntoADestinationLargerThanTheCachesRepeatsBlocksToo)
{
    // Large destinations take the streaming-store path; odd offsets check its unaligned edges.
    PixelImage source = Filled(513, 257, PixelFormat::Bgr24(RowOrder::BottomUp), Gradient);
    PixelImage dest = PixelImage::Create(4104, 2056, PixelFormat::TrueColor());
    // The target is 3 + 4104 = 4107 wide, 3 more than the destination, so the last source column
    // is clipped; columns 0 to 2 stay black.
    dest.StretchCopy({ 3, 0, 3 + 513 * 8, 257 * 8 }, source, { 0, 0, 513, 257 });
    for (int y = 0; y < 257 * 8; y += 7)
        for (int x = 0; x < 4104; x += 3) {
            // Subtracting 3 and dividing by 8 undoes the offset and the scale; x = 4101 reads
            // source column 512.
            TColor expected = x < 3 ? kBlack : source.GetPixel((x - 3) / 8, y / 8);
            ASSERT_EQ(dest.GetPixel(x, y), expected) << x << "," << y;
        }
}

TEST(PixelImage, NewStoresAreZeroEvenWhereADirtyStoreWasFreed)
{
    // Stores come from calloc and are not written on creation: memory handed back by an
    // earlier image of the same size must still arrive as zeros.
    for (int side : { 3, 64, 1500 }) {
        {
            // dirty and its copy are freed at the end of this block, before the fresh image of the
            // same size is made.
            PixelImage dirty = PixelImage::Create(side, side, PixelFormat::TrueColor());
            std::fill(dirty.StoreBytes().begin(), dirty.StoreBytes().end(), std::uint8_t { 0xA5 });
            PixelImage copy = dirty;
            EXPECT_TRUE(
                std::equal(copy.StoreBytes().begin(), copy.StoreBytes().end(), dirty.StoreBytes().begin()));
        }
        PixelImage fresh = PixelImage::Create(side, side, PixelFormat::TrueColor());
        const auto store = fresh.StoreBytes();
        EXPECT_TRUE(std::all_of(store.begin(), store.end(), [](std::uint8_t b) { return b == 0; })) << side;
    }
}

namespace {

// What the fresh-store advice was given: each block, and whether nothing had been written to it.
struct AdvisedStore {
    const void* block = nullptr;
    std::size_t bytes = 0;
    bool untouched = false;
};
// Filled by RecordFreshStore for each advised block and cleared in SetUp, so each test sees only
// its own calls.
std::vector<AdvisedStore> g_advisedStores;
// Checks that the block is still all zero when the advice runs, which shows whether anything was
// written before it.
void RecordFreshStore(void* block, std::size_t bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(block);
    g_advisedStores.push_back(
        { block, bytes, std::all_of(first, first + bytes, [](std::uint8_t b) { return b == 0; }) });
}

// Sets the advice for one test and takes it away again, whatever the test does.
class FreshStoreAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_advisedStores.clear();
        SetFreshStoreAdvice(RecordFreshStore);
    }
    // Removing the advice keeps RecordFreshStore from running in tests outside this fixture.
    void TearDown() override { SetFreshStoreAdvice(nullptr); }
};

} // namespace

// Every store an image takes, new or resized, goes to the advice before any pixel is written
// to it: the advice is meant to change how its pages are first touched.
TEST_F(FreshStoreAdviceTest, EveryNewStoreIsAdvisedBeforeItIsWritten)
{
    PixelImage small = PixelImage::Create(16, 16, PixelFormat::TrueColor());
    PixelImage large = Filled(2048, 1024, PixelFormat::TrueColor(), Gradient); // 8 MiB
    const TColor corner = large.GetPixel(2047, 1023);
    large.SetHeight(1025);
    PixelImage indexed
        = PixelImage::Create(33, 7, PixelFormat::Indexed(1, { kBlack, kWhite }, RowOrder::BottomUp));
    // A width of 0 gives a store with no bytes, so it is not advised.
    PixelImage empty = PixelImage::Create(0, 5, PixelFormat::TrueColor());
    SetFreshStoreAdvice(nullptr);
    PixelImage unadvised = PixelImage::Create(64, 64, PixelFormat::TrueColor());

    // Four records: small, the first store of large, the larger store its resize takes, and
    // indexed at 8 bytes a row over 7 rows; large no longer holds its first store, so only that
    // record's size is checked.
    ASSERT_EQ(g_advisedStores.size(), 4u) << "an empty store has nothing to advise";
    const std::vector<std::pair<const PixelImage*, std::size_t>> expected
        = { { &small, 16u * 16 * 4 }, { nullptr, 2048u * 1024 * 4 }, { &large, 2048u * 1025 * 4 },
              { &indexed, 8u * 7 } }; // 33 one-bit pixels: two words a row
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_advisedStores[i].bytes, expected[i].second);
        // This holds for the resize too: the advice comes before the old rows are copied in.
        EXPECT_TRUE(g_advisedStores[i].untouched);
        if (expected[i].first != nullptr) {
            EXPECT_EQ(g_advisedStores[i].block, expected[i].first->StoreBytes().data()) << "the store kept";
        }
    }
    EXPECT_EQ(large.GetPixel(2047, 1023), corner) << "the resize still copies after the advice";
    EXPECT_EQ(large.GetPixel(5, 1024), kWhite) << "and still fills the new row";
}

// The readers take their other large blocks (a file held whole, rows to unfilter) the same way.
TEST_F(FreshStoreAdviceTest, FreshBlocksAreZeroedAndAdvised)
{
    // A 5 MiB block gives one record with its address and size, still zero; a zero-sized block is
    // empty and not advised.
    const PixelStore block = MakeFreshStore(std::size_t { 5 } << 20);
    const PixelStore none = MakeFreshStore(0);
    ASSERT_EQ(g_advisedStores.size(), 1u);
    EXPECT_EQ(g_advisedStores[0].block, block.data());
    EXPECT_EQ(g_advisedStores[0].bytes, block.size());
    EXPECT_TRUE(g_advisedStores[0].untouched);
    EXPECT_TRUE(none.empty());
}

// A store of width 0 has no bytes and may have no address; resizing to and from it must
// neither copy from nor into it (checked under the sanitizers) and must keep the rules.
TEST(PixelImage, ResizingToAndFromNoColumnsOrNoRows)
{
    struct Step {
        int width;
        int height;
    };
    // Each walk starts from a filled image and steps through sizes with zero width, zero height or
    // both, and back again.
    const std::vector<Step> walks[] = {
        { { 3, 2 }, { 0, 2 }, { 5, 2 } },
        { { 0, 4 }, { 0, 0 }, { 2, 0 }, { 2, 3 } },
        { { 3, 2 }, { 3, 0 }, { 0, 0 }, { 4, 1 } },
        { { 0, 3 }, { 7, 3 }, { 7, 0 }, { 1, 1 } },
    };
    for (const PixelFormat& format : EveryFormat()) {
        for (const auto& walk : walks) {
            SCOPED_TRACE(testing::Message()
                << "bpp " << format.bitsPerPixel << " from " << walk[0].width << " x " << walk[0].height);
            PixelImage image = Filled(walk[0].width, walk[0].height, format, Gradient);
            PixelImage probe = PixelImage::Create(1, 1, format);
            probe.SetPixel(0, 0, kWhite);
            const TColor white = probe.GetPixel(0, 0);
            PixelImage previous = image;
            for (std::size_t i = 1; i < walk.size(); ++i) {
                image.SetWidth(walk[i].width);
                image.SetHeight(walk[i].height);
                ASSERT_EQ(image.Width(), walk[i].width);
                ASSERT_EQ(image.Height(), walk[i].height);
                EXPECT_EQ(image.Format(), format);
                // The store is exactly stride times height bytes, which is 0 whenever either side
                // is 0.
                EXPECT_EQ(
                    image.StoreBytes().size(), static_cast<std::size_t>(image.Stride() * image.Height()));
                // One more element than the width, so data() points at a real element even when
                // the width is 0.
                std::vector<TColor> row(static_cast<std::size_t>(image.Width()) + 1);
                for (int y = 0; y < image.Height(); ++y) {
                    image.ReadRow(y, row.data());
                    for (int x = 0; x < image.Width(); ++x) {
                        // A pixel inside the previous size keeps its colour; one newly added must
                        // be the format's white.
                        const bool kept = x < previous.Width() && y < previous.Height();
                        EXPECT_EQ(image.GetPixel(x, y), kept ? previous.GetPixel(x, y) : white)
                            << x << "," << y;
                        EXPECT_EQ(row[x], image.GetPixel(x, y));
                    }
                }
                // On an empty image (0, 0) lies outside; otherwise the check holds trivially.
                EXPECT_EQ(image.GetPixel(0, 0), image.IsEmpty() ? kOutsideImage : image.GetPixel(0, 0));
                previous = image;
            }
        }
    }
}

// The table of an indexed format never outgrows what its indices can reach: a longer one is
// cut where the format is made, so the cleaning's target index always fits its bits and a
// packed row's neighbouring pixels are never written.
TEST(PixelImage, AnIndexedTableIsCutToWhatItsIndexBitsReach)
{
    const TColor key = ComposeColor(255, 0, 255);
    const TColor nearKey = ComposeColor(250, 3, 250);
    const TColor far = ComposeColor(0, 120, 0);
    struct Case {
        const char* name;
        int bits;
    };
    for (const Case& c : { Case { "1-bit", 1 }, Case { "4-bit", 4 }, Case { "8-bit", 8 } }) {
        SCOPED_TRACE(c.name);
        // reach is 2, 16 or 256, the count of indices the bits can name.
        const std::size_t reach = std::size_t { 1 } << c.bits;
        // The key sits just past what the indices reach; only near-key is reachable from it.
        std::vector<TColor> table(reach, far);
        table[0] = nearKey;
        table.push_back(key);
        table.push_back(ComposeColor(1, 2, 3));
        EXPECT_EQ(PixelFormat::Indexed(c.bits, table, RowOrder::BottomUp).palette.size(), reach);

        PixelFormat handMade = PixelFormat::Indexed(c.bits, {}, RowOrder::TopDown);
        handMade.palette = table; // longer than the format allows, past the factory
        PixelImage image = PixelImage::Create(9, 2, handMade);
        EXPECT_EQ(image.Format().palette.size(), reach);
        // With the key cut away, the nearest reachable entry is index 0, near-key, 5, 3 and 5
        // away.
        EXPECT_EQ(image.EncodeColor(key), 0u) << "the nearest reachable entry";

        // Near-key pixels between far ones: cleaning snaps them to index 0 and leaves the rest.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x)
                image.SetEncodedPixel(x, y, (x + y) % 2 == 0 ? 0u : static_cast<std::uint32_t>(reach - 1));
        const std::vector<std::uint8_t> before(image.StoreBytes().begin(), image.StoreBytes().end());
        // The 9 near-key pixels are in the window and already hold index 0, so each is rewritten
        // unchanged and counted as key; the bytes must stay the same.
        EXPECT_EQ(CleanFringe(image, FringeWindow { 255, 0, 255, 12, 12, 12 }), (CleanCounts { 0, 9 }));
        EXPECT_EQ(std::vector(image.StoreBytes().begin(), image.StoreBytes().end()), before);
        // A window around the far colour: those pixels take its first entry (same colour,
        // maybe another index), and the near-key pixels packed beside them stay.
        const CleanCounts farCounts = CleanFringe(image, FringeWindow { 0, 120, 0, 5, 5, 5 });
        // Matched counts all 9 far pixels whether their index moved or not: in the 1-bit table
        // index 1 is both reach - 1 and the first far entry, while wider tables move them from
        // reach - 1 to 1.
        EXPECT_EQ(farCounts.Matched(), 9);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(image.GetPixel(x, y), (x + y) % 2 == 0 ? nearKey : far) << x << "," << y;
    }
}

TEST(PixelImage, CreateRefusesBitsThatDoNotFitTheEncoding)
{
    struct Case {
        const char* name;
        PixelEncoding encoding;
        int bits;
    };
    // Each case pairs an encoding with a bit count Create must refuse; the format is filled field
    // by field to get past the factories.
    const Case cases[] = {
        { "2-bit indexed", PixelEncoding::Indexed, 2 },
        { "16-bit indexed", PixelEncoding::Indexed, 16 },
        { "0-bit indexed", PixelEncoding::Indexed, 0 },
        { "32-bit Bgr24", PixelEncoding::Bgr24, 32 },
        { "24-bit true colour", PixelEncoding::TrueColor, 24 },
        { "32-bit Masked16", PixelEncoding::Masked16, 32 },
        { "16-bit Masked32", PixelEncoding::Masked32, 16 },
    };
    for (const Case& c : cases) {
        PixelFormat format;
        format.encoding = c.encoding;
        format.bitsPerPixel = c.bits;
        EXPECT_THROW(PixelImage::Create(2, 2, format), std::invalid_argument) << c.name;
    }
}
