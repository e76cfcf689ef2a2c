#include "tests/cli/bmp_fixtures.h"

#include "tests/support/bmp_builder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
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
    file.height = layout.topDown ? -layout.height : layout.height;
    file.bitsPerPixel = static_cast<std::uint16_t>(layout.bitsPerPixel);
    file.compression = layout.rle8 ? 1 : 0;
    file.xPixelsPerMeter = 2835;
    file.yPixelsPerMeter = 2835;
    file.table = bmptest::TableOf(layout.palette);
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "halotrim-batch-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::vector<char*> BatchToolArgv(std::vector<std::string>& storage, const std::vector<std::string>& arguments)
{
    storage = { HALOTRIM_BATCH_PROGRAM };
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : storage)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

ToolRun RunBatchTool(
    const fs::path& folder, const std::vector<std::string>& arguments, std::uint64_t fileSizeLimit)
{
    char outName[] = "/tmp/halotrim-batch-out-XXXXXX";
    char errName[] = "/tmp/halotrim-batch-err-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot capture the tool's output");
    std::vector<std::string> argv;
    std::vector<char*> pointers = BatchToolArgv(argv, arguments);

    pid_t child = ::fork();
    if (child == 0) {
        int nullFd = ::open("/dev/null", O_RDONLY);
        if (::chdir(folder.c_str()) != 0 || nullFd < 0)
            ::_exit(127);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        if (fileSizeLimit != 0) {
            struct rlimit limit {
                fileSizeLimit, fileSizeLimit
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ToolRun run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(outFd);
    ::close(errFd);
    auto text = [](const char* name) {
        auto bytes = ReadBytes(name);
        ::unlink(name);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(outName);
    run.err = text(errName);
    return run;
}

ToolRun RunBatchToolOnTerminal(const fs::path& folder, const std::vector<std::string>& arguments)
{
    char outName[] = "/tmp/halotrim-batch-out-XXXXXX";
    int outFd = ::mkstemp(outName);
    if (outFd < 0)
        throw std::runtime_error("cannot capture the tool's output");
    std::vector<std::string> argv;
    std::vector<char*> pointers = BatchToolArgv(argv, arguments);

    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        // Standard input and error stay on the terminal; the report goes to a file.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::dup2(outFd, STDOUT_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ToolRun run;
    if (child < 0)
        throw std::runtime_error("cannot open a terminal for the tool");
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0)
            run.err.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // the terminal closes (EIO) once the tool has ended
    }
    int status = 0;
    if (::waitpid(child, &status, 0) == child)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(terminal);
    ::close(outFd);
    auto bytes = ReadBytes(outName);
    ::unlink(outName);
    run.out.assign(bytes.begin(), bytes.end());
    return run;
}
