// Whole command lines as a user types them, run as a process: the exit status and the first
// line each stream shows. The refusals of a folder name that means a file, of a picture
// written onto a terminal, and long options shortened to a unique prefix.
#include "tests/cli/bmp_fixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

// Where the tool's standard output goes.
enum class Output {
    Pipe,
    Terminal,
};

// The first line of a stream's text, without the carriage return a terminal adds.
std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Every file and folder below `root` with its bytes: a refused run must leave it as it was.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& root)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        files[name] = entry.is_regular_file() ? ReadBytes(entry.path()) : std::vector<std::uint8_t> {};
    }
    return files;
}

// A 3 x 1 picture: the key, one pixel inside its window, and black.
std::vector<std::uint8_t> SmallSprite()
{
    BmpSpec layout;
    layout.width = 3;
    layout.height = 1;
    layout.value = [](int x, int) -> std::uint32_t {
        return x == 0 ? ComposeColor(255, 0, 255)
            : x == 1  ? ComposeColor(250, 3, 252)
                      : ComposeColor(0, 0, 0);
    };
    return BuildBmp(layout);
}

constexpr const char* kCleaned = "a.bmp: 3x1 24-bit, 1 pixel replaced";
constexpr const char* kTerminalRefused
    = "halotrim-batch: standard output is a terminal, and the cleaned picture would be written onto it: "
      "redirect it (> clean.bmp), name a file with --output FILE, or give --force";

} // namespace

TEST(BatchCommandLine, StatusAndFirstLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Output output;
        int status;
        const char* out; // the first line of standard output
        const char* err; // the first line of standard error
        bool picture = false; // standard output carries the cleaned picture instead of `out`
        const char* folder = nullptr; // a folder the run must have made, holding a.bmp
    };
    const Case cases[] = {
        // --out-dir takes a folder; "-" and a new picture's name are what --output takes.
        { "-o - is refused", { "-k", "255,0,255", "-d", "12", "-o", "-", "a.bmp" }, Output::Pipe, 2, "",
            "halotrim-batch: --out-dir takes a folder, and \"-\" is standard output: use --output - to write "
            "the cleaned file there (./- names a folder called -)" },
        { "a new name ending in .png is refused",
            { "-k", "255,0,255", "-d", "12", "--out-dir=new.png", "a.bmp" }, Output::Pipe, 2, "",
            "halotrim-batch: --out-dir \"new.png\": there is no such folder, and the name is a picture's: "
            "use "
            "--output \"new.png\" to write one cleaned file there, or \"new.png/\" to make a folder of that "
            "name" },
        { "the extension in any case", { "-k", "255,0,255", "-d", "12", "-o", "sub/Clean.Bmp", "a.bmp" },
            Output::Pipe, 2, "",
            "halotrim-batch: --out-dir \"sub/Clean.Bmp\": there is no such folder, and the name is a "
            "picture's: use --output \"sub/Clean.Bmp\" to write one cleaned file there, or "
            "\"sub/Clean.Bmp/\" to make a folder of that name" },
        { "an existing folder named like a picture is taken",
            { "-k", "255,0,255", "-d", "12", "-o", "shots.png", "a.bmp" }, Output::Pipe, 0, kCleaned, "",
            false, "shots.png" },
        { "a new name ending in / is a folder",
            { "-k", "255,0,255", "-d", "12", "-o", "fresh.png/", "a.bmp" }, Output::Pipe, 0, kCleaned, "",
            false, "fresh.png" },
        { "./- is a folder named -", { "-k", "255,0,255", "-d", "12", "-o", "./-", "a.bmp" }, Output::Pipe, 0,
            kCleaned, "", false, "-" },
        { "another extension makes a folder", { "-k", "255,0,255", "-d", "12", "-o", "out.d", "a.bmp" },
            Output::Pipe, 0, kCleaned, "", false, "out.d" },

        // --transparent writes PNG files: a BMP name for its one output, or a BMP rewritten in
        // place, is a mistake of the command line.
        { "--transparent with a BMP name for --output",
            { "-k", "255,0,255", "-d", "12", "--transparent", "--output", "x.Bmp", "a.bmp" }, Output::Pipe, 2,
            "",
            "halotrim-batch: --output \"x.Bmp\": --transparent writes a PNG file, and the name is a BMP "
            "file's: "
            "give it a .png name" },
        { "--transparent in place with a BMP input",
            { "-k", "255,0,255", "-d", "12", "--transparent", "-i", "a.bmp" }, Output::Pipe, 2, "",
            "halotrim-batch: --transparent writes PNG files, and \"a.bmp\" is a BMP file: --in-place would "
            "give "
            "it another format under its own name; write the PNG files elsewhere with -o/--out-dir DIR or "
            "--output FILE" },

        // A picture is not written onto a terminal unless --force says so.
        { "--output - onto a terminal", { "-k", "255,0,255", "-d", "12", "--output", "-", "a.bmp" },
            Output::Terminal, 2, "", kTerminalRefused },
        { "standard input to a terminal", { "-k", "255,0,255", "-d", "12", "-" }, Output::Terminal, 2, "",
            kTerminalRefused },
        { "--force writes onto the terminal",
            { "-k", "255,0,255", "-d", "12", "--force", "--output", "-", "a.bmp" }, Output::Terminal, 0, "",
            kCleaned, true },
        { "--output - into a pipe", { "-k", "255,0,255", "-d", "12", "--output", "-", "a.bmp" }, Output::Pipe,
            0, "", kCleaned, true },
        { "--check writes no picture, so a terminal is fine",
            { "-k", "255,0,255", "-d", "12", "--check", "--output", "-", "a.bmp" }, Output::Terminal, 3,
            "a.bmp: 3x1 24-bit, 1 pixel would be replaced", "" },

        // Long options shortened to a prefix that no other option shares.
        { "prefixes with values, separate and after =",
            { "--ke", "255,0,255", "--dev=12", "--out-d", "out", "a.bmp" }, Output::Pipe, 0, kCleaned, "",
            false, "out" },
        { "prefixes of flags", { "-k", "255,0,255", "-d", "12", "--dry", "--rep=json", "--co", "a.bmp" },
            Output::Pipe, 0,
            "{\"input\":\"a.bmp\",\"output\":null,\"status\":\"changed\",\"format\":\"bmp\",\"width\":3,"
            "\"height\":1,\"bits\":24,\"pixels_changed\":1,\"pixels_key\":1,\"pixels_transparency_changed\":"
            "0,\"warning\":null,\"error\":null}",
            "" },
        { "--fo is --force", { "-k", "255,0,255", "-d", "12", "--fo", "--output", "-", "a.bmp" },
            Output::Terminal, 0, "", kCleaned, true },
        { "--he is --help", { "--he" }, Output::Pipe, 0, "Usage: halotrim-batch --key COLOUR --deviation D",
            "" },
        { "--vers is --version", { "--vers" }, Output::Pipe, 0, "halotrim-batch " HALOTRIM_VERSION, "" },
        { "messages name the option in full", { "-k", "255,0,255", "-d", "12", "--in-p=yes", "a.bmp" },
            Output::Pipe, 2, "", "halotrim-batch: --in-place takes no value" },
        { "a value's message names the option in full",
            { "-k", "255,0,255", "-d", "12", "-n", "--jo", "many", "a.bmp" }, Output::Pipe, 2, "",
            "halotrim-batch: --jobs \"many\": expected a whole number of files to process at once, 1..1024" },
        { "--out is --out-dir or --output", { "-k", "255,0,255", "-d", "12", "--out=d", "a.bmp" },
            Output::Pipe, 2, "",
            "halotrim-batch: ambiguous option \"--out\": it could be --out-dir or --output" },
        { "--re is --recursive or --report", { "-k", "255,0,255", "-d", "12", "-n", "--re=json", "a.bmp" },
            Output::Pipe, 2, "",
            "halotrim-batch: ambiguous option \"--re\": it could be --recursive or --report" },
        { "--ver is --verbose or --version", { "--ver" }, Output::Pipe, 2, "",
            "halotrim-batch: ambiguous option \"--ver\": it could be --verbose or --version" },
        { "--c is --connected or --check", { "-k", "255,0,255", "-d", "12", "--c", "a.bmp" }, Output::Pipe, 2,
            "", "halotrim-batch: ambiguous option \"--c\": it could be --connected or --check" },
        { "no option starts so", { "-k", "255,0,255", "-d", "12", "-n", "--colour", "a.bmp" }, Output::Pipe,
            2, "", "halotrim-batch: unknown option \"--colour\"" },
        { "a longer name is no prefix", { "-k", "255,0,255", "-d", "12", "--dry-runs", "a.bmp" },
            Output::Pipe, 2, "", "halotrim-batch: unknown option \"--dry-runs\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        WriteBytes(scratch.Path() / "a.bmp", SmallSprite());
        fs::create_directory(scratch.Path() / "shots.png");
        const auto before = Snapshot(scratch.Path());

        const ToolRun run = c.output == Output::Terminal
            ? RunBatchToolOnTerminal(scratch.Path(), c.arguments, {}, TerminalStream::Output)
            : RunBatchTool(scratch.Path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.picture) {
            EXPECT_EQ(run.out.substr(0, 2), "BM") << "the cleaned picture";
        } else {
            EXPECT_EQ(FirstLine(run.out), c.out);
        }
        EXPECT_EQ(FirstLine(run.err), c.err);
        if (c.status == 2) {
            EXPECT_TRUE(Snapshot(scratch.Path()) == before) << "a refused run touched a file";
        }
        if (c.folder != nullptr) {
            EXPECT_TRUE(fs::is_regular_file(scratch.Path() / c.folder / "a.bmp")) << c.folder;
        }
    }
}
