// The cleaning rule on PNG samples, through the image-file layer, against the plain
// per-pixel rule written out here, for every colour type and depth, then the written file read
// back by libpng.
#include "imagefile/image_file.h"
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pngtest;

namespace {

// Brings a sample to the 0..255 scale. A 16-bit sample is divided by 257 and rounded: 25828 gives
// 100.5, which rounds to 100. Smaller depths are scaled by 255 / (2^depth - 1) and truncated: a
// 4-bit 7 gives 7 * 255 / 15 = 119.
int Reduce(int value, int depth)
{
    if (depth == 16)
        return static_cast<int>(std::lround(value / 257.0));
    return value * 255 / ((1 << depth) - 1);
}

// The squared distance between two colours. It is held in 64 bits, though three squares of at most
// 255 would fit in an int.
std::int64_t Distance(int r, int g, int b, TColor key)
{
    auto square = [](std::int64_t v) { return v * v; };
    return square(r - RedOf(key)) + square(g - GreenOf(key)) + square(b - BlueOf(key));
}

// The samples after cleaning, and how many pixels were changed and how many already held the
// replacement.
struct Expected {
    Samples samples;
    CleanCounts counts;
};

// The rule, one pixel at a time.
Expected PlainRule(const FileSpec& layout, const Bytes& palette, const FringeWindow& window)
{
    // The rule builds one replacement for the whole picture, then visits each pixel. A pixel whose
    // 8-bit colour falls in the window takes the replacement.
    const PngHeader& header = layout.header;
    const int channels = header.Channels();
    const int depth = header.bitDepth;
    const TColor key = window.Key();
    // An index past the end of the palette reads as black, as the edge case "indexed past the
    // palette" expects.
    auto paletteColor = [&](int index) {
        const auto i = static_cast<std::size_t>(index);
        return 3 * i + 2 < palette.size()
            ? ComposeColor(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2])
            : kBlack;
    };
    // The replacement stored value(s) for the colour type.
    std::vector<int> replacement;
    // The nearest palette entry to the key wins. The comparison is strict, so of equally near
    // entries the lowest index is kept.
    if (header.colorType == PngColorType::Indexed) {
        int best = 0;
        for (int i = 1; i < static_cast<int>(palette.size() / 3); ++i) {
            const TColor c = paletteColor(i), b = paletteColor(best);
            if (Distance(RedOf(c), GreenOf(c), BlueOf(c), key)
                < Distance(RedOf(b), GreenOf(b), BlueOf(b), key))
                best = i;
        }
        replacement = { best };
    } else if (header.colorType == PngColorType::Grey || header.colorType == PngColorType::GreyAlpha) {
        // Greys are compared as (g, g, g). For the key (200, 100, 50), the distance is smallest
        // near the mean 116.7. In 8 bits that gives 117. In 4 bits the levels 6 and 7 scale to 102
        // and 119, and 7 is nearer. At 16 bits only the 256 greys that are multiples of 257 are
        // tried.
        const int levels = depth == 16 ? 256 : 1 << depth;
        int best = 0;
        for (int level = 1; level < levels; ++level) {
            const int g = depth == 16 ? level : Reduce(level, depth);
            const int b = depth == 16 ? best : Reduce(best, depth);
            if (Distance(g, g, g, key) < Distance(b, b, b, key))
                best = level;
        }
        // A 16-bit grey is stored as the level times 257; 117 gives 30069.
        replacement = { depth == 16 ? best * 257 : best };
    } else {
        // RGB and RGBA take the key itself, scaled by 257 at 16 bits. Only three values are
        // written, so alpha is left as it was.
        const int scale = depth == 16 ? 257 : 1;
        replacement = { RedOf(key) * scale, GreenOf(key) * scale, BlueOf(key) * scale };
    }

    // Works on a copy of the layout's samples. Rows hold header.width pixels of `channels` samples
    // each.
    Expected expected { layout.samples, {} };
    for (auto& row : expected.samples) {
        for (int x = 0; x < header.width; ++x) {
            int* pixel = &row[static_cast<std::size_t>(x) * channels];
            TColor color;
            if (header.colorType == PngColorType::Indexed)
                color = paletteColor(pixel[0]);
            else if (header.colorType == PngColorType::Grey || header.colorType == PngColorType::GreyAlpha)
                color
                    = ComposeColor(Reduce(pixel[0], depth), Reduce(pixel[0], depth), Reduce(pixel[0], depth));
            else
                color
                    = ComposeColor(Reduce(pixel[0], depth), Reduce(pixel[1], depth), Reduce(pixel[2], depth));
            // Only the colour on the 8-bit scale decides. Alpha plays no part in whether a pixel
            // is cleaned.
            if (!window.Contains(RedOf(color), GreenOf(color), BlueOf(color)))
                continue;
            // A pixel counts as key when every stored value already equals the replacement;
            // otherwise it counts as changed. The values are written either way, with no effect
            // when they were equal.
            bool same = true;
            for (std::size_t c = 0; c < replacement.size(); ++c) {
                same = same && pixel[c] == replacement[c];
                pixel[c] = replacement[c];
            }
            ++(same ? expected.counts.key : expected.counts.changed);
        }
    }
    return expected;
}

// Samples drawn near the key, so that windows catch a good share of them, and some anywhere.
Samples SamplesNear(const PngHeader& header, TColor key, std::mt19937& random)
{
    const int channels = header.Channels();
    const int depth = header.bitDepth;
    // top is the largest sample of the depth; at 16 bits, 1 << 16 still fits in an int.
    const int top = (1 << depth) - 1;
    Samples samples = RandomSamples(header, random);
    // One sample in three stays random. The rest are drawn within 12 of the key, or of its mean
    // for grey types.
    std::uniform_int_distribution<int> coin(0, 2);
    std::uniform_int_distribution<int> offset(-12, 12);
    const int keys[3] = { RedOf(key), GreenOf(key), BlueOf(key) };
    for (auto& row : samples) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int c = static_cast<int>(i) % channels;
            const bool colour
                = header.colorType == PngColorType::Rgb || header.colorType == PngColorType::Rgba;
            // In colour types channel 3 is alpha; in grey types channel 1 is alpha. Alpha is never
            // pulled towards the key.
            if (coin(random) == 0 || (colour && c == 3) || (!colour && c == 1))
                continue; // random, and alpha always random
            const int near = (colour ? keys[c] : (keys[0] + keys[1] + keys[2]) / 3) + offset(random);
            // At 16 bits the value is spread by up to 132 around near * 257, so that rounding by
            // 257 lands on both sides of a window's edge. Depths below 8 keep their random
            // samples.
            if (depth == 16)
                row[i] = std::clamp(near * 257 + offset(random) * 11, 0, top);
            else if (depth == 8)
                row[i] = std::clamp(near, 0, top);
        }
    }
    return samples;
}

struct Format {
    PngColorType type;
    int depth;
};

} // namespace

// 15 formats, times 6 windows, times plain and interlaced layouts, make 180 files. Each file is
// decoded, cleaned and encoded, and the result is checked three ways: against the plain rule's
// counts, against libpng's reading of the samples, and for unchanged chunks other than IDAT.
TEST(PngCleaning, MatchesThePlainRuleForEveryFormat)
{
    // Every colour type and bit depth combination that PNG allows.
    const Format formats[]
        = { { PngColorType::Grey, 1 }, { PngColorType::Grey, 2 }, { PngColorType::Grey, 4 },
              { PngColorType::Grey, 8 }, { PngColorType::Grey, 16 }, { PngColorType::Rgb, 8 },
              { PngColorType::Rgb, 16 }, { PngColorType::Indexed, 1 }, { PngColorType::Indexed, 2 },
              { PngColorType::Indexed, 4 }, { PngColorType::Indexed, 8 }, { PngColorType::GreyAlpha, 8 },
              { PngColorType::GreyAlpha, 16 }, { PngColorType::Rgba, 8 }, { PngColorType::Rgba, 16 } };
    const FringeWindow windows[] = {
        { 200, 100, 50, 5, 6, 7 }, { 255, 0, 255, 12, 12, 12 }, { 120, 120, 125, 40, 40, 40 },
        { 0, 0, 0, 1, 1, 1 }, // only the key itself
        { 128, 128, 128, 255, 255, 255 }, // everything
        { 90, 90, 90, 0, 20, 20 }, // nothing: an empty red window
    };
    // A fixed seed makes every run draw the same pictures.
    std::mt19937 random(2024);
    for (const Format& format : formats) {
        for (const FringeWindow& window : windows) {
            for (const bool interlaced : { false, true }) {
                FileSpec layout;
                // At a width of 23, rows of 1, 2 or 4-bit samples end in part of a byte, and the
                // interlaced passes come out in uneven sizes.
                layout.header = { 23, 11, format.depth, format.type, interlaced };
                SCOPED_TRACE(Describe(layout.header) + " key " + std::to_string(window.keyRed) + ","
                    + std::to_string(window.keyGreen) + "," + std::to_string(window.keyBlue));
                Bytes palette;
                if (format.type == PngColorType::Indexed) {
                    // Entries near the key and two equally near ones, one short of the full range.
                    const int entries = std::max(1, (1 << format.depth) - 1);
                    std::uniform_int_distribution<int> offset(-9, 9);
                    for (int i = 0; i < entries; ++i) {
                        palette.push_back(
                            static_cast<std::uint8_t>(std::clamp(window.keyRed + offset(random), 0, 255)));
                        palette.push_back(
                            static_cast<std::uint8_t>(std::clamp(window.keyGreen + offset(random), 0, 255)));
                        palette.push_back(
                            static_cast<std::uint8_t>(std::clamp(window.keyBlue + offset(random), 0, 255)));
                    }
                    // Entry 2 becomes a copy of entry 1, so when both are nearest the tie must go
                    // to index 1.
                    if (entries >= 3)
                        std::copy(palette.begin() + 3, palette.begin() + 6, palette.begin() + 6);
                    layout.beforeData.push_back({ "PLTE", palette });
                    // A short tRNS chunk. Like PLTE, it must come out of encoding byte for byte.
                    layout.beforeData.push_back({ "tRNS", { 255, 0 } });
                    layout.samples = RandomSamples(layout.header, random);
                } else {
                    layout.samples = SamplesNear(layout.header, window.Key(), random);
                }
                const Bytes file = BuildFile(layout);
                // The expected result is derived from the layout itself, not from what the decoder
                // read.
                const Expected expected = PlainRule(layout, palette, window);

                ImageFile image = ImageFile::Decode(file, "clean.png");
                const ImageCleanResult result = image.Clean(window, CleaningRule::Window);
                EXPECT_EQ(result.counts.changed, expected.counts.changed);
                EXPECT_EQ(result.counts.key, expected.counts.key);
                const Bytes written = image.Encode().Joined();
                const Decoded decoded = DecodeWithLibpng(written);
                // A file libpng cannot read ends the whole test here, since its samples would mean
                // nothing.
                ASSERT_EQ(decoded.error, "");
                EXPECT_EQ(decoded.samples, expected.samples);
                // PLTE and tRNS (and IHDR) are the file's own bytes.
                auto others = [](const Bytes& bytes) {
                    std::vector<std::pair<std::string, Bytes>> kept;
                    for (auto& chunk : ChunksOf(bytes))
                        if (chunk.first != "IDAT")
                            kept.push_back(chunk);
                    return kept;
                };
                EXPECT_EQ(others(written), others(file));
            }
        }
    }
}

TEST(PngCleaning, EdgeCasesOfTheRule)
{
    struct Case {
        const char* name;
        PngHeader header;
        std::vector<int> pixel; // one pixel's samples
        Bytes palette;
        FringeWindow window;
        std::vector<int> after;
        bool changed;
        bool key;
    };
    // Each case is a single pixel. The "after" values are what libpng reads back. At most one of
    // the two counts is set. For example, RGBA16 (65535, 1, 2) reduces to (255, 0, 0), which is
    // inside the window of 3 around (255, 0, 0). It becomes (65535, 0, 0), and alpha stays 12345.
    const Case cases[] = {
        // 16-bit samples compare as round(v / 257): 100 * 257 + 128 rounds to 100, + 129 to 101.
        { "rgb16 rounds down into a window of 1", { 1, 1, 16, PngColorType::Rgb, false }, { 25828, 0, 0 }, {},
            { 100, 0, 0, 1, 1, 1 }, { 25700, 0, 0 }, true, false },
        { "rgb16 rounds up out of a window of 1", { 1, 1, 16, PngColorType::Rgb, false }, { 25829, 0, 0 }, {},
            { 100, 0, 0, 1, 1, 1 }, { 25829, 0, 0 }, false, false },
        { "rgba16 keeps its alpha to the bit", { 1, 1, 16, PngColorType::Rgba, false },
            { 65535, 1, 2, 12345 }, {}, { 255, 0, 0, 3, 3, 3 }, { 65535, 0, 0, 12345 }, true, false },
        { "rgba8 keeps its alpha", { 1, 1, 8, PngColorType::Rgba, false }, { 254, 1, 254, 7 }, {},
            { 255, 0, 255, 3, 3, 3 }, { 255, 0, 255, 7 }, true, false },
        { "rgb8 already the key counts as key", { 1, 1, 8, PngColorType::Rgb, false }, { 255, 0, 255 }, {},
            { 255, 0, 255, 3, 3, 3 }, { 255, 0, 255 }, false, true },
        { "rgb8 two channels of three are not enough", { 1, 1, 8, PngColorType::Rgb, false }, { 254, 1, 200 },
            {}, { 255, 0, 255, 3, 3, 3 }, { 254, 1, 200 }, false, false },
        // Grey: compared as (g, g, g); the nearest grey to (200, 100, 50) is 117.
        { "grey8 takes the grey nearest the key", { 1, 1, 8, PngColorType::Grey, false }, { 110 }, {},
            { 200, 100, 50, 100, 100, 100 }, { 117 }, true, false },
        { "grey4 takes the nearest level", { 1, 1, 4, PngColorType::Grey, false }, { 0 }, {},
            { 200, 100, 50, 250, 250, 250 }, { 7 }, true, false },
        { "grey16 writes the nearest grey times 257", { 1, 1, 16, PngColorType::Grey, false }, { 30000 }, {},
            { 200, 100, 50, 100, 100, 100 }, { 117 * 257 }, true, false },
        { "grey alpha 8 keeps its alpha", { 1, 1, 8, PngColorType::GreyAlpha, false }, { 118, 33 }, {},
            { 117, 117, 117, 3, 3, 3 }, { 117, 33 }, true, false },
        // Indexed: entries 1 and 2 are equally near the key: the lower index wins.
        { "indexed takes the lowest of equally near entries", { 1, 1, 8, PngColorType::Indexed, false },
            { 3 }, { 0, 0, 0, 250, 0, 250, 250, 0, 250, 247, 5, 247 }, { 255, 0, 255, 10, 10, 10 }, { 1 },
            true, false },
        { "indexed already at the nearest entry counts as key", { 1, 1, 8, PngColorType::Indexed, false },
            { 1 }, { 0, 0, 0, 250, 0, 250, 250, 0, 250, 247, 5, 247 }, { 255, 0, 255, 10, 10, 10 }, { 1 },
            false, true },
        { "indexed past the palette reads as black", { 1, 1, 2, PngColorType::Indexed, false }, { 3 },
            { 9, 9, 9, 200, 200, 200 }, { 0, 0, 0, 3, 3, 3 }, { 0 }, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout;
        layout.header = c.header;
        layout.samples = { c.pixel };
        // Without a PLTE chunk, an indexed case has no palette. In the "past the palette" case,
        // index 3 of a two-entry palette reads as black. That is within 3 of the key (0, 0, 0), so
        // it takes entry 0, (9, 9, 9), the nearer of the two.
        if (!c.palette.empty())
            layout.beforeData.push_back({ "PLTE", c.palette });
        ImageFile image = ImageFile::Decode(BuildFile(layout), "edge.png");
        const ImageCleanResult result = image.Clean(c.window, CleaningRule::Window);
        EXPECT_EQ(result.counts.changed, c.changed ? 1 : 0);
        EXPECT_EQ(result.counts.key, c.key ? 1 : 0);
        EXPECT_EQ(DecodeWithLibpng(image.Encode().Joined()).samples, Samples { c.after });
    }
}

TEST(PngCleaning, ReportsWhetherThePaletteHoldsTheKey)
{
    FileSpec layout;
    layout.header = { 2, 1, 8, PngColorType::Indexed, false };
    layout.samples = { { 0, 1 } };
    layout.beforeData.push_back({ "PLTE", { 250, 5, 250, 0, 0, 0 } });
    ImageFile image = ImageFile::Decode(BuildFile(layout), "near.png");
    // (250, 5, 250) is within 12 of the key. Pixel 0 already uses that entry, so it counts as key.
    // Pixel 1, black, lies outside the window and counts as neither.
    const ImageCleanResult near = image.Clean({ 255, 0, 255, 12, 12, 12 }, CleaningRule::Window);
    EXPECT_EQ(near.nearestEntry, 0);
    EXPECT_EQ(near.nearestColor, ComposeColor(250, 5, 250));
    // Index 0 already held the nearest entry: nothing changed.
    EXPECT_EQ(near.counts.changed, 0);
    EXPECT_EQ(near.counts.key, 1);

    // With an entry equal to the key, no nearest entry is reported.
    layout.beforeData = { { "PLTE", { 0, 0, 0, 255, 0, 255 } } };
    ImageFile exact = ImageFile::Decode(BuildFile(layout), "exact.png");
    const ImageCleanResult result = exact.Clean({ 255, 0, 255, 12, 12, 12 }, CleaningRule::Window);
    EXPECT_FALSE(result.nearestEntry.has_value());
}

TEST(PngMask, KeyPixelsTurnBlackAndTheRestKeepTheirColours)
{
    const TColor key = ComposeColor(255, 0, 255);
    FileSpec layout;
    // 9 x 5 RGBA, 8-bit and interlaced. Every pixel within 4 of magenta is cleaned to the key
    // before the mask is made.
    layout.header = { 9, 5, 8, PngColorType::Rgba, true };
    std::mt19937 random(3);
    layout.samples = SamplesNear(layout.header, key, random);
    // The comma operator sets all three channels of pixel (0, 0) to the key.
    layout.samples[0][0] = 255, layout.samples[0][1] = 0,
    layout.samples[0][2] = 255; // one key pixel at least
    ImageFile image = ImageFile::Decode(BuildFile(layout), "sprite.png");
    image.Clean({ 255, 0, 255, 4, 4, 4 }, CleaningRule::Window);

    // The mask is 8-bit RGB. Pixels whose shown colour equals the key become black, and the rest
    // keep their shown colour.
    const Decoded mask = DecodeWithLibpng(image.EncodeMask(key));
    ASSERT_EQ(mask.error, "");
    EXPECT_EQ(mask.header.colorType, PngColorType::Rgb);
    EXPECT_EQ(mask.header.bitDepth, 8);
    int black = 0;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const TColor shown = image.ColorAt(x, y);
            const TColor expected = shown == key ? kBlack : shown;
            const auto& row = mask.samples[static_cast<std::size_t>(y)];
            EXPECT_EQ(ComposeColor(row[3 * x], row[3 * x + 1], row[3 * x + 2]), expected) << x << "," << y;
            black += shown == key;
        }
    }
    // More than one black pixel means cleaning turned at least one more pixel into the key, beyond
    // the one set by hand.
    EXPECT_GT(black, 1);

    // The same picture held as a PixelImage (a BMP input) gives the same mask.
    PixelImage bitmap = PixelImage::Create(9, 5, PixelFormat::TrueColor());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            bitmap.SetPixel(x, y, image.ColorAt(x, y));
    // A picture held as a PixelImage must give the same mask as the PNG it was copied from.
    EXPECT_EQ(DecodeWithLibpng(ImageFile(BmpPicture { bitmap, {}, {}, false }).EncodeMask(key)).samples,
        mask.samples);
}

TEST(PngCleaning, JoinedRuleKeepsANearKeyPatchEnclosedInTheSprite)
{
    // A 12 x 10 picture: background, a sprite body, a fringe ring between them and a near-key
    // patch inside the body that touches no background.
    enum Part { Background, Body, Ring, Patch };
    // The background is the two-pixel border. The ring is the outline of the box from (2, 2) to
    // (9, 7), which is 2 * 8 + 2 * 4 = 24 pixels. The patch is the 2 x 2 block at (5..6, 4..5).
    // That leaves 120 - 48 = 72 background pixels.
    auto partAt = [](int x, int y) {
        if (x < 2 || x > 9 || y < 2 || y > 7)
            return Background;
        if (x == 2 || x == 9 || y == 2 || y == 7)
            return Ring;
        if ((x == 5 || x == 6) && (y == 4 || y == 5))
            return Patch;
        return Body;
    };
    struct Case {
        const char* name;
        PngHeader header;
        std::vector<int> parts[4]; // samples of background, body, ring, patch
        Bytes palette;
        FringeWindow window;
        std::vector<int> replaced; // what a ring pixel becomes
    };
    const FringeWindow magenta { 255, 0, 255, 12, 12, 12 };
    // The ring and the patch both fall within 12 of the key. For RGBA16, for example, the ring
    // (64250, 1542, 63736) reduces to (250, 6, 248), and its alpha of 100 survives replacement. In
    // the grey case the ring is 122 and the patch 125, both inside 128 +/- 12, while the body of
    // 20 lies outside.
    const Case cases[] = {
        { "rgb8", { 12, 10, 8, PngColorType::Rgb, false },
            { { 255, 0, 255 }, { 40, 60, 80 }, { 250, 6, 248 }, { 252, 3, 251 } }, {}, magenta,
            { 255, 0, 255 } },
        { "rgba16 interlaced", { 12, 10, 16, PngColorType::Rgba, true },
            { { 65535, 0, 65535, 65535 }, { 9000, 9000, 9000, 65535 }, { 64250, 1542, 63736, 100 },
                { 64764, 771, 64507, 65535 } },
            {}, magenta, { 65535, 0, 65535, 100 } },
        { "indexed4", { 12, 10, 4, PngColorType::Indexed, false }, { { 0 }, { 1 }, { 2 }, { 3 } },
            { 255, 0, 255, 40, 60, 80, 250, 6, 248, 252, 3, 251 }, magenta, { 0 } },
        { "grey8 interlaced", { 12, 10, 8, PngColorType::Grey, true }, { { 128 }, { 20 }, { 122 }, { 125 } },
            {}, { 128, 128, 128, 12, 12, 12 }, { 128 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec layout;
        layout.header = c.header;
        const int channels = c.header.Channels();
        // Each row holds 12 pixels of `channels` samples, filled from the part each pixel belongs
        // to.
        layout.samples.assign(10, std::vector<int>(static_cast<std::size_t>(12 * channels)));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                for (int k = 0; k < channels; ++k)
                    layout.samples[y][x * channels + k] = c.parts[partAt(x, y)][k];
        if (!c.palette.empty())
            layout.beforeData.push_back({ "PLTE", c.palette });
        Samples expected = layout.samples;
        int ring = 0, background = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                ring += partAt(x, y) == Ring;
                background += partAt(x, y) == Background;
                if (partAt(x, y) == Ring)
                    for (int k = 0; k < channels; ++k)
                        expected[y][x * channels + k] = c.replaced[k];
            }

        ImageFile image = ImageFile::Decode(BuildFile(layout), "joined.png");
        // Under the joined rule only the ring changes. The background already holds the key and
        // counts as key, and the patch is enclosed by the body and stays as it is.
        const ImageCleanResult result = image.Clean(c.window, CleaningRule::Connected);
        EXPECT_EQ(result.counts.changed, ring);
        EXPECT_EQ(result.counts.key, background);
        EXPECT_EQ(DecodeWithLibpng(image.Encode().Joined()).samples, expected);

        // The plain rule takes the patch as well.
        ImageFile plain = ImageFile::Decode(BuildFile(layout), "plain.png");
        // The window rule ignores where a pixel lies, so the 4 patch pixels change along with the
        // ring.
        EXPECT_EQ(plain.Clean(c.window, CleaningRule::Window).counts.changed, ring + 4);
    }
}
