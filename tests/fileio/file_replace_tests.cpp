// Replacing a file's content: what may be replaced, what is rewritten in place, what is kept.
#include "tests/fileio/file_size_limit.h"
#include "tests/fileio/replace_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fs.h>

namespace {

class FileReplace : public FileLayerTest { };

} // namespace

// Each case starts from a clean name, sets up what stands there first, then saves 3000 bytes. The
// old file may be missing, longer at 5000 bytes, or empty. The result must equal the new bytes
// exactly, so an old file longer than the new content must not leave a tail.
TEST_F(FileReplace, NewAndRegularTargetsGetTheWholeNewContent)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before; // what stands at the name first
        SyncToDisk sync;
    };
    // The "longer old file" case is the truncation check. If the 5000-byte file were only
    // overwritten, bytes 3000 to 4999 would survive as 'x' and the content comparison would fail.
    const Case cases[] = {
        { "missing", [](const fs::path&) {}, SyncToDisk::No },
        { "missing, synced", [](const fs::path&) {}, SyncToDisk::Yes },
        { "longer old file", [](const fs::path& path) { Put(path, Bytes(5000, 'x')); }, SyncToDisk::No },
        { "empty old file", [](const fs::path& path) { Put(path, {}); }, SyncToDisk::Yes },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = At("target.bmp");
        // The loop reuses one name, so what the previous case left is removed first. fs::remove
        // returns false rather than throwing when the name is already missing, as it is on the
        // first pass.
        fs::remove(path);
        c.before(path);
        ReplaceOptions options;
        options.sync = c.sync;
        const Bytes content = Bytes(3000, 'n');
        // The content goes in as two spans of 1000 and 2000 bytes. ReplaceFileContent must write
        // its parts back to back in order for the joined result to equal the single buffer.
        const std::span<const std::uint8_t> parts[]
            = { std::span(content).first(1000), std::span(content).subspan(1000) };
        ReplaceFileContent(path.string(), parts, options);
        EXPECT_EQ(Contents(path), content);
        // Beyond the content, this checks that no working file was left beside the target once the
        // save returned.
        ExpectFolderHolds({ "target.bmp" });
    }
}

// Covers every special kind with both link policies, and both saving from memory and copying from
// a source file: 3 kinds by 2 by 2 gives 12 runs. Each must fail with NotRegular and leave the
// special file as it was.
TEST_F(FileReplace, SpecialFilesAreNeverOpenedForWritingNorReplaced)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        FileKind kind;
    };
    const Case cases[] = {
        { "FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, FileKind::Fifo },
        { "socket", MakeSocket, FileKind::Socket },
        { "folder", [](const fs::path& path) { fs::create_directory(path); }, FileKind::Folder },
    };
    for (const Case& c : cases) {
        for (LinkPolicy links : { LinkPolicy::Follow, LinkPolicy::ReplaceLink }) {
            for (bool copy : { false, true }) {
                SCOPED_TRACE(std::string(c.name) + (copy ? ", copied" : ", written")
                    + (links == LinkPolicy::Follow ? "" : ", as a new output"));
                const fs::path path = At("special");
                // remove_all rather than remove, because the folder case leaves a directory at
                // this name, which a plain remove fails on once it has entries.
                fs::remove_all(path);
                c.make(path);
                Put(At("source"), kNew);
                // st_mode holds the file-type bits as well as the permissions. If the save had
                // replaced the FIFO, socket or folder with a regular file, the later comparison of
                // st_mode would catch it.
                const mode_t before = StatusOf(path).st_mode;
                ReplaceOptions options;
                options.links = links;
                // A FIFO opened for writing blocks until some process opens it for reading. An
                // implementation that went as far as opening it would stall here rather than fail.
                WithoutWaitingOn(path, [&] {
                    try {
                        if (copy)
                            CopyFileContent(At("source").string(), path.string(), options);
                        else
                            Save(path, kNew, options);
                        // Reached only when neither call threw, that is when the special file was
                        // written or replaced.
                        ADD_FAILURE() << "replaced";
                    } catch (const FileError& error) {
                        EXPECT_EQ(error.Path(), path.string());
                        EXPECT_EQ(error.Problem(), FileProblem::NotRegular);
                        EXPECT_EQ(error.Kind(), c.kind);
                        // The message must name the kind in words. KindName gives that wording, so
                        // the text is checked without repeating it here.
                        EXPECT_NE(std::string(error.what()).find(KindName(c.kind)), std::string::npos)
                            << error.what();
                    }
                });
                EXPECT_EQ(StatusOf(path).st_mode, before) << "still what it was";
                ExpectFolderHolds({ "special", "source" });
            }
        }
    }
    // Through a link, the file pointed to is what counts.
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
    // A relative link: "fifo" resolves against the link's own folder. The expected throw requires
    // Save with default options to look through the link, and the FIFO must still be a FIFO
    // afterwards, not a regular file put in its place.
    fs::create_symlink("fifo", At("link"));
    WithoutWaitingOn(At("fifo"), [&] { EXPECT_THROW(Save(At("link"), kNew), FileError); });
    EXPECT_TRUE(fs::is_fifo(At("fifo")));
}

// Each of the three specials is tried with all four ways of reading, 12 runs in all. Every one
// must fail at Open with NotRegular. None may hang on the FIFO or create the copy's output.
TEST_F(FileReplace, SpecialFilesAreNeverReadFrom)
{
    ASSERT_EQ(::mkfifo(At("input").c_str(), 0666), 0);
    MakeSocket(At("socket"));
    fs::create_directory(At("folder"));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> read;
    };
    const Case cases[] = {
        { "whole", [](const std::string& path) { ReadWholeFile(path); } },
        { "in pieces", [](const std::string& path) { FileReader reader(path); } },
        { "identity", [](const std::string& path) { IdentityOf(path); } },
        { "copy", [this](const std::string& path) { CopyFileContent(path, At("copy").string()); } },
    };
    for (const char* input : { "input", "socket", "folder" }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(input) + ", " + c.name);
            // The guard is always on the FIFO, which is named "input", whichever of the three is
            // being read. Only the FIFO can block an open.
            WithoutWaitingOn(At("input"), [&] {
                try {
                    c.read(At(input).string());
                    ADD_FAILURE() << "read";
                } catch (const FileError& error) {
                    EXPECT_EQ(error.Path(), At(input).string());
                    EXPECT_EQ(error.Operation(), FileOperation::Open);
                    EXPECT_EQ(error.Problem(), FileProblem::NotRegular);
                }
            });
        }
    }
    // The listing has no "copy" entry, so no copy reached the point of creating its output.
    ExpectFolderHolds({ "input", "socket", "folder" });
}

// The link is relative, "real/target.bmp", so it resolves against the link's folder. Follow writes
// to whatever the link names, creating the file if it is not yet there. ReplaceLink puts a regular
// file where the link was and never touches the target.
TEST_F(FileReplace, SymbolicLinksAreFollowedOrReplacedAsAsked)
{
    fs::create_directory(At("real"));
    struct Case {
        const char* name;
        LinkPolicy links;
        bool targetExists;
    };
    const Case cases[] = {
        { "followed", LinkPolicy::Follow, true },
        { "followed to a name not yet there", LinkPolicy::Follow, false },
        { "replaced", LinkPolicy::ReplaceLink, true },
        { "replaced, dangling", LinkPolicy::ReplaceLink, false },
    };
    for (const Case& c : cases) {
        for (bool copy : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", copied" : ", written"));
            const fs::path target = At("real") / "target.bmp";
            fs::remove(target);
            fs::remove(At("link.bmp"));
            // Without an old target the link dangles. Under Follow the save must then create
            // real/target.bmp through it rather than fail.
            if (c.targetExists)
                Put(target, kOld);
            fs::create_symlink(fs::path("real") / "target.bmp", At("link.bmp"));
            Put(At("source"), kNew);
            ReplaceOptions options;
            options.links = c.links;
            if (copy)
                CopyFileContent(At("source").string(), At("link.bmp").string(), options);
            else
                Save(At("link.bmp"), kNew, options);
            if (c.links == LinkPolicy::Follow) {
                EXPECT_TRUE(fs::is_symlink(At("link.bmp")));
                EXPECT_EQ(Contents(target), kNew);
            } else {
                // Under ReplaceLink the link itself becomes a regular file holding the new bytes.
                // The target's existence must not change either way: a missing target stays
                // missing and an existing one keeps kOld.
                EXPECT_FALSE(fs::is_symlink(At("link.bmp")));
                EXPECT_EQ(Contents(At("link.bmp")), kNew);
                EXPECT_EQ(fs::exists(target), c.targetExists);
                if (c.targetExists) {
                    EXPECT_EQ(Contents(target), kOld) << "written through the link";
                }
            }
            ExpectFolderHolds({ "link.bmp", "real", "source" });
        }
    }
}

TEST_F(FileReplace, HardLinksStayOneFileUnlessANewFileIsAsked)
{
    for (LinkPolicy links : { LinkPolicy::Follow, LinkPolicy::ReplaceLink }) {
        SCOPED_TRACE(links == LinkPolicy::Follow ? "followed" : "replaced");
        fs::remove(At("a.bmp"));
        fs::remove(At("b.bmp"));
        Put(At("a.bmp"), kOld);
        fs::create_hard_link(At("a.bmp"), At("b.bmp"));
        ReplaceOptions options;
        options.links = links;
        Save(At("a.bmp"), kNew, options);
        EXPECT_EQ(Contents(At("a.bmp")), kNew);
        if (links == LinkPolicy::Follow) {
            EXPECT_EQ(Contents(At("b.bmp")), kNew);
            EXPECT_EQ(StatusOf(At("a.bmp")).st_ino, StatusOf(At("b.bmp")).st_ino);
        } else {
            EXPECT_EQ(Contents(At("b.bmp")), kOld);
            EXPECT_EQ(StatusOf(At("b.bmp")).st_nlink, 1u);
        }
        ExpectFolderHolds({ "a.bmp", "b.bmp" });
    }
}

TEST_F(FileReplace, AFileSizeLimitBelowTheNewSizeFailsBeforeAByteIsWritten)
{
    // The old file is already larger than the limit, so that no reservation of growth would
    // catch it: only the limit itself, checked first, keeps the write from stopping half way.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // the target, of 1000 bytes
        As user;
        bool inPlace;
    };
    const Case cases[] = {
        { "plain file, replaced", [](const fs::path&) {}, As::Myself, false },
        { "hard-linked file, rewritten in place",
            [](const fs::path& path) { fs::create_hard_link(path, path.parent_path() / "other-name.bmp"); },
            As::Myself, true },
        { "file in a folder that may not be written, rewritten in place",
            [](const fs::path& path) {
                // The file is opened to everyone while the folder keeps no write bit. The
                // unprivileged user may therefore write the file but create nothing beside it,
                // which forces a rewrite in place.
                fs::permissions(path, fs::perms::all);
                fs::permissions(path.parent_path(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read
                        | fs::perms::others_exec);
            },
            As::Unprivileged, true },
    };
    // 1000 bytes, already twice the 500-byte limit, with the new content at 800. Only the
    // 800-over-500 comparison can refuse the save. A check on growth alone would see the file
    // shrink from 1000 to 800 and let it start writing.
    const Bytes old(1000, 'o');
    for (const Case& c : cases) {
        for (bool copy : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", copied" : ", written"));
            // Each case and mode gets a folder of its own. The hard-link case leaves
            // other-name.bmp behind, and create_hard_link throws if that name already exists.
            const fs::path folder = At(std::string(copy ? "copied " : "written ") + c.name);
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::all);
            const fs::path path = folder / "big.bmp";
            Put(path, old);
            Put(At("source"), Bytes(800, 'n'));
            // The source and the folder are opened to all so that the unprivileged child of the
            // third case can read the source and reach the target.
            fs::permissions(At("source"), fs::perms::all);
            c.make(path);
            // The inode is recorded so that afterwards even the plain "replaced" case can be shown
            // to have left the same file in place, not a new one.
            const ino_t inode = StatusOf(path).st_ino;
            // The limit lives only inside the lambda run by FailureInChild. If no limit could be
            // set, the runtime_error makes the child fail with some other problem, and the
            // SizeLimit expectation then fails instead of passing vacuously.
            const ChildFailure failure = FailureInChild(c.user, [&] {
                FileSizeLimit limit(500);
                if (!limit.IsSet())
                    throw std::runtime_error("no file-size limit");
                if (copy)
                    CopyFileContent(At("source").string(), path.string());
                else
                    Save(path, Bytes(800, 'n'));
            });
            EXPECT_EQ(failure.problem, int(FileProblem::SizeLimit)) << failure.message;
            EXPECT_EQ(failure.left, int(FileLeft::Unchanged));
            // The message carries both numbers from this run, 800 bytes of new content and a
            // 500-byte limit, and ends with the "left as it was" clause.
            EXPECT_EQ(failure.message,
                "Cannot write file " + Quoted(path.string())
                    + ": the new content of 800 bytes is larger than "
                    + "this process may write (its file-size limit is 500 bytes) (the file was left as it "
                      "was)");
            EXPECT_EQ(Contents(path), old);
            EXPECT_EQ(StatusOf(path).st_ino, inode);
            // The third case leaves the folder without write permission. It is opened again so
            // Leftovers can look through it; no working or journal file may remain.
            fs::permissions(folder, fs::perms::all);
            EXPECT_EQ(Leftovers(folder), std::vector<std::string> {});
        }
    }
}

// A hard-linked a.bmp is rewritten in place while an ENOSPC is planted after failAfter bytes. Five
// cases, by copy and by sync, give 20 runs. The write may fail at the start, inside the old 2000
// bytes, past them, or with shorter new content. In the last case the restore fails too, leaving
// the file damaged.
TEST_F(FileReplace, AWriteFailingPartWayInPlaceWritesTheOldContentBack)
{
    // A hard-linked file is rewritten in place; the planted fault stops the new content after
    // some of its bytes, as a disk failing meanwhile would.
    struct Case {
        const char* name;
        std::size_t newSize;
        std::uint64_t failAfter;
        bool restoreFails;
        FileLeft left;
        const char* saying;
    };
    const Case cases[] = {
        { "at the first byte", 3000, 0, false, FileLeft::Restored,
            "(the file was restored to its old content)" },
        { "inside the old content", 3000, 700, false, FileLeft::Restored,
            "(the file was restored to its old content)" },
        { "past the old content", 3000, 2500, false, FileLeft::Restored,
            "(the file was restored to its old content)" },
        { "shorter new content", 600, 300, false, FileLeft::Restored,
            "(the file was restored to its old content)" },
        { "and the writing back fails too", 3000, 700, true, FileLeft::Damaged,
            "(the file is damaged: part of it was rewritten and its old content could not be written back)" },
    };
    // Byte i is i*7 taken modulo 256, so neighbouring bytes differ. For example, byte 40 is 280
    // mod 256 = 24. A restore written at the wrong offset or length would not reproduce the
    // pattern.
    const Bytes old = [] {
        Bytes bytes(2000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        return bytes;
    }();
    for (const Case& c : cases) {
        for (bool copy : { false, true }) {
            for (SyncToDisk sync : { SyncToDisk::No, SyncToDisk::Yes }) {
                SCOPED_TRACE(std::string(c.name) + (copy ? ", copied" : ", written")
                    + (sync == SyncToDisk::Yes ? ", synced" : ""));
                fs::remove(At("a.bmp"));
                fs::remove(At("b.bmp"));
                Put(At("a.bmp"), old);
                fs::create_hard_link(At("a.bmp"), At("b.bmp"));
                const Bytes content(c.newSize, 'n');
                Put(At("source"), content);
                ReplaceFaults faults;
                faults.failWriteAfter = c.failAfter;
                faults.writeError = ENOSPC;
                faults.failRestore = c.restoreFails;
                PlantReplaceFaults(faults);
                std::optional<FileError> failure;
                try {
                    ReplaceOptions options;
                    options.sync = sync;
                    if (copy)
                        CopyFileContent(At("source").string(), At("a.bmp").string(), options);
                    else
                        Save(At("a.bmp"), content, options);
                } catch (const FileError& error) {
                    failure = error;
                }
                // Faults are cleared before any assertion. ASSERT_TRUE returns from the test on
                // failure, and a fault still planted would disturb the cleanup and the tests after
                // it.
                PlantReplaceFaults({});
                // Every case must fail: each one plants the ENOSPC somewhere inside the new
                // content.
                ASSERT_TRUE(failure) << "saved";
                EXPECT_EQ(failure->Operation(), FileOperation::WriteInPlace);
                EXPECT_EQ(failure->SystemError(), ENOSPC);
                EXPECT_EQ(failure->Left(), c.left);
                EXPECT_EQ(std::string(failure->what()),
                    "Cannot write file " + Quoted(At("a.bmp").string()) + ": " + std::strerror(ENOSPC) + " "
                        + c.saying);
                const Bytes now = Contents(At("a.bmp"));
                // A link count of 2 shows a.bmp and b.bmp are still one file, so the failure
                // happened during a rewrite in place and not on a file beside it.
                EXPECT_EQ(StatusOf(At("b.bmp")).st_nlink, 2u);
                if (c.left == FileLeft::Restored) {
                    EXPECT_EQ(now, old);
                } else {
                    // Damaged, and its journal kept: the next program to lock it restores it.
                    EXPECT_NE(now, old);
                    // The journal's name joins the inode number and the file name. While the file
                    // is damaged it must sit in the folder next to a.bmp.
                    const std::string journal
                        = ".halotrim-journal-" + std::to_string(StatusOf(At("a.bmp")).st_ino) + "-a.bmp";
                    ExpectFolderHolds({ "a.bmp", "b.bmp", "source", journal });
                    // The lock is taken through b.bmp, the file's other name. Restoring a.bmp from
                    // it shows the journal is found through the file itself, not only through the
                    // name that was saved. The final listing then shows the journal was removed.
                    FileLock::Take(At("b.bmp").string());
                    EXPECT_EQ(Contents(At("a.bmp")), old);
                }
                ExpectFolderHolds({ "a.bmp", "b.bmp", "source" });
            }
        }
    }
}

// Here the new content goes to a separate file beside a.bmp, once unnamed and once named. A
// failure after 1000 of 3000 bytes must report Write, leave kOld untouched and leave no named
// working file in the folder.
TEST_F(FileReplace, AWriteFailingPartWayBesideTheOldFileLeavesIt)
{
    for (bool unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
        Put(At("a.bmp"), kOld);
        ReplaceFaults faults;
        faults.failWriteAfter = 1000;
        faults.noUnnamedFiles = !unnamed;
        PlantReplaceFaults(faults);
        std::optional<FileError> failure;
        try {
            Save(At("a.bmp"), Bytes(3000, 'n'));
        } catch (const FileError& error) {
            failure = error;
        }
        PlantReplaceFaults({});
        ASSERT_TRUE(failure) << "saved";
        EXPECT_EQ(failure->Operation(), FileOperation::Write);
        EXPECT_EQ(failure->Left(), FileLeft::Unchanged);
        EXPECT_NE(std::string(failure->what()).find("(the file was left as it was)"), std::string::npos)
            << failure->what();
        EXPECT_EQ(Contents(At("a.bmp")), kOld);
        ExpectFolderHolds({ "a.bmp" });
    }
}

// The mode 0640 is unusual enough that a save applying its own default would show. As the
// superuser the file is also given to kNobody, so keeping the owner means more than the test's own
// user.
TEST_F(FileReplace, ModeAndOwnerAreKept)
{
    Put(At("kept.bmp"), kOld);
    fs::permissions(At("kept.bmp"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool superuser = ::geteuid() == 0;
    if (superuser) {
        ASSERT_EQ(::chown(At("kept.bmp").c_str(), kNobody, kNobody), 0);
    }
    const struct stat before = StatusOf(At("kept.bmp"));
    Save(At("kept.bmp"), kNew);
    const struct stat after = StatusOf(At("kept.bmp"));
    EXPECT_EQ(Contents(At("kept.bmp")), kNew);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The skip comes after the checks, so without the superuser the mode is still verified. The
    // owner check then proves little, because the file was never given away.
    if (!superuser)
        GTEST_SKIP() << "giving a file to another owner needs the superuser";
}

// The file bit and the folder bit choose the outcome. Both writable lets the save replace the file
// with a new inode. File only forces a rewrite in place, keeping the inode even under ReplaceLink.
// Folder only, or neither, refuses with ReadOnly, though a new file could have been made beside
// it.
TEST_F(FileReplace, PermissionsDecideBetweenRefusingRewritingInPlaceAndReplacing)
{
    struct Case {
        const char* name;
        bool fileWritable;
        bool folderWritable;
        LinkPolicy links;
        bool saved;
        bool sameInode; // rewritten in place
    };
    const Case cases[] = {
        { "file and folder writable", true, true, LinkPolicy::Follow, true, false },
        { "only the file writable", true, false, LinkPolicy::Follow, true, true },
        { "only the file writable, new output", true, false, LinkPolicy::ReplaceLink, true, true },
        { "only the folder writable", false, true, LinkPolicy::Follow, false, true },
        { "only the folder writable, new output", false, true, LinkPolicy::ReplaceLink, false, true },
        { "neither", false, false, LinkPolicy::Follow, false, true },
    };
    const fs::path folder = At("folder");
    for (const Case& c : cases) {
        for (bool copy : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", copied" : ", written"));
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::all);
            const fs::path path = folder / "file.bmp";
            fs::remove(path);
            Put(path, kOld);
            Put(At("source"), kNew);
            fs::permissions(
                path, c.fileWritable ? fs::perms::all : fs::perms::owner_read | fs::perms::others_read);
            fs::permissions(folder,
                c.folderWritable ? fs::perms::all
                                 : fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            const ino_t inode = StatusOf(path).st_ino;
            // Four outcomes: 0 for saved, 1 for refused with exactly the ReadOnly wording, 2 for
            // any other FileError, 3 for any other exception. Only 0 or 1 is ever expected, so a
            // wrong wording or a wrong error type shows as a distinct number in the failure.
            const int outcome = AsUnprivilegedUser([&] {
                try {
                    ReplaceOptions options;
                    options.links = c.links;
                    if (copy)
                        CopyFileContent(At("source").string(), path.string(), options);
                    else
                        Save(path, kNew, options);
                    return 0;
                } catch (const FileError& error) {
                    // Said as what it is, not as a file that could not be made.
                    return error.Problem() == FileProblem::ReadOnly
                            && std::string(error.what())
                                == "Cannot write file " + Quoted(path.string())
                                    + ": it is read-only (the file was left as it was)"
                        ? 1
                        : 2;
                } catch (...) {
                    return 3;
                }
            });
            EXPECT_EQ(outcome, c.saved ? 0 : 1);
            EXPECT_EQ(Contents(path), c.saved ? kNew : kOld);
            // An unchanged inode means the file was rewritten in place or not touched at all. A
            // new inode means it was replaced.
            EXPECT_EQ(StatusOf(path).st_ino == inode, c.sameInode);
            fs::permissions(folder, fs::perms::all);
            ExpectFolderHolds({ "file.bmp" }, folder);
            // A rewrite in place kept its journal in the user's folder, and removed it after.
            if (fs::exists(UserJournals())) {
                EXPECT_TRUE(fs::is_empty(UserJournals()));
            }
        }
    }
}

// With no file at the name, a folder without write permission gives a failure at Create with
// EACCES. This is the system's own refusal, not the ReadOnly wording that the previous test
// expects for an existing file.
TEST_F(FileReplace, ANewFileInAFolderThatMayNotBeWrittenIsRefused)
{
    fs::create_directory(At("folder"));
    fs::permissions(At("folder"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path path = At("folder") / "new.bmp";
    EXPECT_EQ(AsUnprivilegedUser([&] {
        try {
            Save(path, kNew);
            return 1;
        } catch (const FileError& error) {
            return error.Operation() == FileOperation::Create && error.SystemError() == EACCES ? 0 : 2;
        }
    }),
        0);
    EXPECT_FALSE(fs::exists(path));
}

// The identity is taken from the file as first read, then something may change the file before the
// save. A save given that identity must notice any change and leave whatever is there now. A
// removed file must stay removed, with Vanished reported.
TEST_F(FileReplace, ASaveOverTheFileReadChecksItIsStillThatFile)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile; // what another program does after the read
        bool hardLinked; // rewritten in place rather than replaced
        std::optional<FileProblem> problem;
        std::optional<Bytes> left; // the content then; none: no file
    };
    // Five bytes differ from kOld in content. sameSize copies kOld's length so that size alone
    // cannot reveal the rewrite.
    const Bytes newer { 'n', 'e', 'w', 'e', 'r' };
    const Bytes sameSize(kOld.size(), 's');
    const Case cases[] = {
        { "nothing", [](const fs::path&) {}, false, std::nullopt, kNew },
        { "nothing, in place", [](const fs::path&) {}, true, std::nullopt, kNew },
        { "replaced by a rename",
            [&](const fs::path& path) {
                Put(path.string() + ".other", newer);
                fs::rename(path.string() + ".other", path);
            },
            false, FileProblem::Changed, newer },
        { "rewritten", [&](const fs::path& path) { Put(path, newer); }, false, FileProblem::Changed, newer },
        { "rewritten, in place", [&](const fs::path& path) { Put(path, newer); }, true, FileProblem::Changed,
            newer },
        // Same size, and the modification time put back (touch -d): only the status-change
        // time, which no program can set, still tells.
        { "rewritten with its size and modification time kept", RewrittenBehindItsTimes(sameSize), false,
            FileProblem::Changed, sameSize },
        { "rewritten with its size and modification time kept, in place", RewrittenBehindItsTimes(sameSize),
            true, FileProblem::Changed, sameSize },
        { "removed", [](const fs::path& path) { fs::remove(path); }, false, FileProblem::Vanished,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = At("read.bmp");
        fs::remove(path);
        fs::remove(At("other.bmp"));
        Put(path, kOld);
        if (c.hardLinked)
            fs::create_hard_link(path, At("other.bmp"));
        const FileIdentity identity = IdentityOf(path.string());
        c.meanwhile(path);
        ReplaceOptions options;
        // options holds a pointer to the local identity, which stays alive for the Save call
        // below.
        options.expected = &identity;
        try {
            Save(path, kNew, options);
            EXPECT_FALSE(c.problem) << "saved";
        } catch (const FileError& error) {
            // Comparing std::optional with a FileProblem: a case that expects no problem fails
            // here if any FileError was thrown at all.
            EXPECT_EQ(error.Problem(), c.problem);
            EXPECT_EQ(error.Path(), path.string());
        }
        if (c.left) {
            EXPECT_EQ(Contents(path), *c.left);
        } else {
            EXPECT_FALSE(fs::exists(path)) << "brought back";
        }
        // The hard-linked cases keep both names. The removed case must leave an empty folder, with
        // the save not recreating read.bmp.
        ExpectFolderHolds(c.hardLinked ? std::vector<std::string> { "read.bmp", "other.bmp" }
                : c.left               ? std::vector<std::string> { "read.bmp" }
                                       : std::vector<std::string> {});
    }
}

TEST_F(FileReplace, TheLongestFileNameCanBeSaved)
{
    // 255 bytes, the usual longest name a Linux file system takes. A name of this length must save
    // like any other.
    const std::string name(255, 'n');
    Put(At(name), kOld);
    Save(At(name), kNew);
    EXPECT_EQ(Contents(At(name)), kNew);
    try {
        // A 256-byte name must fail with the system's ENAMETOOLONG, reported as such. The listing
        // afterwards shows nothing was created under any name.
        Save(At(name + "x"), kNew); // one more is the system's refusal, named
        ADD_FAILURE() << "saved a name of 256 bytes";
    } catch (const FileError& error) {
        EXPECT_EQ(error.SystemError(), ENAMETOOLONG);
    }
    ExpectFolderHolds({ name });
}

TEST_F(FileReplace, AProcessKilledWhileSavingLeavesNothingBehind)
{
    Put(At("target.bmp"), kOld);
    const std::string folderText = m_folder.string();
    // Three rounds kill a child in the middle of endless 16 MiB saves. The first two wait until
    // the child holds a descriptor into the test folder; the third kills after a fixed sleep. In
    // every round the target must be whole, either its previous size or exactly 16 << 20 =
    // 16777216 bytes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        // The child loops forever and never returns into the test. Only the SIGKILL from the
        // parent ends it.
        if (child == 0) {
            const Bytes big(16 << 20, 'n');
            for (;;)
                Save(At("target.bmp"), big);
        }
        ASSERT_GT(child, 0);
        // Killed while its new file is open, as far as the open descriptors show it; in the
        // last round at whatever moment the clock chose.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool writing = false;
        // The poll spins for at most 5 seconds. If the child is never seen with an open file in
        // the folder, it is killed anyway and the round checks whatever is left.
        while (round < 2 && !writing && std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& entry :
                fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
                std::error_code linkError;
                // rfind with position 0 is a prefix test against the folder's path. The error_code
                // overloads keep a descriptor closing mid-scan, or the child's /proc entry
                // vanishing, from throwing.
                if (fs::read_symlink(entry.path(), linkError).string().rfind(folderText, 0) == 0)
                    writing = true;
            }
        }
        if (round == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(137));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ExpectFolderHolds({ "target.bmp" });
        // Anything in between would be a partly written target under its own name. The check
        // applies from the first round on, because earlier rounds may already have saved the full
        // 16 MiB.
        const std::size_t size = Contents(At("target.bmp")).size();
        EXPECT_TRUE(size == kOld.size() || size == std::size_t { 16 << 20 }) << size;
    }
}

namespace {

// An access ACL in the kernel's form (what system.posix_acl_access holds): the owner rw, the
// user "nobody" r, the group r, mask r, others nothing.
Bytes AclGivingNobodyRead()
{
    // Two 16-bit fields and a 32-bit id lay out as 8 bytes with no padding. Each entry is appended
    // as its raw bytes, in host byte order, after the 4-byte version.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    const Entry entries[] = { { 0x01, 6, kNoId }, { 0x02, 4, kNobody }, { 0x04, 4, kNoId },
        { 0x10, 4, kNoId }, { 0x20, 0, kNoId } };
    Bytes acl(4);
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (const Entry& entry : entries) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&entry);
        acl.insert(acl.end(), bytes, bytes + sizeof entry);
    }
    return acl;
}

std::optional<Bytes> Attribute(const fs::path& path, const char* name)
{
    // 4096 bytes bounds what can be read. A larger value makes getxattr fail, which counts here as
    // no attribute.
    Bytes value(4096);
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    // Any failure, whether a missing attribute, no support or too small a buffer, gives nullopt. A
    // present but empty attribute gives an empty Bytes instead, a difference the "user.empty"
    // check relies on.
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

bool SetAttribute(const fs::path& path, const char* name, const Bytes& value)
{
    // Flags 0 means the attribute is created or replaced, whichever applies.
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

} // namespace

TEST_F(FileReplace, ExtendedAttributesAndAclsAreKept)
{
    const Bytes label { 's', 'p', 'r', 'i', 't', 'e', 's' };
    Put(At("probe"), kOld);
    // The probe file shows whether this file system keeps user attributes at all. If not, the
    // whole test is skipped.
    if (!SetAttribute(At("probe"), "user.halotrim.label", label))
        GTEST_SKIP() << "the file system of " << m_folder
                     << " keeps no user attributes: " << std::strerror(errno);
    // Whether ACLs can be set is learned once. After that, each case sets and checks them only
    // where this succeeded.
    const bool acls = SetAttribute(At("probe"), "system.posix_acl_access", AclGivingNobodyRead());
    struct Case {
        const char* name;
        bool hardLinked; // rewritten in place, which keeps them as a matter of course
        bool copy;
    };
    const Case cases[] = {
        { "replaced", false, false },
        { "replaced by a copy", false, true },
        { "rewritten in place", true, false },
    };
    for (const Case& c : cases) {
        for (bool unnamed : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named new file"));
            const fs::path path = At("labelled.bmp");
            fs::remove(path);
            fs::remove(At("other.bmp"));
            Put(path, kOld);
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            ASSERT_TRUE(SetAttribute(path, "user.halotrim.label", label));
            // An empty attribute must come back present and empty, not be dropped on the way to
            // the new file.
            ASSERT_TRUE(SetAttribute(path, "user.empty", {}));
            if (acls) {
                ASSERT_TRUE(SetAttribute(path, "system.posix_acl_access", AclGivingNobodyRead()));
            }
            // Only a process with the right to (the superuser's) may set trusted attributes.
            const bool trusted = SetAttribute(path, "trusted.halotrim.origin", label);
            if (c.hardLinked)
                fs::create_hard_link(path, At("other.bmp"));
            // The ACL and the mode are read after the ACL is set, because setting an access ACL
            // also rewrites the group bits of the mode from its mask. Where no ACL could be set,
            // acl is nullopt and must stay so.
            const std::optional<Bytes> acl = Attribute(path, "system.posix_acl_access");
            const mode_t mode = StatusOf(path).st_mode;
            Put(At("source"), kNew);
            ReplaceFaults faults;
            faults.noUnnamedFiles = !unnamed;
            PlantReplaceFaults(faults);
            if (c.copy)
                CopyFileContent(At("source").string(), path.string());
            else
                Save(path, kNew);
            PlantReplaceFaults({});
            EXPECT_EQ(Contents(path), kNew);
            EXPECT_EQ(Attribute(path, "user.halotrim.label"), label);
            EXPECT_EQ(Attribute(path, "user.empty"), Bytes {});
            EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
            if (trusted) {
                EXPECT_EQ(Attribute(path, "trusted.halotrim.origin"), label);
            }
            EXPECT_EQ(StatusOf(path).st_mode, mode);
        }
    }
    // The skip comes last, so the user-attribute checks above have already run and counted.
    if (!acls)
        GTEST_SKIP() << "the file system of " << m_folder
                     << " keeps no ACLs: only user attributes were checked";
}

// The default ACL is added after the file exists, so a file created new in the folder would
// inherit it. The save must not: the result keeps no access ACL and mode 0600. The second pass
// saves over the first pass's result.
TEST_F(FileReplace, AFolderDefaultAclDoesNotReachAFileThatHadNone)
{
    fs::create_directory(At("shared"));
    const fs::path path = At("shared") / "plain.bmp";
    Put(path, kOld);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // The folder's default ACL came after the file: a new file would inherit it.
    if (!SetAttribute(At("shared"), "system.posix_acl_default", AclGivingNobodyRead()))
        GTEST_SKIP() << "the file system of " << m_folder << " keeps no ACLs: " << std::strerror(errno);
    // This confirms the file has no ACL before any save, so an ACL found later can only have come
    // from the save.
    ASSERT_EQ(Attribute(path, "system.posix_acl_access"), std::nullopt);
    for (bool unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
        ReplaceFaults faults;
        faults.noUnnamedFiles = !unnamed;
        PlantReplaceFaults(faults);
        Save(path, kNew);
        PlantReplaceFaults({});
        EXPECT_EQ(Attribute(path, "system.posix_acl_access"), std::nullopt);
        EXPECT_EQ(StatusOf(path).st_mode & 07777, 0600u);
    }
}

// A child is killed just before its save renames the new file into place. The target must keep
// kOld. The next save into the folder, by another process, must remove the killed save's file
// while keeping the two decoys whose names only look like a save's.
TEST_F(FileReplace, ASaveKilledBeforeItsRenameLeavesAFileThatTheNextSaveRemoves)
{
    for (bool unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed new file, named for the rename" : "named new file");
        const fs::path folder = At(unnamed ? "unnamed" : "named");
        fs::create_directory(folder);
        Put(folder / "target.bmp", kOld);
        // Files of like names that are not a save's own.
        Put(folder / ".halotrim-notes", kOld);
        Put(folder / ".halotrim-1-2.bmp", kOld);
        const pid_t child = ::fork();
        if (child == 0) {
            ReplaceFaults faults;
            faults.noUnnamedFiles = !unnamed;
            // SIGKILL cannot be caught, so the child dies at this point with its new file written
            // but not yet renamed.
            faults.beforeRename = [](const std::string&) { ::raise(SIGKILL); };
            PlantReplaceFaults(faults);
            // The _exit after this is never reached when the fault fires. It would skip atexit
            // handlers and static destructors, so the forked copy of the test process does not run
            // the parent's cleanup.
            Save(folder / "target.bmp", Bytes(5000, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::vector<std::string> left = Leftovers(folder);
        // Counted while the two decoys are still in the folder. The exact listing after the next
        // save shows which file went away.
        ASSERT_EQ(left.size(), 3u);
        EXPECT_EQ(Contents(folder / "target.bmp"), kOld);

        // The first save of another process into that folder takes it away.
        Save(folder / "other.bmp", kNew);
        ExpectFolderHolds({ "target.bmp", "other.bmp", ".halotrim-notes", ".halotrim-1-2.bmp" }, folder);
        EXPECT_EQ(Contents(folder / "target.bmp"), kOld);
    }
}

// A child pauses just before its rename, and a pipe handshake holds it there. The parent's first
// save into the folder must not mistake the child's new file for a leftover. The child is then let
// go and must finish its save.
TEST_F(FileReplace, ANewFileStillBeingWrittenIsNoLeftover)
{
    for (bool unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed new file, named for the rename" : "named new file");
        const fs::path folder = At(unnamed ? "unnamed" : "named");
        fs::create_directory(folder);
        Put(folder / "target.bmp", kOld);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ReplaceFaults faults;
            faults.noUnnamedFiles = !unnamed;
            // Holds still with its new file named, until the test lets it go on.
            faults.beforeRename = [&](const std::string&) {
                char byte = 'r';
                // A byte written to ready signals the pause, and the child then blocks until a
                // byte arrives on go. Exit code 3 marks a broken handshake and 2 a failed save, so
                // the parent's exit-status check tells them apart.
                if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                    ::_exit(3);
            };
            PlantReplaceFaults(faults);
            try {
                Save(folder / "target.bmp", kNew);
            } catch (const FileError&) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // Exactly one entry while the child waits: its own new file.
        ASSERT_EQ(Leftovers(folder).size(), 1u);

        Save(folder / "other.bmp", kNew); // this process's first save into the folder
        // If this save had removed the child's file, the child's rename would then fail and its
        // exit status would be 2, not 0.
        EXPECT_EQ(Leftovers(folder).size(), 1u) << "a file being written was taken for a leftover";
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The pipes are closed only after the child has been reaped. Closing go earlier would make
        // the child's read return 0 and exit with code 3.
        for (int end : { ready[0], ready[1], go[0], go[1] })
            ::close(end);
        EXPECT_EQ(Contents(folder / "target.bmp"), kNew);
        ExpectFolderHolds({ "target.bmp", "other.bmp" }, folder);
    }
}

namespace {

// Sets inode attributes (chattr) on a file: false where the file system or the process may not.
bool SetAttributes(const fs::path& path, unsigned attributes)
{
    // Attribute flags are read and set through a descriptor. Read-only access suffices, so this
    // works on a file that is already immutable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // Both immutable and append-only are cleared before the requested bits are added, so 0 undoes
    // either one. The comma operator stores the new flags before the second ioctl reads them. A
    // failed open or ioctl leaves errno for the caller's skip message.
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags = static_cast<int>(
                (static_cast<unsigned>(flags) & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | attributes),
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        ::close(fd);
    return set;
}

} // namespace

// The first part checks the wording alone: WriteRefusal is given attribute bits and an access
// error for a name that needs no real file. The second part sets the real attributes where this
// machine allows it and checks that the save refuses.
TEST_F(FileReplace, AFileThatMayNotBeChangedIsSaidToBeSo)
{
    // The wording from the attributes and the refusal, whatever this machine lets a test set.
    struct Wording {
        const char* name;
        unsigned attributes;
        int accessError;
        const char* reason; // none: the file may be rewritten
    };
    // Immutable wins over append-only and over EPERM. EROFS falls back to the system's own text
    // for that error. A file with no attributes and no error must not be refused at all.
    const Wording wordings[] = {
        { "immutable", FS_IMMUTABLE_FL, 0, "it is immutable (chattr +i): no one may change it" },
        { "immutable, and refused", FS_IMMUTABLE_FL | FS_APPEND_FL, EPERM,
            "it is immutable (chattr +i): no one may change it" },
        { "append-only", FS_APPEND_FL, 0,
            "it is append-only (chattr +a): it may only grow, never be rewritten" },
        { "read-only", 0, EACCES, "it is read-only" },
        { "on a read-only file system", 0, EROFS, "Read-only file system" },
        { "writable", 0, 0, nullptr },
    };
    for (const Wording& w : wordings) {
        SCOPED_TRACE(w.name);
        const std::optional<FileError> refusal = WriteRefusal("sprite.bmp", w.attributes, w.accessError);
        if (w.reason == nullptr) {
            EXPECT_FALSE(refusal);
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(std::string(refusal->what()),
            std::string("Cannot write file \"sprite.bmp\": ") + w.reason + " (the file was left as it was)");
    }

    // The real attributes, where the file system and the process let the test set them.
    struct Case {
        const char* name;
        unsigned attributes;
        const char* reason;
    };
    const Case cases[] = {
        { "immutable", FS_IMMUTABLE_FL, "it is immutable (chattr +i): no one may change it" },
        { "append-only", FS_APPEND_FL,
            "it is append-only (chattr +a): it may only grow, never be rewritten" },
    };
    Put(At("probe"), kOld);
    // The probe shows whether this process may set immutable here. If it may not, the
    // real-attribute cases are skipped.
    if (!SetAttributes(At("probe"), FS_IMMUTABLE_FL))
        GTEST_SKIP() << "chattr +i is not allowed here: " << std::strerror(errno);
    // The probe's immutable flag is cleared again so the file can later be removed.
    SetAttributes(At("probe"), 0);
    for (const Case& c : cases) {
        for (bool hardLinked : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (hardLinked ? ", hard-linked" : ""));
            const fs::path path = At("kept.bmp");
            fs::remove(path);
            fs::remove(At("other.bmp"));
            Put(path, kOld);
            if (hardLinked)
                fs::create_hard_link(path, At("other.bmp"));
            ASSERT_TRUE(SetAttributes(path, c.attributes));
            try {
                Save(path, kNew);
                ADD_FAILURE() << "saved";
            } catch (const FileError& error) {
                EXPECT_EQ(std::string(error.what()),
                    "Cannot write file " + Quoted(path.string()) + ": " + c.reason
                        + " (the file was left as it was)");
            }
            // Attributes are cleared before the content is read and before cleanup, since an
            // immutable file cannot be removed.
            SetAttributes(path, 0);
            EXPECT_EQ(Contents(path), kOld);
        }
    }
}

TEST_F(FileReplace, AFailedSaveSaysTheFileWasLeftOnlyWhereThereWasOne)
{
    struct Case {
        const char* name;
        bool existed;
        std::function<void(const fs::path&)> fail; // a save to the path that fails
        std::string reason;
    };
    // The planted fault is never cleared inside this lambda. Because the lambda runs in a child
    // through FailureInChild, the fault does not reach the test process.
    auto fullDisk = [](const fs::path& path) {
        ReplaceFaults faults;
        faults.failWriteAfter = 10;
        faults.writeError = ENOSPC;
        PlantReplaceFaults(faults);
        Save(path, Bytes(3000, 'n'));
    };
    auto sizeLimit = [](const fs::path& path) {
        FileSizeLimit limit(500);
        if (!limit.IsSet())
            throw std::runtime_error("no file-size limit");
        Save(path, Bytes(800, 'n'));
    };
    // This text must match word for word what the size-limit case reports, with 800 and 500 taken
    // from the lambda above.
    const std::string limitReason = "the new content of 800 bytes is larger than this process may write (its "
                                    "file-size limit is 500 bytes)";
    // Over an existing file, both reasons gain "(the file was left as it was)". For a new name the
    // message stops at the reason, and the left value must be Missing, not Unchanged.
    const Case cases[] = {
        { "full disk, a new file", false, fullDisk, std::strerror(ENOSPC) },
        { "full disk, over a file", true, fullDisk,
            std::string(std::strerror(ENOSPC)) + " (the file was left as it was)" },
        { "file-size limit, a new file", false, sizeLimit, limitReason },
        { "file-size limit, over a file", true, sizeLimit, limitReason + " (the file was left as it was)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = At("out.bmp");
        fs::remove(path);
        if (c.existed)
            Put(path, kOld);
        const ChildFailure failure = FailureInChild(As::Myself, [&] { c.fail(path); });
        EXPECT_EQ(failure.message, "Cannot write file " + Quoted(path.string()) + ": " + c.reason);
        EXPECT_EQ(failure.left, int(c.existed ? FileLeft::Unchanged : FileLeft::Missing));
        if (c.existed) {
            EXPECT_EQ(Contents(path), kOld);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        // A failed save to a new name must leave no file at all, not even an empty or partial one.
        ExpectFolderHolds(c.existed ? std::vector<std::string> { "out.bmp" } : std::vector<std::string> {});
    }
}
