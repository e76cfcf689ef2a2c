/*
 * Checks CleanFringeConnected, which should write the key only over in-window pixels joined to a
 * key pixel by an 8-connected chain of in-window pixels. Images come from RandomImage, with random
 * near-key colours, or from character pictures through FromPicture, and two tests run over the
 * eight formats that Formats() lists. Results are compared on both counts and raw store bytes with
 * CleanFringe where connectivity cannot matter, with the breadth-first ReferenceClean on random
 * images, and with drawn expectations; other cases cover a sheet-long winding path, a board of
 * one-pixel runs and cancellation.
 */
#include "core/clean_fringe.h"
#include "core/connected_clean.h"

#include "tests/core/clean_counts_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

// The 8-, 4- and 1-bit palettes below all hold this colour, so those formats store it exactly.
constexpr TColor kKey = ComposeColor(255, 0, 255);

// A plain breadth-first reading of the rule, pixel by pixel through GetPixel and SetPixel.
// Key pixels, where fills start, lie in the window and hold the key colour or already the
// stored value that the format keeps for it.
CleanCounts ReferenceClean(PixelImage& image, const FringeWindow& window)
{
    const int w = image.Width(), h = image.Height();
    const TColor key = window.Key();
    // Writing the key into a one-pixel image of the same format yields the value stored for it,
    // such as its nearest palette index, so pixels already holding that value are seeds too.
    PixelImage probe = PixelImage::Create(1, 1, image.Format());
    probe.SetPixel(0, 0, key);
    const std::uint32_t keyValue = probe.GetEncodedPixel(0, 0);
    std::vector<char> reached(std::size_t(w) * h, 0);
    std::queue<std::pair<int, int>> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TColor c = image.GetPixel(x, y);
            if (window.ContainsColor(c) && (c == key || image.GetEncodedPixel(x, y) == keyValue)) {
                reached[std::size_t(y) * w + x] = 1;
                queue.emplace(x, y);
            }
        }
    while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop();
        // All 8 neighbours, diagonals included, are tried; the pixel itself is skipped by its
        // reached flag.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || reached[std::size_t(ny) * w + nx])
                    continue;
                if (!window.ContainsColor(image.GetPixel(nx, ny)))
                    continue;
                reached[std::size_t(ny) * w + nx] = 1;
                queue.emplace(nx, ny);
            }
    }
    // Writing happens only after the fill; each reached pixel counts as key when writing the key
    // left its encoded value unchanged, and as changed otherwise.
    CleanCounts counts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (reached[std::size_t(y) * w + x]) {
                const std::uint32_t before = image.GetEncodedPixel(x, y);
                image.SetPixel(x, y, key);
                (image.GetEncodedPixel(x, y) == before ? counts.key : counts.changed) += 1;
            }
    return counts;
}

// Copies every store byte, so comparisons also see bits a masked format keeps outside its channel
// masks.
std::vector<std::uint8_t> StoreOf(const PixelImage& image)
{
    return { image.StoreBytes().begin(), image.StoreBytes().end() };
}

// Gives size - 1 entries ComposeColor(v, v / 2, 255 - v) and then include; for size 16, v runs 0,
// 17, ... 238 over i = 0 to 14 and include takes index 15, the last a 4-bit index reaches.
std::vector<TColor> GreyPalette(std::size_t size, TColor include)
{
    std::vector<TColor> palette;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        int v = static_cast<int>(i * 255 / (size > 1 ? size - 1 : 1));
        palette.push_back(ComposeColor(v, v / 2, 255 - v));
    }
    palette.push_back(include);
    return palette;
}

struct FormatCase {
    const char* name;
    PixelFormat format;
};

std::vector<FormatCase> Formats()
{
    return {
        { "true colour", PixelFormat::TrueColor() },
        { "24-bit bottom-up", PixelFormat::Bgr24(RowOrder::BottomUp) },
        { "24-bit top-down", PixelFormat::Bgr24(RowOrder::TopDown) },
        { "8-bit palette", PixelFormat::Indexed(8, GreyPalette(200, kKey), RowOrder::BottomUp) },
        { "4-bit palette", PixelFormat::Indexed(4, GreyPalette(16, kKey), RowOrder::BottomUp) },
        { "1-bit palette", PixelFormat::Indexed(1, { kBlack, kKey }, RowOrder::TopDown) },
        { "16-bit 5-5-5", PixelFormat::Masked(16, { 0x7C00, 0x03E0, 0x001F }, RowOrder::BottomUp) },
        { "32-bit fields",
            PixelFormat::Masked(32, { 0x00FF0000, 0x0000FF00, 0x000000FF }, RowOrder::BottomUp) },
    };
}

// Colours around the key, some inside a deviation of 12 and some outside it.
TColor RandomNearKey(std::mt19937& random)
{
    // Going by the deviation 0 and 1 cases below, a channel is inside only when its difference is
    // below the deviation, so against 12 the offsets up to 11 fall inside and 12, 20 and 60
    // outside.
    static const int offsets[] = { 0, 1, 3, 7, 11, 12, 20, 60 };
    std::uniform_int_distribution<int> pick(0, std::size(offsets) - 1);
    // About one colour in six is the key itself, giving fills places to start.
    if (random() % 6 == 0)
        return kKey;
    return ComposeColor(255 - offsets[pick(random)], offsets[pick(random)], 255 - offsets[pick(random)]);
}

PixelImage RandomImage(std::mt19937& random, int w, int h, const PixelFormat& format)
{
    PixelImage image = PixelImage::Create(w, h, format);
    // Random store bytes first, so that the bits a masked format carries are not all zero.
    for (auto& byte : image.StoreBytes())
        byte = static_cast<std::uint8_t>(random());
    // SetPixel stores each colour as the format can hold it, so palette and 16-bit images carry
    // snapped colours.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y, RandomNearKey(random));
    return image;
}

// Builds a true-colour image from rows of characters: '.' the key, 'f' a fringe colour near
// it, 'o' a near-key colour, 'x' a colour far from it.
PixelImage FromPicture(const std::vector<std::string>& rows)
{
    // Width is taken from the first row, so all rows need its length; any other character gives
    // the far colour. 'f' differs from the key by 5, 4, 4 and 'o' by 3, 2, 6, both inside a
    // deviation of 12.
    PixelImage image = PixelImage::Create(
        static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), PixelFormat::TrueColor());
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            char c = rows[y][x];
            image.SetPixel(x, y,
                c == '.'       ? kKey
                    : c == 'f' ? ComposeColor(250, 4, 251)
                    : c == 'o' ? ComposeColor(252, 2, 249)
                               : ComposeColor(20, 120, 40));
        }
    return image;
}

} // namespace

// With a key pixel one step from each pixel, the connected rule reaches every in-window pixel, so
// counts, bytes and the changed flag must match CleanFringe; the six-argument overload must return
// the matched total.
TEST(CleanFringeConnected, EqualsThePlainRuleWhenEveryInWindowPixelTouchesAKeyPixel)
{
    std::mt19937 random(7);
    for (const FormatCase& format : Formats()) {
        for (int w : { 1, 7, 9, 33 }) {
            for (int h : { 1, 2, 5, 16 }) {
                SCOPED_TRACE(std::string(format.name) + " " + std::to_string(w) + " x " + std::to_string(h));
                PixelImage plain = RandomImage(random, w, h, format.format);
                // A key pixel at every even position puts one within a corner's reach of every pixel.
                for (int y = 0; y < h; y += 2)
                    for (int x = 0; x < w; x += 2)
                        plain.SetPixel(x, y, kKey);
                PixelImage joined = plain;
                PixelImage joinedSix = plain;
                const FringeWindow window { 255, 0, 255, 12, 12, 12 };
                const CleanCounts plainCounts = CleanFringe(plain, window);
                EXPECT_EQ(CleanFringeConnected(joined, window), plainCounts);
                ASSERT_EQ(StoreOf(joined), StoreOf(plain));
                EXPECT_EQ(joined.PixelsChanged(), plain.PixelsChanged());
                EXPECT_EQ(CleanFringeConnected(joinedSix, 255, 0, 255, 12, 12, 12), plainCounts.Matched());
                ASSERT_EQ(StoreOf(joinedSix), StoreOf(plain));
            }
        }
    }
}

// Sides of 1 to 40 and deviations of 0 to 25 per channel cut the near-key offsets 0 to 20 at many
// points, so regions split and join in varied ways.
TEST(CleanFringeConnected, AgreesWithAPlainBreadthFirstFillOnRandomImages)
{
    std::mt19937 random(11);
    for (const FormatCase& format : Formats()) {
        for (int round = 0; round < 12; ++round) {
            std::uniform_int_distribution<int> side(1, 40);
            std::uniform_int_distribution<int> deviation(0, 25);
            const int w = side(random), h = side(random);
            const int dr = deviation(random), dg = deviation(random), db = deviation(random);
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(w) + " x " + std::to_string(h)
                + " deviation " + std::to_string(dr) + "," + std::to_string(dg) + "," + std::to_string(db));
            PixelImage fast = RandomImage(random, w, h, format.format);
            PixelImage reference = fast;
            const FringeWindow window { 255, 0, 255, dr, dg, db };
            EXPECT_EQ(CleanFringeConnected(fast, window), ReferenceClean(reference, window));
            ASSERT_EQ(StoreOf(fast), StoreOf(reference));
        }
    }
}

TEST(CleanFringeConnected, ReplacesOnlyWhatTheBackgroundReaches)
{
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        std::vector<std::string> expected; // '.' where the pixel must now be the key, else as before
        int deviation;
    };
    // In the first case the 'o' lies in the window but is walled in by 'x', so it stays.
    const Case cases[] = {
        { "fringe touching the background goes, an enclosed near-key patch stays",
            { ".......", ".fxxxf.", ".xxxxx.", ".xxoxx.", ".xxxxx.", ".fxxxf.", "......." },
            { ".......", "..xxx..", ".xxxxx.", ".xxoxx.", ".xxxxx.", "..xxx..", "......." }, 12 },
        { "a corner is a join, leaning right", { ".xxx", "xfxx", "xxfx", "xxxx" },
            { ".xxx", "x.xx", "xx.x", "xxxx" }, 12 },
        { "a corner is a join, leaning left", { "xxx.", "xxfx", "xfxx", "fxxx" },
            { "xxx.", "xx.x", "x.xx", ".xxx" }, 12 },
        { "a corner is a join, upwards", { "xxxf", "xxfx", "xfxx", ".xxx" },
            { "xxx.", "xx.x", "x.xx", ".xxx" }, 12 },
        { "a chain of fringe reaches deep inside", { ".fffx", "xxxfx", "xfffx", "xfxxx" },
            { "....x", "xxx.x", "x...x", "x.xxx" }, 12 },
        { "a far colour breaks the chain", { ".fxff", "xxxff" }, { "..xff", "xxxff" }, 12 },
        { "no key pixel: nothing is replaced", { "ffo", "off" }, { "ffo", "off" }, 12 },
        { "deviation 0: nothing is replaced", { ".f", "f." }, { ".f", "f." }, 0 },
        { "deviation 1: only key pixels, written again", { ".f", "f." }, { ".f", "f." }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage image = FromPicture(c.picture);
        PixelImage expected = FromPicture(c.expected);
        const CleanCounts counts = CleanFringeConnected(
            image, FringeWindow { 255, 0, 255, c.deviation, c.deviation, c.deviation });
        std::int64_t keys = 0, before = 0;
        for (const auto& row : c.expected)
            keys += std::count(row.begin(), row.end(), '.');
        for (const auto& row : c.picture)
            before += std::count(row.begin(), row.end(), '.');
        // Deviation 0 reaches nothing; if no '.' is added, only key pixels are reached and each is
        // rewritten unchanged; otherwise each added '.' counts as changed. The first case has 24
        // '.' before and 28 after: 4 changed, 24 key.
        if (c.deviation == 0 || keys == before)
            EXPECT_EQ(counts, (CleanCounts { 0, c.deviation == 0 ? 0 : keys }));
        else
            EXPECT_EQ(counts, (CleanCounts { keys - before, before }));
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x)
                EXPECT_EQ(image.GetPixel(x, y), expected.GetPixel(x, y)) << "at " << x << "," << y;
    }
}

TEST(CleanFringeConnected, FollowsAFringeThatWindsThroughAWholeSheet)
{
    // One in-window path a pixel wide snaking through every other row of a 2048 x 2048 image,
    // with the key at one end: a fill that recursed per pixel or per run would exhaust the stack.
    constexpr int kSide = 2048;
    PixelImage image = PixelImage::Create(kSide, kSide, PixelFormat::Bgr24(RowOrder::BottomUp));
    const TColor wall = ComposeColor(0, 0, 0);
    const TColor fringe = ComposeColor(250, 3, 250);
    // Ends as 1024 full rows of 2048 plus 1024 joining pixels, 2,098,176 in all.
    std::int64_t pathPixels = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Even rows are open across; rows with y % 4 == 1 open only at the right edge and rows
            // with y % 4 == 3 only at the left, so the path runs right, down, left, down.
            bool corridor = y % 2 == 0 || (y % 4 == 1 && x == kSide - 1) || (y % 4 == 3 && x == 0);
            image.SetPixel(x, y, corridor ? fringe : wall);
            pathPixels += corridor;
        }
    }
    // The key overwrites one path pixel, which the clean reports as the single key pixel; the rest
    // of the path counts as changed.
    image.SetPixel(0, 0, kKey);
    // The fringe is 5, 3 and 5 from the key, inside a deviation of 8; black walls are far outside.
    EXPECT_EQ(CleanFringeConnected(image, FringeWindow { 255, 0, 255, 8, 8, 8 }),
        (CleanCounts { pathPixels - 1, 1 }));
    // Row 2046 is the last open row, at the far end of the path; row 2047 opens only at x = 0, so
    // its middle stays wall.
    EXPECT_EQ(image.GetPixel(kSide - 1, kSide - 2), kKey);
    EXPECT_EQ(image.GetPixel(kSide / 2, kSide - 2), kKey);
    EXPECT_EQ(image.GetPixel(kSide / 2, kSide - 1), wall);
}

// A checkerboard of fringe is one 8-connected region of one-pixel runs, far more than the
// fill's list of runs to visit holds: runs dropped from the full list must be found again.
TEST(CleanFringeConnected, ReachesEveryRunWhenTheListOfRunsToVisitOverflows)
{
    const TColor fringe = ComposeColor(250, 3, 250);
    const TColor wall = ComposeColor(0, 90, 0);
    for (const FormatCase& format : { FormatCase { "true colour", PixelFormat::TrueColor() },
             FormatCase { "1-bit", PixelFormat::Indexed(1, { fringe, wall }, RowOrder::BottomUp) } }) {
        SCOPED_TRACE(format.name);
        PixelImage image = PixelImage::Create(700, 600, format.format);
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x)
                image.SetPixel(x, y, (x + y) % 2 == 0 ? fringe : wall);
        // One isolated key-coloured pixel in each of two far corners of an otherwise unjoined
        // pair of boards: a wall column splits the picture in two, and only the left half
        // holds a key pixel.
        for (int y = 0; y < image.Height(); ++y) {
            image.SetPixel(400, y, wall);
            image.SetPixel(401, y, wall);
        }
        // The 1-bit table can hold the key only as its nearest entry, the fringe, so there (0, 0)
        // reads fringe and each fringe pixel holds the key's stored value.
        image.SetPixel(0, 0, kKey);
        PixelImage reference = image;
        const FringeWindow window { 255, 0, 255, 8, 8, 8 };
        const CleanCounts counts = CleanFringeConnected(image, window);
        EXPECT_EQ(counts, ReferenceClean(reference, window));
        EXPECT_EQ(StoreOf(image), StoreOf(reference));
        // (398, 598) has an even coordinate sum, so it began as fringe left of the wall columns.
        EXPECT_EQ(
            image.GetPixel(398, 598), image.Format().encoding == PixelEncoding::Indexed ? fringe : kKey);
        EXPECT_EQ(image.GetPixel(402, 0), fringe) << "the right half has no key pixel";
    }
}

TEST(CleanFringeConnected, ACancelledCleaningThrowsAndWritesNothing)
{
    std::mt19937 random(3);
    const PixelImage built = RandomImage(random, 300, 200, PixelFormat::Bgr24(RowOrder::BottomUp));
    PixelImage image = PixelImage::Create(300, 200, built.Format()); // not written to yet
    // The bytes go straight into the store, so only the clean under test could mark the image
    // changed.
    std::copy(built.StoreBytes().begin(), built.StoreBytes().end(), image.StoreBytes().begin());
    const std::vector<std::uint8_t> before = StoreOf(image);
    std::atomic<bool> cancel { true };
    EXPECT_THROW(
        CleanFringeConnected(image, FringeWindow { 255, 0, 255, 12, 12, 12 }, &cancel), CleanCancelled);
    EXPECT_EQ(StoreOf(image), before);
    EXPECT_FALSE(image.PixelsChanged());
    cancel = false;
    // Cleared, the same call runs to the end and changes some pixels.
    EXPECT_GT(CleanFringeConnected(image, FringeWindow { 255, 0, 255, 12, 12, 12 }, &cancel).changed, 0);
}
