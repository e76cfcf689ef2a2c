// A rewrite in place keeps the old content in a journal until the new content is whole: what the
// journal holds and where it goes, how the next program restores a file whose rewrite was cut
// short, what is no journal to restore, and the stop signals that wait for the file.
#include "fileio/stop_signals.h"
#include "tests/fileio/replace_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>

#include <sys/file.h>
#include <sys/resource.h>

namespace {

// Fixture for the journal tests: MakeTarget lays out a file for one of the two journal places, and
// JournalOf gives the journal name the tests expect there, so that naming rule lives in one place.
class InterruptedRewrites : public FileLayerTest {
protected:
    // The two ways a file is rewritten in place: with a second name, its journal beside it;
    // or in a folder the user may not write, its journal in the user's journal folder (as the
    // user "nobody" when the test runs as the superuser, so that permissions apply).
    enum class Where { BesideTheFile, InTheUserFolder };

    // What a test needs to drive a rewrite: the file, the folder where its journal must appear,
    // and the user a child should run as; user stays As::Myself except for InTheUserFolder, where
    // MakeTarget sets As::Unprivileged.
    struct Target {
        fs::path file;
        fs::path journalFolder;
        As user = As::Myself;
    };

    // `sheet.bmp` holding `content`, in a folder of its own named `folder`.
    Target MakeTarget(Where where, const std::string& folder, const Bytes& content) const
    {
        Target target;
        const fs::path place = At(folder);
        fs::create_directory(place);
        target.file = place / "sheet.bmp";
        Put(target.file, content);
        // A second file in the same folder, kept old, so a test can touch the folder without
        // touching the target.
        Put(place / "neighbour.bmp", kOld);
        if (where == Where::BesideTheFile) {
            // The hard link gives the file a second name, the case whose journal goes beside it.
            fs::create_hard_link(target.file, place / "other-name.bmp");
            target.journalFolder = place;
        } else {
            // The file itself stays writable by everyone, so the unprivileged child can rewrite
            // its content in a folder it cannot add entries to.
            fs::permissions(target.file, fs::perms::all);
            // Read and search only: nobody without privilege can create a journal here, so the
            // rewrite has to put it in the user's journal folder.
            fs::permissions(place,
                fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read
                    | fs::perms::others_exec);
            target.journalFolder = UserJournals();
            target.user = As::Unprivileged;
        }
        return target;
    }

    // The journal's name for `file`.
    static fs::path JournalOf(Where where, const fs::path& file, const fs::path& journalFolder)
    {
        // Takes the file's status, so the file must exist when this is called. Beside the file,
        // inode 1234 gives ".halotrim-journal-1234-sheet.bmp"; in the user folder, device 2049 and
        // inode 1234 give "2049-1234-sheet.bmp", with no leading dot.
        const struct stat status = StatusOf(file);
        if (where == Where::BesideTheFile)
            return journalFolder
                / (".halotrim-journal-" + std::to_string(status.st_ino) + "-" + file.filename().string());
        return journalFolder
            / (std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino) + "-"
                + file.filename().string());
    }

    // Labels for SCOPED_TRACE, so a failure names the journal place.
    static const char* NameOf(Where where)
    {
        return where == Where::BesideTheFile ? "journal beside the file" : "journal in the user's folder";
    }
};

// Bytes that tell their place, so that a file half old and half new shows it.
Bytes Pattern(std::size_t size, unsigned seed)
{
    // Byte i is (i*131 + seed*17 + i/251) & 0xFF. With seed 1, byte 0 is 17, but byte 256 is 18
    // because i/251 has become 1. So the pattern does not repeat every 256 bytes, and a misplaced
    // block shows. Different seeds make old and fresh content differ.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return bytes;
}

// `content` as the pieces a picture is written in, so that a rewrite takes several writes.
std::vector<std::span<const std::uint8_t>> Pieces(const Bytes& content, std::size_t piece)
{
    // The spans point into content, which must outlive them. For example, 150000 bytes in
    // 65536-byte pieces give 65536, 65536 and 18928, and 400000 bytes give six full pieces and one
    // of 6784.
    std::vector<std::span<const std::uint8_t>> parts;
    for (std::size_t at = 0; at < content.size(); at += piece)
        parts.push_back(std::span(content).subspan(at, std::min(piece, content.size() - at)));
    return parts;
}

// Opens a fresh descriptor and tries a non-blocking exclusive flock. Refusal with EWOULDBLOCK
// means another open description holds the lock, even one in this same process. If the try
// succeeds, closing the descriptor drops that lock again. A file that cannot be opened counts as
// not locked.
bool LockedByAnother(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The journals left in a folder: beside files, or (any name) in the user's journal folder.
std::vector<std::string> JournalsIn(const fs::path& folder)
{
    // A missing folder gives an empty list rather than an error from directory_iterator.
    std::vector<std::string> found;
    if (!fs::exists(folder))
        return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Beside a file, only names with the journal prefix count. In a folder named "journals",
        // every name without a leading dot counts, since journals there carry no prefix.
        if (name.rfind(".halotrim-journal-", 0) == 0 || (folder.filename() == "journals" && name[0] != '.'))
            found.push_back(name);
    }
    return found;
}

// Runs `call` in a child process (as `user`) and gives how it ended: its exit status, or
// 128 + the signal that ended it.
int InChild(As user, const std::function<void()>& call)
{
    // Only the child runs call. It leaves through _exit, so the parent's exit handlers and test
    // framework state are not run a second time.
    const pid_t child = ::fork();
    if (child == 0) {
        // Drops to nobody only when asked and only from the superuser. The group comes first
        // because after setuid the process can no longer change it. Failure ends with 90.
        if (user == As::Unprivileged && ::geteuid() == 0
            && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        // A std::exception from call becomes exit status 91, so the parent can tell it from a
        // clean 0.
        try {
            call();
        } catch (const std::exception&) {
            ::_exit(91);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // As a shell reports it: a child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST_F(InterruptedRewrites, TheOldContentIsInTheJournalBeforeTheFirstByteAndTheJournalGoesAfter)
{
    const Bytes old = Pattern(200000, 1);
    const Bytes fresh = Pattern(150000, 2);
    for (Where where : { Where::BesideTheFile, Where::InTheUserFolder }) {
        SCOPED_TRACE(NameOf(where));
        const Target target = MakeTarget(where, where == Where::BesideTheFile ? "beside" : "closed", old);
        const fs::path journal = JournalOf(where, target.file, target.journalFolder);
        const struct stat status = StatusOf(target.file);
        // ready carries the child's "journal made" byte to the test; go carries the test's "carry
        // on" byte back.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The same drop to nobody as InChild, done by hand because this child must keep the
            // pipes and wait in the middle of Save.
            if (target.user == As::Unprivileged && ::geteuid() == 0
                && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(90);
            ReplaceFaults faults;
            // Holds still with its journal made, before the first byte, until the test lets it go on.
            faults.beforeRewrite = [&](const std::string&) {
                char byte = 'r';
                // If either pipe step fails, the child exits with 3 instead of hanging; a
                // FileError from Save gives 2.
                if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                    ::_exit(3);
            };
            PlantReplaceFaults(faults);
            try {
                Save(target.file, fresh);
            } catch (const FileError&) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        char byte = 0;
        // Blocks until the child is paused inside the hook, so every check below sees the state
        // between journal and first byte.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(Contents(target.file), old) << "changed before its journal was whole";
        EXPECT_EQ(JournalsIn(target.journalFolder), std::vector<std::string> { journal.filename().string() });
        const std::string path = target.file.string();
        // The expected header: version line, then device, inode, old size and the path, with its
        // length written before it, each ending in a newline.
        const Bytes header = [&] {
            const std::string text = "halotrim rewrite journal 1\ndevice " + std::to_string(status.st_dev)
                + "\ninode " + std::to_string(status.st_ino) + "\nsize " + std::to_string(old.size())
                + "\npath " + std::to_string(path.size()) + " " + path + "\n";
            return Bytes(text.begin(), text.end());
        }();
        Bytes expected = header;
        expected.insert(expected.end(), old.begin(), old.end());
        // The journal is this header followed by the whole old content, byte for byte.
        EXPECT_EQ(Contents(journal), expected);
        // Both checks open their own descriptors, so they see the child's flocks while it is
        // paused.
        EXPECT_TRUE(LockedByAnother(journal)) << "a journal in use must be locked";
        EXPECT_TRUE(LockedByAnother(target.file)) << "the file being rewritten must be locked";
        // Lets the child finish its Save; the test then waits for it to exit cleanly.
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int ended = 0;
        ASSERT_EQ(::waitpid(child, &ended, 0), child);
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
        // Closes the parent's copies of all four pipe ends; the child's copies went with its exit.
        for (int end : { ready[0], ready[1], go[0], go[1] })
            ::close(end);
        EXPECT_EQ(Contents(target.file), fresh);
        // The same inode shows the content was written into the existing file, not into a file
        // renamed over it.
        EXPECT_EQ(StatusOf(target.file).st_ino, status.st_ino) << "not rewritten in place";
        EXPECT_EQ(JournalsIn(target.journalFolder), std::vector<std::string> {});
    }
}

TEST_F(InterruptedRewrites, ARewriteKilledPartWayIsRestoredByTheNextProgramToTouchTheFile)
{
    // The kill comes after at least 200000 bytes of the 400000 are written over a 300000-byte
    // file, so the file is torn: neither old nor fresh.
    const Bytes old = Pattern(300000, 3);
    const Bytes fresh = Pattern(400000, 4);
    const Bytes later { 'l', 'a', 't', 'e', 'r' };
    struct Touch {
        const char* name;
        std::function<void(const fs::path& file)> touch;
        // What the file must hold once the touch has run: old after a restore, or later when the
        // touch itself saves.
        const Bytes* after; // what the file then holds
    };
    const Touch touches[] = {
        { "reading it", [](const fs::path& file) { ReadWholeFile(file.string()); }, &old },
        { "reading another file of its folder",
            [](const fs::path& file) { ReadWholeFile((file.parent_path() / "neighbour.bmp").string()); },
            &old },
        { "saving another file into its folder",
            [](const fs::path& file) {
                fs::permissions(file.parent_path(), fs::perms::all); // for a test run by its owner
                Save(file.parent_path() / "new.bmp", kNew);
            },
            &old },
        { "locking it", [](const fs::path& file) { FileLock::Take(file.string()); }, &old },
        { "saving over it", [&later](const fs::path& file) { Save(file, later); }, &later },
    };
    int round = 0;
    for (Where where : { Where::BesideTheFile, Where::InTheUserFolder }) {
        for (const Touch& t : touches) {
            SCOPED_TRACE(std::string(NameOf(where)) + ", " + t.name);
            // A folder each: a program looks for journals in a folder once.
            const Target target = MakeTarget(where, "round-" + std::to_string(round++), old);
            const fs::path journal = JournalOf(where, target.file, target.journalFolder);
            // The rewrite runs in a child, as the target's user, so the kill ends only that child
            // and the test process plays the next program.
            const int ended = InChild(target.user, [&] {
                ReplaceFaults faults;
                // With 65536-byte pieces, 200000 falls inside the fourth piece.
                faults.whileRewriting = [](std::uint64_t written) {
                    if (written >= 200000)
                        ::raise(SIGKILL);
                };
                PlantReplaceFaults(faults);
                const auto parts = Pieces(fresh, 65536);
                ReplaceFileContent(target.file.string(), parts);
            });
            // Killed means 128 + SIGKILL; a normal exit would mean the rewrite finished and
            // nothing is left to restore.
            ASSERT_EQ(ended, 128 + SIGKILL);
            const Bytes torn = Contents(target.file);
            ASSERT_NE(torn, old);
            ASSERT_NE(torn, fresh);
            ASSERT_TRUE(fs::exists(journal)) << "no journal left by the kill";

            std::vector<RestoredFile> heard;
            // Collects each restore the file layer reports while the touch runs.
            SetRestoredFileNotice([&heard](const RestoredFile& restored) { heard.push_back(restored); });
            t.touch(target.file);
            // Cleared before heard goes out of scope, so no later call reaches the dead vector.
            SetRestoredFileNotice({});
            EXPECT_EQ(Contents(target.file), *t.after);
            EXPECT_EQ(JournalsIn(target.journalFolder), std::vector<std::string> {});
            // Exactly one restore, of this file and from this journal.
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].path, target.file.string());
            EXPECT_EQ(heard[0].journal, journal.string());
        }
    }
}

TEST_F(InterruptedRewrites, WhatIsNoWholeJournalOfAFileThereIsLeftAlone)
{
    const Bytes old = Pattern(5000, 5);
    struct Case {
        const char* name;
        // The journal's bytes, from the file's path and status.
        std::function<Bytes(const std::string& path, const struct stat& status)> journal;
        // When set, the test holds an exclusive flock on the journal, as a running rewrite does in
        // the first test.
        bool heldByARewrite = false;
    };
    // The same header layout the first test checks, built from arbitrary device, inode, size and
    // path.
    auto header = [](std::uint64_t device, std::uint64_t inode, std::uint64_t size, const std::string& path) {
        const std::string text = "halotrim rewrite journal 1\ndevice " + std::to_string(device) + "\ninode "
            + std::to_string(inode) + "\nsize " + std::to_string(size) + "\npath "
            + std::to_string(path.size()) + " " + path + "\n";
        return Bytes(text.begin(), text.end());
    };
    // Appends size bytes of 'j' as the journal's saved content.
    auto withContent = [](Bytes bytes, std::size_t size) {
        const Bytes content(size, 'j');
        bytes.insert(bytes.end(), content.begin(), content.end());
        return bytes;
    };
    const Case cases[] = {
        { "cut short",
            [&](const std::string& path, const struct stat& status) {
                // The header promises 5000 bytes, but only 1000 follow.
                return withContent(header(status.st_dev, status.st_ino, 5000, path), 1000);
            } },
        { "longer than its header says",
            [&](const std::string& path, const struct stat& status) {
                return withContent(header(status.st_dev, status.st_ino, 5000, path), 6000);
            } },
        { "not a journal",
            [](const std::string&, const struct stat&) {
                return Bytes { 'h', 'e', 'l', 'l', 'o' };
            } },
        { "a path that is not absolute",
            [&](const std::string&, const struct stat& status) {
                return withContent(header(status.st_dev, status.st_ino, 10, "sheet.bmp"), 10);
            } },
        { "of a file that is gone",
            [&](const std::string& path, const struct stat& status) {
                // The inode and the path both point at no existing file.
                return withContent(header(status.st_dev, status.st_ino + 1000000, 10, path + ".gone"), 10);
            } },
        { "of another file at that path",
            [&](const std::string& path, const struct stat& status) {
                // The path is right, but the device does not match the file there.
                return withContent(header(status.st_dev + 1, status.st_ino, 10, path), 10);
            } },
        { "held by a rewrite that runs",
            [&](const std::string& path, const struct stat& status) {
                // A whole, valid journal of this file. If it were restored the file would become
                // ten 'j's, so an unchanged file shows the lock was respected.
                return withContent(header(status.st_dev, status.st_ino, 10, path), 10);
            },
            true },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = At("case-" + std::to_string(round++));
        fs::create_directory(folder);
        const fs::path file = folder / "sheet.bmp";
        Put(file, old);
        // The second name makes this the beside-the-file case, which has the journal name built
        // below.
        fs::create_hard_link(file, folder / "other-name.bmp");
        const struct stat status = StatusOf(file);
        const fs::path journal
            = folder / (".halotrim-journal-" + std::to_string(status.st_ino) + "-sheet.bmp");
        const Bytes journalBytes = c.journal(file.string(), status);
        Put(journal, journalBytes);
        // Empty unless the case holds the journal.
        std::optional<int> holder;
        if (c.heldByARewrite) {
            holder = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(*holder, LOCK_EX), 0);
        }
        std::vector<RestoredFile> heard;
        SetRestoredFileNotice([&heard](const RestoredFile& restored) { heard.push_back(restored); });
        // The two touches that look for journals: a read, and a lock released at the end of its
        // block.
        ReadWholeFile(file.string());
        {
            const FileLock lock = FileLock::Take(file.string());
        }
        SetRestoredFileNotice({});
        if (holder)
            ::close(*holder);
        EXPECT_EQ(Contents(file), old);
        // The journal must stay byte for byte too: neither removed nor rewritten.
        EXPECT_EQ(Contents(journal), journalBytes);
        EXPECT_TRUE(heard.empty());
    }
}

TEST_F(InterruptedRewrites, StopSignalsWaitUntilTheFileIsWhole)
{
    const Bytes old = Pattern(100000, 6);
    const Bytes fresh = Pattern(300000, 7);
    int round = 0;
    // Each stop signal is tried under its default action, then with the program's handler passing
    // it to EndProcessBySignal.
    for (bool ownHandler : { false, true }) {
        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
            SCOPED_TRACE(std::string(ownHandler ? "the program's handler" : "the default action")
                + ", signal " + std::to_string(signal));
            const Target target = MakeTarget(Where::BesideTheFile, "round-" + std::to_string(round++), old);
            const int ended = InChild(As::Myself, [&] {
                // A zero core limit, so SIGQUIT, whose default action dumps core, leaves no core
                // file behind.
                const rlimit noCore {};
                ::setrlimit(RLIMIT_CORE, &noCore);
                if (ownHandler)
                    std::signal(signal, [](int received) { EndProcessBySignal(received); });
                ReplaceFaults faults;
                // Twice, as a user pressing Ctrl-C again: each waits for the file.
                faults.whileRewriting = [signal](std::uint64_t written) {
                    // Raised only once the count is exactly 65536, well before the 300000 bytes
                    // are all written.
                    if (written == 65536) {
                        ::raise(signal);
                        ::raise(signal);
                    }
                };
                PlantReplaceFaults(faults);
                const auto parts = Pieces(fresh, 65536);
                ReplaceFileContent(target.file.string(), parts);
                ::_exit(5); // not reached: the signal ends the process once the file is whole
            });
            // The child must end by the signal itself, yet only after the whole new content is in
            // place and the journal removed.
            EXPECT_EQ(ended, 128 + signal);
            EXPECT_EQ(Contents(target.file), fresh);
            EXPECT_EQ(JournalsIn(target.journalFolder), std::vector<std::string> {});
        }
    }
    // Outside a rewrite a program's handler ends the process at once, and after one the
    // default actions are back.
    EXPECT_EQ(InChild(As::Myself,
                  [] {
                      // Outside a rewrite, EndProcessBySignal must end the child by SIGTERM
                      // itself, before the _exit(5) is reached.
                      EndProcessBySignal(SIGTERM);
                      ::_exit(5);
                  }),
        128 + SIGTERM);
    const Target target = MakeTarget(Where::BesideTheFile, "after", old);
    // After a complete Save in the child, every stop signal must be back to SIG_DFL (else exit 6)
    // and RewritingInPlace false (else 7); the child then returns 0 from InChild.
    EXPECT_EQ(InChild(As::Myself,
                  [&] {
                      Save(target.file, fresh);
                      for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
                          // Passing nullptr as the new action only reads the current handler.
                          struct sigaction action { };
                          if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
                              ::_exit(6);
                      }
                      if (RewritingInPlace())
                          ::_exit(7);
                  }),
        0);
}
