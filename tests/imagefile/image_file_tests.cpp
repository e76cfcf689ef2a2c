// The image-file layer's own promises: what an unchanged picture writes is the bytes that were
// read, whatever happened to the file since; and a mask picture costs about what the picture
// does, in the colours it shows.
#include "imagefile/image_file.h"
#include "tests/pngfile/png_test_support.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

using namespace pngtest;

namespace {

class TempFolder : public ::testing::Test, protected testsupport::ScratchFiles {
protected:
    TempFolder()
        : ScratchFiles("halotrim-imagefile-")
    { }
};

Bytes RgbSprite(int red)
{
    FileSpec layout;
    layout.header = { 5, 3, 8, PngColorType::Rgb, false };
    layout.samples.assign(3, std::vector<int>());
    for (auto& row : layout.samples)
        for (int x = 0; x < 5; ++x)
            row.insert(row.end(), { red, 0, x * 50 });
    return BuildFile(layout);
}

Bytes Bmp24Sprite(std::uint8_t blue)
{
    bmptest::FileSpec layout;
    layout.width = 5;
    layout.height = 3;
    layout.bitsPerPixel = 24;
    layout.headerSize = 124; // a save that re-encoded it would write the 40-byte header
    layout.pixels
        = bmptest::PackRows(5, 3, 24, [blue](int x, int) { return static_cast<std::uint32_t>(blue + x); });
    return bmptest::BuildFile(layout);
}

} // namespace

using ImageFileWrites = TempFolder;

// The seam between reading and writing: another program replaces the file meanwhile. An
// unchanged picture still writes what was read and checked, never the new content.
TEST_F(ImageFileWrites, AnUnchangedPictureWritesTheBytesReadWhateverTheFileBecame)
{
    struct Case {
        const char* name;
        Bytes read;
        Bytes meanwhile;
    };
    Bytes withTail = Bmp24Sprite(1);
    withTail.insert(withTail.end(), { 't', 'a', 'i', 'l' });
    Bytes cutShort = Bmp24Sprite(1);
    cutShort.resize(cutShort.size() - 7);
    const Case cases[] = {
        { "png.png", RgbSprite(10), RgbSprite(200) },
        { "bmp.bmp", Bmp24Sprite(1), Bmp24Sprite(90) },
        { "bmp with bytes after its rows.bmp", withTail, Bmp24Sprite(90) },
        { "bmp cut short.bmp", cutShort, Bmp24Sprite(90) },
        { "corrupt meanwhile.png", RgbSprite(10), Bytes(40, 0xAB) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put(c.name, c.read);
        ImageFile file = ImageFile::Read(path, {}, KeepOriginal::Yes);
        // Nothing in this window: the picture is unchanged.
        EXPECT_EQ(file.Clean({ 0, 255, 0, 1, 1, 1 }, CleaningRule::Window).counts.changed, 0);
        Put(c.name, c.meanwhile);
        file.Write(PathOf("out"));
        EXPECT_EQ(Get("out"), c.read);
    }
}

// The page writes a changed PNG and leaves its rows filtered until its next call. Whatever
// comes next (a look at a pixel, another cleaning, another write) sees the picture as it was.
TEST(ImageFileLaterWrites, GiveTheSameBytesAndLeaveThePictureAsItWas)
{
    auto sheet = [](bool interlaced) {
        FileSpec layout;
        layout.header = { 11, 7, 8, PngColorType::Rgb, interlaced };
        layout.samples.assign(7, std::vector<int>());
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x)
                layout.samples[y].insert(
                    layout.samples[y].end(), { (x * 23 + y * 7) % 256, 250 - x, y * 30 });
        return BuildFile(layout);
    };
    const FringeWindow window { 0, 0, 0, 80, 255, 255 };
    for (const bool interlaced : { false, true }) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        ImageFile usable = ImageFile::Decode(sheet(interlaced), "usable.png");
        ImageFile later = ImageFile::Decode(sheet(interlaced), "later.png");
        ASSERT_GT(usable.Clean(window, CleaningRule::Window).counts.changed, 0);
        later.Clean(window, CleaningRule::Window);
        const Bytes expected = usable.Encode(AfterWrite::KeepUsable).Joined();
        EXPECT_EQ(later.Encode(AfterWrite::Later).Joined(), expected);
        // A second write straight after the first one.
        EXPECT_EQ(later.Encode(AfterWrite::Later).Joined(), expected);
        // A cleaning that changes nothing more, then a write.
        EXPECT_EQ(later.Clean(window, CleaningRule::Window).counts.changed, 0);
        EXPECT_EQ(later.Encode(AfterWrite::Later).Joined(), expected);
        later.MakeUsable();
        for (int y = 0; y < usable.Height(); ++y)
            for (int x = 0; x < usable.Width(); ++x)
                ASSERT_EQ(later.ColorAt(x, y), usable.ColorAt(x, y)) << x << "," << y;
    }
}

using MaskPictures = TempFolder;

// A mask keeps a picture of indices or greys in its own depth, as a palette of what each value
// shows with the key black; everything else in 8-bit colour.
TEST_F(MaskPictures, AreStoredAsSmallAsThePictureAndShowItsColours)
{
    constexpr TColor kKey = 0x00FF00FF;
    auto indexed = [](int depth, int interlaced) {
        FileSpec layout;
        layout.header = { 9, 4, depth, PngColorType::Indexed, interlaced != 0 };
        layout.beforeData.push_back({ "PLTE", { 255, 0, 255, 10, 20, 30 } });
        layout.samples.assign(4, std::vector<int>());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x)
                layout.samples[y].push_back((x + y) % 2 + (depth > 1 && x == 8 ? 2 : 0)); // 2, 3: past PLTE
        return BuildFile(layout);
    };
    auto grey = [](int depth, PngColorType type) {
        FileSpec layout;
        layout.header = { 6, 2, depth, type, false };
        const int top = (1 << depth) - 1;
        layout.samples.assign(2, std::vector<int>());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x) {
                layout.samples[y].push_back(x * top / 5);
                if (type == PngColorType::GreyAlpha)
                    layout.samples[y].push_back(top);
            }
        return BuildFile(layout);
    };
    struct Case {
        const char* name;
        Bytes file;
        PngColorType maskType;
        int maskDepth;
    };
    const Case cases[] = {
        { "indexed 1", indexed(1, 0), PngColorType::Indexed, 1 },
        { "indexed 2 interlaced", indexed(2, 1), PngColorType::Indexed, 2 },
        { "grey 4", grey(4, PngColorType::Grey), PngColorType::Indexed, 4 },
        { "grey 16", grey(16, PngColorType::Grey), PngColorType::Grey, 8 },
        { "grey+alpha 8", grey(8, PngColorType::GreyAlpha), PngColorType::Grey, 8 },
        { "rgb 8", RgbSprite(255), PngColorType::Rgb, 8 },
        { "bmp 24", Bmp24Sprite(1), PngColorType::Rgb, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageFile file = ImageFile::Decode(c.file, c.name);
        for (const TColor key : { kKey, file.ColorAt(0, 0), file.ColorAt(5, 1) }) {
            const Bytes mask = file.EncodeMask(key);
            const Decoded decoded = DecodeWithLibpng(mask);
            ASSERT_EQ(decoded.error, "");
            EXPECT_EQ(decoded.header.colorType, c.maskType);
            EXPECT_EQ(decoded.header.bitDepth, c.maskDepth);
            const ImageFile shown = ImageFile::Decode(mask, "mask");
            for (int y = 0; y < file.Height(); ++y)
                for (int x = 0; x < file.Width(); ++x) {
                    const TColor color = file.ColorAt(x, y);
                    ASSERT_EQ(shown.ColorAt(x, y), color == key ? kBlack : color) << x << "," << y;
                }
            // It says that this program made it.
            const std::string path = Put("mask.png", mask);
            EXPECT_TRUE(ImageFile::IsMaskFile(path));
        }
    }
    EXPECT_FALSE(ImageFile::IsMaskFile(Put("picture.png", RgbSprite(3))));
}
