// Longer info headers on a save. One that says what the 40-byte header cannot (an alpha mask, a
// colour space other than sRGB, a profile) is written back whole, its profile after the rows,
// with only the cleaned pixels changed; any other is written in the 40-byte form, as it always
// was.
#include "bmp_test_support.h"
#include "core/clean_fringe.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <unistd.h>

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSrgb = 0x73524742; // "sRGB"
constexpr std::uint32_t kWindows = 0x57696E20; // "Win "
constexpr std::uint32_t kEmbedded = 0x4D424544; // "MBED"
constexpr std::uint32_t kLinked = 0x4C494E4B; // "LINK"

const ChannelMasks k888 { 0x00FF0000, 0x0000FF00, 0x000000FF };
const ChannelMasks kRgbaOrder { 0x000000FF, 0x0000FF00, 0x00FF0000 };
const ChannelMasks k1555 { 0x7C00, 0x03E0, 0x001F };

// Each pixel is the key, a fringe pixel near it, or a body colour far from it; the cleaning
// turns the fringe into the key.
enum class Role { Key, Fringe, Body };

Role RoleAt(int x, int y)
{
    return static_cast<Role>((x + y) % 3);
}

struct Shade {
    std::uint32_t red, green, blue;
};

// The channel values of a pixel of each role, in channels of 5 or 8 bits.
Shade ShadeOf(Role role, int channelBits)
{
    if (channelBits == 5) {
        switch (role) {
        case Role::Key:
            return { 31, 0, 31 };
        case Role::Fringe:
            return { 30, 1, 30 }; // 247, 8, 247
        case Role::Body:
            return { 5, 11, 4 };
        }
    }
    switch (role) {
    case Role::Key:
        return { 255, 0, 255 };
    case Role::Fringe:
        return { 250, 6, 247 };
    case Role::Body:
        return { 40, 90, 30 };
    }
    return {};
}

// Alpha values that reach both ends, and change along rows and columns.
std::uint32_t AlphaAt(int x, int y)
{
    return static_cast<std::uint32_t>((x * 37 + y * 91 + 255) % 256);
}

std::uint32_t Place(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    const int width = std::popcount(mask);
    return (value & ((std::uint64_t { 1 } << width) - 1)) << std::countr_zero(mask);
}

struct Case {
    const char* name;
    FileSpec layout; // all but the size and pixels, which come from RoleAt and AlphaAt
    bool keptWhole;
    bool topDown = false;
};

FileSpec Header(std::uint32_t size, int bits, std::uint32_t compression = 0)
{
    FileSpec layout;
    layout.headerSize = size;
    layout.bitsPerPixel = static_cast<std::uint16_t>(bits);
    layout.compression = compression;
    layout.xPixelsPerMeter = 3780;
    layout.yPixelsPerMeter = 3780;
    layout.colorSpace = kSrgb;
    layout.intent = size == 124 ? 4 : 0;
    if (bits == 8)
        layout.table = TableOf({ ComposeColor(255, 0, 255), ComposeColor(250, 6, 247),
            ComposeColor(40, 90, 30), ComposeColor(1, 2, 3) });
    return layout;
}

FileSpec BitFields(std::uint32_t size, int bits, ChannelMasks masks, std::uint32_t alphaMask)
{
    FileSpec layout = Header(size, bits, 3);
    layout.masks = masks;
    layout.alphaMask = alphaMask;
    return layout;
}

// A profile's bytes: an ICC header's size and signature, then bytes no other part of the file holds.
Bytes ProfileBytes(std::size_t size)
{
    Bytes profile(size);
    for (std::size_t i = 0; i < size; ++i)
        profile[i] = static_cast<std::uint8_t>(0xC3 ^ (i * 7));
    profile[0] = 0;
    profile[3] = static_cast<std::uint8_t>(size);
    profile[36] = 'a';
    profile[37] = 'c';
    profile[38] = 's';
    profile[39] = 'p';
    return profile;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const auto add = [&](const char* name, FileSpec layout, bool keptWhole, bool topDown = false) {
        cases.push_back({ name, std::move(layout), keptWhole, topDown });
    };
    add("V5 32-bit bit fields, alpha mask", BitFields(124, 32, k888, 0xFF000000), true);
    add("V5 32-bit bit fields, RGBA order, alpha mask", BitFields(124, 32, kRgbaOrder, 0xFF000000), true);
    add("V4 32-bit bit fields, alpha mask", BitFields(108, 32, k888, 0xFF000000), true);
    add("56-byte 32-bit bit fields, alpha mask", BitFields(56, 32, k888, 0xFF000000), true);
    add("V5 16-bit bit fields, one-bit alpha mask", BitFields(124, 16, k1555, 0x8000), true);
    FileSpec plain32 = Header(124, 32);
    plain32.alphaMask = 0xFF000000;
    add("V5 32-bit without bit fields, alpha mask", plain32, true);
    add("V5 32-bit bit fields, no alpha mask", BitFields(124, 32, k888, 0), false);
    add("V4 32-bit bit fields, no alpha mask", BitFields(108, 32, k888, 0), false);
    add("V5 24-bit sRGB", Header(124, 24), false);
    add("V5 8-bit sRGB", Header(124, 8), false);
    FileSpec windows = Header(108, 24);
    windows.colorSpace = kWindows;
    add("V4 24-bit, the system's colour space", windows, false);
    FileSpec uncalibrated = Header(124, 24);
    uncalibrated.colorSpace = 0;
    add("V5 24-bit calibrated RGB with no end points or gammas", uncalibrated, false);
    FileSpec stray = Header(124, 24);
    stray.endPointsAndGammas = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    add("V5 24-bit sRGB, end points that mean nothing", stray, false);
    FileSpec os2 = Header(64, 24);
    os2.colorSpace = 0;
    os2.alphaMask = 0xFF000000; // OS/2 fields there, not an alpha mask
    add("64-byte 24-bit, bytes where an alpha mask would be", os2, false);
    FileSpec calibrated = Header(108, 24);
    calibrated.colorSpace = 0;
    calibrated.endPointsAndGammas = { 0x28F5C2, 0x147AE1, 0x1EB85, 0x147AE1, 0x28F5C2, 0x7AE14, 0xA3D7,
        0x51EB8, 0x3D70A3, 0x23333, 0x23333, 0x23333 };
    add("V4 24-bit calibrated RGB with end points and gammas", calibrated, true);
    FileSpec unknownSpace = Header(124, 24);
    unknownSpace.colorSpace = 0x41424344;
    add("V5 24-bit, a colour space of another type", unknownSpace, true);
    FileSpec embedded = Header(124, 24);
    embedded.colorSpace = kEmbedded;
    embedded.profile = ProfileBytes(132);
    add("V5 24-bit, embedded profile after the rows", embedded, true);
    FileSpec before = Header(124, 8);
    before.colorSpace = kEmbedded;
    before.profile = ProfileBytes(200);
    before.profileBeforePixels = true;
    add("V5 8-bit, embedded profile before the rows", before, true);
    FileSpec linked = BitFields(124, 32, k888, 0xFF000000);
    linked.colorSpace = kLinked;
    const std::string name = "C:\\Profiles\\sprites.icc";
    linked.profile.assign(name.begin(), name.end());
    linked.profile.push_back(0);
    add("V5 32-bit, alpha mask and linked profile", linked, true);
    FileSpec topDown = BitFields(124, 32, k888, 0xFF000000);
    topDown.colorSpace = kEmbedded;
    topDown.profile = ProfileBytes(64);
    add("V5 32-bit top-down, alpha mask and embedded profile", topDown, true, true);
    return cases;
}

int ChannelBits(const FileSpec& layout)
{
    return layout.bitsPerPixel == 16 ? 5 : 8;
}

// The stored rows of the sprite, or of the sprite cleaned (its fringe turned into the key).
Bytes Rows(const FileSpec& layout, int width, int height, bool cleaned)
{
    const ChannelMasks masks = layout.masks.value_or(k888);
    const auto value = [&](int x, int y) -> std::uint32_t {
        Role role = RoleAt(x, y);
        if (cleaned && role == Role::Fringe)
            role = Role::Key;
        if (layout.bitsPerPixel == 8)
            return static_cast<std::uint32_t>(role);
        const Shade shade = ShadeOf(role, ChannelBits(layout));
        if (layout.bitsPerPixel == 24)
            return (shade.red << 16) | (shade.green << 8) | shade.blue;
        return Place(shade.red, masks.red) | Place(shade.green, masks.green) | Place(shade.blue, masks.blue)
            | Place(AlphaAt(x, y), layout.alphaMask);
    };
    return PackRows(width, height, layout.bitsPerPixel, value, layout.height < 0);
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class LongHeader : public testing::TestWithParam<std::tuple<Case, int>> { };

TEST_P(LongHeader, IsWrittenWholeOnlyWhenItSaysMoreThanFortyBytesCan)
{
    const Case& c = std::get<0>(GetParam());
    const int width = std::get<1>(GetParam());
    const int height = 3;
    FileSpec layout = c.layout;
    layout.width = width;
    layout.height = c.topDown ? -height : height;
    layout.pixels = Rows(layout, width, height, false);
    const Bytes file = BuildFile(layout);

    PixelImage image = Decode(file);
    const BmpFormat* format = BmpFormatOf(image);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->extendedHeader.empty(), !c.keptWhole);
    EXPECT_EQ(format->colorProfile, layout.profile);
    if (c.keptWhole) {
        EXPECT_EQ(format->extendedHeader,
            Bytes(
                file.begin() + 14 + 40, file.begin() + 14 + static_cast<std::ptrdiff_t>(layout.headerSize)));
    }
    // Unchanged, a file whose profile (if any) follows its rows is written as it was read.
    if (c.keptWhole && !layout.profileBeforePixels) {
        EXPECT_EQ(EncodeBmp(image), file);
    }

    ASSERT_GT(CleanFringe(image, { 255, 0, 255, 12, 12, 12 }).changed, 0);
    const Bytes written = EncodeBmp(image);

    if (c.keptWhole) {
        // Every header byte as read; only a profile that stood before the rows moves, after them.
        const std::ptrdiff_t headerEnd = 14 + static_cast<std::ptrdiff_t>(layout.headerSize);
        Bytes header(file.begin() + 14, file.begin() + headerEnd);
        if (layout.profileBeforePixels)
            Set32(header, 112, static_cast<std::uint32_t>(written.size() - layout.profile.size() - 14), 124);
        EXPECT_EQ(Bytes(written.begin() + 14, written.begin() + headerEnd), header);
        if (!layout.profile.empty()) {
            const std::size_t at = 14 + Field32(written, 14 + 112);
            ASSERT_LE(at + layout.profile.size(), written.size());
            EXPECT_EQ(
                Bytes(written.begin() + static_cast<std::ptrdiff_t>(at), written.end()), layout.profile);
        }
    }

    // What the file should be now, built field by field: the same file with the cleaned rows
    // and its profile after them, or the 40-byte form with its masks after the header.
    FileSpec expected = layout;
    expected.pixels = Rows(layout, width, height, true);
    expected.profileBeforePixels = false;
    if (!c.keptWhole) {
        expected.headerSize = 40;
        expected.profile.clear();
        if (layout.compression != 3)
            expected.masks.reset();
    }
    EXPECT_EQ(Field32(written, 14), expected.headerSize);
    EXPECT_EQ(written, BuildFile(expected));

    // What was written reads back as the same record, and writes itself again.
    const PixelImage back = Decode(written);
    EXPECT_EQ(PixelsOf(back), PixelsOf(image));
    const Bytes writtenExtended(written.begin() + 14 + 40, written.begin() + 14 + expected.headerSize);
    EXPECT_EQ(BmpFormatOf(back)->extendedHeader, writtenExtended);
    EXPECT_EQ(BmpFormatOf(back)->colorProfile, format->colorProfile);
    EXPECT_EQ(EncodeBmp(back), written);
    EXPECT_EQ(EncodeBmp(image), written) << "a second write gives the same bytes";
}

INSTANTIATE_TEST_SUITE_P(EveryHeader, LongHeader,
    testing::Combine(testing::ValuesIn(Cases()), testing::Values(1, 7, 33)),
    [](const testing::TestParamInfo<LongHeader::ParamType>& info) {
        std::string name;
        for (const char c : std::string(std::get<0>(info.param).name))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name + "Width" + std::to_string(std::get<1>(info.param));
    });

// A header that points at a profile the file does not hold keeps no profile, and says so when
// written: offset and size 0, and nothing after the rows.
TEST(LongHeaderProfile, OneTheFileDoesNotHoldIsWrittenAsNone)
{
    struct Profile {
        const char* name;
        std::optional<std::uint32_t> offset;
        std::optional<std::uint32_t> size;
    };
    const Profile profiles[] = {
        { "reaching past the end", {}, 133 },
        { "starting past the end", 100000, {} },
        { "of no bytes", {}, 0 },
        { "at 2^32 - 1", 0xFFFFFFFF, {} },
    };
    for (const Profile& p : profiles) {
        SCOPED_TRACE(p.name);
        FileSpec layout = Header(124, 24);
        layout.colorSpace = kEmbedded;
        layout.width = 7;
        layout.height = 3;
        layout.profile = ProfileBytes(132);
        layout.profileOffset = p.offset;
        layout.profileSize = p.size;
        layout.pixels = Rows(layout, 7, 3, false);
        PixelImage image = Decode(BuildFile(layout));
        EXPECT_TRUE(BmpFormatOf(image)->colorProfile.empty());
        ASSERT_GT(CleanFringe(image, { 255, 0, 255, 12, 12, 12 }).changed, 0);

        FileSpec expected = layout;
        expected.pixels = Rows(layout, 7, 3, true);
        expected.profile.clear();
        expected.profileOffset = 0;
        expected.profileSize = 0;
        EXPECT_EQ(EncodeBmp(image), BuildFile(expected));
    }
}

// A compressed file is written back byte for byte until a pixel changes, then as 24-bit rows:
// its header is still written whole, with the depth, compression and size of those rows, and
// its profile after them.
TEST(LongHeaderProfile, AChangedRleFileKeepsItsHeaderAndProfile)
{
    FileSpec layout = Header(124, 8, 1);
    layout.colorSpace = kEmbedded;
    layout.width = 7;
    layout.height = 3;
    layout.profile = ProfileBytes(96);
    layout.pixels = Rle8Rows(7, 3, [](int x, int y) { return static_cast<std::uint32_t>(RoleAt(x, y)); });
    const Bytes file = BuildFile(layout);
    PixelImage image = Decode(file);
    EXPECT_EQ(EncodeBmp(image), file);
    ASSERT_GT(CleanFringe(image, { 255, 0, 255, 12, 12, 12 }).changed, 0);

    FileSpec expected = layout;
    expected.bitsPerPixel = 24;
    expected.compression = 0;
    FileSpec as24 = expected;
    expected.pixels = Rows(as24, 7, 3, true);
    EXPECT_EQ(EncodeBmp(image), BuildFile(expected));
}

// The desktop program saves through WriteBmpFile: the file it writes is the bytes EncodeBmp
// gives, profile and all.
TEST(LongHeaderProfile, IsInTheFileThatWriteBmpFileWrites)
{
    const fs::path folder = testsupport::MakeScratchFolder("halotrim-bmp-long-header-");
    FileSpec layout = BitFields(124, 32, k888, 0xFF000000);
    layout.colorSpace = kEmbedded;
    layout.width = 7;
    layout.height = 3;
    layout.profile = ProfileBytes(150);
    layout.profileBeforePixels = true;
    layout.pixels = Rows(layout, 7, 3, false);
    PixelImage image = Decode(BuildFile(layout));
    ASSERT_GT(CleanFringe(image, { 255, 0, 255, 12, 12, 12 }).changed, 0);
    const std::string path = (folder / "sprite.bmp").string();
    WriteBmpFile(image, path);
    std::ifstream in(path, std::ios::binary);
    const Bytes saved { std::istreambuf_iterator<char>(in), {} };
    fs::remove_all(folder);

    FileSpec expected = layout;
    expected.pixels = Rows(layout, 7, 3, true);
    expected.profileBeforePixels = false;
    EXPECT_EQ(saved, BuildFile(expected));
}

} // namespace
