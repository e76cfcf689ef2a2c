// Saves over an existing file lock it from their checks to the end of the write: another program
// that locks waits for them and they for it, two savers take turns and lose no update, and a
// program that does not lock but changes the file meanwhile is caught at the last moment.
#include "tests/fileio/replace_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include <sys/file.h>

namespace {

// Each test makes its target with MakeTarget and runs its cases once for each way of saving.
class FileLocks : public FileLayerTest {
protected:
    // The two ways a save over a file goes: a new file renamed over a plain one, or a file
    // with a second name rewritten in place.
    enum class Way { Renamed, InPlace };

    // Removes any file and link left by an earlier case of the same name, ignoring errors so that
    // a missing file is no failure. It then writes the content and, for InPlace, adds a hard link
    // named "<name>.link" so the file has two names.
    fs::path MakeTarget(Way way, const std::string& name, const Bytes& content) const
    {
        const fs::path file = At(name);
        std::error_code ignored;
        fs::remove(file, ignored);
        fs::remove(At(name + ".link"), ignored);
        Put(file, content);
        if (way == Way::InPlace)
            fs::create_hard_link(file, At(name + ".link"));
        return file;
    }

    static const char* NameOf(Way way) { return way == Way::Renamed ? "renamed over" : "rewritten in place"; }
};

// How another program locks a file.
enum class Kind { Flock, Lockf };

const char* LockKindName(Kind kind)
{
    // On Linux flock locks and fcntl record locks do not see each other, which is why the tests
    // try each kind on its own.
    return kind == Kind::Flock ? "flock, as flock(1) takes it" : "lockf, an fcntl record lock";
}

// Whether another process can take a lock of `kind` on `path` now, without waiting.
bool AnotherCanLock(const fs::path& path, Kind kind)
{
    // The attempt runs in a forked child because fcntl locks held by one process never conflict
    // with each other, so this process could not see its own save's lock. The exit status carries
    // the answer: 0 taken, 1 refused, 3 not opened. Exiting drops any lock the child took.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            ::_exit(3);
        // LOCK_NB and F_TLOCK make the attempt fail at once instead of waiting; lockf with length
        // 0 at offset 0 covers the whole file.
        const int taken = kind == Kind::Flock ? ::flock(fd, LOCK_EX | LOCK_NB) : ::lockf(fd, F_TLOCK, 0);
        ::_exit(taken == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Anything but a clean exit with status 0 counts as not lockable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program holding a lock of `kind` on a file until it is told to let it go.
class OtherHolder {
public:
    // The child takes a waiting lock, reports 'y' or 'n' through the ready pipe, and then blocks
    // reading m_go until Release writes to it. The constructor returns only after that answer, so
    // Holding is settled before the test goes on.
    OtherHolder(const fs::path& path, Kind kind)
    {
        int ready[2];
        // When a pipe cannot be made, no child is started: m_pid stays -1 and Holding stays false,
        // which the tests assert against.
        if (::pipe(ready) != 0 || ::pipe(m_go) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const int taken = fd < 0  ? -1
                : kind == Kind::Flock ? ::flock(fd, LOCK_EX)
                                      : ::lockf(fd, F_LOCK, 0);
            char byte = taken == 0 ? 'y' : 'n';
            // A failed pipe step ends the child with status 2; whichever way it exits, the kernel
            // closes its descriptor.
            if (::write(ready[1], &byte, 1) != 1 || ::read(m_go[0], &byte, 1) < 0)
                ::_exit(2);
            ::_exit(0); // the kernel drops the lock
        }
        char byte = 0;
        // Holding is true only if the child wrote 'y', meaning it took the lock.
        m_holding = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // Releasing in the destructor ends the child even when a test stops midway at a failed
    // assertion.
    ~OtherHolder() { Release(); }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    bool Holding() const { return m_holding; }
    // The byte wakes the child so that it exits, and waiting for it means the lock is gone when
    // Release returns. Setting m_pid to -1 makes a later call, such as the destructor's, do
    // nothing.
    void Release()
    {
        if (m_pid <= 0)
            return;
        char byte = 'g';
        if (::write(m_go[1], &byte, 1) != 1) { }
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_go[0]);
        ::close(m_go[1]);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_go[2] { -1, -1 };
    bool m_holding = false;
};

} // namespace

// The waiting callback is called with the path once the save finds the lock held. Releasing there
// lets the save take the lock within its 60 second limit, and a told list holding just that path
// shows the callback ran once.
TEST_F(FileLocks, ASaveWaitsForAnotherProgramsLockAndSaysSo)
{
    for (Way way : { Way::Renamed, Way::InPlace }) {
        for (Kind kind : { Kind::Flock, Kind::Lockf }) {
            SCOPED_TRACE(std::string(NameOf(way)) + ", " + LockKindName(kind));
            const fs::path file = MakeTarget(way, "sheet.bmp", kOld);
            OtherHolder other(file, kind);
            ASSERT_TRUE(other.Holding());
            std::vector<std::string> told;
            ReplaceOptions options;
            options.lockWait.longest = std::chrono::seconds(60);
            // Told that it waits, the other program lets go; the save then goes on.
            options.lockWait.waiting = [&](const std::string& path) {
                told.push_back(path);
                other.Release();
            };
            Save(file, kNew, options);
            EXPECT_EQ(told, std::vector<std::string> { file.string() });
            EXPECT_EQ(Contents(file), kNew);
        }
    }
}

TEST_F(FileLocks, ASaveRefusesALockHeldPastItsWaitOrAStopRequest)
{
    std::atomic<bool> stop { false };
    struct Case {
        const char* name;
        std::chrono::milliseconds longest;
        bool stopped;
        FileProblem problem;
        std::string reason;
    };
    // The 300 ms case expects the wait shown as 0.3 seconds. In the stop case the callback sets
    // the flag the save reads through cancel, so it ends with Interrupted even though its limit is
    // 60 seconds.
    const Case cases[] = {
        { "no wait", std::chrono::milliseconds(0), false, FileProblem::Locked,
            "another program holds a lock on it (the file was left as it was)" },
        { "a short wait", std::chrono::milliseconds(300), false, FileProblem::Locked,
            "another program held a lock on it all the 0.3 seconds this program waited (the file was left as "
            "it "
            "was)" },
        { "a stop request while it waits", std::chrono::seconds(60), true, FileProblem::Interrupted,
            "the wait for another program's lock on it was interrupted (the file was left as it was)" },
    };
    for (Way way : { Way::Renamed, Way::InPlace }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(way)) + ", " + c.name);
            const fs::path file = MakeTarget(way, "sheet.bmp", kOld);
            OtherHolder other(file, Kind::Flock);
            ASSERT_TRUE(other.Holding());
            // The flag is shared by all cases, so it is cleared before each one.
            stop = false;
            ReplaceOptions options;
            options.lockWait.longest = c.longest;
            options.lockWait.cancel = &stop;
            options.lockWait.waiting = [&](const std::string&) { stop = c.stopped; };
            try {
                Save(file, kNew, options);
                ADD_FAILURE() << "saved over a locked file";
            } catch (const FileError& error) {
                EXPECT_EQ(error.Problem(), c.problem);
                EXPECT_EQ(std::string(error.what()),
                    "Cannot write file " + Quoted(file.string()) + ": " + c.reason);
            }
            // Each refusal must leave the old content, and no file in the folder but the target
            // and, in place, its link.
            EXPECT_EQ(Contents(file), kOld);
            ExpectFolderHolds(way == Way::InPlace ? std::vector<std::string> { "sheet.bmp", "sheet.bmp.link" }
                                                  : std::vector<std::string> { "sheet.bmp" });
        }
    }
}

// A hook run at the last step before the write probes the file from child processes. Both lock
// kinds must be refused then, and a flock must be free again once Save returns.
TEST_F(FileLocks, WhileASaveHoldsItsLockProgramsThatLockWait)
{
    for (Way way : { Way::Renamed, Way::InPlace }) {
        SCOPED_TRACE(NameOf(way));
        const fs::path file = MakeTarget(way, "sheet.bmp", kOld);
        // These stay empty until the hook runs, so an empty value shows that it never ran.
        std::optional<bool> flockTaken;
        std::optional<bool> lockfTaken;
        auto lookFromAnotherProgram = [&](const std::string&) {
            flockTaken = AnotherCanLock(file, Kind::Flock);
            lockfTaken = AnotherCanLock(file, Kind::Lockf);
        };
        ReplaceFaults faults;
        // At the last moment: just before the rename, or just before the first byte in place.
        (way == Way::Renamed ? faults.beforeRename : faults.beforeRewrite) = lookFromAnotherProgram;
        PlantReplaceFaults(faults);
        Save(file, kNew);
        // An empty set of faults is planted after the save so that the hook does not run in later
        // saves.
        PlantReplaceFaults({});
        ASSERT_TRUE(flockTaken && lockfTaken) << "the hook never ran";
        EXPECT_FALSE(*flockTaken) << "flock taken while the save held the file";
        EXPECT_FALSE(*lockfTaken) << "lockf taken while the save held the file";
        EXPECT_EQ(Contents(file), kNew);
        EXPECT_TRUE(AnotherCanLock(file, Kind::Flock)) << "the lock outlived the save";
    }
}

// A program that does not lock changes the file from the hook, at the last moment. Given the
// identity taken before the change, the save must fail with Changed or Vanished and leave that
// change in place, whether under the caller's lock or a lock it takes itself.
TEST_F(FileLocks, AChangeBetweenTheCheckAndTheWriteIsCaughtAtTheLastMoment)
{
    const Bytes newer { 'n', 'e', 'w', 'e', 'r' };
    // Used with RewrittenBehindItsTimes, this content has kOld's length, so neither size nor
    // modification time differs after the rewrite.
    const Bytes sameSize(kOld.size(), 's');
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile; // what a program that does not lock does
        FileProblem problem;
        std::optional<Bytes> left; // none: no file
    };
    const Case cases[] = {
        { "rewritten", [&](const fs::path& path) { Put(path, newer); }, FileProblem::Changed, newer },
        { "rewritten with its size and modification time kept", RewrittenBehindItsTimes(sameSize),
            FileProblem::Changed, sameSize },
        { "replaced by a rename",
            [&](const fs::path& path) {
                Put(path.string() + ".other", newer);
                fs::rename(path.string() + ".other", path);
            },
            FileProblem::Changed, newer },
        { "removed", [](const fs::path& path) { fs::remove(path); }, FileProblem::Vanished, std::nullopt },
    };
    for (Way way : { Way::Renamed, Way::InPlace }) {
        for (const Case& c : cases) {
            for (bool callersLock : { false, true }) {
                SCOPED_TRACE(std::string(NameOf(way)) + ", " + c.name
                    + (callersLock ? ", under the caller's lock" : ", under the save's lock"));
                const fs::path file = MakeTarget(way, "sheet.bmp", kOld);
                std::optional<FileLock> lock;
                if (callersLock)
                    lock.emplace(FileLock::Take(file.string()));
                // The identity comes from the caller's lock when there is one, otherwise from the
                // file by its path; either way it is taken before the hook changes anything.
                const FileIdentity identity = lock ? lock->Identity() : IdentityOf(file.string());
                ReplaceFaults faults;
                (way == Way::Renamed ? faults.beforeRename : faults.beforeRewrite)
                    = [&](const std::string&) { c.meanwhile(file); };
                PlantReplaceFaults(faults);
                ReplaceOptions options;
                options.expected = &identity;
                // A null lock leaves the save to take its own.
                options.lock = lock ? &*lock : nullptr;
                try {
                    Save(file, kNew, options);
                    ADD_FAILURE() << "saved over the newer file";
                } catch (const FileError& error) {
                    EXPECT_EQ(error.Problem(), c.problem) << error.what();
                    EXPECT_EQ(error.Path(), file.string());
                }
                PlantReplaceFaults({});
                // The caller's lock is dropped before the folder check and before the next case
                // remakes the file.
                lock.reset();
                if (c.left) {
                    EXPECT_EQ(Contents(file), *c.left);
                } else {
                    EXPECT_FALSE(fs::exists(file)) << "brought back";
                }
                // No journal nor temporary file stays.
                std::vector<std::string> names;
                // The folder should hold only what the change left: the file unless it was
                // removed, plus the link when saving in place.
                if (c.left)
                    names.push_back("sheet.bmp");
                if (way == Way::InPlace)
                    names.push_back("sheet.bmp.link");
                ExpectFolderHolds(names);
            }
        }
    }
}

// The count sits in the first four bytes of the file in the host's byte order, and padding fills
// the rest.
TEST_F(FileLocks, SaversThatLockTakeTurnsAndLoseNoUpdate)
{
    // Each saver adds one to a count kept in the file, as many times as it is told, reading
    // the file under its lock and saving over it before letting go: a lost update shows as a
    // count short of the total. The padding makes each write take a while.
    constexpr int kSavers = 2;
    constexpr int kRounds = 40;
    auto countOf = [](const Bytes& bytes) {
        std::uint32_t count = 0;
        std::memcpy(&count, bytes.data(), sizeof count);
        return count;
    };
    for (Way way : { Way::Renamed, Way::InPlace }) {
        SCOPED_TRACE(NameOf(way));
        // 256 KiB of 'p' with the first four bytes zeroed, so the count starts at 0.
        Bytes start(256 * 1024, 'p');
        std::memset(start.data(), 0, 4);
        const fs::path file = MakeTarget(way, "count.bin", start);
        std::atomic<int> failures { 0 };
        // Each thread runs kRounds rounds. A FileError is counted and reported, and the loop goes
        // on to the next round.
        auto saver = [&] {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    LockWait wait;
                    wait.longest = std::chrono::seconds(60);
                    // The lock is taken before the read and passed to Save with its identity, so
                    // each read, increment and write happens under one lock; two savers of 40
                    // rounds must leave a count of 80.
                    const FileLock lock = FileLock::Take(file.string(), wait);
                    const FileIdentity identity = lock.Identity();
                    const FileBytes read = ReadWholeFile(file.string());
                    Bytes bytes(read.Bytes().begin(), read.Bytes().end());
                    const std::uint32_t count = countOf(bytes) + 1;
                    std::memcpy(bytes.data(), &count, sizeof count);
                    ReplaceOptions options;
                    options.lock = &lock;
                    options.expected = &identity;
                    Save(file, bytes, options);
                } catch (const FileError& error) {
                    ++failures;
                    ADD_FAILURE() << error.what();
                }
            }
        };
        std::vector<std::thread> savers;
        for (int i = 0; i < kSavers; ++i)
            savers.emplace_back(saver);
        for (std::thread& thread : savers)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(countOf(Contents(file)), std::uint32_t { kSavers * kRounds });
        // After every save, a file rewritten in place still has both its names, a link count of 2,
        // and a file renamed over has one.
        EXPECT_EQ(StatusOf(file).st_nlink, way == Way::InPlace ? 2u : 1u);
    }
}
