// A 32-bit sprite whose longer header gives its fourth byte as alpha, cleaned by the batch tool
// and read back by an independent reader (Pillow): transparent before, transparent after, with
// every alpha value as it was and the fringe turned into the key.
#include "tests/cli/bmp_fixtures.h"
#include "tests/support/bmp_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint32_t kSrgb = 0x73524742; // "sRGB"
constexpr std::uint32_t kEmbedded = 0x4D424544; // "MBED"

// Pillow prints what it reads of each file named: its mode and its pixels.
constexpr const char* kPillowReads = R"(import json, sys
from PIL import Image
seen = {}
for name in sys.argv[1:]:
    with Image.open(name) as image:
        image.load()
        seen[name] = {"mode": image.mode, "pixels": [list(p) for p in image.getdata()]}
print(json.dumps(seen))
)";

// The sprite's pixel (x, y) as red, green, blue and alpha: the key, a fringe near it, or a body
// colour, with an alpha that runs through 0 and 255.
std::array<int, 4> SpritePixel(int x, int y, bool cleaned)
{
    const int alpha = (x * 31 + y * 97 + 255) % 256;
    switch ((x + 2 * y) % 3) {
    case 0:
        return { 255, 0, 255, alpha };
    case 1:
        return cleaned ? std::array { 255, 0, 255, alpha } : std::array { 248, 7, 250, alpha };
    default:
        return { 40, 90, 30, alpha };
    }
}

constexpr int kWidth = 9;
constexpr int kHeight = 7;

std::vector<std::uint8_t> Sprite(std::uint32_t headerSize, std::uint32_t colorSpace, bool profile)
{
    bmptest::FileSpec layout;
    layout.headerSize = headerSize;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.bitsPerPixel = 32;
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x00FF0000, 0x0000FF00, 0x000000FF };
    layout.alphaMask = 0xFF000000;
    layout.colorSpace = colorSpace;
    layout.xPixelsPerMeter = 2835;
    layout.yPixelsPerMeter = 2835;
    if (profile)
        layout.profile = std::vector<std::uint8_t>(128, 0x5C);
    layout.pixels = bmptest::PackRows(kWidth, kHeight, 32, [](int x, int y) {
        const auto [red, green, blue, alpha] = SpritePixel(x, y, false);
        return (static_cast<std::uint32_t>(alpha) << 24)
            | static_cast<std::uint32_t>((red << 16) | (green << 8) | blue);
    });
    return bmptest::BuildFile(layout);
}

// What Pillow reads of each of `names` in `folder`: within a minute, or the test fails.
json PillowReads(const fs::path& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> argv { HALOTRIM_PILLOW_PYTHON, "-c", kPillowReads };
    argv.insert(argv.end(), names.begin(), names.end());
    ToolSetup setup;
    setup.signal = SIGKILL;
    setup.signalAfter = std::chrono::seconds(60);
    const ToolRun run = RunProgram(folder, argv, setup);
    if (run.status == 127)
        ADD_FAILURE() << "python3 (" << HALOTRIM_PILLOW_PYTHON
                      << ") could not be started; the test reads BMP files with Pillow (python3-pil, which "
                         "scripts/install-deps installs)";
    else if (run.status == 128 + SIGKILL)
        ADD_FAILURE() << "Pillow took more than a minute to read " << names.size() << " small files";
    else if (run.status != 0)
        ADD_FAILURE() << "Pillow could not read the files with " << HALOTRIM_PILLOW_PYTHON
                      << " (python3-pil, which scripts/install-deps installs, is needed):\n"
                      << run.err;
    return run.status == 0 ? json::parse(run.out) : json::object();
}

json PixelsOf(bool cleaned)
{
    json pixels = json::array();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto [red, green, blue, alpha] = SpritePixel(x, y, cleaned);
            pixels.push_back({ red, green, blue, alpha });
        }
    return pixels;
}

} // namespace

TEST(BmpAlphaThroughTheBatchTool, StaysTransparentForAnIndependentReader)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    const Case cases[] = {
        { "v5.bmp", Sprite(124, kSrgb, false) },
        { "v5 with a profile.bmp", Sprite(124, kEmbedded, true) },
        { "v4.bmp", Sprite(108, kSrgb, false) },
    };
    ScratchFolder scratch;
    std::vector<std::string> inputs, outputs;
    for (const Case& c : cases) {
        WriteBytes(scratch.Path() / c.name, c.file);
        inputs.push_back(c.name);
        outputs.push_back("out/" + std::string(c.name));
    }
    std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "-o", "out" };
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const ToolRun run = RunBatchTool(scratch.Path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> everything = inputs;
    everything.insert(everything.end(), outputs.begin(), outputs.end());
    const json seen = PillowReads(scratch.Path(), everything);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        ASSERT_TRUE(seen.contains(inputs[i]) && seen.contains(outputs[i]));
        const json& before = seen[inputs[i]];
        const json& after = seen[outputs[i]];
        EXPECT_EQ(before["mode"], "RGBA");
        EXPECT_EQ(before["pixels"], PixelsOf(false));
        EXPECT_EQ(after["mode"], "RGBA") << "read as transparent before the cleaning, opaque after it";
        EXPECT_EQ(after["pixels"], PixelsOf(true));
    }
}
