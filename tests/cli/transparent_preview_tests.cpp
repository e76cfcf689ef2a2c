// The key as transparency (--transparent) and the fringe preview (--preview-dir), run as a
// process on a sprite in every PNG type and every BMP depth. Outputs are judged by libpng, an
// independent decoder; the cleaned colours are the ones a plain clean writes.
#include "imagefile/image_file.h"
#include "imagefile/picture_mask.h"
#include "tests/cli/bmp_fixtures.h"
#include "tests/pngfile/png_test_support.h"
#include "tests/support/bmp_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace fs = std::filesystem;
using nlohmann::json;
using pngtest::Decoded;
using pngtest::DecodedRgba;
using pngtest::DecodeRgbaWithLibpng;
using pngtest::DecodeWithLibpng;

namespace {

constexpr int kWidth = 9;
constexpr int kHeight = 6;

// The sprite: a background of the key, a body, a ring of near-key fringe around the body and,
// at two background pixels, a second entry of the key's colour where the format has a palette.
enum Part { Background, Body, Ring, SecondKey };

Part PartAt(int x, int y)
{
    if (x < 2 || x > 6 || y < 1 || y > 4)
        return y == 0 && (x == 3 || x == 4) ? SecondKey : Background;
    if (x == 2 || x == 6 || y == 1 || y == 4)
        return Ring;
    return Body;
}

struct Fixture {
    std::string name; // the file's name, its extension saying nothing of its content for PNG
    std::vector<std::uint8_t> bytes;
    TColor key;
    int deviation;
    // What the output should be, as libpng reads its header.
    PngColorType outputType;
    int outputDepth;
    std::vector<int> bmpAlpha = {}; // a bitmap's own alpha per pixel, row by row; empty: opaque
    // Pixels of a second palette entry of the key's colour: they show the key, and a clean
    // points them to the first entry, which the report counts as a change of their value.
    int repointed = 0;
};

constexpr int kSecondKeyPixels = 2;

std::string KeyText(TColor key)
{
    return std::to_string(RedOf(key)) + "," + std::to_string(GreenOf(key)) + ","
        + std::to_string(BlueOf(key));
}

constexpr TColor kMagenta = ComposeColor(255, 0, 255);

// A PNG of `type` and `depth`: grey pictures are keyed on white, the others on magenta; the
// pictures with alpha have a half-transparent body, which must stay so.
Fixture PngFixture(PngColorType type, int depth, bool interlaced = false)
{
    pngtest::FileSpec layout;
    layout.header = { kWidth, kHeight, depth, type, interlaced };
    const int top = (1 << depth) - 1;
    const bool grey = type == PngColorType::Grey || type == PngColorType::GreyAlpha;
    const int scale = depth == 16 ? 257 : 1;
    // Grey samples: the key white, the ring one step below (two at 2 bits and more), the body dark.
    const int greyRing = depth == 1 ? 0 : depth == 16 ? 250 * 257 : top - 1;
    const std::map<Part, std::vector<int>> rgb {
        { Background, { 255 * scale, 0, 255 * scale } },
        { SecondKey, { 255 * scale, 0, 255 * scale } },
        { Ring, { 250 * scale, 6 * scale, 248 * scale } },
        { Body, { 40 * scale, 60 * scale, 80 * scale } },
    };
    const std::map<Part, int> greys { { Background, top }, { SecondKey, top }, { Ring, greyRing },
        { Body, 0 } };
    // Palette: the key, the body, the ring, the key again (entries past 2^depth are cut).
    const std::map<Part, int> indices { { Background, 0 }, { Body, 1 }, { Ring, depth == 1 ? 1 : 2 },
        { SecondKey, depth == 1 ? 0 : 3 } };
    if (type == PngColorType::Indexed) {
        pngtest::Bytes palette { 255, 0, 255, 40, 60, 80, 250, 6, 248, 255, 0, 255 };
        palette.resize(std::min<std::size_t>(palette.size(), 3u << depth));
        layout.beforeData.push_back({ "PLTE", palette });
    }
    layout.beforeData.push_back({ "tEXt", { 'T', 'i', 't', 'l', 'e', 0, 'h', 'e', 'r', 'o' } });
    layout.afterData.push_back({ "zzZz", { 1, 2, 3 } });
    layout.samples.assign(kHeight, {});
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Part part = PartAt(x, y);
            auto& row = layout.samples[static_cast<std::size_t>(y)];
            if (type == PngColorType::Indexed)
                row.push_back(indices.at(part));
            else if (grey)
                row.push_back(greys.at(part));
            else
                row.insert(row.end(), rgb.at(part).begin(), rgb.at(part).end());
            if (type == PngColorType::GreyAlpha || type == PngColorType::Rgba)
                row.push_back(part == Body ? 128 * scale : top);
        }
    const std::string name = pngtest::Describe(layout.header) + ".png";
    const bool secondKey = type == PngColorType::Indexed && depth > 1;
    return { name, pngtest::BuildFile(layout), grey ? kWhite : kMagenta, grey ? 90 : 12, type, depth, {},
        secondKey ? kSecondKeyPixels : 0 };
}

// A bitmap of `bits` per pixel: indexed ones with the palette above, the others true colour
// (16 bits as 5-5-5, 32 as BGRX, the colours then being what 5 bits per channel hold).
Fixture BmpFixture(int bits, bool rle = false)
{
    // A ring that 5 bits per channel still tell from the key.
    const std::map<Part, TColor> colors { { Background, kMagenta }, { SecondKey, kMagenta },
        { Ring, ComposeColor(240, 8, 240) }, { Body, ComposeColor(40, 60, 80) } };
    const std::string name = "bmp" + std::to_string(bits) + (rle ? "rle" : "") + ".bmp";
    if (bits <= 8) {
        BmpSpec layout;
        layout.width = kWidth;
        layout.height = kHeight;
        layout.bitsPerPixel = bits;
        layout.rle8 = rle;
        layout.palette = { kMagenta, colors.at(Body), colors.at(Ring), kMagenta };
        layout.palette.resize(std::min<std::size_t>(4, std::size_t { 1 } << bits));
        layout.value = [bits](int x, int y) -> std::uint32_t {
            switch (PartAt(x, y)) {
            case Background:
                return 0;
            case Body:
                return 1;
            case Ring:
                return bits == 1 ? 1 : 2;
            case SecondKey:
                return bits == 1 ? 0 : 3;
            }
            return 0;
        };
        // Run-length pixels are held as colours: they have no index to point elsewhere.
        return { name, BuildBmp(layout), kMagenta, 20, PngColorType::Indexed, bits, {},
            bits > 1 && !rle ? kSecondKeyPixels : 0 };
    }
    bmptest::FileSpec layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.bitsPerPixel = static_cast<std::uint16_t>(bits);
    const std::int64_t stride = RowStride(kWidth, bits);
    for (int y = kHeight - 1; y >= 0; --y) {
        const std::size_t start = layout.pixels.size();
        for (int x = 0; x < kWidth; ++x) {
            const TColor c = colors.at(PartAt(x, y));
            if (bits == 16) {
                bmptest::Put16(layout.pixels,
                    static_cast<std::uint32_t>(
                        ((RedOf(c) >> 3) << 10) | ((GreenOf(c) >> 3) << 5) | (BlueOf(c) >> 3)));
            } else {
                layout.pixels.insert(layout.pixels.end(),
                    { static_cast<std::uint8_t>(BlueOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
                        static_cast<std::uint8_t>(RedOf(c)) });
                if (bits == 32)
                    layout.pixels.push_back(0);
            }
        }
        layout.pixels.resize(start + static_cast<std::size_t>(stride), 0);
    }
    return { name, bmptest::BuildFile(layout), kMagenta, 20, PngColorType::Rgb, 8 };
}

// A 32-bit bitmap whose 56-byte header makes its fourth byte alpha: the alpha runs through
// every value, and must come out as it was (0 at the key).
Fixture BmpAlphaFixture()
{
    const std::map<Part, TColor> colors { { Background, kMagenta }, { SecondKey, kMagenta },
        { Ring, ComposeColor(250, 6, 248) }, { Body, ComposeColor(40, 60, 80) } };
    auto alphaAt = [](int x, int y) { return (x * 31 + y * 97 + 255) % 256; };
    bmptest::FileSpec layout;
    layout.headerSize = 56;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.bitsPerPixel = 32;
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x00FF0000, 0x0000FF00, 0x000000FF };
    layout.alphaMask = 0xFF000000;
    layout.pixels = bmptest::PackRows(kWidth, kHeight, 32, [&](int x, int y) {
        const TColor c = colors.at(PartAt(x, y));
        return (static_cast<std::uint32_t>(alphaAt(x, y)) << 24)
            | static_cast<std::uint32_t>((RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c));
    });
    std::vector<int> alpha;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            alpha.push_back(alphaAt(x, y));
    return { "bmp32alpha.bmp", bmptest::BuildFile(layout), kMagenta, 12, PngColorType::Rgba, 8, alpha };
}

std::vector<Fixture> EveryFixture()
{
    std::vector<Fixture> fixtures;
    for (int depth : { 1, 2, 4, 8, 16 })
        fixtures.push_back(PngFixture(PngColorType::Grey, depth));
    for (int depth : { 1, 2, 4, 8 })
        fixtures.push_back(PngFixture(PngColorType::Indexed, depth));
    for (int depth : { 8, 16 }) {
        fixtures.push_back(PngFixture(PngColorType::Rgb, depth));
        fixtures.push_back(PngFixture(PngColorType::GreyAlpha, depth));
        fixtures.push_back(PngFixture(PngColorType::Rgba, depth));
    }
    fixtures.push_back(PngFixture(PngColorType::Indexed, 4, true));
    fixtures.push_back(PngFixture(PngColorType::Rgba, 8, true));
    for (int bits : { 1, 4, 8, 16, 24, 32 })
        fixtures.push_back(BmpFixture(bits));
    fixtures.push_back(BmpFixture(8, true));
    fixtures.push_back(BmpAlphaFixture());
    return fixtures;
}

// The colours of a picture as the program reads it.
std::vector<TColor> ColorsOf(const fs::path& path)
{
    const ImageFile file = ImageFile::Read(path.string());
    std::vector<TColor> colors;
    std::vector<TColor> row(static_cast<std::size_t>(file.Width()));
    for (int y = 0; y < file.Height(); ++y) {
        file.ReadRow(y, row.data());
        colors.insert(colors.end(), row.begin(), row.end());
    }
    return colors;
}

// Every chunk but the image data and tRNS, in order.
std::vector<std::pair<std::string, pngtest::Bytes>> OtherChunks(const pngtest::Bytes& file)
{
    std::vector<std::pair<std::string, pngtest::Bytes>> kept;
    for (auto& chunk : pngtest::ChunksOf(file))
        if (chunk.first != "IDAT" && chunk.first != "tRNS")
            kept.push_back(chunk);
    return kept;
}

class KeyPictures : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        fs::create_directories(At(relative).parent_path());
        WriteBytes(At(relative), bytes);
    }
    std::vector<std::uint8_t> Get(const std::string& relative) const { return ReadBytes(At(relative)); }
    ToolRun Run(const std::vector<std::string>& arguments) const
    {
        return RunBatchTool(m_scratch.Path(), arguments);
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

TEST_F(KeyPictures, TransparentKeepsEveryColourAndClearsExactlyTheKey)
{
    for (const Fixture& fixture : EveryFixture()) {
        SCOPED_TRACE(fixture.name);
        Put("in/" + fixture.name, fixture.bytes);
        const std::vector<std::string> clean { "-k", KeyText(fixture.key), "-d",
            std::to_string(fixture.deviation) };
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), clean.begin(), clean.end());
            more.push_back("in/" + fixture.name);
            return more;
        };
        const ToolRun cleaned = Run(with({ "-o", "clean" }));
        ASSERT_EQ(cleaned.status, 0) << cleaned.err;
        const ToolRun transparent = Run(with({ "--transparent", "-o", "transparent", "--report=json" }));
        ASSERT_EQ(transparent.status, 0) << transparent.err;
        const std::string outputName = fs::path(fixture.name).replace_extension(".png").string();
        EXPECT_EQ(JsonLines(transparent.out).at(0)["output"], "transparent/" + outputName);

        const std::vector<TColor> expectedColors = ColorsOf(At("clean/" + fixture.name));
        const pngtest::Bytes output = Get("transparent/" + outputName);
        const DecodedRgba shown = DecodeRgbaWithLibpng(output);
        ASSERT_EQ(shown.error, "");
        const Decoded stored = DecodeWithLibpng(output);
        EXPECT_EQ(stored.header.colorType, fixture.outputType);
        EXPECT_EQ(stored.header.bitDepth, fixture.outputDepth);
        EXPECT_EQ(shown.colors, expectedColors);
        // Alpha 0 exactly at the key; elsewhere the input's own (libpng's view of a PNG).
        const bool png = fixture.name.ends_with(".png");
        const DecodedRgba input = png ? DecodeRgbaWithLibpng(fixture.bytes) : DecodedRgba {};
        for (std::size_t i = 0; i < expectedColors.size(); ++i) {
            const int own = png ? input.alpha[i] : fixture.bmpAlpha.empty() ? 255 : fixture.bmpAlpha[i];
            const int alpha = expectedColors[i] == fixture.key ? 0 : own;
            EXPECT_EQ(shown.alpha[i], alpha) << "pixel " << i % kWidth << "," << i / kWidth;
        }
        if (png) {
            EXPECT_EQ(OtherChunks(output), OtherChunks(fixture.bytes));
            EXPECT_EQ(stored.header.interlaced, DecodeWithLibpng(fixture.bytes).header.interlaced);
        }
        fs::remove_all(At("in"));
    }
}

// Which entry of a palette is "the key's": every entry of the key's colour, since a pixel of
// any of them shows the key; entries transparent already stay so; a palette without the key
// makes nothing transparent.
TEST_F(KeyPictures, EveryPaletteEntryOfTheKeysColourBecomesTransparent)
{
    struct Case {
        const char* name;
        pngtest::Bytes palette;
        pngtest::Bytes transparency; // tRNS as read; empty for none
        pngtest::Bytes expected; // tRNS written; empty for none
    };
    const Case cases[] = {
        { "two entries of the key", { 255, 0, 255, 40, 60, 80, 255, 0, 255 }, {}, { 0, 255, 0 } },
        { "another entry transparent already", { 1, 2, 3, 255, 0, 255, 4, 5, 6 }, { 0 }, { 0, 0 } },
        { "an entry made transparent after the list", { 1, 2, 3, 4, 5, 6, 255, 0, 255 }, { 7 },
            { 7, 255, 0 } },
        { "the key transparent already", { 255, 0, 255, 1, 2, 3, 4, 5, 6 }, { 0 }, { 0 } },
        { "no entry of the key", { 1, 2, 3, 250, 6, 248, 4, 5, 6 }, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pngtest::FileSpec layout;
        layout.header = { 3, 1, 8, PngColorType::Indexed, false };
        layout.beforeData.push_back({ "PLTE", c.palette });
        if (!c.transparency.empty())
            layout.beforeData.push_back({ "tRNS", c.transparency });
        layout.samples = { { 0, 1, 2 } };
        const pngtest::Bytes input = pngtest::BuildFile(layout);
        Put("a.png", input);
        const ToolRun run
            = Run({ "-k", "255,0,255", "-d", "1", "--transparent", "--output", "b.png", "a.png" });
        ASSERT_EQ(run.status, 0) << run.err;
        const pngtest::Bytes output = Get("b.png");
        pngtest::Bytes written;
        for (const auto& chunk : pngtest::ChunksOf(output))
            if (chunk.first == "tRNS")
                written.assign(chunk.second.begin() + 8, chunk.second.end() - 4);
        EXPECT_EQ(written, c.expected);
        if (c.expected == c.transparency) {
            EXPECT_EQ(output, input) << "nothing to add: the file as it was";
        }
    }
}

// A grey or RGB PNG has one transparent colour: another one named in tRNS gives way to the key
// when no pixel has it, and otherwise the file fails, untouched.
TEST_F(KeyPictures, AnotherTransparentColourGivesWayOnlyWhenNoPixelHasIt)
{
    struct Case {
        const char* name;
        int third; // the third pixel's green
        int status;
    };
    const Case cases[] = { { "no pixel has it", 9, 0 }, { "a pixel has it", 2, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pngtest::FileSpec layout;
        layout.header = { 3, 1, 8, PngColorType::Rgb, false };
        layout.beforeData.push_back({ "tRNS", { 0, 1, 0, 2, 0, 3 } }); // 1,2,3 transparent
        layout.samples = { { 255, 0, 255, 40, 60, 80, 1, c.third, 3 } };
        Put("a.png", pngtest::BuildFile(layout));
        fs::remove_all(At("out"));
        const ToolRun run = Run({ "-k", "255,0,255", "-d", "1", "--transparent", "-o", "out", "a.png" });
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("a.png: its tRNS chunk makes another colour transparent already"),
                std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(At("out/a.png")));
            continue;
        }
        const DecodedRgba shown = DecodeRgbaWithLibpng(Get("out/a.png"));
        ASSERT_EQ(shown.error, "");
        EXPECT_EQ(shown.alpha, (std::vector<int> { 0, 255, 255 }));
    }
}

TEST_F(KeyPictures, TransparentRefusesWhatCannotBeAPngAndLeavesATransparentKeyAlone)
{
    Put("a.bmp", BmpFixture(24).bytes);
    Put("b.png", PngFixture(PngColorType::Rgb, 8).bytes);
    const auto before = Get("a.bmp");
    const ToolRun run = Run({ "-k", "255,0,255", "-d", "12", "--transparent", "-i", "b.png", "a.bmp" });
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("\"a.bmp\" is a BMP file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-o/--out-dir DIR or --output FILE"), std::string::npos) << run.err;
    EXPECT_EQ(Get("a.bmp"), before);

    // An empty bitmap has no PNG form: it fails by itself, and the others are written.
    Put("empty.bmp", {});
    const ToolRun empty
        = Run({ "-k", "255,0,255", "-d", "12", "--transparent", "-o", "out", "empty.bmp", "a.bmp" });
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("empty.bmp: the picture is empty, and a PNG file cannot be"), std::string::npos)
        << empty.err;
    EXPECT_FALSE(fs::exists(At("out/empty.png")));
    EXPECT_TRUE(fs::exists(At("out/a.png")));

    // A PNG is rewritten in place with its key transparent; once more, it is left alone.
    ASSERT_EQ(Run({ "-k", "255,0,255", "-d", "12", "--transparent", "-i", "b.png" }).status, 0);
    const auto once = Get("b.png");
    EXPECT_NE(once, PngFixture(PngColorType::Rgb, 8).bytes);
    struct stat first { };
    ::stat(At("b.png").c_str(), &first);
    ASSERT_EQ(Run({ "-k", "255,0,255", "-d", "12", "--transparent", "-i", "b.png" }).status, 0);
    struct stat second { };
    ::stat(At("b.png").c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(Get("b.png"), once);
}

// The preview marks exactly the pixels inside the window that are not the key: as many as an
// independent count of the fixture finds, and as many as the clean that follows replaces
// (besides the pixels of a second entry of the key's colour, which show the key already).
TEST_F(KeyPictures, PreviewMarksWhatACleanReplaces)
{
    for (const Fixture& fixture : EveryFixture()) {
        SCOPED_TRACE(fixture.name);
        Put("in/" + fixture.name, fixture.bytes);
        const std::vector<std::string> clean { "-k", KeyText(fixture.key), "-d",
            std::to_string(fixture.deviation) };
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), clean.begin(), clean.end());
            more.push_back("in/" + fixture.name);
            return more;
        };
        const ToolRun dry = Run(with({ "-n", "--preview-dir", "preview", "--report=json" }));
        ASSERT_EQ(dry.status, 0) << dry.err;
        const std::string previewName = fixture.name.ends_with(".png") ? fixture.name : fixture.name + ".png";
        EXPECT_EQ(JsonLines(dry.out).at(0)["preview"], "preview/" + previewName);
        const DecodedRgba preview = DecodeRgbaWithLibpng(Get("preview/" + previewName));
        ASSERT_EQ(preview.error, "");
        ASSERT_EQ(preview.width, kWidth);
        ASSERT_EQ(preview.height, kHeight);

        const std::vector<TColor> before = ColorsOf(At("in/" + fixture.name));
        auto replaced = [&](TColor c) {
            return c != fixture.key && std::abs(RedOf(c) - RedOf(fixture.key)) < fixture.deviation
                && std::abs(GreenOf(c) - GreenOf(fixture.key)) < fixture.deviation
                && std::abs(BlueOf(c) - BlueOf(fixture.key)) < fixture.deviation;
        };
        const auto firstReplaced = std::find_if(before.begin(), before.end(), replaced);
        // The mark: one of six saturated colours, which no pixel shown as it is has.
        const TColor marked = firstReplaced == before.end()
            ? kOutsideImage
            : preview.colors[static_cast<std::size_t>(firstReplaced - before.begin())];
        if (firstReplaced != before.end()) {
            const std::vector<TColor> saturated { ComposeColor(255, 0, 0), ComposeColor(0, 255, 0),
                ComposeColor(0, 0, 255), ComposeColor(0, 255, 255), ComposeColor(255, 0, 255),
                ComposeColor(255, 255, 0) };
            EXPECT_NE(std::find(saturated.begin(), saturated.end(), marked), saturated.end())
                << std::hex << marked;
        }
        std::int64_t independent = 0;
        std::int64_t shown = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const TColor c = before[i];
            independent += replaced(c) ? 1 : 0;
            shown += preview.colors[i] == marked ? 1 : 0;
            const TColor expected = c == fixture.key ? kBlack : replaced(c) ? marked : c;
            EXPECT_EQ(preview.colors[i], expected) << "pixel " << i % kWidth << "," << i / kWidth;
        }
        EXPECT_EQ(shown, independent);
        const ToolRun cleaned = Run(with({ "-o", "clean", "--report=json" }));
        ASSERT_EQ(cleaned.status, 0) << cleaned.err;
        EXPECT_EQ(JsonLines(cleaned.out).at(0)["pixels_changed"], shown + fixture.repointed);
        fs::remove_all(At("in"));
    }
}

// A preview follows the rules of a mask: marked as this tool's own, replacing only a preview,
// never a file of anyone else's nor a mask, and its folder is not walked by -r.
TEST_F(KeyPictures, PreviewReplacesOnlyAPreviewAndIsNotWalked)
{
    Put("in/a.png", PngFixture(PngColorType::Rgb, 8).bytes);
    const std::vector<std::string> run { "-k", "255,0,255", "-d", "12", "-n", "-r", "--preview-dir",
        "in/preview", "--report=json", "in" };
    ToolRun first = Run(run);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(ImageFile::IsOwnPicture(At("in/preview/a.png").string(), OwnPicture::Preview));
    EXPECT_FALSE(ImageFile::IsOwnPicture(At("in/preview/a.png").string(), OwnPicture::Mask));
    // The second run finds one input, not the preview, and replaces the preview.
    ToolRun second = Run(run);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(JsonLines(second.out).size(), 1u) << second.out;

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* stands;
    };
    const Case cases[] = {
        { "a file of someone else's", [](const fs::path& at) { WriteBytes(at, { 'x' }); },
            "a file that is no preview of this tool's" },
        { "a mask of this tool's",
            [](const fs::path& at) {
                WriteBytes(at, EncodeMask(1, 1, {}, { {}, [](int, TColor* out) { *out = kWhite; } }, kBlack));
            },
            "a file that is no preview of this tool's" },
        { "a folder", [](const fs::path& at) { fs::create_directories(at); }, "a folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("previews"));
        fs::create_directories(At("previews"));
        c.make(At("previews/a.png"));
        const auto before = fs::is_regular_file(At("previews/a.png")) ? Get("previews/a.png")
                                                                      : std::vector<std::uint8_t> {};
        const ToolRun refused
            = Run({ "-k", "255,0,255", "-d", "12", "-n", "--preview-dir", "previews", "in/a.png" });
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(
            refused.err.find(std::string("(the preview of \"in/a.png\") is ") + c.stands), std::string::npos)
            << refused.err;
        if (fs::is_regular_file(At("previews/a.png"))) {
            EXPECT_EQ(Get("previews/a.png"), before);
        }
    }
}
