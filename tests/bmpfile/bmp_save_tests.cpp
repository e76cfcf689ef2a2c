// Saving replaces the file whole or not at all.
#include "bmp_test_support.h"
#include "tests/fileio/file_size_limit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder, named after the process id and the test so concurrent runs do not
// share it. The folder is emptied first in case an earlier run left it behind, and a 9 x 5 24-bit
// image decoded from a built file is ready to save.
class BmpSave : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path()
            / ("halotrim-bmp-save-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        FileSpec layout;
        layout.width = 9;
        layout.height = 5;
        layout.bitsPerPixel = 24;
        layout.pixels
            = PackRows(9, 5, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x10101 + y); });
        m_image = Decode(BuildFile(layout));
    }
    void TearDown() override
    {
        // Owner rights are restored first, so remove_all can enter and empty the folder even if a
        // test left it without write permission.
        fs::permissions(m_folder, fs::perms::owner_all);
        fs::remove_all(m_folder);
    }

    static Bytes Contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty vector.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void Put(const fs::path& path, const Bytes& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Nothing but the named files: no temporary left behind.
    void ExpectFolderHolds(std::vector<std::string> names)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    fs::path m_folder;
    PixelImage m_image;
};

// These bytes are not a BMP, so finding them afterwards shows the old file was left in place.
const Bytes kOldContent { 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e' };

ino_t InodeOf(const fs::path& path)
{
    struct stat info { };
    // A failed stat yields inode 0.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST_F(BmpSave, WritesTheEncodedBytesAndReadsBack)
{
    // Both sync modes write the same path in turn, the second save replacing the first; the folder
    // check afterwards finds no temporary from either.
    for (SyncToDisk sync : { SyncToDisk::No, SyncToDisk::Yes }) {
        const fs::path path = m_folder / "out.bmp";
        WriteBmpFile(m_image, path.string(), sync);
        EXPECT_EQ(Contents(path), EncodeBmp(m_image));
        PixelImage back;
        ReadBmpFile(back, path.string());
        EXPECT_EQ(PixelsOf(back), PixelsOf(m_image));
    }
    ExpectFolderHolds({ "out.bmp" });
}

TEST_F(BmpSave, ReplacesAnExistingFileAndKeepsItsPermissions)
{
    const fs::path path = m_folder / "old.bmp";
    Put(path, Bytes(5000, 'x')); // longer than the new content: nothing of it may remain
    // Mode rw-r-----, checked below to show that the replaced file keeps the old file's mode.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteBmpFile(m_image, path.string());
    EXPECT_EQ(Contents(path), EncodeBmp(m_image));
    EXPECT_EQ(fs::status(path).permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ExpectFolderHolds({ "old.bmp" });
}

TEST_F(BmpSave, EmptyImageGivesAnEmptyFile)
{
    const fs::path path = m_folder / "empty.bmp";
    Put(path, kOldContent);
    // An empty image encodes to no bytes, so the existing eight-byte file is truncated to zero
    // rather than removed.
    WriteBmpFile(PixelImage {}, path.string());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(BmpSave, SymbolicLinkStaysAndItsTargetIsReplaced)
{
    fs::create_directories(m_folder / "real");
    const fs::path target = m_folder / "real" / "target.bmp";
    Put(target, kOldContent);
    const fs::path link = m_folder / "link.bmp";
    // The link target is relative to the link's own folder.
    fs::create_symlink(fs::path("real") / "target.bmp", link);
    WriteBmpFile(m_image, link.string());
    // The link stays a link, and only the file it points at gets the new content.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(Contents(target), EncodeBmp(m_image));
    ExpectFolderHolds({ "link.bmp", "real" });
}

TEST_F(BmpSave, FileThatCannotBeCreatedNamesTheFileAndTheReason)
{
    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    // A folder with the target file's name makes creation fail with the program's own reason
    // rather than a system message.
    fs::create_directories(m_folder / "folder.bmp");
    const Case cases[] = {
        { "missing folder", m_folder / "missing" / "x.bmp", "No such file or directory" },
        { "a folder in the way", m_folder / "folder.bmp", "it is a folder, not a regular file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WriteBmpFile(m_image, c.path.string());
            ADD_FAILURE() << "saved";
        } catch (const FileError& error) {
            // The message joins the operation, the quoted path and the reason; Path, Operation and
            // Reason return those parts separately.
            EXPECT_EQ(
                std::string(error.what()), "Cannot create file \"" + c.path.string() + "\": " + c.reason);
            EXPECT_EQ(error.Path(), c.path.string());
            EXPECT_EQ(error.Operation(), FileOperation::Create);
            EXPECT_EQ(error.Reason(), c.reason);
        }
    }
    ExpectFolderHolds({ "folder.bmp" });
}

// Runs `attempt` where permissions apply; the superuser (as tests often run in containers)
// gives up its rights in a child process first. `attempt` returns 0 when all went as hoped.
template<class Attempt> int WherePermissionsApply(Attempt attempt)
{
    // Without root, file permissions already apply, so attempt runs in this process.
    if (::geteuid() != 0)
        return attempt();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process could no longer change it;
        // exit code 90 marks a failed drop.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        ::_exit(attempt());
    }
    // The child's result reaches the parent through _exit, which skips the child's exit handlers;
    // a child that did not exit normally reports 99.
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(BmpSave, ReadOnlyFileIsKeptAndAWritableFileInAReadOnlyFolderIsRewritten)
{
    const fs::path path = m_folder / "kept.bmp";
    Put(path, kOldContent);
    // The file may not be written, in a folder that may: refused, the file kept.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder is opened to everyone so the unprivileged child can reach the file.
    fs::permissions(m_folder, fs::perms::all);
    // The result is 0 only when the save throws a FileError whose problem is ReadOnly; a save that
    // succeeds gives 1, and any other failure gives 2.
    EXPECT_EQ(WherePermissionsApply([&] {
        try {
            WriteBmpFile(m_image, path.string());
            return 1;
        } catch (const FileError& error) {
            return error.Problem() == FileProblem::ReadOnly ? 0 : 2;
        } catch (...) {
            return 2;
        }
    }),
        0);
    EXPECT_EQ(Contents(path), kOldContent);
    // The file may be written, in a folder that may not: the file itself is rewritten, its old
    // content kept meanwhile in the user's journal folder (here one of the test's own).
    fs::permissions(path, fs::perms::all);
    // The inode taken now shows later whether the file was rewritten in place or replaced by a new
    // one.
    const ino_t inode = InodeOf(path);
    fs::create_directory(m_folder / "journals");
    fs::permissions(m_folder / "journals", fs::perms::all);
    // The folder is read and search only for everyone, so no new entry can be made in it, and the
    // save cannot create a file beside the target.
    fs::permissions(m_folder,
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec
            | fs::perms::group_read | fs::perms::group_exec);
    // XDG_CACHE_HOME points at the test's journals folder only for the save and is unset on both
    // paths, so the variable does not outlive the attempt.
    EXPECT_EQ(WherePermissionsApply([&] {
        try {
            ::setenv("XDG_CACHE_HOME", (m_folder / "journals").c_str(), 1);
            WriteBmpFile(m_image, path.string());
            ::unsetenv("XDG_CACHE_HOME");
            return 0;
        } catch (...) {
            ::unsetenv("XDG_CACHE_HOME");
            return 1;
        }
    }),
        0);
    // Write permission comes back before the checks, since removing the journals folder below
    // needs it.
    fs::permissions(m_folder, fs::perms::owner_all);
    EXPECT_EQ(Contents(path), EncodeBmp(m_image));
    // An unchanged inode shows the existing file was written in place, not replaced.
    EXPECT_EQ(InodeOf(path), inode);
    fs::remove_all(m_folder / "journals");
    ExpectFolderHolds({ "kept.bmp" });
}

TEST_F(BmpSave, WriteFailingPartWayKeepsTheOldFileAndLeavesNoTemporary)
{
    // The planted fault makes the write fail after the first bytes, as a full disk would.
    const fs::path path = m_folder / "kept.bmp";
    Put(path, kOldContent);
    std::string message;
    ReplaceFaults faults;
    // The planted write fails with ENOSPC once 100 bytes are written.
    faults.failWriteAfter = 100;
    faults.writeError = ENOSPC;
    PlantReplaceFaults(faults);
    try {
        WriteBmpFile(m_image, path.string(), SyncToDisk::Yes);
    } catch (const FileError& error) {
        message = error.what();
    }
    // Cleared right after the save, so later saves in the process run without the fault.
    PlantReplaceFaults({});
    // The message ends with strerror's text for ENOSPC and a note that the old file was left as it
    // was.
    EXPECT_EQ(message,
        "Cannot write file \"" + path.string() + "\": " + std::strerror(ENOSPC)
            + " (the file was left as it was)");
    EXPECT_EQ(Contents(path), kOldContent);
    ExpectFolderHolds({ "kept.bmp" });
}

TEST_F(BmpSave, AFileSizeLimitBelowTheFileFailsBeforeAnythingIsWritten)
{
    const fs::path path = m_folder / "kept.bmp";
    Put(path, kOldContent);
    std::string message;
    {
        // The limit lives only inside these braces, so it is gone before the checks below read the
        // file; the ASSERT stops the test if it could not be set.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.IsSet());
        try {
            WriteBmpFile(m_image, path.string(), SyncToDisk::Yes);
        } catch (const FileError& error) {
            EXPECT_EQ(error.Operation(), FileOperation::Write);
            message = error.what();
        }
    }
    // The message states the encoded size, taken from EncodeBmp, and the 100-byte limit.
    EXPECT_EQ(message,
        "Cannot write file \"" + path.string() + "\": the new content of "
            + std::to_string(EncodeBmp(m_image).size())
            + " bytes is larger than this process may write (its file-size limit is 100 bytes) (the file was "
              "left "
              "as it was)");
    EXPECT_EQ(Contents(path), kOldContent);
    ExpectFolderHolds({ "kept.bmp" });
}
