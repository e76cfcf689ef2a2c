// A bitmap whose longer header says more than the 40-byte one can, through the image-file layer
// as the programs use it: read, cleaned and written to a file, its header and profile come back
// whole around the cleaned rows; read and left alone, it comes back as it was.
#include "imagefile/image_file.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

using bmptest::Bytes;

namespace {

constexpr std::uint32_t kEmbedded = 0x4D424544; // "MBED"

// A 32-bit sprite of 7 x 3 with an alpha mask and an embedded profile: key, fringe near the key
// and body in turn, each with its own alpha.
bmptest::FileSpec Sprite(bool profileBeforePixels, bool cleaned)
{
    bmptest::FileSpec layout;
    layout.headerSize = 124;
    layout.width = 7;
    layout.height = 3;
    layout.bitsPerPixel = 32;
    layout.compression = 3;
    layout.masks = ChannelMasks { 0x00FF0000, 0x0000FF00, 0x000000FF };
    layout.alphaMask = 0xFF000000;
    layout.colorSpace = kEmbedded;
    layout.intent = 4;
    for (std::size_t i = 0; i < 180; ++i)
        layout.profile.push_back(static_cast<std::uint8_t>(i * 11 + 3));
    layout.profileBeforePixels = profileBeforePixels;
    layout.pixels = bmptest::PackRows(7, 3, 32, [cleaned](int x, int y) {
        const std::uint32_t alpha = static_cast<std::uint32_t>((x * 40 + y * 100) % 256) << 24;
        switch ((x + y) % 3) {
        case 0:
            return alpha | 0xFF00FF;
        case 1:
            return alpha | (cleaned ? 0xFF00FFu : 0xF806F7u);
        default:
            return alpha | 0x285A1E;
        }
    });
    return layout;
}

class BmpLongerHeader : public ::testing::Test, protected testsupport::ScratchFiles {
protected:
    BmpLongerHeader()
        : ScratchFiles("halotrim-imagefile-header-")
    { }
};

} // namespace

TEST_F(BmpLongerHeader, ACleanedSpriteIsWrittenWithItsHeaderAndProfile)
{
    for (const bool before : { false, true }) {
        SCOPED_TRACE(before ? "profile before the rows" : "profile after the rows");
        for (const KeepOriginal keep : { KeepOriginal::No, KeepOriginal::Yes }) {
            ImageFile file = ImageFile::Read(Put("sprite.bmp", BuildFile(Sprite(before, false))), {}, keep);
            ASSERT_GT(file.Clean({ 255, 0, 255, 12, 12, 12 }, CleaningRule::Window).counts.changed, 0);
            file.Write(PathOf("clean.bmp"));
            // The profile goes after the rows, wherever it stood.
            EXPECT_EQ(Get("clean.bmp"), BuildFile(Sprite(false, true)));
        }
    }
}

TEST_F(BmpLongerHeader, AnUnchangedSpriteIsWrittenAsItWas)
{
    for (const bool before : { false, true }) {
        SCOPED_TRACE(before ? "profile before the rows" : "profile after the rows");
        const Bytes read = BuildFile(Sprite(before, false));
        ImageFile file = ImageFile::Read(Put("sprite.bmp", read), {}, KeepOriginal::Yes);
        EXPECT_EQ(file.Clean({ 0, 255, 0, 12, 12, 12 }, CleaningRule::Window).counts.changed, 0);
        file.Write(PathOf("same.bmp"));
        EXPECT_EQ(Get("same.bmp"), read);
    }
}
