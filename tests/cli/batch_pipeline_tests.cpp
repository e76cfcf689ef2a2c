// The batch tool as a step of a build: what it reports, what it leaves alone, how it reads
// names and streams, and how it stops. Each test runs the real program on small files.
#include "bmpfile/bmp_file.h"
#include "tests/cli/bmp_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr TColor kKey = ComposeColor(255, 0, 255);
constexpr TColor kFringe = ComposeColor(250, 5, 250);
constexpr TColor kBody = ComposeColor(40, 60, 80);

// A 6 x 4 sprite: a key-coloured border (16 pixels), a body of 4 pixels and, with `fringed`,
// a near-key column on each side of the body (4 pixels) that a deviation of 12 catches.
BmpSpec Sprite(bool fringed)
{
    BmpSpec layout;
    layout.width = 6;
    layout.height = 4;
    layout.value = [fringed](int x, int y) -> std::uint32_t {
        if (y == 0 || y == 3 || x == 0 || x == 5)
            return kKey;
        if (x == 1 || x == 4)
            return fringed ? kFringe : kKey;
        return kBody;
    };
    return layout;
}
constexpr int kFringePixels = 4;
constexpr int kKeyPixels = 16;

// An 8-bit sprite whose palette has no entry for the key 255,0,255: entry 0 (250,5,250) is
// nearest to it, entry 2 (245,10,245) lies in the window too. Border of entry 0, one column
// of entry 2 on each side of the body.
BmpSpec PaletteWithoutKey()
{
    BmpSpec layout = Sprite(true);
    layout.bitsPerPixel = 8;
    layout.palette = { kFringe, kBody, ComposeColor(245, 10, 245) };
    layout.value = [](int x, int y) -> std::uint32_t {
        if (y == 0 || y == 3 || x == 0 || x == 5)
            return 0;
        return x == 1 || x == 4 ? 2 : 1;
    };
    return layout;
}

// The headers of a 1-bit file that claims width x height pixels and holds none of them.
std::vector<std::uint8_t> ClaimingHuge(std::uint32_t width, std::uint32_t height)
{
    BmpSpec layout;
    layout.bitsPerPixel = 1;
    layout.palette = { kBlack, kWhite };
    layout.value = [](int, int) { return 0u; };
    std::vector<std::uint8_t> bytes = BuildBmp(layout);
    for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<std::uint8_t>(width >> (8 * i));
        bytes[22 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
    return bytes;
}

const std::vector<std::string> kClean { "-k", "255,0,255", "-d", "12" };

std::vector<std::string> With(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kClean.begin(), kClean.end());
    return arguments;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct FileState {
    ino_t inode;
    nlink_t links;
    timespec modified;
    std::vector<std::uint8_t> bytes;
};

class PipelineTool : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        fs::create_directories(At(relative).parent_path());
        WriteBytes(At(relative), bytes);
    }
    void Put(const std::string& relative, const BmpSpec& layout) { Put(relative, BuildBmp(layout)); }
    std::vector<std::uint8_t> Bytes(const std::string& relative) const { return ReadBytes(At(relative)); }
    ToolRun Run(const std::vector<std::string>& arguments, const ToolSetup& setup = {}) const
    {
        return RunBatchTool(m_scratch.Path(), arguments, setup);
    }
    FileState State(const std::string& relative) const
    {
        struct stat info { };
        EXPECT_EQ(::lstat(At(relative).c_str(), &info), 0) << relative;
        return { info.st_ino, info.st_nlink, info.st_mtim, Bytes(relative) };
    }
    // Every entry below the scratch folder, to show that a run wrote nothing.
    std::map<std::string, std::vector<std::uint8_t>> Snapshot() const
    {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_scratch.Path())) {
            std::string name = fs::relative(entry.path(), m_scratch.Path()).string();
            files[name] = entry.is_regular_file() ? ReadBytes(entry.path()) : std::vector<std::uint8_t> {};
        }
        return files;
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

TEST_F(PipelineTool, CountsOnlyPixelsThatChangeAndLeavesUnchangedFilesAlone)
{
    Put("dirty.bmp", Sprite(true));
    Put("clean.bmp", Sprite(false));
    Put("indexed.bmp", PaletteWithoutKey());
    struct Case {
        const char* file;
        const char* status;
        int changed;
        int key;
    };
    const Case cases[] = {
        { "dirty.bmp", "changed", kFringePixels, kKeyPixels },
        { "clean.bmp", "unchanged", 0, kKeyPixels + kFringePixels },
        // Index 0 is the replacement, so only the index-2 pixels change.
        { "indexed.bmp", "changed", kFringePixels, kKeyPixels },
    };
    ToolRun run = Run(With({ "--dry-run", "--report=json", "dirty.bmp", "clean.bmp", "indexed.bmp" }));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(objects[i]["input"], cases[i].file);
        EXPECT_EQ(objects[i]["status"], cases[i].status);
        EXPECT_EQ(objects[i]["pixels_changed"], cases[i].changed);
        EXPECT_EQ(objects[i]["pixels_key"], cases[i].key);
    }

    // The text report counts the same pixels.
    ToolRun text = Run(With({ "--dry-run", "clean.bmp", "dirty.bmp" }));
    EXPECT_EQ(text.out,
        "clean.bmp: 6x4 24-bit, 0 pixels would be replaced\n"
        "dirty.bmp: 6x4 24-bit, 4 pixels would be replaced\n"
        "2 files, 4 pixels would be replaced, 1 unchanged, 0 failed (dry run: nothing written)\n");

    // In place: the unchanged file keeps its inode, time and hard link; the changed one is
    // written, and the link to it still names the same file.
    fs::create_hard_link(At("clean.bmp"), At("clean-link.bmp"));
    fs::create_hard_link(At("dirty.bmp"), At("dirty-link.bmp"));
    const auto before = State("clean.bmp");
    ::usleep(20'000); // a rewrite now would show in the modification time
    ToolRun inPlace = Run(With({ "-i", "clean.bmp", "dirty.bmp" }));
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    const auto after = State("clean.bmp");
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.links, 2u);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_NE(Bytes("dirty.bmp"), BuildBmp(Sprite(true)));

    // A second run finds nothing left to do.
    ToolRun again = Run(With({ "--check", "dirty.bmp" }));
    EXPECT_EQ(again.status, 0) << again.out;
}

TEST_F(PipelineTool, CheckExitStatusSaysWhetherAnyFileWouldChange)
{
    Put("dirty.bmp", Sprite(true));
    Put("clean.bmp", Sprite(false));
    Put("broken.bmp", std::vector<std::uint8_t> { 'B', 'M', 0 });
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> listed; // files named on standard output, before the summary
    };
    const Case cases[] = {
        { "nothing would change", { "clean.bmp" }, 0, {} },
        { "one file would change", { "clean.bmp", "dirty.bmp" }, 3, { "dirty.bmp" } },
        { "an unreadable file wins over a change", { "dirty.bmp", "broken.bmp" }, 1, { "dirty.bmp" } },
        { "an unreadable file alone", { "broken.bmp", "clean.bmp" }, 1, {} },
        { "an empty name is an unreadable input", { "clean.bmp", "" }, 1, {} },
        { "with an output given, still nothing written", { "-i", "dirty.bmp" }, 3, { "dirty.bmp" } },
        { "with --out-dir, still nothing written", { "-o", "out", "dirty.bmp" }, 3, { "dirty.bmp" } },
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = With({ "--check" });
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        auto lines = Lines(run.out);
        const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("(check: nothing written)") != std::string::npos;
        });
        ASSERT_NE(summary, lines.end()) << run.out;
        // After the summary, the failed file alone: "failed:" and its line.
        EXPECT_EQ(lines.end() - summary, c.status == 1 ? 3 : 1) << run.out;
        lines.erase(summary, lines.end());
        std::vector<std::string> listed;
        for (const std::string& line : lines)
            listed.push_back(line.substr(0, line.find(':')));
        EXPECT_EQ(listed, c.listed);
        EXPECT_TRUE(Snapshot() == before) << "a file was written";
    }
}

TEST_F(PipelineTool, JsonReportHasOneObjectPerInputInOrder)
{
    Put("dirty.bmp", Sprite(true));
    Put("clean.bmp", Sprite(false));
    Put("indexed.bmp", PaletteWithoutKey());
    Put("broken.bmp", std::vector<std::uint8_t> { 'B', 'M', 0 });
    const std::string oddName = "line\nbreak \"quoted\" \x1b[31mred\\.bmp";
    Put(oddName, Sprite(true));

    ToolRun run = Run(With(
        { "--report=json", "-o", "out", "dirty.bmp", "broken.bmp", "clean.bmp", "indexed.bmp", oddName }));
    EXPECT_EQ(run.status, 1);
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 5u) << run.out;
    for (const json& object : objects) {
        for (const char* field : { "input", "output", "status", "format", "width", "height", "bits",
                 "pixels_changed", "pixels_key", "warning", "error" })
            EXPECT_TRUE(object.contains(field)) << field << " in " << object.dump();
    }
    EXPECT_EQ(objects[0]["input"], "dirty.bmp");
    EXPECT_EQ(objects[0]["output"], "out/dirty.bmp");
    EXPECT_EQ(objects[0]["status"], "changed");
    EXPECT_EQ(objects[0]["format"], "bmp");
    EXPECT_EQ(objects[0]["width"], 6);
    EXPECT_EQ(objects[0]["height"], 4);
    EXPECT_EQ(objects[0]["bits"], 24);
    EXPECT_TRUE(objects[0]["error"].is_null());
    EXPECT_TRUE(objects[0]["warning"].is_null());

    EXPECT_EQ(objects[1]["input"], "broken.bmp");
    EXPECT_EQ(objects[1]["status"], "failed");
    EXPECT_TRUE(objects[1]["output"].is_null());
    ASSERT_TRUE(objects[1]["error"].is_string());
    EXPECT_NE(objects[1]["error"].get<std::string>().find("broken.bmp"), std::string::npos);

    EXPECT_EQ(objects[2]["status"], "unchanged");
    EXPECT_EQ(objects[2]["output"], "out/clean.bmp") << "copied byte for byte";
    EXPECT_EQ(Bytes("out/clean.bmp"), Bytes("clean.bmp"));

    EXPECT_EQ(objects[3]["bits"], 8);
    ASSERT_TRUE(objects[3]["warning"].is_string());
    EXPECT_NE(objects[3]["warning"].get<std::string>().find("entry 0 (250,5,250)"), std::string::npos)
        << objects[3]["warning"];

    EXPECT_EQ(objects[4]["input"], oddName) << "a name comes back exactly as it is on disk";
    EXPECT_EQ(objects[4]["output"], "out/" + oddName);

    // Nothing is written with --dry-run: every output is null.
    ToolRun dry = Run(With({ "--report=json", "-n", "-o", "out2", "dirty.bmp", "clean.bmp" }));
    EXPECT_EQ(dry.status, 0);
    for (const json& object : JsonLines(dry.out))
        EXPECT_TRUE(object["output"].is_null()) << object.dump();
    EXPECT_FALSE(fs::exists(At("out2")));

    // A key taken from each file is reported with it.
    ToolRun corner = Run({ "-k", "corner", "-d", "12", "--report=json", "-n", "dirty.bmp" });
    EXPECT_EQ(JsonLines(corner.out).at(0)["key"], "255,0,255");
}

TEST_F(PipelineTool, TextReportIsTheSameBytesEveryRunAndTimesOnlyWhenVerbose)
{
    Put("a.bmp", Sprite(true));
    Put("b.bmp", Sprite(false));
    const auto arguments = With({ "-n", "-j", "2", "a.bmp", "b.bmp" });
    ToolRun first = Run(arguments);
    ToolRun second = Run(arguments);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.out.find(" s\n"), std::string::npos) << first.out;

    auto verboseArguments = arguments;
    verboseArguments.push_back("-v");
    ToolRun verbose = Run(verboseArguments);
    const auto lines = Lines(verbose.out);
    ASSERT_EQ(lines.size(), 3u) << verbose.out;
    const std::regex fileTime(R"(^[ab]\.bmp: .*, [0-9]+\.[0-9]{2} s$)");
    EXPECT_TRUE(std::regex_match(lines[0], fileTime)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], fileTime)) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(, [0-9]+\.[0-9]{2} s with 2 workers)")))
        << lines[2];
}

TEST_F(PipelineTool, StandardInputToStandardOutput)
{
    Put("dirty.bmp", Sprite(true));
    Put("clean.bmp", Sprite(false));
    ASSERT_EQ(Run(With({ "-o", "expected", "dirty.bmp", "clean.bmp" })).status, 0);

    for (const char* name : { "dirty.bmp", "clean.bmp" }) {
        SCOPED_TRACE(name);
        ToolSetup setup;
        setup.input = Bytes(name);
        ToolRun run = Run(With({ "-" }), setup);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto expected = Bytes(std::string("expected/") + name);
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected)
            << "the bytes --out-dir writes";
        EXPECT_NE(run.err.find("-: 6x4 24-bit"), std::string::npos) << "the report goes to standard error";

        // The same into a file, and a file to standard output.
        ToolRun toFile = Run(With({ "--output", "from-stdin.bmp", "-" }), setup);
        EXPECT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(Bytes("from-stdin.bmp"), expected);
        ToolRun fromFile = Run(With({ "--output", "-", "-q", name }));
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_EQ(std::vector<std::uint8_t>(fromFile.out.begin(), fromFile.out.end()), expected);
    }

    // A compressed picture with nothing to change comes out as it went in.
    BmpSpec rle = PaletteWithoutKey();
    rle.rle8 = true;
    ToolSetup compressed;
    compressed.input = BuildBmp(rle);
    ToolRun unchanged = Run({ "-k", "0,255,0", "-d", "12", "-" }, compressed);
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(std::vector<std::uint8_t>(unchanged.out.begin(), unchanged.out.end()), compressed.input);
    ToolRun unchangedToFile = Run({ "-k", "0,255,0", "-d", "12", "--output", "rle.bmp", "-" }, compressed);
    EXPECT_EQ(unchangedToFile.status, 0) << unchangedToFile.err;
    EXPECT_EQ(Bytes("rle.bmp"), compressed.input);

    // A file named on the command line goes to --output FILE.
    ToolRun single = Run(With({ "--output", "single/one.bmp", "dirty.bmp" }));
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(Bytes("single/one.bmp"), Bytes("expected/dirty.bmp"));

    // With --check or --dry-run standard input is read and nothing is written anywhere.
    ToolSetup dirty;
    dirty.input = Bytes("dirty.bmp");
    ToolRun check = Run(With({ "--check", "-" }), dirty);
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(Lines(check.out).at(0), "-: 6x4 24-bit, 4 pixels would be replaced");

    // Something that is not a picture fails as any unreadable file does.
    ToolSetup garbage;
    garbage.input = { 'n', 'o', 'p', 'e', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p', '!', '!' };
    ToolRun failed = Run(With({ "-" }), garbage);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("standard input"), std::string::npos) << failed.err;
}

// Runs the tool in `folder` with standard input the file `input` from byte `start` on (as a
// shell's `<` after something read the first bytes), and gives what it wrote on standard output.
ToolRun RunWithFileAsInput(
    const fs::path& folder, const std::vector<std::string>& arguments, const fs::path& input, off_t start)
{
    ToolRun run;
    const fs::path outName = folder / "standard-output";
    const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || ::lseek(in, start, SEEK_SET) != start)
        return run;
    std::vector<std::string> storage;
    std::vector<char*> argv = BatchToolArgv(storage, arguments);
    const pid_t tool = ::fork();
    if (tool == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(tool, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<std::uint8_t> written = ReadBytes(outName);
    run.out.assign(written.begin(), written.end());
    ::close(in);
    ::close(out);
    fs::remove(outName);
    return run;
}

TEST_F(PipelineTool, StandardInputIsReadWhereverItComesFrom)
{
    // Standard input is copied into an unnamed temporary file as it comes, so that its picture
    // is held once in memory: in TMPDIR; without a temporary file at all (TMPDIR names no
    // folder); with one that fills up halfway (the file-size limit); and a file redirected to
    // it is read where it stands, from its current position. The cleaned file is the same.
    Put("dirty.bmp", Sprite(true));
    ASSERT_EQ(Run(With({ "--output", "expected.bmp", "dirty.bmp" })).status, 0);
    const std::vector<std::uint8_t> expected = Bytes("expected.bmp");
    fs::create_directories(At("tmp"));
    struct Case {
        const char* name;
        std::optional<std::string> temporaryFolder;
        std::uint64_t fileSizeLimit;
    };
    const Case cases[] = {
        { "a pipe, spooled in TMPDIR", At("tmp").string(), 0 },
        { "a pipe, with no temporary file to be had", At("no such folder").string(), 0 },
        { "a pipe, the temporary file full halfway", At("tmp").string(), Bytes("dirty.bmp").size() / 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolSetup setup;
        setup.input = Bytes("dirty.bmp");
        setup.environment = { { "TMPDIR", c.temporaryFolder } };
        setup.fileSizeLimit = c.fileSizeLimit;
        const ToolRun run = Run(With({ "-q", "-" }), setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected);
        EXPECT_TRUE(fs::is_empty(At("tmp"))) << "a temporary file was left behind";
    }

    std::vector<std::uint8_t> padded { 'j', 'u', 'n', 'k', '\n' };
    const std::vector<std::uint8_t> dirty = Bytes("dirty.bmp");
    padded.insert(padded.end(), dirty.begin(), dirty.end());
    Put("padded.dat", padded);
    const ToolRun redirected = RunWithFileAsInput(At(""), With({ "-q", "-" }), At("padded.dat"), 5);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(redirected.out.begin(), redirected.out.end()), expected);
}

TEST_F(PipelineTool, NamesFromAListWhateverTheyHoldIn)
{
    const std::vector<std::string> names { "with space.bmp", "-leading-dash.bmp", "sub/deeper.bmp" };
    for (const std::string& name : names)
        Put(name, Sprite(true));
    const std::string newlineName = "new\nline.bmp";
    Put(newlineName, Sprite(true));

    std::string list;
    for (const std::string& name : names)
        list += name + "\n";
    Put("list.txt", std::vector<std::uint8_t>(list.begin(), list.end()));
    ToolRun fromFile = Run(With({ "-o", "out", "--files-from", "list.txt" }));
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    for (const std::string& name : names)
        EXPECT_TRUE(fs::exists(At("out") / fs::path(name).filename())) << name;

    // NUL-separated on standard input, after a name given on the command line; the last
    // name has no terminator.
    std::string nulList = names[0] + '\0' + newlineName;
    ToolSetup setup;
    setup.input.assign(nulList.begin(), nulList.end());
    ToolRun fromInput
        = Run(With({ "-n", "--report=json", "--files-from", "-", "-0", "sub/deeper.bmp" }), setup);
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    const auto objects = JsonLines(fromInput.out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["input"], "sub/deeper.bmp");
    EXPECT_EQ(objects[1]["input"], names[0]);
    EXPECT_EQ(objects[2]["input"], newlineName);

    // A "-" in a list is a file of that name, not standard input.
    Put("-", Sprite(true));
    Put("dash.txt", std::vector<std::uint8_t> { '-', '\n' });
    ToolRun dash = Run(With({ "-o", "out", "--files-from", "dash.txt" }));
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_TRUE(fs::exists(At("out/-")));

    // An empty entry is one failed input; the others are done.
    std::string gap = names[0] + "\n\n" + names[1] + "\n";
    Put("gap.txt", std::vector<std::uint8_t>(gap.begin(), gap.end()));
    ToolRun withGap = Run(With({ "-n", "--files-from", "gap.txt" }));
    EXPECT_EQ(withGap.status, 1);
    // Two files, the summary, and the failure list: "failed:" and the empty name.
    EXPECT_EQ(Lines(withGap.out).size(), 5u) << withGap.out;
    EXPECT_EQ(Lines(withGap.out).back(), "  \"\": the name is empty") << withGap.out;
    EXPECT_NE(withGap.err.find("\"\": the name is empty"), std::string::npos) << withGap.err;
}

TEST_F(PipelineTool, RefusesStreamAndListMistakesWithStatus2)
{
    Put("a.bmp", Sprite(true));
    Put("b.bmp", Sprite(true));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* mentioned;
    };
    const Case cases[] = {
        { "- beside another input", { "-", "a.bmp" }, "only input" },
        { "- with --in-place", { "-i", "-" }, "--in-place" },
        { "- with --out-dir", { "-o", "out", "-" }, "--out-dir" },
        { "- and a list on standard input", { "--files-from", "-", "-" }, "only input" },
        { "- and a list in a file", { "--files-from", "a.bmp", "-" }, "only input" },
        { "--output with two inputs", { "--output", "x.bmp", "a.bmp", "b.bmp" }, "--output" },
        { "--output beside --out-dir", { "--output", "x.bmp", "-o", "out", "a.bmp" }, "exclude" },
        { "--output beside --in-place", { "-i", "--output", "x.bmp", "a.bmp" }, "exclude" },
        { "a missing list", { "-n", "--files-from", "missing.txt" }, "missing.txt" },
        { "-0 without a list", { "-n", "-0", "a.bmp" }, "--files-from" },
        { "an unknown report", { "-n", "--report=xml", "a.bmp" }, "--report" },
        { "max-pixels not a number", { "-n", "--max-pixels", "lots", "a.bmp" }, "--max-pixels" },
        { "--output is the input", { "--output", "a.bmp", "a.bmp" }, "nothing was written" },
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = Run(With(c.arguments));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(PipelineTool, DefaultWorkersFollowTheCpusThisProcessMayUse)
{
    for (const char* name : { "a.bmp", "b.bmp", "c.bmp" })
        Put(name, Sprite(true));
    ToolSetup oneCpu;
    oneCpu.onlyCpu = 0;
    ToolRun run = Run(With({ "-n", "-v", "a.bmp", "b.bmp", "c.bmp" }), oneCpu);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"( s with 1 worker\b)"))) << run.out;
    ToolRun given = Run(With({ "-n", "-v", "-j", "3", "a.bmp", "b.bmp", "c.bmp" }), oneCpu);
    EXPECT_TRUE(std::regex_search(given.out, std::regex(R"( s with 3 workers\b)")))
        << "--jobs wins: " << given.out;
}

TEST_F(PipelineTool, MaxPixelsRefusesLargePicturesByName)
{
    Put("small.bmp", Sprite(true));
    Put("claims-huge.bmp", ClaimingHuge(100000, 100000));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* mentioned; // in the error, or nothing when the file is cleaned
    };
    const Case cases[] = {
        { "a file claiming 10^10 pixels, the default limit", { "-o", "out", "claims-huge.bmp" }, 1,
            "100000 x 100000" },
        { "a picture just over a given limit", { "--max-pixels", "23", "-o", "out", "small.bmp" }, 1,
            "--max-pixels 23" },
        { "a picture at the limit", { "--max-pixels", "24", "-o", "out", "small.bmp" }, 0, nullptr },
        { "no limit", { "--max-pixels=0", "-o", "out", "small.bmp" }, 0, nullptr },
    };
    // The claimed picture's store (1.25 GB) would not fit: only a refusal from the headers
    // names the option.
    ToolSetup setup;
    setup.memoryLimit = std::uint64_t { 512 } << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(At("out"));
        ToolRun run = Run(With(c.arguments), setup);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.mentioned != nullptr) {
            EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("--max-pixels"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.arguments.back()), std::string::npos) << "names the file: " << run.err;
            EXPECT_FALSE(fs::exists(At("out") / c.arguments.back()));
        } else {
            EXPECT_TRUE(fs::exists(At("out") / c.arguments.back()));
        }
    }
}

TEST_F(PipelineTool, AnInterruptedRunLeavesEveryFileWholeAndNoTemporaryFile)
{
    // Large enough that the signal usually arrives while a file is being read or cleaned.
    BmpSpec big;
    big.width = 1200;
    big.height = 1000;
    big.value = [](int x, int y) { return (x + y) % 3 == 0 ? kFringe : kKey; };
    const auto original = BuildBmp(big);
    for (const char* name : { "a.bmp", "b.bmp", "c.bmp" })
        Put(name, original);
    for (int signal : { SIGTERM, SIGINT }) {
        for (int delay : { 0, 40 }) {
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delay) + " ms");
            ToolSetup setup;
            setup.signal = signal;
            setup.signalAfter = std::chrono::milliseconds(delay);
            ToolRun run = Run(With({ "--connected", "-i", "-j", "1", "a.bmp", "b.bmp", "c.bmp" }), setup);
            // Done before the signal (0), stopped by it (130), or ended by it before the
            // tool had started to listen for it (128 + signal).
            EXPECT_TRUE(run.status == 0 || run.status == 130 || run.status == 128 + signal)
                << run.status << run.err;
            if (run.status == 130 && signal == SIGTERM) {
                EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
            }
            std::vector<std::string> entries;
            for (const auto& entry : fs::directory_iterator(At("")))
                entries.push_back(entry.path().filename().string());
            EXPECT_EQ(entries.size(), 3u) << "no temporary file is left";
            for (const char* name : { "a.bmp", "b.bmp", "c.bmp" }) {
                const auto bytes = Bytes(name);
                PixelImage image = DecodeBmp(bytes, name);
                const bool untouched = bytes == original;
                const bool cleaned = image.GetPixel(0, 0) == kKey && image.GetPixel(1199, 999) == kKey
                    && image.GetPixel(3, 0) == kKey;
                EXPECT_TRUE(untouched || cleaned) << name << " is half-written";
                Put(name, original);
            }
        }
    }
}

TEST_F(PipelineTool, WarnsWhenThePaletteHasNoEntryForTheKey)
{
    Put("indexed.bmp", PaletteWithoutKey());
    Put("plain.bmp", Sprite(true));
    ToolRun run = Run(With({ "-o", "out", "indexed.bmp", "plain.bmp" }));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_EQ(errors[0],
        "halotrim-batch: warning: indexed.bmp: the palette has no entry for the key 255,0,255: the pixels "
        "in the window were set to entry 0 (250,5,250)");
    EXPECT_NE(run.out.find("indexed.bmp: 6x4 8-bit, 4 pixels replaced"), std::string::npos) << run.out;
    PixelImage cleaned;
    ReadBmpFile(cleaned, At("out/indexed.bmp").string());
    EXPECT_EQ(cleaned.GetPixel(1, 1), kFringe);
    EXPECT_EQ(cleaned.Format().palette.size(), 3u) << "the palette stays as it was";
}

TEST_F(PipelineTool, NamesWithControlCharactersAreEscaped)
{
    const std::string name = "evil\x1b]0;title\x07\nsecond line\x9b.bmp";
    Put(name, Sprite(true));
    Put("plain.bmp", Sprite(true));
    ToolRun run = Run(With({ "-n", name, "plain.bmp", name + ".missing" }));
    EXPECT_EQ(run.status, 1);
    const std::string shown = R"("evil\033]0;title\a\nsecond line\233.bmp")";
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], shown + ": 6x4 24-bit, 4 pixels would be replaced");
    EXPECT_EQ(lines[1], "plain.bmp: 6x4 24-bit, 4 pixels would be replaced");
    // The failure list after the summary names the missing file escaped too.
    EXPECT_EQ(lines[3], "failed:");
    EXPECT_NE(lines[4].find(R"("evil\033]0;title\a\nsecond line\233.bmp.missing")"), std::string::npos)
        << lines[4];
    for (const std::string* text : { &run.out, &run.err }) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\x07'), std::string::npos);
        EXPECT_EQ(text->find('\x9b'), std::string::npos);
    }
    const auto errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_NE(errors[0].find(R"(second line\233.bmp.missing")"), std::string::npos) << errors[0];
}

TEST_F(PipelineTool, AnEmptyArgumentFailsAloneAndTheOthersAreCleaned)
{
    Put("a.bmp", Sprite(true));
    Put("b.bmp", Sprite(true));
    ToolRun run = Run(With({ "-o", "out", "a.bmp", "", "b.bmp" }));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "halotrim-batch: \"\": the name is empty\n");
    EXPECT_TRUE(fs::exists(At("out/a.bmp")));
    EXPECT_TRUE(fs::exists(At("out/b.bmp")));
    EXPECT_NE(run.out.find("3 files, 8 pixels replaced, 0 unchanged, 1 failed"), std::string::npos)
        << run.out;
}

TEST_F(PipelineTool, KeySpellingsAndAZeroDeviationWarning)
{
    Put("a.bmp", Sprite(true));
    struct Case {
        const char* key;
        const char* deviation;
        const char* warning; // the channels named, or nothing
        int changed;
    };
    const Case cases[] = {
        { "ff00ff", "12", nullptr, kFringePixels },
        { "FF00FF", "12", nullptr, kFringePixels },
        { "#f0f", "12", nullptr, kFringePixels },
        { "#FF00FF", "12", nullptr, kFringePixels },
        { "255,0,255", "0", "for red, green and blue", 0 },
        { "255,0,255", "12,0,12", "for green:", 0 },
        { "255,0,255", "0,12,0", "for red and blue", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.deviation);
        ToolRun run = Run({ "-k", c.key, "-d", c.deviation, "-n", "--report=json", "a.bmp" });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(JsonLines(run.out).at(0)["pixels_changed"], c.changed);
        if (c.warning == nullptr) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find("warning: --deviation is 0 " + std::string(c.warning)), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("matches nothing"), std::string::npos) << run.err;
        }
    }
}

// --key auto: each file's key is the colour on at least half of its border, reported with the
// file; a file with no such colour is not cleaned, fails by name and fails a check.
TEST_F(PipelineTool, AutoKeyIsTheColourOnAtLeastHalfTheBorder)
{
    constexpr TColor kGreen = ComposeColor(0, 255, 0);
    constexpr TColor kNearGreen = ComposeColor(4, 250, 4);
    struct Case {
        const char* name;
        int width;
        int height;
        std::function<TColor(int x, int y)> color;
        const char* key; // null: refused
        int changed;
    };
    // A 6 x 4 sprite on magenta whose fringe (4 pixels) is near magenta: one colour on the border.
    auto sprite = [](int x, int y) { return static_cast<TColor>(Sprite(true).value(x, y)); };
    // 4 x 3: a border of 10 pixels; the top row and the two side pixels below it are green (6),
    // the bottom row magenta (4); the two inside pixels are near green.
    auto split = [](int x, int y) {
        if (y == 1 && (x == 1 || x == 2))
            return kNearGreen;
        return y < 2 ? kGreen : kKey;
    };
    // The top row green (4), the left of the rest magenta (3), the right blue (3).
    auto noMajority = [](int x, int y) {
        if (y == 1 && (x == 1 || x == 2))
            return kNearGreen;
        if (y == 0)
            return kGreen;
        return x >= 2 ? ComposeColor(0, 0, 255) : kKey;
    };
    // One pixel wide: 3 of 5 magenta, with a near-key pixel between.
    auto column = [](int, int y) { return y == 1 ? kGreen : y == 3 ? kFringe : kKey; };
    const std::vector<Case> cases {
        { "one colour", 6, 4, sprite, "255,0,255", kFringePixels },
        { "two colours 60/40", 4, 3, split, "0,255,0", 2 },
        { "no majority", 4, 3, noMajority, nullptr, 0 },
        { "one pixel wide", 1, 5, column, "255,0,255", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.value = [&](int x, int y) { return static_cast<std::uint32_t>(c.color(x, y)); };
        Put("a.bmp", layout);
        const ToolRun report = Run({ "-k", "auto", "-d", "12", "-n", "--report=json", "a.bmp" });
        const ToolRun text = Run({ "-k", "auto", "-d", "12", "-n", "a.bmp" });
        const ToolRun check = Run({ "-k", "auto", "-d", "12", "--check", "a.bmp" });
        const json object = JsonLines(report.out).at(0);
        if (c.key == nullptr) {
            EXPECT_EQ(report.status, 1);
            EXPECT_EQ(check.status, 1) << "a refused file fails a check";
            EXPECT_EQ(object["status"], "failed");
            EXPECT_TRUE(object["key"].is_null());
            EXPECT_NE(object["error"].get<std::string>().find("no colour fills at least half of the border"),
                std::string::npos)
                << object.dump();
            EXPECT_NE(text.err.find("a.bmp: not cleaned: no colour fills at least half of the border (the "
                                    "commonest, 0,255,0, is on 4 of its 10 pixels)"),
                std::string::npos)
                << text.err;
            continue;
        }
        EXPECT_EQ(report.status, 0) << report.err;
        EXPECT_EQ(object["key"], c.key);
        EXPECT_EQ(object["pixels_changed"], c.changed);
        EXPECT_NE(text.out.find("replaced (key " + std::string(c.key) + ")"), std::string::npos) << text.out;
        EXPECT_EQ(check.status, c.changed > 0 ? 3 : 0) << check.err;
    }
}
