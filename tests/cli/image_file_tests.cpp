// The image-file layer against the batch tool: whatever the layer reads, cleans and writes, the
// tool run as a process writes the same bytes; and every failure of a file is one line that
// names the file once and says why.
#include "imagefile/image_file.h"
#include "tests/cli/bmp_fixtures.h"
#include "tests/pngfile/png_test_support.h"
#include "tests/support/bmp_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using pngtest::FileSpec;

namespace {

// Every Background pixel has this value, and each tool run below names the key as 255,0,255 on its
// command line.
constexpr TColor kKey = 0x00FF00FF;

// A 9 x 7 sprite on the key: a body, a ring of near-key fringe, and specks of near-key colour
// inside the body.
enum Part { Background, Body, Ring, Speck };

// The box x 2..7, y 1..5 holds 30 pixels and its edge is the 18-pixel Ring. Inside it, a pixel is
// a Speck when x + y is a multiple of 4, which hits (6,2), (5,3) and (4,4). That leaves 3 specks,
// 9 body pixels and 33 of background.
Part PartAt(int x, int y)
{
    if (x < 2 || x > 7 || y < 1 || y > 5)
        return Background;
    if (x == 2 || x == 7 || y == 1 || y == 5)
        return Ring;
    return (x + y) % 4 == 0 ? Speck : Body;
}

// Ring and Speck lie inside a window of 24 around 255,0,255: the ring differs by 8, 9 and 5, the
// speck by 20, 20 and 15. Both lie outside a window of 1, and the body is far from the key in
// every channel.
TColor ColorOf(Part part)
{
    switch (part) {
    case Background:
        return kKey;
    case Body:
        return ComposeColor(40, 90, 30);
    case Ring:
        return ComposeColor(247, 9, 250);
    case Speck:
        return ComposeColor(235, 20, 240);
    }
    // Reached only for a value outside the four parts.
    return kBlack;
}

// Builds the sprite as a BMP of the given depth, header size and RLE8 choice. Depths up to 8 store
// each pixel's part as its palette index, and deeper ones store the colour itself.
std::vector<std::uint8_t> Bmp(int bits, bool rle = false, int headerSize = 40)
{
    BmpSpec layout;
    layout.width = 9;
    layout.height = 7;
    layout.bitsPerPixel = bits;
    layout.headerSize = headerSize;
    layout.rle8 = rle;
    // The palette follows the order of Part, so a part's enum value is the index of its colour.
    if (bits <= 8)
        layout.palette = { ColorOf(Background), ColorOf(Body), ColorOf(Ring), ColorOf(Speck) };
    // Capturing bits lets one function serve both the indexed case and the true-colour case.
    layout.value = [bits](int x, int y) {
        const Part part = PartAt(x, y);
        return bits <= 8 ? static_cast<std::uint32_t>(part) : ColorOf(part);
    };
    return BuildBmp(layout);
}

// A 32-bit sprite whose 124-byte header has an alpha mask and an embedded profile before its
// rows: a save keeps the header whole and writes the profile after the rows.
std::vector<std::uint8_t> AlphaBmp()
{
    bmptest::FileSpec layout;
    layout.headerSize = 124;
    layout.width = 9;
    layout.height = 7;
    layout.bitsPerPixel = 32;
    // Compression 3 takes its channels from the masks below: red, green and blue in the low three
    // bytes and alpha in the top one.
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x00FF0000, 0x0000FF00, 0x000000FF };
    layout.alphaMask = 0xFF000000;
    layout.colorSpace = 0x4D424544; // "MBED"
    layout.profile = std::vector<std::uint8_t>(90, 0xA7);
    // The profile sits between the header and the rows, the case the comment above says a save
    // moves after the rows.
    layout.profileBeforePixels = true;
    layout.pixels = bmptest::PackRows(9, 7, 32, [](int x, int y) {
        // Alpha is x * 29 + y in the top byte, at most 8 * 29 + 6 = 238, so it fits a byte and
        // differs at every pixel; the low bytes hold the part's colour.
        return (static_cast<std::uint32_t>(x * 29 + y) << 24) | bmptest::Stored24(ColorOf(PartAt(x, y)));
    });
    return bmptest::BuildFile(layout);
}

// A bitmap holding a JPEG, which declares no depth of its own.
std::vector<std::uint8_t> JpegBmp()
{
    bmptest::FileSpec layout;
    layout.headerSize = 124;
    layout.width = 9;
    layout.height = 7;
    // Depth 0 with compression 4 is what the failure test expects to be refused as unsupported
    // compression 4.
    layout.bitsPerPixel = 0;
    layout.compression = 4;
    layout.pixels = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9 };
    return bmptest::BuildFile(layout);
}

// Builds the sprite as a PNG of the given colour type, depth and interlacing, with a tEXt chunk
// before the image data. Indexed files also get a four-entry palette in Part order and a one-byte
// tRNS.
std::vector<std::uint8_t> Png(PngColorType type, int depth, bool interlaced = false)
{
    FileSpec layout;
    layout.header = { 9, 7, depth, type, interlaced };
    // Sixteen-bit samples are the 8-bit value times 257, so 255 becomes 65535.
    const int scale = depth == 16 ? 257 : 1;
    if (type == PngColorType::Indexed) {
        layout.beforeData.push_back({ "PLTE", {} });
        for (Part part : { Background, Body, Ring, Speck })
            for (int channel : { RedOf(ColorOf(part)), GreenOf(ColorOf(part)), BlueOf(ColorOf(part)) })
                layout.beforeData.back().data.push_back(static_cast<std::uint8_t>(channel));
        // A single tRNS byte gives alpha only to palette entry 0, the key, and the other entries
        // stay opaque.
        layout.beforeData.push_back({ "tRNS", { 0 } });
    }
    layout.beforeData.push_back({ "tEXt", { 'T', 'i', 't', 'l', 'e', 0, 'h', 'e', 'r', 'o' } });
    layout.samples.assign(7, {});
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const TColor c = ColorOf(PartAt(x, y));
            auto& row = layout.samples[static_cast<std::size_t>(y)];
            switch (type) {
            case PngColorType::Indexed:
                // The sample is the part's index, matching the palette order above; indices 0 to 3
                // fit even the 4-bit fixture.
                row.push_back(PartAt(x, y));
                break;
            case PngColorType::Grey:
            case PngColorType::GreyAlpha:
                // Grey samples take the colour's green channel, and grey with alpha adds a
                // constant 200 (times 257 at 16 bits).
                row.push_back(GreenOf(c) * scale);
                if (type == PngColorType::GreyAlpha)
                    row.push_back(200 * scale);
                break;
            case PngColorType::Rgb:
            case PngColorType::Rgba:
                row.insert(row.end(), { RedOf(c) * scale, GreenOf(c) * scale, BlueOf(c) * scale });
                if (type == PngColorType::Rgba)
                    row.push_back((x * 29) % 256 * scale);
                break;
            }
        }
    return BuildFile(layout);
}

// Each test gets its own scratch folder, and the tool is run with it, so relative names on the
// command line are where At finds them.
class ImageFileAndBatchTool : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    ScratchFolder m_scratch;
};

} // namespace

// Ten fixtures times three cleanings make 30 runs. Each compares the tool's output file with what
// the layer encodes for the same input and cleaning.
TEST_F(ImageFileAndBatchTool, TheLayerWritesTheBytesTheToolWrites)
{
    struct Fixture {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    const Fixture fixtures[] = {
        { "24-bit.bmp", Bmp(24) },
        { "8-bit.bmp", Bmp(8) },
        { "4-bit, 124-byte header.bmp", Bmp(4, false, 124) },
        { "RLE8.bmp", Bmp(8, true) },
        { "32-bit, 124-byte header, alpha mask and profile.bmp", AlphaBmp() },
        { "rgb8.png", Png(PngColorType::Rgb, 8) },
        { "rgba16 interlaced.png", Png(PngColorType::Rgba, 16, true) },
        { "indexed4.png", Png(PngColorType::Indexed, 4) },
        { "grey8 interlaced.png", Png(PngColorType::Grey, 8, true) },
        { "grey+alpha16.png", Png(PngColorType::GreyAlpha, 16) },
    };
    struct Cleaning {
        const char* deviation;
        FringeWindow window;
        CleaningRule rule;
    };
    const Cleaning cleanings[] = {
        { "24", { 255, 0, 255, 24, 24, 24 }, CleaningRule::Window },
        { "24", { 255, 0, 255, 24, 24, 24 }, CleaningRule::Connected },
        { "1", { 255, 0, 255, 1, 1, 1 }, CleaningRule::Window }, // changes nothing
    };
    for (const Fixture& fixture : fixtures) {
        for (const Cleaning& cleaning : cleanings) {
            SCOPED_TRACE(std::string(fixture.name) + ", deviation " + cleaning.deviation
                + (cleaning.rule == CleaningRule::Connected ? ", connected" : ""));
            // Clears the previous run's output so each comparison reads only this run's file.
            fs::remove_all(At("out"));
            WriteBytes(At(fixture.name), fixture.file);
            // The key and deviation given here match each cleaning's window, and -o out puts the
            // result under out with the input's name.
            std::vector<std::string> arguments { "-k", "255,0,255", "-d", cleaning.deviation, "-o", "out" };
            if (cleaning.rule == CleaningRule::Connected)
                arguments.push_back("--connected");
            arguments.push_back(fixture.name);
            const ToolRun run = RunBatchTool(m_scratch.Path(), arguments);
            ASSERT_EQ(run.status, 0) << run.err;

            // KeepOriginal::Yes is the read mode the check below relies on when an unchanged
            // picture must come back byte for byte.
            ImageFile file = ImageFile::Read(At(fixture.name).string(), {}, KeepOriginal::Yes);
            const ImageCleanResult cleaned = file.Clean(cleaning.window, cleaning.rule);
            // Taken after the clean, these are the colours the decoded output must show.
            const PixelImage colors = file.Colors();
            const std::vector<std::uint8_t> written = file.Encode(AfterWrite::Later).Joined();
            EXPECT_EQ(written, ReadBytes(At("out") / fixture.name));
            // With the window of 1 neither ring nor speck is inside, so nothing changes and the
            // written bytes must equal the input exactly.
            if (cleaned.counts.changed == 0) {
                EXPECT_EQ(written, fixture.file) << "an unchanged picture is written as read";
            }
            // What was written reads back as the cleaned picture.
            const ImageFile back = ImageFile::Decode(written, "written");
            // The written bytes must decode to the same format, and then every one of the 63
            // pixels must match the cleaned colours.
            EXPECT_EQ(back.Format(), file.Format());
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    ASSERT_EQ(back.ColorAt(x, y), colors.GetPixel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(ImageFileAndBatchTool, EachFailureIsOneLineNamingTheFileOnce)
{
    std::vector<std::uint8_t> cutBmp = Bmp(24);
    // Keeps only 40 bytes. The expected message says 54 are needed, the 14-byte file header plus
    // the 40-byte info header.
    cutBmp.resize(40);
    std::vector<std::uint8_t> crcPng = Png(PngColorType::Rgb, 8);
    // Byte 20 is past the 8-byte signature and the chunk's length and type, so it falls inside the
    // 13 bytes of IHDR data. The message names byte 8, where that chunk starts.
    crcPng[8 + 8 + 4] ^= 1; // inside IHDR's data
    std::vector<std::uint8_t> damagedPng = Png(PngColorType::Rgb, 8);
    damagedPng.erase(damagedPng.begin() + 4); // a transfer that made CR LF into LF
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::vector<std::string> options;
        std::string line; // after "halotrim-batch: "
    };
    const Case cases[] = {
        { "cut.bmp", cutBmp, {},
            "cut.bmp: cut off inside its info header (the file has 40 bytes, the info header needs 54)" },
        { "jpeg.bmp", JpegBmp(), {}, "jpeg.bmp: unsupported compression 4 (JPEG)" },
        { "crc.png", crcPng, {}, "crc.png: a CRC error in its IHDR chunk at byte 8" },
        { "damaged.png", damagedPng, {},
            "damaged.png: a damaged PNG signature (89 50 4E 47 0A 1A 0A 00, where a PNG starts with 89 50 4E "
            "47 0D "
            "0A 1A 0A)" },
        { "picture.gif", { 'G', 'I', 'F', '8', '9', 'a', 0, 0 }, {},
            "picture.gif: neither a BMP nor a PNG file (it starts with 47 49 46 38)" },
        { "big.png", Png(PngColorType::Rgb, 8), { "--max-pixels", "62" },
            "big.png: the picture is 9 x 7 pixels (63), more than --max-pixels 62" },
        { "missing.bmp", {}, {}, "Cannot open file \"missing.bmp\": No such file or directory" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty file field means no file is written, so missing.bmp fails to open.
        if (!c.file.empty())
            WriteBytes(At(c.name), c.file);
        // With --report=json, standard output carries a JSON object whose error field must equal
        // the standard-error line without its prefix.
        std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "-n", "--report=json" };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.name);
        const ToolRun run = RunBatchTool(m_scratch.Path(), arguments);
        // Each failing file must end the run with status 1.
        EXPECT_EQ(run.status, 1);
        // The standard-error output must be exactly one line: the tool's prefix, the message
        // naming the file once, and a newline.
        EXPECT_EQ(run.err, "halotrim-batch: " + c.line + "\n");
        EXPECT_EQ(json::parse(run.out)["error"], c.line);
    }
}
