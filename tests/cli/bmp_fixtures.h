#pragma once

#include "core/color.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// BMP files built byte by byte, so that a fixture does not depend on the writer under test.
struct BmpSpec {
    int width = 1;
    int height = 1;
    int bitsPerPixel = 24; // 1, 4, 8 or 24
    std::vector<TColor> palette; // for 1, 4 and 8 bits
    bool topDown = false;
    int headerSize = 40; // 40, or 124 for the longest info header
    bool rle8 = false; // 8 bits only: runs of equal indices
    // The stored value of each pixel (top-based y): an index, or a TColor for 24 bits.
    std::function<std::uint32_t(int x, int y)> value;
};

std::vector<std::uint8_t> BuildBmp(const BmpSpec& layout);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct ToolRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The batch tool's command line for execv: the program, then `arguments`, kept in `storage`.
std::vector<char*> BatchToolArgv(
    std::vector<std::string>& storage, const std::vector<std::string>& arguments);

// In a child just forked: becomes the unprivileged user `nobody` when `unprivileged` and run
// as root, moves to `folder` and runs the program of `argv` (BatchToolArgv); exits with 126 or
// 127 where it cannot.
[[noreturn]] void ExecInChild(
    const std::filesystem::path& folder, std::vector<char*>& argv, bool unprivileged);

// AddressSanitizer reserves terabytes of address space for its shadow memory at start, so a
// tool built with it cannot run under an address-space limit; such builds run without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kBuiltWithAddressSanitizer = true;
#else
inline constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
inline constexpr bool kBuiltWithAddressSanitizer = false;
#endif

// How the tool is started, beyond its folder and arguments.
struct ToolSetup {
    std::vector<std::uint8_t> input; // fed to standard input (a pipe), which is then closed
    bool keepInputOpen = false; // the pipe stays open after `input` until the tool ends
    std::uint64_t fileSizeLimit = 0; // when not 0, the largest file it may write (RLIMIT_FSIZE)
    std::uint64_t memoryLimit = 0; // when not 0, the most address space it may take (RLIMIT_AS;
                                   // not under AddressSanitizer)
    int onlyCpu = -1; // when not -1, the one CPU it may run on
    // Variables set (a value) or removed (none) in its environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    int signal = 0; // when not 0, sent to the tool `signalAfter` after its start
    std::chrono::milliseconds signalAfter { 0 };
};

// Runs `argv` (the program, found on the PATH when it names no folder, then its arguments) in
// `folder`; its standard input, output and error are pipes of the test. A program that cannot
// be started ends with status 127.
ToolRun RunProgram(
    const std::filesystem::path& folder, const std::vector<std::string>& argv, const ToolSetup& setup);
// Runs the batch tool in `folder` with `arguments`, as RunProgram does.
ToolRun RunBatchTool(
    const std::filesystem::path& folder, const std::vector<std::string>& arguments, const ToolSetup& setup);
// The same with standard input empty; fileSizeLimit as in ToolSetup.
ToolRun RunBatchTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
    std::uint64_t fileSizeLimit = 0);

// Which of the tool's streams is a terminal.
enum class TerminalStream {
    Errors, // standard error and input are a terminal; standard output is a pipe
    Output, // standard output is a terminal; standard input (empty) and error are pipes
};

// The same with a stream on a terminal (a pseudo-terminal whose output is `err` or `out`;
// the terminal writes each newline as "\r\n").
ToolRun RunBatchToolOnTerminal(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {},
    TerminalStream onTerminal = TerminalStream::Errors);

// The objects of a JSON Lines report, one a line.
std::vector<nlohmann::json> JsonLines(const std::string& text);
