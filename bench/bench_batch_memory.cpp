// What halotrim-batch really holds against what its planner estimates (EstimatedWorkBytes,
// from which it sizes its workers): each case is a run of the tool as a process of its own,
// whose peak resident size, less that of the same run on a 1 x 1 picture, is the job's memory.
// Ends with `ratio <name> <measured> <target>` lines like the other benchmark programs: the
// measured memory over the estimate, which must not pass 1.
#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/options.h"
#include "imagefile/image_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr TColor kKey = 0x00FF00FF;

// Sprites with fringe rings on the key background, in cells of 64 x 64.
int PartAt(int x, int y)
{
    const int dx = (x & 63) - 32, dy = (y & 63) - 32, d = dx * dx + dy * dy;
    return d < 22 * 22 ? 2 : d < 25 * 25 ? 1 : 0;
}

TColor ColorOf(int part)
{
    return part == 0 ? kKey : part == 1 ? ComposeColor(250, 5, 250) : ComposeColor(40, 150, 60);
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    ReplaceFileContent(path.string(),
        std::span<const std::span<const std::uint8_t>>(std::vector<std::span<const std::uint8_t>> { bytes }));
}

// A 1-bit indexed PNG: the key and a sprite colour (the case whose mask and joined cleaning
// once took thirty times the picture).
std::vector<std::uint8_t> OneBitPng(int side)
{
    PngHeader header;
    header.width = side;
    header.height = side;
    header.bitDepth = 1;
    header.colorType = PngColorType::Indexed;
    return EncodeNewPng(header, { kKey, ColorOf(2) }, [side](int y, std::uint8_t* out) {
        for (int x = 0; x < side; ++x)
            SetSample(out, x, 1, PartAt(x, y) == 2 ? 1 : 0);
    });
}

std::vector<std::uint8_t> RgbPng(int side)
{
    return EncodeRgbPng(side, side, [side](int y, std::uint8_t* out) {
        for (int x = 0; x < side; ++x) {
            const TColor c = ColorOf(PartAt(x, y));
            *out++ = static_cast<std::uint8_t>(RedOf(c));
            *out++ = static_cast<std::uint8_t>(GreenOf(c));
            *out++ = static_cast<std::uint8_t>(BlueOf(c));
        }
    });
}

std::vector<std::uint8_t> Bmp24(int side)
{
    PixelImage image = PixelImage::Create(side, side, PixelFormat::Bgr24(RowOrder::BottomUp));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.SetPixel(x, y, ColorOf(PartAt(x, y)));
    return ImageFile(BmpPicture { std::move(image), {}, {}, false }).Encode().Joined();
}

// The peak resident size of the tool run with `arguments` in `folder`, in bytes; with `input`,
// that file's bytes come on its standard input through a pipe.
std::int64_t PeakOfRun(const char* tool, const fs::path& folder, const std::vector<std::string>& arguments,
    const fs::path& input = {})
{
    int pipeEnds[2] = { -1, -1 };
    if (!input.empty() && ::pipe(pipeEnds) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        if (pipeEnds[0] >= 0) {
            ::dup2(pipeEnds[0], STDIN_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        if (::chdir(folder.c_str()) != 0)
            std::_Exit(127);
        std::vector<char*> argv { const_cast<char*>(tool) };
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(tool, argv.data());
        std::_Exit(127);
    }
    if (pipeEnds[0] >= 0) {
        ::close(pipeEnds[0]);
        std::FILE* file = std::fopen(input.c_str(), "rb");
        char buffer[1 << 16];
        for (std::size_t got = 0; file != nullptr && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            for (std::size_t done = 0; done < got;) {
                const ssize_t written = ::write(pipeEnds[1], buffer + done, got - done);
                if (written <= 0)
                    break;
                done += static_cast<std::size_t>(written);
            }
        if (file != nullptr)
            std::fclose(file);
        ::close(pipeEnds[1]);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "bench_batch_memory: the tool failed on %s\n", arguments.back().c_str());
    return std::int64_t { usage.ru_maxrss } * 1024;
}

struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> options;
};

} // namespace

int main(int argc, char** argv)
{
    // Each run starts in its own folder: the tool is named from anywhere.
    const std::string toolPath = fs::absolute(argc > 1 ? argv[1] : "build-bench/cli/halotrim-batch").string();
    const char* tool = toolPath.c_str();
    const fs::path folder
        = fs::temp_directory_path() / ("halotrim-bench-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    WriteFile(folder / "tiny.png", OneBitPng(1));
    WriteFile(folder / "one-bit.png", OneBitPng(16384));
    WriteFile(folder / "rgb.png", RgbPng(4096));
    WriteFile(folder / "sheet.bmp", Bmp24(4096));

    const Case cases[] = {
        { "one_bit_png_16384_connected_mask", "one-bit.png", { "--connected", "--mask-dir", "masks" } },
        { "one_bit_png_16384_mask", "one-bit.png", { "--mask-dir", "masks" } },
        { "rgb_png_4096", "rgb.png", {} },
        { "rgb_png_4096_connected_mask", "rgb.png", { "--connected", "--mask-dir", "masks" } },
        { "bmp24_4096_connected_mask", "sheet.bmp", { "--connected", "--mask-dir", "masks" } },
    };
    int status = 0;
    std::vector<std::pair<std::string, double>> ratios;
    for (const Case& c : cases) {
        std::vector<std::string> arguments { "-q", "-j", "1", "-k", "255,0,255", "-d", "12", "-o", "out" };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The tool's own memory: the same run on a 1 x 1 picture.
        std::vector<std::string> tiny = arguments;
        tiny.push_back("tiny.png");
        arguments.push_back(c.file);
        const std::int64_t baseline = PeakOfRun(tool, folder, tiny);
        fs::remove_all(folder / "out");
        fs::remove_all(folder / "masks");
        const std::int64_t peak = PeakOfRun(tool, folder, arguments);

        BatchOptions options = ParseArguments(arguments).options;
        const std::vector<BatchItem> items = [&] {
            const fs::path here = fs::current_path();
            fs::current_path(folder);
            std::vector<BatchItem> planned = PlanBatch(options);
            fs::current_path(here);
            return planned;
        }();
        fs::current_path(folder);
        const std::int64_t estimate = EstimatedWorkBytes(options, items.front());
        fs::current_path(fs::temp_directory_path());
        const double measured = static_cast<double>(peak - baseline) / static_cast<double>(estimate);
        std::printf("%-36s peak %7.1f MiB (tool alone %5.1f MiB), estimate %7.1f MiB\n", c.name,
            static_cast<double>(peak) / (1 << 20), static_cast<double>(baseline) / (1 << 20),
            static_cast<double>(estimate) / (1 << 20));
        ratios.emplace_back(std::string("batch_memory_vs_estimate_") + c.name, measured);
        if (estimate <= 0)
            status = 1;
    }
    // A picture on standard input is held once, as a named one is: the same sheet both ways.
    const std::vector<std::string> toFile { "-q", "-k", "255,0,255", "-d", "12", "--output",
        "stdin-out.bmp" };
    std::vector<std::string> named = toFile;
    named.push_back("sheet.bmp");
    std::vector<std::string> piped = toFile;
    piped.push_back("-");
    const std::int64_t namedPeak = PeakOfRun(tool, folder, named);
    const std::int64_t pipedPeak = PeakOfRun(tool, folder, piped, folder / "sheet.bmp");
    std::printf("%-36s peak %7.1f MiB on standard input, %7.1f MiB named\n", "bmp24_4096_standard_input",
        static_cast<double>(pipedPeak) / (1 << 20), static_cast<double>(namedPeak) / (1 << 20));
    for (const auto& [name, measured] : ratios)
        std::printf("ratio %s %.2f 1.00\n", name.c_str(), measured);
    std::printf("ratio batch_standard_input_vs_named_bmp24_4096 %.2f 1.10\n",
        static_cast<double>(pipedPeak) / static_cast<double>(std::max<std::int64_t>(namedPeak, 1)));
    fs::remove_all(folder);
    return status;
}
