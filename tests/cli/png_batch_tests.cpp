// PNG files through the batch tool, run as a process: recognised by content, cleaned with
// every chunk but the image data kept, unchanged files left alone, refusals by name, and
// mask pictures for PNG and BMP inputs alike.
#include "tests/cli/bmp_fixtures.h"
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pngtest;

namespace {

// A 9 x 6 indexed sprite: background (the key, entry 0), a body (1), a fringe ring of a
// near-key colour (2) and, unused by any pixel, a far colour (3). Text chunks on both sides
// of the image data, and a transparent key.
enum Part { Background = 0, Body = 1, Ring = 2 };

// The box x 2..6, y 1..4 holds 20 pixels. Its edge is the 14-pixel ring and the 3 x 2 inside is
// body, which leaves 34 pixels of background.
Part PartAt(int x, int y)
{
    if (x < 2 || x > 6 || y < 1 || y > 4)
        return Background;
    if (x == 2 || x == 6 || y == 1 || y == 4)
        return Ring;
    return Body;
}

// Two edge rows of 5 plus two side columns of the 2 rows between them: 10 + 4 = 14.
constexpr int kRingPixels = 2 * 5 + 2 * 2;
// All 54 pixels less the 20 of the box.
constexpr int kBackgroundPixels = 9 * 6 - 5 * 4;

// A 4-bit indexed PNG of the sprite whose samples are the Part values, so each pixel's index names
// its palette entry.
FileSpec IndexedSprite(bool interlaced = false)
{
    FileSpec layout;
    layout.header = { 9, 6, 4, PngColorType::Indexed, interlaced };
    // The ring entry 250,6,248 differs from the key by 5, 6 and 7, inside the deviation of 12 that
    // kClean gives. The body and the fourth entry are far from the key.
    layout.beforeData.push_back({ "PLTE", { 255, 0, 255, 40, 60, 80, 250, 6, 248, 0, 200, 0 } });
    // A single tRNS byte makes only entry 0 transparent.
    layout.beforeData.push_back({ "tRNS", { 0 } });
    layout.beforeData.push_back({ "tEXt", { 'T', 'i', 't', 'l', 'e', 0, 'h', 'e', 'r', 'o' } });
    // An unknown ancillary chunk after the image data, which a clean must carry over in place.
    layout.afterData.push_back({ "zzZz", { 1, 2, 3 } });
    layout.samples.assign(6, std::vector<int>(9));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            layout.samples[y][x] = PartAt(x, y);
    return layout;
}

// The same picture in RGBA, with the ring half transparent.
FileSpec RgbaSprite()
{
    // Each pixel has four 8-bit samples: the key and the body are opaque, and the ring has alpha
    // 128.
    FileSpec layout;
    layout.header = { 9, 6, 8, PngColorType::Rgba, false };
    layout.samples.assign(6, std::vector<int>());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            static const std::vector<int> kColors[]
                = { { 255, 0, 255, 255 }, { 40, 60, 80, 255 }, { 250, 6, 248, 128 } };
            const auto& c = kColors[PartAt(x, y)];
            layout.samples[y].insert(layout.samples[y].end(), c.begin(), c.end());
        }
    return layout;
}

// The samples a clean should give: each ring pixel becomes the key, as index 0 for indexed data or
// 255,0,255 with its alpha kept for RGBA. The layout is taken by value, so the caller's copy stays
// as it was; the loops assume the 9 x 6 size.
Samples Cleaned(FileSpec layout)
{
    const bool indexed = layout.header.colorType == PngColorType::Indexed;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            if (PartAt(x, y) == Ring) {
                if (indexed) {
                    layout.samples[y][x] = Background;
                } else {
                    // RGBA rows hold four samples per pixel, so pixel x starts at 4 * x.
                    layout.samples[y][4 * x] = 255;
                    layout.samples[y][4 * x + 1] = 0;
                    layout.samples[y][4 * x + 2] = 255; // alpha stays 128
                }
            }
    return layout.samples;
}

// Lists the file's chunks in order without IDAT, whose compressed bytes a re-encode may change.
// Equal lists mean every other chunk was kept, in order, with its bytes.
std::vector<std::pair<std::string, Bytes>> ChunksButImageData(const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> kept;
    for (auto& chunk : ChunksOf(file))
        if (chunk.first != "IDAT")
            kept.push_back(chunk);
    return kept;
}

// One scratch folder per test, with helpers that read files, write files and run the tool relative
// to it.
class PngBatch : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const Bytes& bytes) { WriteBytes(At(relative), bytes); }
    Bytes Get(const std::string& relative) const { return ReadBytes(At(relative)); }
    ToolRun Run(const std::vector<std::string>& arguments) const
    {
        return RunBatchTool(m_scratch.Path(), arguments);
    }
    ToolRun Run(const std::vector<std::string>& arguments, const ToolSetup& setup) const
    {
        return RunBatchTool(m_scratch.Path(), arguments, setup);
    }

private:
    ScratchFolder m_scratch;
};

// Key 255,0,255 with a deviation of 12, the start of most command lines here.
const std::vector<std::string> kClean { "-k", "255,0,255", "-d", "12" };

// Takes the first list by value and appends the second, so calls nest to build a command line.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

} // namespace

// The same sprite under a .png name, a .bmp name and no extension, and once with --connected. Each
// file must be found to be PNG by its bytes, have its 14 ring pixels replaced, and keep its other
// chunks and its interlacing.
TEST_F(PngBatch, CleansPngFoundByContentKeepingEveryOtherChunk)
{
    struct Case {
        const char* name;
        FileSpec layout;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        { "sprite.png", IndexedSprite(), {} },
        { "named-like-a.bmp", IndexedSprite(true), {} },
        { "no-extension", RgbaSprite(), {} },
        { "joined.png", RgbaSprite(), { "--connected" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = BuildFile(c.layout);
        Put(c.name, input);
        // A case's options go between kClean and the report format, output folder and file name.
        const ToolRun run = Run(With(With(kClean, c.options), { "--report=json", "-o", "out", c.name }));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = JsonLines(run.out);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0]["format"], "png");
        EXPECT_EQ(report[0]["status"], "changed");
        EXPECT_EQ(report[0]["pixels_changed"], kRingPixels);
        // pixels_key counts the 34 key pixels of the input; the ring pixels turned into the key
        // are not among them.
        EXPECT_EQ(report[0]["pixels_key"], kBackgroundPixels);
        EXPECT_EQ(report[0]["width"], 9);
        EXPECT_EQ(report[0]["height"], 6);
        // The bits field follows the header's bits per pixel.
        EXPECT_EQ(report[0]["bits"], c.layout.header.BitsPerPixel());

        const Bytes output = Get("out/" + std::string(c.name));
        // libpng decodes the output independently of the tool, and its samples must match Cleaned
        // for the same layout.
        const Decoded decoded = DecodeWithLibpng(output);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.samples, Cleaned(c.layout));
        EXPECT_EQ(decoded.header.interlaced, c.layout.header.interlaced);
        EXPECT_EQ(ChunksButImageData(output), ChunksButImageData(input));
        // With -o the input must stay byte for byte as it was.
        EXPECT_EQ(Get(c.name), input) << "the input was touched";
    }

    // The text report names the format too.
    const ToolRun text = Run(With(kClean, { "-n", "sprite.png" }));
    // With -n the first line of the text report states size, depth, colour type and format, and
    // how many pixels would be replaced.
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
        "sprite.png: 9x6 4-bit indexed PNG, 14 pixels would be replaced");
}

TEST_F(PngBatch, UnchangedPngIsCopiedByteForByteOrLeftAlone)
{
    FileSpec layout = IndexedSprite();
    layout.samples = Cleaned(layout); // no fringe left: only key pixels in the window
    const Bytes input = BuildFile(layout);
    Put("clean.png", input);

    // With -o an unchanged file is copied as it is, and all 48 of its pixels (34 + 14) count as
    // key.
    const ToolRun copied = Run(With(kClean, { "--report=json", "-o", "out", "clean.png" }));
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(JsonLines(copied.out)[0]["status"], "unchanged");
    EXPECT_EQ(JsonLines(copied.out)[0]["pixels_key"], kBackgroundPixels + kRingPixels);
    EXPECT_EQ(Get("out/clean.png"), input);

    // The inode and the modification time must match before and after an in-place run. That shows
    // the unchanged file was neither replaced by a new file nor written to.
    struct stat before {
    }, after {};
    ASSERT_EQ(::stat(At("clean.png").c_str(), &before), 0);
    const ToolRun inPlace = Run(With(kClean, { "-i", "clean.png" }));
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    ASSERT_EQ(::stat(At("clean.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // --check exits 0 when no file would change and 3 when any would, here dirty.png with its
    // ring.
    EXPECT_EQ(Run(With(kClean, { "--check", "clean.png" })).status, 0);
    Put("dirty.png", BuildFile(IndexedSprite()));
    EXPECT_EQ(Run(With(kClean, { "--check", "clean.png", "dirty.png" })).status, 3);
}

TEST_F(PngBatch, StandardInputGivesTheBytesAnOutputFolderGets)
{
    // The bytes that standard output gives for this file on standard input must equal the ones
    // written into out for it.
    const Bytes input = BuildFile(RgbaSprite());
    Put("a.png", input);
    ASSERT_EQ(Run(With(kClean, { "-o", "out", "a.png" })).status, 0);
    ToolSetup setup;
    setup.input = input;
    // A lone - reads the PNG from the setup's input and writes the result to standard output.
    const ToolRun piped = Run(With(kClean, { "-" }), setup);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), Get("out/a.png"));
}

TEST_F(PngBatch, RefusedPngsFailByNameAndTouchNothing)
{
    // Each case is a file the tool must refuse: one with an animation control chunk, one with a
    // flipped byte, one with a cut end, and one over the pixel limit.
    const Bytes good = BuildFile(IndexedSprite());
    FileSpec animated = IndexedSprite();
    animated.beforeData.push_back({ "acTL", { 0, 0, 0, 2, 0, 0, 0, 0 } });
    Bytes crc = good;
    crc[8 + 25 + 8 + 13] ^= 1; // inside the palette chunk's data
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> options;
        const char* reason;
    };
    const Case cases[] = {
        { "animated.png", BuildFile(animated), {}, "animated" },
        { "crc.png", crc, {}, "CRC" },
        { "cut.png", Bytes(good.begin(), good.end() - 30), {}, "cut off" },
        { "big.png", good, { "--max-pixels", "53" }, "--max-pixels 53" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.name, c.file);
        // The files are run in place, so a refusal must leave each one as it was.
        const ToolRun run = Run(With(With(kClean, c.options), { "-i", c.name }));
        EXPECT_EQ(run.status, 1);
        // The error must name the file and carry the case's reason.
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(Get(c.name), c.file);
    }
    // The limit is inclusive: 54 pixels pass a limit of 54, where a limit of 53 refused them.
    EXPECT_EQ(Run(With(kClean, { "--max-pixels", "54", "-i", "big.png" })).status, 0);
}

TEST_F(PngBatch, MaskDirWritesTheMaskPictureOfEveryInput)
{
    // The same sprite as an RGBA PNG and as a 24-bit BMP in a subfolder, so -r walks both.
    Put("in/hero.png", BuildFile(RgbaSprite()));
    BmpSpec bmp;
    bmp.width = 9;
    bmp.height = 6;
    bmp.bitsPerPixel = 24;
    bmp.value = [](int x, int y) {
        static const TColor kColors[]
            = { ComposeColor(255, 0, 255), ComposeColor(40, 60, 80), ComposeColor(250, 6, 248) };
        return kColors[PartAt(x, y)];
    };
    Put("in/sub/walk.bmp", BuildBmp(bmp));

    // Masks must be written both with an output folder and on a dry run.
    for (const auto& output : std::vector<std::vector<std::string>> { { "-o", "out" }, { "--dry-run" } }) {
        // Removed on each pass so the masks checked come from this run.
        fs::remove_all(At("masks"));
        const ToolRun run
            = Run(With(With(kClean, output), { "--mask-dir", "masks", "--report=json", "-r", "in" }));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = JsonLines(run.out);
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0]["mask"], "masks/hero.png");
        // A BMP's mask keeps its subfolder and appends .png to the whole name, while a PNG's mask
        // keeps its name.
        EXPECT_EQ(report[1]["mask"], "masks/sub/walk.bmp.png");
        for (const char* mask : { "masks/hero.png", "masks/sub/walk.bmp.png" }) {
            SCOPED_TRACE(mask);
            const Decoded decoded = DecodeWithLibpng(Get(mask));
            ASSERT_EQ(decoded.error, "");
            EXPECT_EQ(decoded.header.colorType, PngColorType::Rgb);
            EXPECT_EQ(decoded.header.bitDepth, 8);
            // Background and cleaned ring are the key: black. The body keeps its colour.
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 9; ++x) {
                    // The body keeps its colour, while the background and the replaced ring are
                    // black.
                    const std::vector<int> expected = PartAt(x, y) == Body ? std::vector<int> { 40, 60, 80 }
                                                                           : std::vector<int> { 0, 0, 0 };
                    const auto& row = decoded.samples[y];
                    // Each RGB pixel has three 8-bit samples, so pixel x starts at 3 * x.
                    EXPECT_EQ(std::vector<int>(row.begin() + 3 * x, row.begin() + 3 * x + 3), expected)
                        << x << "," << y;
                }
        }
    }

    // A mask that would replace an input stops the run before anything is written.
    Put("a.png", BuildFile(RgbaSprite()));
    const Bytes before = Get("a.png");
    // With --mask-dir set to . the mask of a.png would be a.png itself, so the run must end with
    // status 2, the input unchanged and no out2 folder made.
    const ToolRun collision = Run(With(kClean, { "-o", "out2", "--mask-dir", ".", "a.png" }));
    EXPECT_EQ(collision.status, 2);
    EXPECT_NE(collision.err.find("mask"), std::string::npos) << collision.err;
    EXPECT_EQ(Get("a.png"), before);
    EXPECT_FALSE(fs::exists(At("out2")));
}
