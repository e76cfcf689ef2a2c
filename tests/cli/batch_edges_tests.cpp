// The batch tool at the edges a fault-injection run found: palettes longer than their indices
// reach, masks written over someone's file, a mask folder walked as sprites, counts of a file
// that was not written, names that are not UTF-8, and transparency that a cleaning changes.
#include "tests/cli/bmp_fixtures.h"
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pngtest;

namespace {

const std::vector<std::string> kClean { "-k", "255,0,255", "-d", "12" };

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// An 8 x 3 indexed PNG of `depth` bits whose pixels are all `index`, with `palette`.
Bytes IndexedFile(int depth, const Bytes& palette, int index, const Bytes& transparency = {})
{
    FileSpec layout;
    layout.header = { 8, 3, depth, PngColorType::Indexed, false };
    layout.beforeData.push_back({ "PLTE", palette });
    if (!transparency.empty())
        layout.beforeData.push_back({ "tRNS", transparency });
    layout.samples.assign(3, std::vector<int>(8, index));
    return BuildFile(layout);
}

class BatchEdges : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const Bytes& bytes)
    {
        fs::create_directories(At(relative).parent_path());
        WriteBytes(At(relative), bytes);
    }
    Bytes Get(const std::string& relative) const { return ReadBytes(At(relative)); }
    ToolRun Run(const std::vector<std::string>& arguments) const
    {
        return RunBatchTool(m_scratch.Path(), arguments);
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

// A 1-bit file can only hold indices 0 and 1, and a 2-bit file 0 to 3, whatever its palette
// holds beyond: the key's entry is chosen among those, or pixels would get indices their bits
// cannot hold.
TEST_F(BatchEdges, OnlyEntriesTheIndicesReachAreCandidates)
{
    const Bytes near { 250, 5, 250 }, far { 10, 20, 30 }, key { 255, 0, 255 };
    auto palette = [](std::initializer_list<Bytes> entries) {
        Bytes joined;
        for (const Bytes& entry : entries)
            joined.insert(joined.end(), entry.begin(), entry.end());
        return joined;
    };
    struct Case {
        const char* name;
        int depth;
        Bytes palette;
        int expected; // every pixel's index afterwards; each starts at 0, near the key
    };
    const Case cases[] = {
        // The key's own entry lies past what one bit reaches: the pixels keep the nearest entry
        // they can hold, their own (written into one bit, entry 3 would read as the far entry 1).
        { "1 bit, the key at entry 3", 1, palette({ near, far, far, key }), 0 },
        // Past what two bits reach (entry 5 would read as entry 1).
        { "2 bits, the key at entry 5", 2, palette({ near, far, far, far, far, key, far, far }), 0 },
        // Within reach: the key's own entry.
        { "2 bits, the key at entry 3", 2, palette({ near, far, far, key, far, far, far, far }), 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("sprite.png", IndexedFile(c.depth, c.palette, 0));
        const ToolRun run = Run(With(kClean, { "--report=json", "-i", "sprite.png" }));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(JsonLines(run.out).front()["pixels_changed"], c.expected == 0 ? 0 : 24);
        const Decoded decoded = DecodeWithLibpng(Get("sprite.png"));
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.samples, Samples(3, std::vector<int>(8, c.expected)));
    }
}

// A mask may replace a mask this tool wrote, never anyone else's file: the run stops before
// anything is written and names the file.
TEST_F(BatchEdges, AMaskReplacesOnlyAMaskThisToolWrote)
{
    BmpSpec layout;
    layout.width = 4;
    layout.height = 2;
    layout.value = [](int x, int) { return x == 0 ? ComposeColor(250, 5, 250) : ComposeColor(255, 0, 255); };
    const Bytes sprite = BuildBmp(layout);
    Put("sprites/a.bmp", sprite);
    ToolRun first = Run(With(kClean, { "-n", "--mask-dir", "sprites", "sprites/a.bmp" }));
    ASSERT_EQ(first.status, 0) << first.err;
    const Bytes mask = Get("sprites/a.bmp.png");
    // The next run may write it again.
    EXPECT_EQ(Run(With(kClean, { "-n", "--mask-dir", "sprites", "sprites/a.bmp" })).status, 0);
    EXPECT_EQ(Get("sprites/a.bmp.png"), mask);

    // Someone's picture at the mask's name: refused, untouched, and so is everything else.
    const Bytes someone = IndexedFile(2, { 1, 2, 3 }, 0);
    Put("sprites/a.bmp.png", someone);
    Put("other/b.bmp", sprite);
    const ToolRun refused
        = Run(With(kClean, { "-o", "out", "--mask-dir", "sprites", "sprites/a.bmp", "other/b.bmp" }));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(
        refused.err.find("\"sprites/a.bmp.png\" (the mask of \"sprites/a.bmp\") is a file this tool did not "
                         "write"),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(Get("sprites/a.bmp.png"), someone);
    EXPECT_FALSE(fs::exists(At("out")));
    EXPECT_FALSE(fs::exists(At("sprites/b.bmp.png")));
}

// A mask folder inside the walked tree is no folder of sprites: a check run twice gives the
// same answer.
TEST_F(BatchEdges, AWalkPassesOverItsMaskFolder)
{
    Put("w/a.png", IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 1));
    const std::vector<std::string> check = With(kClean, { "--check", "-r", "--mask-dir", "w/masks", "w" });
    const ToolRun first = Run(check);
    EXPECT_EQ(first.status, 3) << first.err;
    EXPECT_TRUE(fs::exists(At("w/masks/a.png")));
    const ToolRun second = Run(check);
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_EQ(second.out, first.out);
}

// The summary counts only what was written: a file that failed to be written replaced nothing.
TEST_F(BatchEdges, AFailedFileCountsNoReplacedPixels)
{
    Put("a.png", IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 1));
    Put("b.png", IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 1));
    // b's output cannot be made: a folder stands at its name.
    fs::create_directories(At("out/b.png"));
    const ToolRun run = Run(With(kClean, { "-o", "out", "a.png", "b.png" }));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("2 files, 24 pixels replaced, 0 unchanged, 1 failed"), std::string::npos)
        << run.out;
}

// Two names that differ only in bytes that are not UTF-8 stay apart in the JSON report: each
// gives its bytes exactly, in base64.
TEST_F(BatchEdges, NamesThatAreNotUtf8StayDistinctInJson)
{
    const Bytes sprite = IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 0);
    const std::string first = "sprite-\xff.png", second = "sprite-\xfe.png";
    Put(first, sprite);
    Put(second, sprite);
    const ToolRun run = Run(With(kClean, { "-n", "--report=json", first, second }));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["input"], lines[1]["input"]) << "both spelt with U+FFFD";
    EXPECT_EQ(lines[0]["input_base64"], "c3ByaXRlLf8ucG5n");
    EXPECT_EQ(lines[1]["input_base64"], "c3ByaXRlLf4ucG5n");
    EXPECT_FALSE(lines[0].contains("output_base64")) << "no output: nothing to spell";
}

// tRNS gives each palette entry, or one stored colour, its own transparency: a cleaning that
// moves pixels across it changes how they look, and the run says so.
TEST_F(BatchEdges, ATransparencyChangeIsWarnedAndCounted)
{
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t changed;
    };
    // Entry 1 (near the key) is transparent, entry 0 (the key) opaque.
    FileSpec rgb;
    rgb.header = { 4, 1, 8, PngColorType::Rgb, false };
    rgb.beforeData.push_back({ "tRNS", { 0, 250, 0, 5, 0, 250 } }); // (250, 5, 250) is transparent
    rgb.samples = { { 250, 5, 250, 250, 5, 250, 255, 0, 255, 10, 10, 10 } };
    const Case cases[] = {
        { "indexed", IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 1, { 255, 0 }), 24 },
        { "rgb", BuildFile(rgb), 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("t.png", c.file);
        const ToolRun json = Run(With(kClean, { "-n", "--report=json", "t.png" }));
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(JsonLines(json.out).front()["pixels_transparency_changed"], c.changed);
        const ToolRun text = Run(With(kClean, { "-n", "t.png" }));
        EXPECT_NE(text.err.find("halotrim-batch: warning: t.png: " + std::to_string(c.changed)
                      + " pixels would change how transparent it looks"),
            std::string::npos)
            << text.err;
    }
    // Without tRNS nothing is counted.
    Put("plain.png", IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, 1));
    const ToolRun plain = Run(With(kClean, { "-n", "--report=json", "plain.png" }));
    EXPECT_EQ(JsonLines(plain.out).front()["pixels_transparency_changed"], 0);
    EXPECT_EQ(plain.err, "");
}

// Each line of the report goes out in one write, so a report cut short by a kill ends with a
// whole line: the writes the tool makes to its standard output are watched through strace.
TEST_F(BatchEdges, EachReportLineIsOneWrite)
{
    // A sanitizer build's leak checker cannot work under ptrace; its other checks still run.
    std::string withoutLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    if (const char* inherited = std::getenv("ASAN_OPTIONS"); inherited != nullptr && *inherited != '\0')
        withoutLeakCheck = "ASAN_OPTIONS=" + std::string(inherited) + ":detect_leaks=0";
    std::vector<std::string> arguments { "strace", "-f", "-qq", "-s", "100000", "-e", "trace=write", "-e",
        "signal=none", "-E", withoutLeakCheck, "-o", At("trace.txt").string(), HALOTRIM_BATCH_PROGRAM };
    arguments.insert(arguments.end(), kClean.begin(), kClean.end());
    arguments.insert(arguments.end(), { "-n", "--report=json" });
    for (int i = 0; i < 5; ++i) {
        const std::string name = "sprite-" + std::to_string(i) + "-" + std::string(200, 'x') + ".png";
        Put(name, IndexedFile(2, { 255, 0, 255, 250, 5, 250 }, i % 2));
        arguments.push_back(name);
    }
    const std::string probe
        = "strace -qq -o '" + At("probe.txt").string() + "' true 2>'" + At("probe.err").string() + "'";
    if (std::system(probe.c_str()) != 0) // NOLINT(bugprone-command-processor): the test's own command line
        GTEST_SKIP() << "strace cannot watch a process here";
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int nowhere = ::open(At("report.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(nowhere, STDOUT_FILENO);
        if (::chdir(At("").c_str()) != 0)
            ::_exit(127);
        ::execvp("strace", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "strace or the tool failed: " << status;
    std::ifstream trace(At("trace.txt"));
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
        const std::size_t call = line.find("write(1, \"");
        if (call == std::string::npos)
            continue;
        ++writes;
        // strace spells the newline "\n": exactly one, at the end of what was written.
        const std::size_t newline = line.find("\\n", call);
        EXPECT_NE(newline, std::string::npos) << line;
        EXPECT_EQ(line.find("\\n", newline + 2), std::string::npos) << line;
        EXPECT_EQ(line.substr(newline, 3), "\\n\"") << line;
    }
    EXPECT_EQ(writes, 5);
    std::ifstream report(At("report.jsonl"));
    EXPECT_EQ(JsonLines(std::string(std::istreambuf_iterator<char>(report), {})).size(), 5u);
}
