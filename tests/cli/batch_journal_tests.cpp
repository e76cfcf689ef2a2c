// The batch tool when it is stopped, killed or raced while it rewrites files in place: every file
// ends whole, old or new, after the next run; two runs on one file take turns and lose no
// update; a mask is checked when it is written; and each refusal says what the file is.
#include "tests/cli/bmp_fixtures.h"
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>

namespace fs = std::filesystem;

namespace {

constexpr TColor kMagenta = ComposeColor(255, 0, 255);

const std::vector<std::string> kMagentaKey { "-k", "255,0,255", "-d", "12" };
const std::vector<std::string> kGreenKey { "-k", "0,255,0", "-d", "12" };

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// A sheet of `width` x `height` 24-bit pixels: bands near magenta and near green among other
// colours, so that a magenta key and a green key each replace pixels the other leaves alone.
std::vector<std::uint8_t> Sheet(int width, int height)
{
    BmpSpec layout;
    layout.width = width;
    layout.height = height;
    layout.value = [](int x, int y) -> std::uint32_t {
        switch ((x / 3 + y) % 4) {
        case 0:
            return ComposeColor(250, 4, 251);
        case 1:
            return ComposeColor(3, 249, 5);
        case 2:
            return kMagenta;
        default:
            return ComposeColor(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90);
        }
    };
    return BuildBmp(layout);
}

// The bytes at `path`, written over in place: the file keeps its inode and every name.
void Overwrite(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TextOf(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = fs::exists(path) ? ReadBytes(path) : std::vector<std::uint8_t> {};
    return std::string(bytes.begin(), bytes.end());
}

// The journals beside the files of a folder.
std::vector<std::string> JournalsIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".halotrim-journal-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// The tool running in `folder`, its standard output and error in files of `logs`, until it ends.
class RunningTool {
public:
    RunningTool(const fs::path& folder, const fs::path& logs, const std::vector<std::string>& arguments,
        bool unprivileged = false)
        : m_out(logs / ("out-" + std::to_string(s_count)))
        , m_err(logs / ("err-" + std::to_string(s_count)))
    {
        ++s_count;
        fs::create_directories(logs);
        std::vector<std::string> argv;
        std::vector<char*> pointers = BatchToolArgv(argv, arguments);
        const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            ExecInChild(folder, pointers, unprivileged);
        }
        ::close(out);
        ::close(err);
    }
    ~RunningTool()
    {
        if (m_status < 0 && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void Signal(int signal) const { ::kill(m_pid, signal); }
    bool Ended()
    {
        int status = 0;
        if (m_status < 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status >= 0;
    }
    // Its exit status, or 128 + the signal that ended it; -1 when it did not end within a
    // minute (it is then killed).
    int Finish()
    {
        if (!WaitFor([this] { return Ended(); }, std::chrono::seconds(60))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_status = -1;
            return -2;
        }
        return m_status;
    }
    std::string Out() const { return TextOf(m_out); }
    std::string Err() const { return TextOf(m_err); }
    // Whether its standard error came to hold `text` within a minute.
    bool SaysWithinAMinute(const std::string& text)
    {
        return WaitFor(
                   [&] { return Err().find(text) != std::string::npos || Ended(); }, std::chrono::seconds(60))
            && Err().find(text) != std::string::npos;
    }

    static bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

private:
    static inline int s_count = 0;
    pid_t m_pid = -1;
    int m_status = -1;
    fs::path m_out;
    fs::path m_err;
};

// A lock on a file as another program (flock(1), say) takes it, held until released.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class BatchJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(Work());
        // Reachable by the unprivileged user of the permission cases.
        for (const fs::path& folder : { m_scratch.Path(), Work() })
            fs::permissions(folder, fs::perms::all);
    }
    // The sprites; the tool's logs go beside this folder, in `logs/`.
    fs::path Work() const { return m_scratch.Path() / "work"; }
    fs::path Logs() const { return m_scratch.Path() / "logs"; }
    fs::path At(const std::string& name) const { return Work() / name; }
    std::vector<std::uint8_t> Bytes(const std::string& name) const { return ReadBytes(At(name)); }
    // The bytes the tool makes of `before` with each key in turn, from a run on a copy.
    std::vector<std::uint8_t> CleanedBy(
        const std::vector<std::uint8_t>& before, const std::vector<std::vector<std::string>>& keys)
    {
        WriteBytes(At("copy.bmp"), before);
        for (const std::vector<std::string>& key : keys) {
            RunningTool tool(Work(), Logs(), With(key, { "-i", "copy.bmp" }));
            EXPECT_EQ(tool.Finish(), 0) << tool.Err();
        }
        std::vector<std::uint8_t> after = Bytes("copy.bmp");
        fs::remove(At("copy.bmp"));
        return after;
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

TEST_F(BatchJournal, EveryFileIsWholeAfterTheNextRunHoweverARewriteInPlaceEnds)
{
    // Files with a second name are rewritten in place. Each round stops a run at a random
    // moment: killed outright (SIGKILL, whose rewrite the next run restores from its journal),
    // or Ctrl-C or a termination sent twice (which wait for the file in hand to be whole).
    // HALOTRIM_KILLS sets the number of rounds (make test-kills runs many).
    int rounds = 50;
    if (const char* kills = std::getenv("HALOTRIM_KILLS"); kills != nullptr) {
        char* end = nullptr;
        const long asked = std::strtol(kills, &end, 10);
        ASSERT_TRUE(*kills != '\0' && *end == '\0' && asked > 0 && asked <= 1000000)
            << "HALOTRIM_KILLS=" << kills << " is no number of rounds";
        rounds = static_cast<int>(asked);
    }
    const std::vector<std::string> names { "a.bmp", "b.bmp" };
    const std::vector<std::uint8_t> old = Sheet(1024, 768);
    const std::vector<std::uint8_t> fresh = CleanedBy(old, { kMagentaKey });
    ASSERT_NE(old, fresh);
    for (const std::string& name : names) {
        WriteBytes(At(name), old);
        fs::create_hard_link(At(name), At("link-" + name));
    }
    const std::vector<std::string> rewrite = With(kMagentaKey, With({ "-i", "-j", "1" }, names));
    // A whole run, timed, and how long a journal stood during it (a rewrite in place lasts
    // about that long: the rounds that aim into one wait at most that long after its journal).
    std::chrono::microseconds whole {};
    std::chrono::microseconds journalStood {};
    {
        using Clock = std::chrono::steady_clock;
        const auto started = Clock::now();
        std::optional<Clock::time_point> firstSeen;
        Clock::time_point lastSeen;
        RunningTool tool(Work(), Logs(), rewrite);
        RunningTool::WaitFor(
            [&] {
                if (!JournalsIn(Work()).empty()) {
                    lastSeen = Clock::now();
                    firstSeen = firstSeen.value_or(lastSeen);
                }
                return tool.Ended();
            },
            std::chrono::seconds(60));
        EXPECT_EQ(tool.Finish(), 0) << tool.Err();
        whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        if (firstSeen)
            journalStood = std::chrono::duration_cast<std::chrono::microseconds>(lastSeen - *firstSeen);
    }
    for (const std::string& name : names)
        ASSERT_EQ(Bytes(name), fresh) << name;

    std::mt19937 random(20240611);
    struct Kind {
        const char* name;
        int signal;
        int times;
    };
    const Kind kinds[]
        = { { "SIGKILL", SIGKILL, 1 }, { "SIGINT twice", SIGINT, 2 }, { "SIGTERM twice", SIGTERM, 2 } };
    int killedWithAJournal = 0;
    for (int round = 0; round < rounds; ++round) {
        const Kind& kind = kinds[round % 3];
        for (const std::string& name : names)
            Overwrite(At(name), old);
        // Half the rounds at any moment of the run, half once a rewrite has begun: of those,
        // every other one as soon as its journal is seen, the rest within the time a journal
        // stood in the timed run.
        const bool duringARewrite = (round / 3) % 2 == 1;
        const bool atOnce = duringARewrite && (round / 6) % 2 == 0;
        const std::int64_t longest = duringARewrite ? (atOnce ? 0 : journalStood.count()) : whole.count();
        const auto delay
            = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, longest)(random));
        RunningTool tool(Work(), Logs(), rewrite);
        if (duringARewrite)
            RunningTool::WaitFor(
                [&] { return !JournalsIn(Work()).empty() || tool.Ended(); }, std::chrono::seconds(60));
        std::this_thread::sleep_for(delay);
        for (int time = 0; time < kind.times; ++time) {
            tool.Signal(kind.signal);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const int status = tool.Finish();
        const std::vector<std::string> journals = JournalsIn(Work());
        auto state = [&](const std::string& name) {
            const std::vector<std::uint8_t> bytes = Bytes(name);
            return bytes == old ? "old" : bytes == fresh ? "new" : "neither";
        };
        auto seen = [&] {
            std::string text = "round " + std::to_string(round) + ", " + kind.name + " after "
                + std::to_string(delay.count()) + " us" + (duringARewrite ? " into a rewrite" : "")
                + ": status " + std::to_string(status) + ", journals " + std::to_string(journals.size())
                + ", files";
            for (const std::string& name : names)
                text += " " + name + "=" + state(name);
            return text + "\nits errors:\n" + tool.Err();
        };
        ASSERT_TRUE(status == 0 || status == 128 + kind.signal) << seen();
        if (kind.signal != SIGKILL) {
            // A stop signal waits for the file in hand: all whole before any other run.
            EXPECT_TRUE(journals.empty()) << seen();
            for (const std::string& name : names)
                EXPECT_NE(std::string(state(name)), "neither") << seen();
        } else if (!journals.empty()) {
            ++killedWithAJournal;
        }
        // The next run reads every file, and restores the one a kill cut short first.
        RunningTool next(Work(), Logs(), With(kMagentaKey, With({ "-n" }, names)));
        EXPECT_EQ(next.Finish(), 0) << seen() << "\nthe next run's errors:\n" << next.Err();
        for (const std::string& name : names) {
            EXPECT_NE(std::string(state(name)), "neither") << name << " after the next run; " << seen();
            EXPECT_EQ(fs::hard_link_count(At(name)), 2u) << name;
        }
        EXPECT_EQ(JournalsIn(Work()), std::vector<std::string> {}) << seen();
        if (!journals.empty()) {
            EXPECT_NE(next.Err().find("restored to its content before a rewrite that was cut short"),
                std::string::npos)
                << next.Err();
        }
        if (HasFailure())
            break;
    }
    // Some kill must have caught a rewrite half way for this test to have shown anything.
    EXPECT_GT(killedWithAJournal, 0) << "no kill of " << rounds / 3 << " came while a file was rewritten";
}

TEST_F(BatchJournal, TwoRunsOnOneFileTakeTurnsAndLoseNoUpdate)
{
    // Both in place, with keys that replace different pixels: whichever runs first, the other
    // reads its result, so the file ends with both keys applied. A lost update leaves one.
    const std::vector<std::uint8_t> old = Sheet(1024, 600);
    const std::vector<std::uint8_t> both = CleanedBy(old, { kMagentaKey, kGreenKey });
    ASSERT_EQ(both, CleanedBy(old, { kGreenKey, kMagentaKey }));
    ASSERT_NE(both, CleanedBy(old, { kMagentaKey }));
    ASSERT_NE(both, CleanedBy(old, { kGreenKey }));
    for (bool hardLinked : { true, false }) {
        SCOPED_TRACE(hardLinked ? "a file with a second name, rewritten in place" : "a plain file, replaced");
        for (int pair = 0; pair < 8; ++pair) {
            SCOPED_TRACE("pair " + std::to_string(pair));
            fs::remove(At("sheet.bmp"));
            fs::remove(At("other-name.bmp"));
            WriteBytes(At("sheet.bmp"), old);
            if (hardLinked)
                fs::create_hard_link(At("sheet.bmp"), At("other-name.bmp"));
            RunningTool magenta(Work(), Logs(), With(kMagentaKey, { "-i", "sheet.bmp" }));
            RunningTool green(Work(), Logs(), With(kGreenKey, { "-i", "sheet.bmp" }));
            EXPECT_EQ(magenta.Finish(), 0) << magenta.Err();
            EXPECT_EQ(green.Finish(), 0) << green.Err();
            EXPECT_TRUE(Bytes("sheet.bmp") == both) << "one run's work was lost";
            EXPECT_EQ(fs::hard_link_count(At("sheet.bmp")), hardLinked ? 2u : 1u);
        }
    }
}

TEST_F(BatchJournal, ARunWaitsForAnotherProgramsLockSaysSoAndCleansWhatItLeft)
{
    // Another program that locks (flock(1)) holds the file and writes a newer picture meanwhile:
    // the run waits, then cleans the newer picture, never an older copy of its own.
    const std::vector<std::uint8_t> first = Sheet(64, 48);
    const std::vector<std::uint8_t> newer = Sheet(48, 64);
    const std::vector<std::uint8_t> expected = CleanedBy(newer, { kMagentaKey });
    for (bool hardLinked : { false, true }) {
        SCOPED_TRACE(hardLinked ? "rewritten in place" : "replaced");
        fs::remove(At("sheet.bmp"));
        fs::remove(At("other-name.bmp"));
        WriteBytes(At("sheet.bmp"), first);
        if (hardLinked)
            fs::create_hard_link(At("sheet.bmp"), At("other-name.bmp"));
        HeldLock other(At("sheet.bmp"));
        RunningTool tool(Work(), Logs(), With(kMagentaKey, { "-i", "sheet.bmp" }));
        const std::string waiting
            = "halotrim-batch: sheet.bmp: another program holds a lock on it; waiting up to 60 seconds\n";
        ASSERT_TRUE(tool.SaysWithinAMinute(waiting)) << tool.Err();
        Overwrite(At("sheet.bmp"), newer);
        other.Release();
        EXPECT_EQ(tool.Finish(), 0) << tool.Err();
        EXPECT_EQ(tool.Err(), waiting);
        EXPECT_EQ(Bytes("sheet.bmp"), expected);
    }
}

namespace {

// Sets the immutable and append-only attributes (chattr) of a file to those of `attributes`:
// false where the file system or the process may not.
bool SetAttributes(const fs::path& path, unsigned attributes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = static_cast<int>(
            (static_cast<unsigned>(flags) & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | attributes);
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    return set;
}

} // namespace

TEST_F(BatchJournal, InPlaceOnAFileThatMayNotBeChangedSaysWhatItIs)
{
    const std::vector<std::uint8_t> sheet = Sheet(16, 8);
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make; // false: this machine cannot make it
        bool unprivileged;
        const char* reason;
    };
    const Case cases[] = {
        { "read-only",
            [](const fs::path& path) {
                fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                return true;
            },
            true, "it is read-only" },
        { "immutable", [](const fs::path& path) { return SetAttributes(path, FS_IMMUTABLE_FL); }, false,
            "it is immutable (chattr +i): no one may change it" },
        { "append-only", [](const fs::path& path) { return SetAttributes(path, FS_APPEND_FL); }, false,
            "it is append-only (chattr +a): it may only grow, never be rewritten" },
    };
    for (const Case& c : cases) {
        for (bool hardLinked : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (hardLinked ? ", hard-linked" : ""));
            fs::remove(At("other-name.bmp"));
            if (fs::exists(At("sheet.bmp"))) {
                SetAttributes(At("sheet.bmp"), 0);
                fs::remove(At("sheet.bmp"));
            }
            WriteBytes(At("sheet.bmp"), sheet);
            if (hardLinked)
                fs::create_hard_link(At("sheet.bmp"), At("other-name.bmp"));
            if (!c.make(At("sheet.bmp"))) {
                std::printf(
                    "skipped: %s files cannot be made here (the file layer's tests word them)\n", c.name);
                continue;
            }
            RunningTool tool(Work(), Logs(), With(kMagentaKey, { "-i", "sheet.bmp" }), c.unprivileged);
            EXPECT_EQ(tool.Finish(), 1);
            EXPECT_EQ(tool.Err(),
                std::string("halotrim-batch: Cannot write file \"sheet.bmp\": ") + c.reason
                    + " (the file was left as it was)\n");
            SetAttributes(At("sheet.bmp"), 0);
            EXPECT_EQ(Bytes("sheet.bmp"), sheet);
        }
    }
}

TEST_F(BatchJournal, AFullDiskOnANewOutputSaysNothingOfAFileLeftAsItWas)
{
    const std::vector<std::uint8_t> sheet = Sheet(64, 48);
    WriteBytes(At("sheet.bmp"), sheet);
    // The file-size limit stands for a full disk: the save fails before a byte is written.
    const ToolRun run
        = RunBatchTool(Work(), With(kMagentaKey, { "-o", "out", "sheet.bmp" }), sheet.size() / 2);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
        "halotrim-batch: sheet.bmp: Cannot write file \"out/sheet.bmp\": the new content of "
            + std::to_string(sheet.size())
            + " bytes is larger than this process may write (its file-size limit is "
            + std::to_string(sheet.size() / 2) + " bytes)\n");
    EXPECT_FALSE(fs::exists(At("out/sheet.bmp")));
}

TEST_F(BatchJournal, AMaskIsCheckedWhenItIsWritten)
{
    // What stands at a mask's name when the run is planned stops the run; what is put there
    // during the run (here while the run waits for the input's lock) fails that file alone.
    // A file that only begins as a mask does (the PNG signature and the mask's text chunk) is
    // no mask: only a picture that reads whole is.
    pngtest::Bytes fake = { 137, 80, 78, 71, 13, 10, 26, 10 };
    const std::string marker = std::string("Software") + '\0' + "Halotrim mask";
    const pngtest::Bytes text = pngtest::ChunkBytes("tEXt", pngtest::Bytes(marker.begin(), marker.end()));
    fake.insert(fake.end(), text.begin(), text.end());
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* what; // as the messages name it
    };
    const Case cases[] = {
        { "someone's picture", [](const fs::path& path) { WriteBytes(path, Sheet(4, 4)); },
            "a file this tool did not write" },
        { "a file that only begins as a mask", [&](const fs::path& path) { WriteBytes(path, fake); },
            "a file this tool did not write" },
        { "a folder", [](const fs::path& path) { fs::create_directory(path); }, "a folder" },
        { "a dangling symbolic link", [](const fs::path& path) { fs::create_symlink("nowhere.png", path); },
            "a symbolic link" },
    };
    const std::vector<std::uint8_t> sheet = Sheet(16, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("masks"));
        fs::create_directory(At("masks"));
        WriteBytes(At("sheet.bmp"), sheet);
        const fs::path mask = At("masks/sheet.bmp.png");

        // There when the run is planned: nothing is written at all.
        c.make(mask);
        const ToolRun planned
            = RunBatchTool(Work(), With(kMagentaKey, { "-i", "--mask-dir", "masks", "sheet.bmp" }));
        EXPECT_EQ(planned.status, 2);
        EXPECT_EQ(planned.err,
            std::string("halotrim-batch: nothing was written: \"masks/sheet.bmp.png\" (the mask of "
                        "\"sheet.bmp\") is ")
                + c.what + "; it is left alone: move it, or choose another --mask-dir\n");
        EXPECT_EQ(Bytes("sheet.bmp"), sheet);

        // Put there while the run waits: the mask and the file are not written.
        fs::remove_all(mask);
        HeldLock other(At("sheet.bmp"));
        RunningTool tool(Work(), Logs(), With(kMagentaKey, { "-i", "--mask-dir", "masks", "sheet.bmp" }));
        ASSERT_TRUE(tool.SaysWithinAMinute("waiting up to 60 seconds\n")) << tool.Err();
        c.make(mask);
        const fs::file_type before = fs::symlink_status(mask).type();
        other.Release();
        EXPECT_EQ(tool.Finish(), 1);
        EXPECT_NE(
            tool.Err().find(std::string("halotrim-batch: sheet.bmp: the mask \"masks/sheet.bmp.png\" was not "
                                        "written: ")
                + c.what + " is there, and it was left alone\n"),
            std::string::npos)
            << tool.Err();
        EXPECT_EQ(fs::symlink_status(mask).type(), before);
        EXPECT_EQ(Bytes("sheet.bmp"), sheet);
    }

    // A mask this tool wrote is replaced, at planning and when written alike.
    fs::remove_all(At("masks"));
    WriteBytes(At("sheet.bmp"), sheet);
    ASSERT_EQ(
        RunBatchTool(Work(), With(kMagentaKey, { "-n", "--mask-dir", "masks", "sheet.bmp" })).status, 0);
    const std::vector<std::uint8_t> ours = Bytes("masks/sheet.bmp.png");
    const ToolRun again = RunBatchTool(Work(), With(kGreenKey, { "-n", "--mask-dir", "masks", "sheet.bmp" }));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(Bytes("masks/sheet.bmp.png"), ours);
}
