// What the batch tool does with unusual inputs and targets: special files, links, files it
// may not write, long names, and signals in the middle of a run.
#include "bmpfile/bmp_file.h"
#include "core/clean_fringe.h"
#include "tests/cli/bmp_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr TColor kMagenta = ComposeColor(255, 0, 255);
constexpr TColor kNearMagenta = ComposeColor(250, 4, 251);

// A checkerboard of the key and a colour near it: every other pixel is replaced with
// "-k 255,0,255 -d 12", none with a green key.
BmpSpec Board(int side = 8)
{
    BmpSpec layout;
    layout.width = side;
    layout.height = side;
    layout.value = [](int x, int y) { return (x + y) % 2 == 0 ? kMagenta : kNearMagenta; };
    return layout;
}

const std::vector<std::string> kReplacing { "-k", "255,0,255", "-d", "12" };
const std::vector<std::string> kReplacingNothing { "-k", "0,255,0", "-d", "12" };

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<std::uint8_t> Cleaned(const std::vector<std::uint8_t>& file)
{
    PixelImage image = DecodeBmp(file, "board");
    CleanFringe(image, 255, 0, 255, 12, 12, 12);
    return EncodeBmp(image);
}

// The tool started in `folder`, its report on a pipe that the test reads or closes, its
// errors in a file. With `unprivileged`, it runs as the user "nobody" when the test runs as
// the superuser, so that permissions apply.
class Launched {
public:
    Launched(const fs::path& folder, const std::vector<std::string>& arguments, bool unprivileged = false)
    {
        char errName[] = "/tmp/halotrim-batch-err-XXXXXX";
        m_errFd = ::mkstemp(errName);
        m_errName = errName;
        int report[2];
        if (m_errFd < 0 || ::pipe(report) != 0)
            throw std::runtime_error("cannot capture the tool's output");
        std::vector<std::string> argv;
        std::vector<char*> pointers = BatchToolArgv(argv, arguments);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(STDIN_FILENO);
            ::dup2(report[1], STDOUT_FILENO);
            ::dup2(m_errFd, STDERR_FILENO);
            ExecInChild(folder, pointers, unprivileged);
        }
        ::close(report[1]);
        m_reportFd = report[0];
    }
    ~Launched()
    {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reportFd >= 0)
            ::close(m_reportFd);
        ::close(m_errFd);
        ::unlink(m_errName.c_str());
    }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    pid_t Pid() const { return m_pid; }
    // The report up to the end of its first line.
    std::string FirstLine()
    {
        std::string line;
        char c = 0;
        while (::read(m_reportFd, &c, 1) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }
    void CloseReport()
    {
        ::close(m_reportFd);
        m_reportFd = -1;
    }
    // Waits for the end and gives the status (128 + signal for a killed tool), the rest of
    // the report and the errors.
    ToolRun Finish()
    {
        ToolRun run;
        if (m_reportFd >= 0) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(m_reportFd, buffer, sizeof buffer)) != 0;)
                if (got > 0)
                    run.out.append(buffer, static_cast<std::size_t>(got));
                else if (errno != EINTR)
                    break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_waited = true;
        auto bytes = ReadBytes(m_errName);
        run.err.assign(bytes.begin(), bytes.end());
        return run;
    }

private:
    pid_t m_pid = -1;
    int m_reportFd = -1;
    int m_errFd = -1;
    std::string m_errName;
    bool m_waited = false;
};

class BatchTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reachable by the unprivileged user of the permission cases.
        fs::permissions(m_scratch.Path(), fs::perms::all);
    }
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        WriteBytes(At(relative), bytes);
    }
    std::vector<std::uint8_t> Bytes(const std::string& relative) const { return ReadBytes(At(relative)); }
    ToolRun Run(const std::vector<std::string>& arguments) const
    {
        return RunBatchTool(m_scratch.Path(), arguments);
    }
    // The same where the tool might wait on the FIFO `fifo`: should it, the FIFO's other end
    // is opened after a deadline, so that the test ends and reports it.
    ToolRun RunBeside(const fs::path& fifo, const std::vector<std::string>& arguments) const
    {
        std::promise<void> ended;
        std::thread watchdog([&fifo, finished = ended.get_future()] {
            if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
                return;
            ADD_FAILURE() << "the tool waited on the FIFO " << fifo;
            // Reading and writing at once, this open never waits, and frees an opener of either end.
            int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::close(other);
        });
        ToolRun run = Run(arguments);
        ended.set_value();
        watchdog.join();
        return run;
    }
    // Every name below the scratch folder that is not one of `names`: temporary files left.
    std::vector<std::string> Strays(const std::vector<std::string>& names) const
    {
        std::vector<std::string> strays;
        for (const auto& entry : fs::recursive_directory_iterator(m_scratch.Path())) {
            std::string name = fs::relative(entry.path(), m_scratch.Path()).string();
            if (!entry.is_directory() && std::find(names.begin(), names.end(), name) == names.end())
                strays.push_back(name);
        }
        return strays;
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

TEST_F(BatchTargets, AnInputThatIsNotARegularFileIsRefusedWithoutWaitingOnIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "copied to a folder (nothing replaced)",
            Joined(kReplacingNothing, { "-o", "out", "in.bmp", "b.bmp" }) },
        { "cleaned into a folder", Joined(kReplacing, { "-o", "out", "in.bmp", "b.bmp" }) },
        { "cleaned in place", Joined(kReplacing, { "-i", "in.bmp", "b.bmp" }) },
        { "read in place, nothing replaced", Joined(kReplacingNothing, { "-i", "in.bmp", "b.bmp" }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("out"));
        fs::remove(At("in.bmp"));
        ASSERT_EQ(::mkfifo(At("in.bmp").c_str(), 0666), 0);
        Put("b.bmp", BuildBmp(Board()));
        ToolRun run = RunBeside(At("in.bmp"), c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("\"in.bmp\""), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("FIFO"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("b.bmp"), std::string::npos) << "the other file is cleaned: " << run.err;
        EXPECT_TRUE(fs::is_fifo(At("in.bmp")));
        EXPECT_FALSE(fs::exists(At("out/in.bmp")));
    }
}

TEST_F(BatchTargets, LinksAtInputsAreFollowedAndLinksAtOutputsReplaced)
{
    const std::vector<std::uint8_t> board = BuildBmp(Board());
    // In place: the link stays and the file it points to is cleaned.
    Put("real/a.bmp", board);
    fs::create_symlink(fs::path("real") / "a.bmp", At("link.bmp"));
    ToolRun inPlace = Run(Joined(kReplacing, { "-i", "link.bmp" }));
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_TRUE(fs::is_symlink(At("link.bmp")));
    EXPECT_EQ(Bytes("real/a.bmp"), Cleaned(board));

    // Into a folder: a link standing at an output's name is replaced by the output, and the
    // file it pointed to, outside the folder, stays as it was; written or copied alike.
    for (const auto& key : { kReplacing, kReplacingNothing }) {
        SCOPED_TRACE(key[1]);
        Put("in/a.bmp", board);
        Put("outside.bmp", { 'k', 'e', 'e', 'p' });
        fs::remove_all(At("out"));
        fs::create_directory(At("out"));
        fs::create_symlink(fs::path("..") / "outside.bmp", At("out/a.bmp"));
        ToolRun run = Run(Joined(key, { "-o", "out", "in/a.bmp" }));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(fs::is_symlink(At("out/a.bmp")));
        EXPECT_EQ(Bytes("out/a.bmp"), key == kReplacing ? Cleaned(board) : board);
        EXPECT_EQ(Bytes("outside.bmp"), (std::vector<std::uint8_t> { 'k', 'e', 'e', 'p' }));
    }
}

TEST_F(BatchTargets, HardLinkedInputsStayOneFileAndSpecialOutputsStay)
{
    const std::vector<std::uint8_t> board = BuildBmp(Board());
    Put("a.bmp", board);
    fs::create_hard_link(At("a.bmp"), At("b.bmp"));
    ToolRun run = Run(Joined(kReplacing, { "-i", "a.bmp" }));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Bytes("b.bmp"), Cleaned(board));
    EXPECT_EQ(fs::hard_link_count(At("a.bmp")), 2u);

    // A FIFO standing at an output's name is neither written to nor replaced.
    fs::create_directory(At("out"));
    ASSERT_EQ(::mkfifo(At("out/a.bmp").c_str(), 0666), 0);
    for (const auto& key : { kReplacing, kReplacingNothing }) {
        SCOPED_TRACE(key[1]);
        ToolRun blocked = RunBeside(At("out/a.bmp"), Joined(key, { "-o", "out", "a.bmp" }));
        EXPECT_EQ(blocked.status, 1) << blocked.err;
        EXPECT_NE(blocked.err.find("\"out/a.bmp\""), std::string::npos) << blocked.err;
        EXPECT_TRUE(fs::is_fifo(At("out/a.bmp")));
    }
}

TEST_F(BatchTargets, AnOutputTheUserMayNotWriteIsRefusedChangedOrNot)
{
    const std::vector<std::uint8_t> board = BuildBmp(Board());
    const std::vector<std::uint8_t> old { 'o', 'l', 'd' };
    Put("a.bmp", board);
    Put("out/a.bmp", old);
    fs::permissions(At("out"), fs::perms::all);
    fs::permissions(At("out/a.bmp"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const auto& key : { kReplacing, kReplacingNothing }) {
        SCOPED_TRACE(key[1]);
        Launched tool(At(""), Joined(key, { "-o", "out", "a.bmp" }), true);
        ToolRun run = tool.Finish();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err,
            "halotrim-batch: a.bmp: Cannot write file \"out/a.bmp\": it is read-only (the file was left as "
            "it was)\n");
        EXPECT_EQ(Bytes("out/a.bmp"), old);
        EXPECT_EQ(Strays({ "a.bmp", "out/a.bmp" }), std::vector<std::string> {});
    }
}

TEST_F(BatchTargets, TheLongestFileNameIsCleanedInPlace)
{
    const std::string name = std::string(251, 'n') + ".bmp";
    const std::vector<std::uint8_t> board = BuildBmp(Board());
    Put(name, board);
    ToolRun run = Run(Joined(kReplacing, { "-i", name }));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Bytes(name), Cleaned(board));
    EXPECT_EQ(Strays({ name }), std::vector<std::string> {});
}

TEST_F(BatchTargets, ASignalEndsTheRunCleanlyAndNothingHalfWrittenStays)
{
    // Many files, one at a time, each forced to the disk: the run is still going when the
    // first report lines arrive (a pipe gets them a buffer at a time), and the signal comes
    // then; a report pipe closed then fails at the next buffer, still well before the end.
    constexpr int kFiles = 400;
    const std::vector<std::uint8_t> board = BuildBmp(Board(32));
    const std::vector<std::uint8_t> cleaned = Cleaned(board);
    std::vector<std::string> arguments = Joined(kReplacing, { "-j", "1", "--sync", "-o", "out" });
    std::vector<std::string> inputs;
    for (int i = 0; i < kFiles; ++i) {
        inputs.push_back(std::to_string(1000 + i));
        inputs.back() += ".bmp";
        Put(inputs.back(), board);
        arguments.push_back(inputs.back());
    }
    struct Case {
        const char* name;
        int signal; // 0: the report's reader goes away instead
        int status;
        bool clean; // the tool ends by itself, saying so
    };
    const Case cases[] = {
        { "Ctrl-C", SIGINT, 128 + SIGINT, true },
        { "termination", SIGTERM, 128 + SIGTERM, true },
        { "hang-up", SIGHUP, 128 + SIGHUP, true },
        { "report piped into a reader that went away", 0, 128 + SIGPIPE, true },
        { "killed", SIGKILL, 128 + SIGKILL, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("out"));
        Launched tool(At(""), arguments);
        EXPECT_NE(tool.FirstLine(), "");
        if (c.signal == 0)
            tool.CloseReport();
        else
            ::kill(tool.Pid(), c.signal);
        ToolRun run = tool.Finish();
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.clean) {
            EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        }
        // Every output there is whole; nothing else was left behind.
        std::vector<std::string> expected = inputs;
        std::size_t written = 0;
        for (const std::string& input : inputs) {
            if (fs::exists(At("out/" + input))) {
                expected.push_back("out/" + input);
                EXPECT_EQ(Bytes("out/" + input), cleaned) << input;
                ++written;
            }
        }
        EXPECT_LT(written, inputs.size()) << "the run ended before the signal";
        EXPECT_EQ(Strays(expected), std::vector<std::string> {});
    }
}

namespace {

// Whether process `pid` has a handler of its own for `signal` (its SigCgt mask).
bool CatchesSignal(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    return false;
}

std::string Drained(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

} // namespace

// A run stopped by `signal` while it waits: standard input is a pipe that stays open and never
// delivers, standard output and error are pipes read only once the tool has ended. The signal is
// sent once the tool listens for it and, for `Waits::OnFullOutput` and `Waits::OnFullErrors`,
// once its standard output or standard error is full, so that it is the tool that ends the
// run, not the signal.
enum class Waits { OnInput, OnFullOutput, OnFullErrors };

struct StoppedRun {
    bool inTime = false; // ended within kStopDeadline of the signal
    int status = 0;
    std::string out;
    std::string err;
};

// A run that hangs never ends; one that ends, ends at once. The deadline only tells the two
// apart, generously, on a machine as busy as it may be.
constexpr auto kStopDeadline = std::chrono::seconds(10);

// Waits for `ready` with a generous deadline; whether it came.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

StoppedRun StopWhileWaiting(
    const fs::path& folder, const std::vector<std::string>& arguments, int signal, Waits waits)
{
    StoppedRun run;
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        return run;
    // The smallest pipes the kernel gives, so that a little output fills them. A copy of the
    // writing end watched tells when it is full: when it takes no more.
    ::fcntl(output[1], F_SETPIPE_SZ, 4096);
    ::fcntl(errors[1], F_SETPIPE_SZ, 4096);
    const int outputProbe = ::fcntl(waits == Waits::OnFullErrors ? errors[1] : output[1], F_DUPFD_CLOEXEC, 0);
    std::vector<std::string> argv;
    std::vector<char*> pointers = BatchToolArgv(argv, arguments);
    const pid_t tool = ::fork();
    if (tool == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    for (int end : { input[0], output[1], errors[1] })
        ::close(end);
    EXPECT_TRUE(WaitFor([&] { return CatchesSignal(tool, signal); }))
        << "the tool never listened for the signal";
    if (waits != Waits::OnInput) {
        EXPECT_TRUE(WaitFor([&] {
            pollfd probe { outputProbe, POLLOUT, 0 };
            return ::poll(&probe, 1, 0) == 0;
        })) << "its "
            << (waits == Waits::OnFullErrors ? "standard error" : "standard output") << " never filled";
    }
    ::close(outputProbe);
    ::kill(tool, signal);
    pid_t ended = 0;
    run.inTime = WaitFor([&] { return (ended = ::waitpid(tool, &run.status, WNOHANG)) != 0; }, kStopDeadline)
        && ended == tool;
    if (!run.inTime) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, &run.status, 0);
    }
    ::close(input[1]);
    run.out = Drained(output[0]);
    run.err = Drained(errors[0]);
    ::close(output[0]);
    ::close(errors[0]);
    return run;
}

TEST_F(BatchTargets, EveryStopSignalEndsARunWaitingOnStandardInput)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "a picture on standard input", Joined(kReplacing, { "-" }) },
        { "a list of names on standard input", Joined(kReplacing, { "-o", "out", "--files-from", "-" }) },
    };
    for (const Case& c : cases) {
        for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            const StoppedRun run = StopWhileWaiting(At(""), c.arguments, signal, Waits::OnInput);
            EXPECT_TRUE(run.inTime) << "still waiting " << kStopDeadline.count() << " s after the signal";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + signal)
                << "status " << run.status;
            EXPECT_EQ(run.out, "") << "written to standard output";
            EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(At("out")));
        }
    }
}

TEST_F(BatchTargets, EveryStopSignalEndsARunWaitingOnAListFromAFifo)
{
    // The list's FIFO with no writer at all (its open would wait), and with a writer that
    // holds it open and sends nothing (its read would wait).
    ASSERT_EQ(::mkfifo(At("list").c_str(), 0600), 0);
    for (const bool writerThere : { false, true }) {
        for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
            SCOPED_TRACE(std::string(writerThere ? "a silent writer" : "no writer") + ", signal "
                + std::to_string(signal));
            // Opened for reading and writing, this end never waits, and keeps a writer there.
            const int writer = writerThere ? ::open(At("list").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
            const StoppedRun run = StopWhileWaiting(
                At(""), Joined(kReplacing, { "-o", "out", "--files-from", "list" }), signal, Waits::OnInput);
            if (writer >= 0)
                ::close(writer);
            EXPECT_TRUE(run.inTime) << "still waiting " << kStopDeadline.count() << " s after the signal";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + signal)
                << "status " << run.status;
            EXPECT_EQ(run.err, "halotrim-batch: interrupted while reading the list of names\n");
            EXPECT_FALSE(fs::exists(At("out")));
        }
    }
}

TEST_F(BatchTargets, EveryStopSignalEndsARunWhoseErrorsNobodyReads)
{
    // Three thousand files that cannot be read, and a standard error that takes none of their
    // messages once its pipe is full.
    std::string names;
    for (int i = 0; i < 3000; ++i)
        names += "missing-" + std::to_string(i) + ".bmp\n";
    Put("list.txt", std::vector<std::uint8_t>(names.begin(), names.end()));
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const StoppedRun run = StopWhileWaiting(At(""),
            Joined(kReplacing, { "-q", "-n", "--files-from", "list.txt" }), signal, Waits::OnFullErrors);
        EXPECT_TRUE(run.inTime) << "still waiting " << kStopDeadline.count() << " s after the signal";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + signal)
            << "status " << run.status;
    }
}

TEST_F(BatchTargets, EveryStopSignalEndsARunWhoseOutputNobodyReads)
{
    // Standard output is a pipe nobody reads: once it is full, the tool waits on it. The signal
    // comes while it waits, and must end the run all the same.
    BmpSpec big;
    big.width = 400;
    big.height = 300;
    big.value = [](int x, int y) { return static_cast<std::uint32_t>((x * 7 + y) & 0xFFFFFF); };
    Put("big.bmp", BuildBmp(big));
    std::vector<std::string> many = Joined(kReplacing, { "-n", "--report=json" });
    for (int i = 0; i < 400; ++i) {
        const std::string name = "sprite-" + std::to_string(i) + ".bmp";
        Put(name, BuildBmp(Board()));
        many.push_back(name);
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "a picture on standard output", Joined(kReplacing, { "--output", "-", "big.bmp" }) },
        { "a report of many files", many },
    };
    for (const Case& c : cases) {
        for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            const StoppedRun run = StopWhileWaiting(At(""), c.arguments, signal, Waits::OnFullOutput);
            EXPECT_TRUE(run.inTime) << "still waiting " << kStopDeadline.count() << " s after the signal";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + signal)
                << "status " << run.status;
        }
    }
}
