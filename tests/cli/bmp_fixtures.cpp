#include "tests/cli/bmp_fixtures.h"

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

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<std::uint8_t> PackedRow(const BmpSpec& layout, int y)
{
    const std::size_t stride = ((std::size_t(layout.width) * layout.bitsPerPixel + 31) / 32) * 4;
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < layout.width; ++x) {
        std::uint32_t v = layout.value(x, y);
        switch (layout.bitsPerPixel) {
        case 24:
            row[3 * x] = static_cast<std::uint8_t>(BlueOf(v));
            row[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(v));
            row[3 * x + 2] = static_cast<std::uint8_t>(RedOf(v));
            break;
        case 8:
            row[x] = static_cast<std::uint8_t>(v);
            break;
        default: {
            const int perByte = 8 / layout.bitsPerPixel;
            const int shift = 8 - layout.bitsPerPixel * (x % perByte + 1);
            row[x / perByte] |= static_cast<std::uint8_t>(v << shift);
        }
        }
    }
    return row;
}

std::vector<std::uint8_t> Rle8Rows(const BmpSpec& layout)
{
    std::vector<std::uint8_t> data;
    for (int storedRow = 0; storedRow < layout.height; ++storedRow) {
        const int y = layout.topDown ? storedRow : layout.height - 1 - storedRow;
        for (int x = 0; x < layout.width;) {
            std::uint32_t v = layout.value(x, y);
            int run = 1;
            while (x + run < layout.width && run < 255 && layout.value(x + run, y) == v)
                ++run;
            data.push_back(static_cast<std::uint8_t>(run));
            data.push_back(static_cast<std::uint8_t>(v));
            x += run;
        }
        data.push_back(0);
        data.push_back(storedRow + 1 == layout.height ? 1 : 0); // end of bitmap, or end of line
    }
    return data;
}

} // namespace

std::vector<std::uint8_t> BuildBmp(const BmpSpec& layout)
{
    std::vector<std::uint8_t> pixels;
    if (layout.rle8) {
        pixels = Rle8Rows(layout);
    } else {
        for (int storedRow = 0; storedRow < layout.height; ++storedRow) {
            auto row = PackedRow(layout, layout.topDown ? storedRow : layout.height - 1 - storedRow);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    const std::uint32_t tableBytes = static_cast<std::uint32_t>(layout.palette.size() * 4);
    const std::uint32_t offset = 14 + layout.headerSize + tableBytes;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, static_cast<std::uint32_t>(layout.headerSize));
    Put32(out, static_cast<std::uint32_t>(layout.width));
    Put32(out, static_cast<std::uint32_t>(layout.topDown ? -layout.height : layout.height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(layout.bitsPerPixel));
    Put32(out, layout.rle8 ? 1 : 0);
    Put32(out, static_cast<std::uint32_t>(pixels.size()));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, static_cast<std::uint32_t>(layout.palette.size()));
    Put32(out, 0);
    out.resize(14 + layout.headerSize, 0); // the longer header's further fields stay zero
    for (TColor c : layout.palette) {
        out.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        out.push_back(static_cast<std::uint8_t>(GreenOf(c)));
        out.push_back(static_cast<std::uint8_t>(RedOf(c)));
        out.push_back(0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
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
