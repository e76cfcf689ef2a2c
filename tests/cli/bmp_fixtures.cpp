/*
 * Test helpers for running the batch tool as a separate process: BMP bytes built from a BmpSpec
 * through the bmptest builder, whole-file reads and writes, a self-removing scratch folder, and
 * child processes whose output is gathered into a ToolRun. RunBatchTool puts the tool's path
 * before the arguments and hands over to RunProgram, which forks, wires three pipes and applies
 * the ToolSetup limits. RunBatchToolOnTerminal forks onto a pseudo-terminal instead, so one stream
 * is a terminal. In each runner the status is the exit code, 128 plus the signal, or -1 when
 * waitpid fails.
 */
#include "tests/cli/bmp_fixtures.h"

#include <sstream>

#include "tests/support/bmp_builder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<std::uint8_t> BuildBmp(const BmpSpec& layout)
{
    bmptest::FileSpec file;
    file.headerSize = static_cast<std::uint32_t>(layout.headerSize);
    file.width = layout.width;
    // A negative height marks rows stored top-down: a 7-row picture with topDown is written with
    // height -7.
    file.height = layout.topDown ? -layout.height : layout.height;
    file.bitsPerPixel = static_cast<std::uint16_t>(layout.bitsPerPixel);
    // Compression 1 is RLE8; every other depth is written uncompressed (0).
    file.compression = layout.rle8 ? 1 : 0;
    file.xPixelsPerMeter = 2835;
    file.yPixelsPerMeter = 2835;
    file.table = bmptest::TableOf(layout.palette);
    // A 24-bit value is a TColor and goes through Stored24 before packing; indices for 1, 4 and 8
    // bits are stored unchanged.
    auto stored = [&](int x, int y) {
        const std::uint32_t v = layout.value(x, y);
        return layout.bitsPerPixel == 24 ? bmptest::Stored24(v) : v;
    };
    file.pixels = layout.rle8
        ? bmptest::Rle8Rows(layout.width, layout.height, stored)
        : bmptest::PackRows(layout.width, layout.height, layout.bitsPerPixel, stored, layout.topDown);
    return bmptest::BuildFile(file);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    // Opened at the end, so tellg gives the size with no second seek.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // In one piece: the tests compare files of megabytes many times over.
    const std::streamoff size = in.tellg();
    // tellg returns -1 when the stream cannot report a position; the result is then empty.
    if (size < 0)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Trimmed to what was actually read, in case the file shrank between tellg and read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after writing, so a failed open and a short write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

ScratchFolder::ScratchFolder()
{
    // mkdtemp overwrites the XXXXXX in place, which is why the string's own buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "halotrim-batch-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps the destructor from throwing when the folder is already gone.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::vector<char*> BatchToolArgv(std::vector<std::string>& storage, const std::vector<std::string>& arguments)
{
    // The returned pointers point into `storage`, so it must outlive them and must not change
    // size; the final nullptr ends the list as execv requires.
    storage = { HALOTRIM_BATCH_PROGRAM };
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : storage)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

void ExecInChild(const fs::path& folder, std::vector<char*>& argv, bool unprivileged)
{
    constexpr uid_t kNobody = 65534;
    // The group is dropped first, because once the uid is no longer root setgid would fail; either
    // failure exits with 126.
    if (unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(126);
    if (::chdir(folder.c_str()) != 0)
        ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

ToolRun RunBatchTool(
    const fs::path& folder, const std::vector<std::string>& arguments, std::uint64_t fileSizeLimit)
{
    ToolSetup setup;
    setup.fileSizeLimit = fileSizeLimit;
    return RunBatchTool(folder, arguments, setup);
}

ToolRun RunBatchTool(
    const fs::path& folder, const std::vector<std::string>& arguments, const ToolSetup& setup)
{
    std::vector<std::string> argv { HALOTRIM_BATCH_PROGRAM };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(folder, argv, setup);
}

ToolRun RunProgram(const fs::path& folder, const std::vector<std::string>& argv, const ToolSetup& setup)
{
    // Three pipes of the test's own: the tool's standard input, output and error.
    int input[2], output[2], errors[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the executed program; the descriptors that
    // dup2 installs as 0, 1 and 2 do not inherit the flag.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes for the tool");
    // A copy, because data() of these strings must give mutable char pointers that stay valid
    // until execvp.
    std::vector<std::string> storage = argv;
    std::vector<char*> pointers;
    for (std::string& argument : storage)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        // A folder that cannot be entered exits with 127, the same status as a program that cannot
        // be started.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (setup.fileSizeLimit != 0) {
            // Soft and hard limits are equal, so the tool cannot raise its own limit.
            struct rlimit limit {
                setup.fileSizeLimit, setup.fileSizeLimit
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.memoryLimit != 0 && !kBuiltWithAddressSanitizer) {
            struct rlimit limit {
                setup.memoryLimit, setup.memoryLimit
            };
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (setup.onlyCpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(setup.onlyCpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
        // Changed only in the child, so the test's own environment stays untouched.
        for (const auto& [name, value] : setup.environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (child < 0)
        throw std::runtime_error("cannot start the tool");

    // Feed standard input while reading both outputs, so no pipe fills and blocks the tool.
    ToolRun run;
    std::size_t fed = 0;
    int inputFd = input[1];
    ::fcntl(inputFd, F_SETFL, O_NONBLOCK);
    // With nothing to feed, closing at once gives the tool end-of-file on its first read.
    if (setup.input.empty() && !setup.keepInputOpen) {
        ::close(inputFd);
        inputFd = -1;
    }
    const auto start = std::chrono::steady_clock::now();
    // When no signal is requested, there is no deadline and poll waits without a timeout.
    bool signalled = setup.signal == 0;
    // The loop ends when both output pipes report end-of-file, that is, when every process holding
    // their write ends has closed them.
    int open = 2;
    while (open > 0) {
        pollfd fds[3] = { { output[0], POLLIN, 0 }, { errors[0], POLLIN, 0 }, { inputFd, POLLOUT, 0 } };
        int timeout = -1;
        if (!signalled) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The milliseconds left before the signal: with signalAfter 60000 and 59990 elapsed,
            // poll waits 10 ms; at 0 the signal is sent and later polls wait without limit.
            timeout
                = static_cast<int>(std::max<std::int64_t>(0, setup.signalAfter.count() - elapsed.count()));
            if (timeout == 0) {
                ::kill(child, setup.signal);
                signalled = true;
                timeout = -1;
            }
        }
        // The input entry is polled only while it is open; an interrupted poll leaves every
        // revents at 0 and simply loops.
        if (::poll(fds, inputFd >= 0 ? 3 : 2, timeout) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A pipe already closed has fd -1 here, because its slot in output or errors was
            // reset.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[1 << 16];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? output[0] : errors[0]) = -1;
                // A read error other than EINTR counts as end-of-file, so the loop still ends.
                --open;
            }
        }
        // POLLERR or POLLHUP means the tool closed its input; the write then fails and the pipe is
        // closed below.
        if (inputFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t wrote = fed < setup.input.size()
                ? ::write(inputFd, setup.input.data() + fed, setup.input.size() - fed)
                : 0;
            if (wrote > 0)
                fed += static_cast<std::size_t>(wrote);
            // Once all input is written, the pipe is closed so the tool sees end-of-file, unless
            // keepInputOpen asks for it to stay open.
            const bool done = fed == setup.input.size() && !setup.keepInputOpen;
            if (done || (wrote < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(inputFd);
                inputFd = -1;
            }
        }
    }
    // An input kept open is closed only after both outputs have ended.
    if (inputFd >= 0)
        ::close(inputFd);
    int status = 0;
    if (::waitpid(child, &status, 0) == child)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ToolRun RunBatchToolOnTerminal(const fs::path& folder, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
    TerminalStream onTerminal)
{
    // The stream that is not on the terminal goes to a pipe; with standard output on the
    // terminal, standard input is an empty pipe, so that a tool that reads it does not wait.
    const bool outputOnTerminal = onTerminal == TerminalStream::Output;
    int output[2], input[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes for the tool");
    std::vector<std::string> argv;
    std::vector<char*> pointers = BatchToolArgv(argv, arguments);

    int terminal = -1;
    // forkpty makes the terminal the child's standard input, output and error; the dup2 calls
    // below then replace the streams that should be pipes.
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::dup2(output[1], outputOnTerminal ? STDERR_FILENO : STDOUT_FILENO);
        if (outputOnTerminal)
            ::dup2(input[0], STDIN_FILENO);
        for (const auto& [name, value] : environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(input[0]);
    ::close(input[1]);
    if (child < 0)
        throw std::runtime_error("cannot open a terminal for the tool");
    ToolRun run;
    int fds[2] = { terminal, output[0] };
    int open = 2;
    while (open > 0) {
        pollfd polled[2] = { { fds[0], POLLIN, 0 }, { fds[1], POLLIN, 0 } };
        // An interrupted poll is retried; any other failure stops collecting output.
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                // The terminal's text goes to `out` when output is on the terminal and to `err`
                // otherwise; the pipe's text goes to the other one.
                std::string& text = (i == 0) == outputOnTerminal ? run.out : run.err;
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // The terminal reports EIO once the tool has ended.
                ::close(fds[i]);
                fds[i] = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) == child)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> objects;
    std::istringstream in(text);
    // Each line must hold one whole JSON value; a blank line makes json::parse throw, while a
    // final newline yields no extra line.
    for (std::string line; std::getline(in, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}
