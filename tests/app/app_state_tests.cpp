/*
 * Tests the application state's one-step change snapshot, its Reset and its record of the file
 * that was read, then the desktop open and save path against a rewrite cut short and a file
 * another program holds locked. Helpers build small BMP pictures in memory, give each test process
 * its own scratch folder, kill a child process half way through an in-place rewrite, and send
 * standard error into a file. The snapshot tests work on a 3 x 2 picture of kNearKey, whose 6
 * pixels cleaning with kWindow turns into the window's key.
 */
#include "app/app_state.h"
#include "app/image_files.h"
#include "bmpfile/bmp_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fills a 24-bit bottom-up image with one colour, encodes it as BMP and decodes it again, so the
// result is an ImageFile as reading that file would give; the default 3 x 2 size gives the 6
// pixels the snapshot tests count as changed.
ImageFile Picture(TColor color, int width = 3, int height = 2)
{
    PixelImage image = PixelImage::Create(width, height, PixelFormat::Bgr24(RowOrder::BottomUp));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, color);
    return ImageFile::Decode(EncodeBmp(image), "picture.bmp");
}

// Close enough to kWindow's key that a Window clean changes every pixel of this colour to
// kWindow.Key(), as the snapshot tests assert.
constexpr TColor kNearKey = ComposeColor(250, 3, 252);
const FringeWindow kWindow { 255, 0, 255, 10, 10, 10 };

// A temporary folder named by process id, so test processes run at once do not share one; its
// destructor removes it with all its contents, and copying is deleted so no two objects remove the
// same folder.
class Scratch {
public:
    Scratch() { fs::create_directories(m_folder); }
    ~Scratch() { fs::remove_all(m_folder); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // At("") gives the folder itself with a trailing separator, which is how Journals is handed
    // the folder.
    std::string At(const std::string& name) const { return (m_folder / name).string(); }

private:
    fs::path m_folder = fs::temp_directory_path() / ("halotrim-app-state-" + std::to_string(::getpid()));
};

void Put(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // caller's next step.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ChangeSnapshot, TakesBackTheLastChangeOnceAndOnlyIt)
{
    AppState state;
    state.WorkBitmap = Picture(kNearKey);
    // The snapshot is taken before cleaning, so restoring it brings back the uncleaned pixels.
    ASSERT_TRUE(state.TakeChangeSnapshot());
    ASSERT_EQ(state.WorkBitmap.Clean(kWindow, CleaningRule::Window).counts.changed, 6);
    ASSERT_EQ(state.WorkBitmap.ColorAt(0, 0), kWindow.Key());

    EXPECT_TRUE(state.RestoreChangeSnapshot());
    EXPECT_EQ(state.WorkBitmap.ColorAt(0, 0), kNearKey);
    // A restore also clears the changed mark, so the picture counts as unchanged again.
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
    // 3 x 2 pixels of 3 bytes are 18 bytes, more than the limit of 8, so the copy cannot be
    // stored.
    PixelImage::SetStoreLimit(8); // less than the picture's 3 x 2 pixels of 3 bytes
    const bool taken = state.TakeChangeSnapshot();
    // The limit is put back at once, so the checks below and later tests run with the usual limit.
    PixelImage::SetStoreLimit(saved);

    EXPECT_FALSE(taken);
    // The failed snapshot also drops the one taken before the first clean, so a restore cannot
    // step back past the latest change.
    EXPECT_FALSE(state.HasChangeSnapshot());
    EXPECT_FALSE(state.RestoreChangeSnapshot());
    EXPECT_EQ(state.WorkBitmap.ColorAt(0, 0), kWindow.Key());
}

TEST(ChangeSnapshot, ResetForgetsThePictureTheSnapshotAndTheRememberedFile)
{
    Scratch scratch;
    // The file has to exist so that FindIdentity has something to identify; its content does not
    // matter here.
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
    // After Reset no file is expected, so a save over a.bmp is checked against no earlier read.
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("a.bmp")));
}

TEST(RememberedFile, ASaveChecksTheFileThatWasReadUnderAnyOfItsNamesAndNoOther)
{
    Scratch scratch;
    Put(scratch.At("a.bmp"), "first");
    Put(scratch.At("other.bmp"), "other");
    // A second name of the same file: a save through it must be checked against the same record.
    fs::create_hard_link(scratch.At("a.bmp"), scratch.At("link.bmp"));
    AppState state;
    const std::optional<FileIdentity> read = FindIdentity(scratch.At("a.bmp"));
    state.RememberWorkFile(scratch.At("a.bmp"), read);

    EXPECT_EQ(state.ExpectedIdentity(scratch.At("a.bmp")), read);
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("./a.bmp")), read) << "the same name spelt otherwise";
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("link.bmp")), read) << "another name of the same file";
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("other.bmp")));
    // A file that does not exist has no expected identity either.
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("new.bmp")));

    // A failed save leaves the record while the file is as read; once another program has
    // changed it, the record goes, so that the next save replaces it knowingly.
    state.ForgetChangedWorkFile(scratch.At("a.bmp"));
    EXPECT_EQ(state.ExpectedIdentity(scratch.At("a.bmp")), read);
    // Rewriting the content is what makes the next ForgetChangedWorkFile drop the record.
    Put(scratch.At("a.bmp"), "changed by another program");
    state.ForgetChangedWorkFile(scratch.At("a.bmp"));
    EXPECT_FALSE(state.ExpectedIdentity(scratch.At("a.bmp")));
}

namespace {

// A child process that rewrites `path` in place (it has a second name) with `fresh` and is
// killed half way, leaving the file half old and half new, and the rewrite's journal.
void KilledHalfWay(const std::string& path, const std::vector<std::uint8_t>& fresh)
{
    // The child plants a fault hook that kills it with SIGKILL once half the bytes are written,
    // then rewrites in parts of at most 4096 bytes; a 64 x 64 24-bit BMP is over 12000 bytes, so
    // four parts.
    const pid_t child = ::fork();
    if (child == 0) {
        ReplaceFaults faults;
        faults.whileRewriting = [&fresh](std::uint64_t written) {
            if (written >= fresh.size() / 2)
                ::raise(SIGKILL);
        };
        PlantReplaceFaults(faults);
        std::vector<std::span<const std::uint8_t>> parts;
        for (std::size_t at = 0; at < fresh.size(); at += 4096)
            parts.push_back(std::span(fresh).subspan(at, std::min<std::size_t>(4096, fresh.size() - at)));
        ReplaceFileContent(path, parts);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

// Lists only the names, not full paths, of entries in the folder whose names begin with the
// journal prefix; rfind from position 0 tests for that prefix.
std::vector<std::string> Journals(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".halotrim-journal-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// Standard error, going into the file `path` while this lives.
class StandardErrorInto {
public:
    // Saves the current standard error with dup before redirecting it; the flush first keeps
    // output already buffered from landing in the file.
    explicit StandardErrorInto(const std::string& path)
        : m_saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    // Flushes again so everything written while redirected reaches the file, then puts the saved
    // descriptor back and closes the copy.
    ~StandardErrorInto()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StandardErrorInto(const StandardErrorInto&) = delete;
    StandardErrorInto& operator=(const StandardErrorInto&) = delete;

private:
    int m_saved;
};

// Reads the whole file as text into one string.
std::string TextOf(const std::string& path)
{
    std::ifstream file(path);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

} // namespace

TEST(DesktopFiles, AnOpenRestoresAFileWhoseRewriteWasCutShortAndSaysSoOnStandardError)
{
    Scratch scratch;
    const std::string path = scratch.At("sheet.bmp");
    const std::vector<std::uint8_t> old = EncodeBmp(*Picture(kNearKey, 64, 64).Bitmap());
    const std::vector<std::uint8_t> fresh = EncodeBmp(*Picture(kWindow.Key(), 64, 64).Bitmap());
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    // With a second name the rewrite has to happen in place, which is the case that leaves a
    // journal behind.
    fs::create_hard_link(path, scratch.At("other-name.bmp"));
    KilledHalfWay(path, fresh);
    // Exactly one journal is left by the killed rewrite.
    ASSERT_EQ(Journals(scratch.At("")).size(), 1u);

    // The picture opened is the one before the rewrite, and a save over it is no save over a
    // file changed by another program.
    const std::vector<std::string> journals = Journals(scratch.At(""));
    AppState state;
    // Enables the notice on standard error that the expected text below checks.
    SayRestoredFilesOnStandardError();
    std::optional<StagedOpen> opened;
    {
        // Scoped so standard error is restored, and the notice flushed into said.txt, before
        // TextOf reads it.
        const StandardErrorInto said(scratch.At("said.txt"));
        opened = StageOpen(QString::fromStdString(path));
    }
    StagedOpen& staged = *opened;
    EXPECT_EQ(staged.picture.ColorAt(0, 0), kNearKey);
    EXPECT_EQ(Journals(scratch.At("")), std::vector<std::string> {});
    EXPECT_EQ(TextOf(scratch.At("said.txt")),
        "halotrim: \"" + path
            + "\": restored to its content before a rewrite that was cut short, from the journal \""
            + scratch.At(journals.front()) + "\"\n");
    state.WorkBitmap = std::move(staged.picture);
    // The identity comes from the staged open of the restored file, so the save below is taken as
    // a save over the file that was read.
    state.RememberWorkFile(path, staged.identity);
    state.WorkBitmap.Clean(kWindow, CleaningRule::Window);
    SaveImageFile(state, QString::fromStdString(path));
    // Reading through the other name shows that the save went into the same file, not a new one
    // under the first name.
    EXPECT_EQ(ImageFile::Read(scratch.At("other-name.bmp")).ColorAt(0, 0), kWindow.Key());
}

TEST(DesktopFiles, ASaveOverAFileAnotherProgramHoldsLockedIsRefusedAtOnce)
{
    Scratch scratch;
    const std::string path = scratch.At("sheet.bmp");
    AppState state;
    state.WorkBitmap = Picture(kNearKey);
    SaveImageFile(state, QString::fromStdString(path));
    const FileBytes saved = ReadWholeFile(path);
    const std::vector<std::uint8_t> before(saved.Bytes().begin(), saved.Bytes().end());
    // A separate descriptor holding an exclusive flock acts as another program that has the file
    // locked.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    state.WorkBitmap = Picture(kWindow.Key());
    try {
        // The save must throw FileError with the Locked problem rather than wait for the lock or
        // write anyway.
        SaveImageFile(state, QString::fromStdString(path));
        ADD_FAILURE() << "saved over a locked file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Problem(), FileProblem::Locked);
    }
    ::close(other);
    const FileBytes after = ReadWholeFile(path);
    // The bytes of the first save are all unchanged after the refused save.
    EXPECT_EQ(std::vector<std::uint8_t>(after.Bytes().begin(), after.Bytes().end()), before);
}
