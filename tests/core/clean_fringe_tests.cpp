/*
 * Tests CleanFringe, which replaces each pixel whose red, green and blue each lie strictly inside
 * key ± deviation with the key colour. Hand-built cases cover the window bounds, the low-bits key,
 * change marking, indexed tables and the split between changed and key counts. A parameterised
 * suite runs each kernel choice against PlainClean on random images in eight storage formats and
 * on very wide rows. It compares counts, change marks and raw store bytes. The global kernel
 * choice is set per test and put back to Fastest afterwards.
 */
#include "core/clean_fringe.h"
#include "core/kernel_choice.h"

#include "tests/core/clean_counts_printer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The rule exactly as the change command states it, pixel by pixel through GetPixel and
// SetPixel; every fast path must agree with it. A pixel in the window counts as changed when
// its stored value differs after the write, as key when the write left it as it was.
CleanCounts PlainClean(PixelImage& image, int kr, int kg, int kb, int dr, int dg, int db)
{
    const int w = image.Width(), h = image.Height();
    const TColor replacement = ComposeColor(kr, kg, kb);
    CleanCounts counts;
    // Works in 64 bits so that extreme keys and deviations such as INT32_MIN and INT32_MAX cannot
    // overflow; the bounds are exclusive, so key 100 with deviation 3 admits 98 to 102.
    auto outside = [](std::int64_t k, std::int64_t d, std::int64_t v) { return k - d >= v || k + d <= v; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto [r, g, b] = SplitColor(image.GetPixel(x, y));
            if (outside(kr, dr, r) || outside(kg, dg, g) || outside(kb, db, b))
                continue;
            // Comparing stored values, not colours, makes an indexed pixel that moves to another
            // entry of the same colour count as changed.
            const std::uint32_t before = image.GetEncodedPixel(x, y);
            image.SetPixel(x, y, replacement);
            (image.GetEncodedPixel(x, y) == before ? counts.key : counts.changed) += 1;
        }
    return counts;
}

std::vector<std::uint8_t> StoreOf(const PixelImage& image)
{
    return { image.StoreBytes().begin(), image.StoreBytes().end() };
}

// A copy of the image's store in an image not written to yet.
PixelImage Untouched(const PixelImage& image)
{
    // The copy goes through StoreBytes, not SetPixel, so PixelsChanged starts false and the tests
    // can see whether cleaning alone set it.
    PixelImage fresh = PixelImage::Create(image.Width(), image.Height(), image.Format());
    std::copy(image.StoreBytes().begin(), image.StoreBytes().end(), fresh.StoreBytes().begin());
    return fresh;
}

// Expects the inclusive run of red values, from firstMatch to lastMatch, that a channel window
// with this key and deviation replaces.
struct WindowCase {
    const char* name;
    int key;
    int deviation;
    int firstMatch; // -1: none
    int lastMatch;
};

} // namespace

TEST(CleanFringe, ChannelWindowIsStrictAndCutToTheChannelRange)
{
    // Traced cases: key 255 with deviation 10 admits 245 < v < 265, which is 246 to 255 once cut;
    // key 300 with deviation 50 admits 251 to 255; key INT32_MIN with deviation INT32_MAX has an
    // upper bound of -1, so nothing matches.
    const WindowCase cases[] = {
        { "deviation 0 matches nothing", 100, 0, -1, -1 },
        { "negative deviation matches nothing", 100, -4, -1, -1 },
        { "deviation 1 matches the key alone", 100, 1, 100, 100 },
        { "key 100 deviation 3", 100, 3, 98, 102 },
        { "window below 0 is cut", 0, 10, 0, 9 },
        { "window above 255 is cut", 255, 10, 246, 255 },
        { "key 0 deviation 255 leaves 255", 0, 255, 0, 254 },
        { "key 255 deviation 255 leaves 0", 255, 255, 1, 255 },
        { "key 128 deviation 255 matches all", 128, 255, 0, 255 },
        { "key out of range still compares as given", 300, 50, 251, 255 },
        { "negative key", -5, 10, 0, 4 },
        { "extreme values do not overflow", INT32_MIN, INT32_MAX, -1, -1 },
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Red varies along the row; green and blue sit at the key of a wide-open window.
        PixelImage image = PixelImage::Create(256, 1, PixelFormat::TrueColor());
        // Green 7 and blue 9 lie well inside 128 ± 255 (-127 to 383 exclusive), so red alone
        // decides each match.
        for (int v = 0; v < 256; ++v)
            image.SetPixel(v, 0, ComposeColor(v, 7, 9));
        // The six-number form returns one count of matched pixels.
        std::int64_t count = CleanFringe(image, c.key, 128, 128, c.deviation, 255, 255);
        // The expected replacement goes through ComposeColor with the same unclamped key, so an
        // out-of-range red is judged the way ComposeColor stores it.
        TColor replacement = ComposeColor(c.key, 128, 128);
        int expected = 0;
        for (int v = 0; v < 256; ++v) {
            // Because firstMatch is -1 when nothing matches, the first test rejects every value in
            // those cases.
            bool matched = c.firstMatch >= 0 && v >= c.firstMatch && v <= c.lastMatch;
            expected += matched;
            EXPECT_EQ(image.GetPixel(v, 0), matched ? replacement : ComposeColor(v, 7, 9)) << "red " << v;
        }
        EXPECT_EQ(count, expected);
    }
}

// Pixel 0 is within 3, 3 and 4 of the key with deviation 5, so it matches. Pixel 1 has red 205,
// which equals key + 5 and fails the strict bound. Pixel 2 has blue 60, outside 45 to 55.
TEST(CleanFringe, AllThreeChannelsMustLieInTheirWindows)
{
    PixelImage image = PixelImage::Create(3, 1, PixelFormat::TrueColor());
    image.SetPixel(0, 0, ComposeColor(203, 97, 54));
    image.SetPixel(1, 0, ComposeColor(205, 100, 50));
    image.SetPixel(2, 0, ComposeColor(203, 97, 60));
    EXPECT_EQ(CleanFringe(image, 200, 100, 50, 5, 5, 5), 1);
    EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(200, 100, 50));
    EXPECT_EQ(image.GetPixel(1, 0), ComposeColor(205, 100, 50));
    EXPECT_EQ(image.GetPixel(2, 0), ComposeColor(203, 97, 60));
}

// Red 255 lies in 250 < v < 350, so it matches; the written red is 300 reduced to its low eight
// bits, 300 - 256 = 44.
TEST(CleanFringe, ReplacementKeepsTheLowEightBitsOfTheKey)
{
    PixelImage image = PixelImage::Create(1, 1, PixelFormat::TrueColor());
    image.SetPixel(0, 0, ComposeColor(255, 0, 0));
    CleanFringe(image, 300, 0, 0, 50, 1, 1);
    EXPECT_EQ(image.GetPixel(0, 0), ComposeColor(44, 0, 0));
}

// The untouched copy uses green deviation 0, so no pixel can match, the count is 0 and no change
// mark is set.
TEST(CleanFringe, ASecondRunChangesNothingMoreAndAZeroDeviationIsNoWrite)
{
    PixelImage image = PixelImage::Create(4, 4, PixelFormat::Bgr24(RowOrder::BottomUp));
    for (int i = 0; i < 16; ++i)
        image.SetPixel(i % 4, i / 4, ComposeColor(250 - i, 0, 250));
    PixelImage untouched = PixelImage::Create(4, 4, image.Format());
    std::copy(image.StoreBytes().begin(), image.StoreBytes().end(), untouched.StoreBytes().begin());
    EXPECT_EQ(CleanFringe(untouched, 255, 0, 255, 10, 0, 10), 0);
    EXPECT_FALSE(untouched.PixelsChanged());

    // Reds run 250 down to 235. Only 246 to 250 (i = 0 to 4) fall in 245 < r < 265, and their
    // green and blue match too. Those five become the key, and the second run rewrites them with
    // the same value, as the comparison with once shows.
    CleanFringe(image, 255, 0, 255, 10, 10, 10);
    PixelImage once = image;
    CleanFringe(image, 255, 0, 255, 10, 10, 10);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(image.GetPixel(i % 4, i / 4), once.GetPixel(i % 4, i / 4));
}

// Deviation 1 admits the key alone, so only pixel 0 matches. Pixel 0 already holds the key, yet
// the six-number form reports a change mark.
TEST(CleanFringe, DeviationOneRewritesKeyPixelsAndCountsAsAChange)
{
    PixelImage image = PixelImage::Create(2, 1, PixelFormat::Bgr24(RowOrder::BottomUp));
    image.SetPixel(0, 0, ComposeColor(255, 0, 255));
    image.SetPixel(1, 0, ComposeColor(254, 0, 255));
    PixelImage fresh = PixelImage::Create(2, 1, image.Format());
    std::copy(image.StoreBytes().begin(), image.StoreBytes().end(), fresh.StoreBytes().begin());
    EXPECT_EQ(CleanFringe(fresh, 255, 0, 255, 1, 1, 1), 1);
    EXPECT_TRUE(fresh.PixelsChanged());
    EXPECT_EQ(fresh.GetPixel(1, 0), ComposeColor(254, 0, 255));
}

// Entry 2 lies inside the window (red within 20, blue within 20), so that pixel takes entry 0, the
// table colour nearest the key. The black entry and index 7 are outside red 255 ± 20. The second
// run with a black window then matches both of them.
TEST(CleanFringe, IndexedImagesTakeTheNearestTableColourForTheKey)
{
    PixelImage image = PixelImage::Create(
        3, 1, PixelFormat::Indexed(8, { 0x00FF00FE, 0x00000000, 0x00FF00F0 }, RowOrder::BottomUp));
    image.StorageRowData(0)[0] = 2;
    image.StorageRowData(0)[1] = 1;
    image.StorageRowData(0)[2] = 7; // past the table: black
    EXPECT_EQ(CleanFringe(image, 255, 0, 255, 20, 1, 20), 1);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF00FEu);
    EXPECT_EQ(image.GetPixel(1, 0), kBlack);
    EXPECT_EQ(CleanFringe(image, 0, 0, 0, 1, 1, 1), 2)
        << "black entries and indices past the table match black";
}

// Each window must agree with its three per-channel bounds. Contains holds only when every channel
// is inside its bounds, and MatchesNothing holds exactly when some channel's bounds are empty. For
// example, the last window's blue deviation of 0 makes it match nothing.
TEST(FringeWindow, ContainsIsStrictAndAgreesWithTheChannelBounds)
{
    const FringeWindow windows[] = {
        { 100, 0, 255, 3, 1, 10 },
        { 0, 128, 300, 10, 255, 50 },
        { -5, 255, 128, 10, 255, 255 },
        { INT32_MIN, INT32_MAX, 7, INT32_MAX, INT32_MAX, 0 },
    };
    for (const FringeWindow& window : windows) {
        SCOPED_TRACE(testing::Message() << window.keyRed << "," << window.keyGreen << "," << window.keyBlue);
        const ChannelBounds bounds[3] = { window.RedBounds(), window.GreenBounds(), window.BlueBounds() };
        bool anyEmpty = false;
        for (int channel = 0; channel < 3; ++channel) {
            anyEmpty |= bounds[channel].IsEmpty();
            for (int v = 0; v < 256; ++v) {
                // The other two channels at a value that each admits when it admits any.
                int values[3];
                // An empty channel gets 0 as a placeholder; the expected result is false then
                // anyway, through othersAdmit.
                for (int other = 0; other < 3; ++other)
                    values[other] = bounds[other].IsEmpty() ? 0 : bounds[other].low;
                values[channel] = v;
                bool othersAdmit = true;
                for (int other = 0; other < 3; ++other)
                    othersAdmit &= other == channel || !bounds[other].IsEmpty();
                EXPECT_EQ(window.Contains(values[0], values[1], values[2]),
                    othersAdmit && bounds[channel].Contains(v))
                    << "channel " << channel << " value " << v;
            }
        }
        EXPECT_EQ(window.MatchesNothing(), anyEmpty);
    }
    // The bounds are strict: 98 and 102 are inside 100 ± 3, while 97 is on the edge and is
    // rejected.
    EXPECT_TRUE((FringeWindow { 100, 100, 100, 3, 3, 3 }).Contains(98, 102, 100));
    EXPECT_FALSE((FringeWindow { 100, 100, 100, 3, 3, 3 }).Contains(97, 100, 100));
    // Key keeps the low eight bits of each channel: 256 becomes 0, -1 becomes 255 and 511 becomes
    // 255.
    EXPECT_EQ((FringeWindow { 256, -1, 511, 0, 0, 0 }).Key(), 0x00FFFF00u);
}

// Honest counts: a pixel that already holds the replacement is "key", not "changed", and an
// image where nothing changed is not marked changed.
TEST(CleanFringe, CountsChangedAndKeyPixelsApart)
{
    const TColor key = ComposeColor(255, 0, 255);
    const TColor near = ComposeColor(250, 4, 251);
    const TColor far = ComposeColor(10, 200, 30);
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<TColor> pixels;
        FringeWindow window;
        CleanCounts expected;
    };
    // For example, in "true colour" the two near pixels are changed, the two key pixels are
    // counted as key, and far is outside ± 12, giving { 2, 2 }. The "empty window" case has green
    // deviation 0, so it matches nothing.
    const Case cases[] = {
        { "true colour", PixelFormat::TrueColor(), { key, near, far, key, near }, { 255, 0, 255, 12, 12, 12 },
            { 2, 2 } },
        { "24-bit, only key pixels in the window", PixelFormat::Bgr24(RowOrder::BottomUp), { key, far, key },
            { 255, 0, 255, 3, 3, 3 }, { 0, 2 } },
        { "8-bit with the key in the table", PixelFormat::Indexed(8, { far, near, key }, RowOrder::TopDown),
            { key, near, far, near }, { 255, 0, 255, 12, 12, 12 }, { 2, 1 } },
        // No entry equals the key: the nearest entry (near) is the replacement, and pixels that
        // hold it already are key pixels.
        { "8-bit without the key in the table", PixelFormat::Indexed(8, { far, near }, RowOrder::TopDown),
            { near, far, near }, { 255, 0, 255, 12, 12, 12 }, { 0, 2 } },
        // Two entries of the same colour: the first is the replacement, so a pixel holding the
        // second changes its stored index though not its colour.
        { "4-bit with the key twice", PixelFormat::Indexed(4, { far, key, key }, RowOrder::BottomUp),
            { key, far, key }, { 255, 0, 255, 12, 12, 12 }, { 1, 1 } },
        { "1-bit", PixelFormat::Indexed(1, { near, far }, RowOrder::BottomUp), { near, far, near, near, far },
            { 255, 0, 255, 12, 12, 12 }, { 0, 3 } },
        { "16-bit 5-5-5", PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::BottomUp),
            { key, near, far }, { 255, 0, 255, 12, 12, 12 }, { 1, 1 } },
        { "empty window", PixelFormat::TrueColor(), { key, near }, { 255, 0, 255, 12, 0, 12 }, { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage built = PixelImage::Create(static_cast<int>(c.pixels.size()), 1, c.format);
        for (std::size_t x = 0; x < c.pixels.size(); ++x)
            built.SetPixel(static_cast<int>(x), 0, c.pixels[x]);
        // Overwrites the third pixel's stored index with 2, the second key entry. Cleaning moves
        // it to entry 1, giving the one changed pixel.
        if (std::string(c.name) == "4-bit with the key twice")
            built.SetEncodedPixel(2, 0, 2); // the second key entry
        PixelImage image = Untouched(built);
        EXPECT_EQ(CleanFringe(image, c.window), c.expected);
        // The FringeWindow form sets the change mark only when some stored value changed, unlike
        // the six-number form.
        EXPECT_EQ(image.PixelsChanged(), c.expected.changed > 0);
        // A second run finds every matched pixel holding the replacement.
        EXPECT_EQ(CleanFringe(image, c.window), (CleanCounts { 0, c.expected.Matched() }));
    }
}

class CleanFringeKernels : public testing::TestWithParam<KernelChoice> {
protected:
    // SetKernelChoice sets global state, so TearDown puts back Fastest to keep the choice from
    // reaching later tests.
    void SetUp() override { SetKernelChoice(GetParam()); }
    void TearDown() override { SetKernelChoice(KernelChoice::Fastest); }
};

// Random images in every storage format, mixing exact key pixels, near-key pixels and
// arbitrary ones, so that vector blocks are seen all matched, partly matched and unmatched;
// widths past 32 reach the vector loops and their tails.
TEST_P(CleanFringeKernels, AgreeWithThePlainRuleOnRandomImages)
{
    // A fixed seed makes a failing round reproducible from its name and round number.
    std::mt19937 random(20261214);
    std::vector<TColor> palette16, palette256;
    for (int i = 0; i < 16; ++i)
        palette16.push_back(random() & 0x00FFFFFF);
    // The first eight entries lie near the key, so indexed images do contain matches; stopping at
    // 250 lets random bytes land on indices 250 to 255, past the table.
    for (int i = 0; i < 250; ++i) // fewer than 256: some indices lie past the table
        palette256.push_back(i < 8 ? ComposeColor(250 + i % 6, i, 251) : random() & 0x00FFFFFF);
    const std::vector<std::pair<const char*, PixelFormat>> formats = {
        { "true colour", PixelFormat::TrueColor() },
        { "24-bit bottom-up", PixelFormat::Bgr24(RowOrder::BottomUp) },
        { "24-bit top-down", PixelFormat::Bgr24(RowOrder::TopDown) },
        { "1-bit", PixelFormat::Indexed(1, { 0x00FF00FF, 0x00FA05FA }, RowOrder::BottomUp) },
        { "4-bit", PixelFormat::Indexed(4, palette16, RowOrder::TopDown) },
        { "8-bit", PixelFormat::Indexed(8, palette256, RowOrder::BottomUp) },
        { "16-bit 5-5-5", PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::BottomUp) },
        { "32-bit bit fields",
            PixelFormat::Masked(32, { 0x00FF0000, 0x0000FF00, 0x000000FF }, RowOrder::TopDown) },
    };
    for (const auto& [name, format] : formats) {
        for (int round = 0; round < 60; ++round) {
            const int width = 1 + static_cast<int>(random() % 100),
                      height = 1 + static_cast<int>(random() % 9);
            const TColor key = ComposeColor(255, 0, 255);
            // Build through a scratch image, then copy the bytes into a fresh one, so that the
            // image under test has not been written to yet.
            PixelImage scratch = PixelImage::Create(width, height, format);
            for (std::uint8_t& byte : scratch.StoreBytes())
                byte = static_cast<std::uint8_t>(random());
            // Each pixel becomes key-like with probability keyShare/4. Two thirds of those are the
            // exact key and the rest are near it (red 248 to 255, green 0 to 7, blue 250).
            const int keyShare = static_cast<int>(random() % 4); // 0: none, 3: mostly key
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    int dice = static_cast<int>(random() % 4);
                    if (dice < keyShare)
                        scratch.SetPixel(x, y,
                            random() % 3 ? key
                                         : ComposeColor(255 - static_cast<int>(random() % 8),
                                             static_cast<int>(random() % 8), 250));
                }
            PixelImage image = PixelImage::Create(width, height, format);
            std::copy(scratch.StoreBytes().begin(), scratch.StoreBytes().end(), image.StoreBytes().begin());

            // Each key channel is either the centre value, any channel value, an out-of-range
            // value from -200 to 499, or the centre ± 5. The out-of-range keys exercise cutting
            // and the low-bits replacement.
            auto pick = [&](int channel) {
                switch (random() % 4) {
                case 0:
                    return channel;
                case 1:
                    return static_cast<int>(random() % 256);
                case 2:
                    return static_cast<int>(random() % 700) - 200;
                default:
                    return channel + static_cast<int>(random() % 11) - 5;
                }
            };
            // Centring on the first pixel instead of the key makes windows around arbitrary
            // colours match too.
            auto [ar, ag, ab] = SplitColor(random() % 2 ? key : image.GetPixel(0, 0));
            int k[3] = { pick(ar), pick(ag), pick(ab) };
            int d[3];
            // One deviation in five lies between -100 and 499, covering empty windows and windows
            // wider than the channel range. The rest lie between 0 and 79.
            for (int& v : d)
                v = random() % 5 == 0 ? static_cast<int>(random() % 600) - 100
                                      : static_cast<int>(random() % 80);
            // Three copies start from the same bytes. PlainClean writes the reference, image takes
            // the FringeWindow form, and sixNumbers takes the six-number form from a fresh,
            // unmarked store.
            PixelImage expected = image;
            PixelImage sixNumbers = Untouched(image);
            const CleanCounts expectedCounts = PlainClean(expected, k[0], k[1], k[2], d[0], d[1], d[2]);
            const CleanCounts counts
                = CleanFringe(image, FringeWindow { k[0], k[1], k[2], d[0], d[1], d[2] });
            // ASSERT stops at the first mismatch, so one bad round does not flood the output
            // across the remaining rounds and formats.
            ASSERT_EQ(counts.changed, expectedCounts.changed) << name << " round " << round;
            ASSERT_EQ(counts.key, expectedCounts.key) << name << " round " << round;
            ASSERT_EQ(image.PixelsChanged(), expectedCounts.changed > 0) << name;
            ASSERT_EQ(StoreOf(image), StoreOf(expected)) << name << " round " << round;

            // The six-number form: the same pixels, the matched count, and a change mark
            // also when every matched pixel already held the key.
            ASSERT_EQ(CleanFringe(sixNumbers, k[0], k[1], k[2], d[0], d[1], d[2]), expectedCounts.Matched());
            // Unlike the FringeWindow form, the six-number form marks the image whenever anything
            // matched, even if no stored value changed.
            ASSERT_EQ(sixNumbers.PixelsChanged(), expectedCounts.Matched() > 0) << name;
            ASSERT_EQ(StoreOf(sixNumbers), StoreOf(expected)) << name << " round " << round;
        }
    }
}

// Rows long enough for the vector loops' per-lane counters to be summed more than once.
TEST_P(CleanFringeKernels, CountEveryPixelOfVeryWideRows)
{
    std::vector<TColor> palette { 0x00FF00FF, 0x00FE01FF, 0x00000000, 0x00FFFFFF };
    for (const PixelFormat& format : { PixelFormat::TrueColor(), PixelFormat::Bgr24(RowOrder::BottomUp),
             PixelFormat::Indexed(8, palette, RowOrder::BottomUp) }) {
        PixelImage image = PixelImage::Create(20000, 2, format);
        // Each column writes only row x % 2, leaving the other row as Create made it. One column
        // in seven gets entry 2 and the rest get entry 0 or 1, so long runs mix matched and
        // unmatched pixels.
        for (int x = 0; x < 20000; ++x)
            image.SetPixel(x, x % 2, palette[static_cast<std::size_t>(x % 7 == 0 ? 2 : x % 2)]);
        PixelImage expected = image;
        // The expected counts come from PlainClean on a copy, so the kernels' per-lane sums over
        // 20000 pixels are checked against a plain pixel-by-pixel count.
        const CleanCounts expectedCounts = PlainClean(expected, 255, 0, 255, 3, 3, 3);
        EXPECT_EQ(CleanFringe(image, FringeWindow { 255, 0, 255, 3, 3, 3 }), expectedCounts);
        EXPECT_EQ(StoreOf(image), StoreOf(expected));
    }
}

// The empty prefix and the name generator give test names ending in Fastest or Portable.
INSTANTIATE_TEST_SUITE_P(, CleanFringeKernels, testing::Values(KernelChoice::Fastest, KernelChoice::Portable),
    [](const testing::TestParamInfo<KernelChoice>& info) {
        return info.param == KernelChoice::Fastest ? std::string("Fastest") : std::string("Portable");
    });
