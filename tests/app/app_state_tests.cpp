#include "app/app_state.h"
#include "bmpfile/bmp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

ImageFile Picture(TColor color, int width = 3, int height = 2)
{
    PixelImage image = PixelImage::Create(width, height, PixelFormat::Bgr24(RowOrder::BottomUp));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, color);
    return ImageFile::Decode(EncodeBmp(image), "picture.bmp");
}

constexpr TColor kNearKey = ComposeColor(250, 3, 252);
const FringeWindow kWindow { 255, 0, 255, 10, 10, 10 };

class Scratch {
public:
    Scratch() { fs::create_directories(m_folder); }
    ~Scratch() { fs::remove_all(m_folder); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string At(const std::string& name) const { return (m_folder / name).string(); }

private:
    fs::path m_folder = fs::temp_directory_path() / ("halotrim-app-state-" + std::to_string(::getpid()));
};

void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ChangeSnapshot, TakesBackTheLastChangeOnceAndOnlyIt)
{
    AppState state;
    state.WorkBitmap = Picture(kNearKey);
    ASSERT_TRUE(state.TakeChangeSnapshot());
    ASSERT_EQ(state.WorkBitmap.Clean(kWindow, CleaningRule::Window).counts.changed, 6);
    ASSERT_EQ(state.WorkBitmap.ColorAt(0, 0), kWindow.Key());

    EXPECT_TRUE(state.RestoreChangeSnapshot());
    EXPECT_EQ(state.WorkBitmap.ColorAt(0, 0), kNearKey);
    EXPECT_FALSE(state.WorkBitmap.Changed());
    EXPECT_FALSE(state.RestoreChangeSnapshot()) << "one step only";
    EXPECT_EQ(state.WorkBitmap.ColorAt(0, 0), kNearKey);
}

TEST(ChangeSnapshot, WithoutRoomForTheCopyThereIsNothingToTakeBackNotEvenAnOlderChange)
{
    AppState state;
    state.WorkBitmap = Picture(kNearKey);
    ASSERT_TRUE(state.TakeChangeSnapshot());
    state.WorkBitmap.Clean(kWindow, CleaningRule::Window);

    const std::int64_t saved = PixelImage::StoreLimit();
    PixelImage::SetStoreLimit(8); // less than the picture's 3 x 2 pixels of 3 bytes
    const bool taken = state.TakeChangeSnapshot();
    PixelImage::SetStoreLimit(saved);

    EXPECT_FALSE(taken);
    EXPECT_FALSE(state.HasChangeSnapshot());
    EXPECT_FALSE(state.RestoreChangeSnapshot());
    EXPECT_EQ(state.WorkBitmap.ColorAt(0, 0), kWindow.Key());
}

TEST(ChangeSnapshot, ResetForgetsThePictureTheSnapshotAndTheRememberedFile)
{
    Scratch scratch;
    Put(scratch.At("a.bmp"), "x");
    AppState state;
    state.WorkBitmap = Picture(kNearKey);
    state.Scale = 4;
    state.MaskOn = true;
    state.ImageWidth = 3;
    state.ImageHeight = 2;
    state.TakeChangeSnapshot();
    state.RememberWorkFile(scratch.At("a.bmp"), FindIdentity(scratch.At("a.bmp")));

    state.Reset();

    EXPECT_TRUE(state.WorkBitmap.IsEmpty());
    EXPECT_EQ(state.Scale, 1);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(state.ImageWidth, 0);
    EXPECT_EQ(state.ImageHeight, 0);
    EXPECT_FALSE(state.HasChangeSnapshot());
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("a.bmp")));
}

TEST(RememberedFile, ASaveChecksTheFileThatWasReadUnderAnyOfItsNamesAndNoOther)
{
    Scratch scratch;
    Put(scratch.At("a.bmp"), "first");
    Put(scratch.At("other.bmp"), "other");
    fs::create_hard_link(scratch.At("a.bmp"), scratch.At("link.bmp"));
    AppState state;
    const std::optional<FileIdentity> read = FindIdentity(scratch.At("a.bmp"));
    state.RememberWorkFile(scratch.At("a.bmp"), read);

    EXPECT_EQ(state.ExpectedIdentity(scratch.At("a.bmp")), read);
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("./a.bmp")), read) << "the same name spelt otherwise";
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("link.bmp")), read) << "another name of the same file";
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("other.bmp")));
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("new.bmp")));

    // A failed save leaves the record while the file is as read; once another program has
    // changed it, the record goes, so that the next save replaces it knowingly.
    state.ForgetChangedWorkFile(scratch.At("a.bmp"));
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("a.bmp")), read);
    Put(scratch.At("a.bmp"), "changed by another program");
    state.ForgetChangedWorkFile(scratch.At("a.bmp"));
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("a.bmp")));
}
