/*
 * Tests the batch command-line cleaner end to end. Each test writes BMP fixtures into the
 * BatchTool fixture's scratch folder, runs the tool through RunBatchTool, and checks the exit
 * status, the report on standard output, standard error and the files left on disk. Expected
 * output bytes come from WindowResult, which applies CleanFringe to the input and encodes it
 * again, so the tool must write what the desktop program would. The shared sprite has known
 * counts, 32 ring pixels and 4 patch pixels, and the printed reports are checked against them.
 * Snapshot records every file so that a refused run can be shown to have changed nothing.
 */
#include "bmpfile/bmp_file.h"
#include "core/clean_fringe.h"
#include "core/connected_clean.h"
#include "tests/cli/bmp_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The key used by most tests and the default background of Sprite24, so the background pixels
// already equal the key and are never counted as replaced.
constexpr TColor kMagenta = ComposeColor(255, 0, 255);
// A second background and key, used where each file must be shown to use its own key.
constexpr TColor kGreen = ComposeColor(0, 255, 0);
// Far from both keys on every channel, so no test with deviation 12 ever replaces a body pixel.
constexpr TColor kBody = ComposeColor(40, 60, 80);

// A 20 x 14 sprite on a flat background: a body with a one-pixel fringe ring of a colour
// near the background, and in the middle of the body a near-background patch that the
// artist drew on purpose and that touches no fringe.
enum class Part { Background, Body, Ring, Patch };

// Classifies a pixel of the 20 x 14 sprite by position. The body rectangle covers x 5..14 and y
// 3..10; its edge pixels are the ring; the 2 x 2 patch at x 9..10, y 6..7 is surrounded by body on
// all sides. Example: (5,3) is Ring, (9,6) is Patch, (4,3) is Background.
Part PartAt(int x, int y)
{
    if (x < 5 || x > 14 || y < 3 || y > 10)
        return Part::Background;
    if (x == 5 || x == 14 || y == 3 || y == 10)
        return Part::Ring;
    if ((x == 9 || x == 10) && (y == 6 || y == 7))
        return Part::Patch;
    return Part::Body;
}

// Near-background colours for a background: inside a deviation of 12 on every channel.
TColor RingOf(TColor background)
{
    // Shifts each channel by 5, 6 and 7, all within 12. Magenta 255,0,255 gives 250,6,248. The abs
    // keeps a zero channel positive: green 0,255,0 gives 5,249,7.
    return ComposeColor(
        std::abs(RedOf(background) - 5), std::abs(GreenOf(background) - 6), std::abs(BlueOf(background) - 7));
}
TColor PatchOf(TColor background)
{
    // Shifts the channels by 3, 2 and 3, so magenta gives 252,2,252. That is inside the window,
    // which is why the plain window cleaner replaces the patch too.
    return ComposeColor(
        std::abs(RedOf(background) - 3), std::abs(GreenOf(background) - 2), std::abs(BlueOf(background) - 3));
}

// The ring is 10 wide and 8 tall. The top and bottom rows give 10 pixels each, and the sides give
// 6 each once the corners are left out: 20 + 12 = 32.
constexpr int kRingPixels = 2 * 10 + 2 * 6;
constexpr int kPatchPixels = 4;

// Maps a position to its colour for a given background. Only the body colour is fixed, so ring and
// patch always sit near whatever background is chosen.
TColor SpriteColor(int x, int y, TColor background)
{
    switch (PartAt(x, y)) {
    case Part::Background:
        return background;
    case Part::Ring:
        return RingOf(background);
    case Part::Patch:
        return PatchOf(background);
    case Part::Body:
        break;
    }
    // Reached only for Part::Body, which breaks out of the switch.
    return kBody;
}

BmpSpec Sprite24(TColor background = kMagenta)
{
    BmpSpec layout;
    layout.width = 20;
    layout.height = 14;
    layout.bitsPerPixel = 24;
    // The background is captured by value, so the returned spec stays valid after this function
    // returns.
    layout.value = [background](int x, int y) { return SpriteColor(x, y, background); };
    return layout;
}

// The same picture with a palette: background, body, ring, patch, then unused greys.
BmpSpec SpriteIndexed(int bitsPerPixel, bool rle8 = false)
{
    // Starts from Sprite24 to reuse its size. Width, height and the magenta background are kept,
    // and the colour function is replaced below.
    BmpSpec layout = Sprite24();
    layout.bitsPerPixel = bitsPerPixel;
    layout.rle8 = rle8;
    // The entry order matches the Part enum, so casting PartAt's result gives each pixel's palette
    // index: 0 background, 1 body, 2 ring, 3 patch.
    layout.palette = { kMagenta, kBody, RingOf(kMagenta), PatchOf(kMagenta) };
    // Pads the palette to 20 entries for 8 bits and 16 otherwise. Entry 4, for example, is
    // 36,100,100, far from both keys, so the padding is never touched.
    while (layout.palette.size() < (bitsPerPixel == 8 ? 20u : 16u))
        layout.palette.push_back(ComposeColor(int(layout.palette.size()) * 9, 100, 100));
    layout.value = [](int x, int y) { return static_cast<std::uint32_t>(PartAt(x, y)); };
    return layout;
}

// What the desktop program's change command followed by a save would produce.
std::vector<std::uint8_t> WindowResult(const fs::path& input, TColor key, int deviation)
{
    PixelImage image;
    ReadBmpFile(image, input.string());
    // Uses the same deviation on all three channels, matching the single-number -d the tests pass.
    CleanFringe(image, RedOf(key), GreenOf(key), BlueOf(key), deviation, deviation, deviation);
    return EncodeBmp(image);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits on newlines with getline. A trailing newline does not produce an empty last element,
    // so indexes count real lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every file below a folder with its bytes, to show that a refused run touched nothing.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& root)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        // Folders map to an empty vector, so a folder the tool creates still changes the snapshot.
        // is_regular_file follows symlinks, so a link to a file records the target's bytes.
        files[name] = entry.is_regular_file() ? ReadBytes(entry.path()) : std::vector<std::uint8_t> {};
    }
    return files;
}

// Gives each test helpers that resolve relative paths inside its scratch folder, write and read
// fixture files, decode a written image, and run the tool with that folder as its working
// location.
class BatchTool : public ::testing::Test {
protected:
    fs::path At(const std::string& relative) const { return m_scratch.Path() / relative; }
    void Put(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        WriteBytes(At(relative), bytes);
    }
    void Put(const std::string& relative, const BmpSpec& layout) { Put(relative, BuildBmp(layout)); }
    std::vector<std::uint8_t> Bytes(const std::string& relative) const { return ReadBytes(At(relative)); }
    PixelImage Image(const std::string& relative) const
    {
        PixelImage image;
        ReadBmpFile(image, At(relative).string());
        return image;
    }
    ToolRun Run(const std::vector<std::string>& arguments, std::uint64_t fileSizeLimit = 0) const
    {
        // fileSizeLimit is passed straight to RunBatchTool. Only the size-limit test sets it.
        return RunBatchTool(m_scratch.Path(), arguments, fileSizeLimit);
    }

private:
    ScratchFolder m_scratch;
};

} // namespace

TEST_F(BatchTool, RefusesBadCommandLinesWithStatus2AndWritesNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* mentioned; // the message must name this
    };
    const Case cases[] = {
        { "key channel above 255", { "--key", "256,0,0", "-d", "5", "-o", "out", "a.bmp" }, "--key" },
        { "key channel negative", { "--key", "0,-1,0", "-d", "5", "-o", "out", "a.bmp" }, "outside 0..255" },
        { "key with two channels", { "--key", "1,2", "-d", "5", "-o", "out", "a.bmp" }, "--key" },
        { "key with four channels", { "--key", "1,2,3,4", "-d", "5", "-o", "out", "a.bmp" }, "--key" },
        { "key not a number", { "--key", "red", "-d", "5", "-o", "out", "a.bmp" }, "--key" },
        { "key hex too short", { "--key", "#FF00F", "-d", "5", "-o", "out", "a.bmp" }, "#RRGGBB" },
        { "key hex not hex", { "--key", "#GG0000", "-d", "5", "-o", "out", "a.bmp" }, "#RRGGBB" },
        { "key missing", { "-d", "5", "-o", "out", "a.bmp" }, "--key" },
        { "key without a value", { "-d", "5", "-o", "out", "a.bmp", "--key" }, "--key" },
        { "deviation above 255", { "-k", "1,2,3", "--deviation", "300", "-o", "out", "a.bmp" },
            "--deviation" },
        { "deviation channel malformed", { "-k", "1,2,3", "--deviation", "1,x,3", "-o", "out", "a.bmp" },
            "green" },
        { "deviation with two channels", { "-k", "1,2,3", "--deviation", "1,2", "-o", "out", "a.bmp" },
            "--deviation" },
        { "deviation empty", { "-k", "1,2,3", "--deviation=", "-o", "out", "a.bmp" }, "--deviation" },
        { "deviation missing", { "-k", "1,2,3", "-o", "out", "a.bmp" }, "--deviation" },
        { "no output chosen", { "-k", "1,2,3", "-d", "4", "a.bmp" }, "--out-dir" },
        { "both outputs chosen", { "-k", "1,2,3", "-d", "4", "-o", "out", "-i", "a.bmp" }, "--in-place" },
        { "no paths", { "-k", "1,2,3", "-d", "4", "-o", "out" }, "no files" },
        { "unknown long option", { "-k", "1,2,3", "-d", "4", "-o", "out", "--fast", "a.bmp" }, "--fast" },
        { "unknown short option", { "-k", "1,2,3", "-d", "4", "-o", "out", "-x", "a.bmp" }, "-x" },
        { "flag given a value", { "-k", "1,2,3", "-d", "4", "--in-place=yes", "a.bmp" }, "--in-place" },
        { "zero jobs", { "-k", "1,2,3", "-d", "4", "-o", "out", "-j", "0", "a.bmp" }, "-j" },
        { "jobs not a number", { "-k", "1,2,3", "-d", "4", "-o", "out", "--jobs", "many", "a.bmp" },
            "--jobs" },
    };
    // a.bmp exists and would be cleaned by a valid command, so an unchanged snapshot shows that
    // each refusal happens before any file work.
    Put("a.bmp", Sprite24());
    // Taken once and compared after every case, so a write by any single case is caught.
    const auto before = Snapshot(At(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2);
        // Each message must name the option or rule that failed and point to --help, while
        // standard output stays empty.
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << "points to the help";
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Snapshot(At("")) == before) << "a file was touched";
    }
}

TEST_F(BatchTool, HelpAndVersion)
{
    ToolRun help = Run({ "--help" });
    EXPECT_EQ(help.status, 0);
    // Every option and section the help must mention, including the exit-status text for code 3.
    for (const char* topic : { "Usage:", "--key", "corner", "#RRGGBB", "--deviation", "--out-dir",
             "--in-place", "--dry-run", "--connected", "--jobs", "--recursive", "--quiet", "--sync",
             "--check", "--report", "--output", "--files-from", "--null", "--max-pixels", "--verbose",
             "--force", "Exit status", "3 when", "Examples:" })
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    ToolRun version = Run({ "--version" });
    EXPECT_EQ(version.status, 0);
    // The version line must be the program name, the compiled-in version and a newline, and
    // nothing else.
    EXPECT_EQ(version.out, std::string("halotrim-batch ") + HALOTRIM_VERSION + "\n");
}

TEST_F(BatchTool, RefusesCollisionsBeforeTouchingAnyFile)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "output is the input itself", { "-o", ".", "a.bmp" } },
        { "output folder is the input folder, walked", { "-r", "-o", "in", "in" } },
        { "two inputs of one name into one folder", { "-o", "out", "in/a.bmp", "a.bmp" } },
        { "a file also found in a walked folder", { "-r", "-o", "out", "in", "in/a.bmp" } },
        { "an output that is a link to an input", { "-o", "linked", "a.bmp" } },
        { "in place, one file named twice", { "-i", "a.bmp", "./a.bmp" } },
        { "in place, two hard links of one file", { "-i", "a.bmp", "hard.bmp" } },
    };
    // in/a.bmp shares its name with a.bmp, which lets the two-inputs case collide in one output
    // folder. Its green background makes its content differ.
    Put("a.bmp", Sprite24());
    Put("in/a.bmp", Sprite24(kGreen));
    Put("in/sub/b.bmp", Sprite24());
    fs::create_directories(At("linked"));
    // linked/a.bmp is a symlink to a.bmp and hard.bmp is a second hard link to it. Both name the
    // same file under another path.
    fs::create_symlink(At("a.bmp"), At("linked/a.bmp"));
    fs::create_hard_link(At("a.bmp"), At("hard.bmp"));
    const auto before = Snapshot(At(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid key and deviation come first, so the only reason left to refuse each case is the
        // collision.
        std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, 2);
        // Each collision must be refused with status 2 and the words "nothing was written", before
        // any output exists.
        EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Snapshot(At("")) == before) << "a file was touched";
    }
}

TEST_F(BatchTool, OutDirLeavesInputsAndInPlaceReplacesThem)
{
    Put("a.bmp", Sprite24());
    Put("b.bmp", SpriteIndexed(8));
    const auto originalA = Bytes("a.bmp");
    const auto originalB = Bytes("b.bmp");
    // Expectations are computed from the untouched inputs before any run, since the in-place run
    // below rewrites them.
    const auto expectedA = WindowResult(At("a.bmp"), kMagenta, 12);
    const auto expectedB = WindowResult(At("b.bmp"), kMagenta, 12);

    // The nested output folder deep/er/out does not exist beforehand and must be created.
    ToolRun toFolder = Run({ "-k", "255,0,255", "-d", "12", "-o", "deep/er/out", "a.bmp", "b.bmp" });
    EXPECT_EQ(toFolder.status, 0) << toFolder.err;
    EXPECT_EQ(toFolder.err, "") << "no progress bar when standard error is not a terminal";
    EXPECT_EQ(Bytes("deep/er/out/a.bmp"), expectedA);
    EXPECT_EQ(Bytes("deep/er/out/b.bmp"), expectedB);
    EXPECT_EQ(Bytes("a.bmp"), originalA);
    EXPECT_EQ(Bytes("b.bmp"), originalB);

    // In place, through a link: the file linked to is replaced and the link stays a link.
    fs::create_symlink("b.bmp", At("link.bmp"));
    // link.bmp points at b.bmp, which still holds its original bytes because the out-dir run left
    // the inputs alone.
    ToolRun inPlace = Run({ "-k", "255,0,255", "-d", "12", "--in-place", "--sync", "a.bmp", "link.bmp" });
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(Bytes("a.bmp"), expectedA);
    EXPECT_EQ(Bytes("b.bmp"), expectedB);
    EXPECT_TRUE(fs::is_symlink(At("link.bmp")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(At("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the inputs, the output folder and the link remain, so the in-place writes left no
    // temporary file in the folder.
    EXPECT_EQ(names, (std::vector<std::string> { "a.bmp", "b.bmp", "deep", "link.bmp" }))
        << "no temporary file is left behind";
}

TEST_F(BatchTool, WritesWhatTheWindowsChangeAndSaveWouldWrite)
{
    struct Case {
        const char* name;
        BmpSpec layout;
    };
    BmpSpec topDown = Sprite24();
    topDown.topDown = true;
    BmpSpec longHeader = Sprite24();
    longHeader.headerSize = 124;
    BmpSpec oddWidth = Sprite24();
    // A width of 17 gives 51 bytes of pixels per 24-bit row, padded to 52. The sprite still fits,
    // since its body ends at x 14.
    oddWidth.width = 17;
    const Case cases[] = {
        { "24-bit bottom-up", Sprite24() },
        { "24-bit top-down", topDown },
        { "24-bit odd width", oddWidth },
        { "124-byte header", longHeader },
        { "8-bit palette", SpriteIndexed(8) },
        { "4-bit palette", SpriteIndexed(4) },
        { "8-bit RLE, changed", SpriteIndexed(8, true) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same input and output paths are reused and overwritten by each case.
        Put("in/sprite.bmp", c.layout);
        ToolRun run = Run({ "-k", "255,0,255", "-d", "12", "-o", "out", "in/sprite.bmp" });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Bytes("out/sprite.bmp"), WindowResult(At("in/sprite.bmp"), kMagenta, 12));
        // Only the ring and the patch change; the background already holds the key.
        const int replaced = kRingPixels + kPatchPixels;
        // The report must give 36 = 32 ring + 4 patch pixels, the same count for every layout.
        EXPECT_NE(run.out.find(", " + std::to_string(replaced) + " pixels replaced"), std::string::npos)
            << run.out;
    }
}

TEST_F(BatchTool, AFileWithNothingReplacedIsCopiedByteForByte)
{
    BmpSpec longHeader = Sprite24();
    longHeader.headerSize = 124;
    struct Case {
        const char* name;
        BmpSpec layout;
    };
    const Case cases[] = {
        { "8-bit RLE stays compressed", SpriteIndexed(8, true) },
        { "124-byte header keeps its header", longHeader },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("sprite.bmp", c.layout);
        const auto original = Bytes("sprite.bmp");
        // A green key far from every colour of the sprite: nothing lies in its window.
        ToolRun copied = Run({ "-k", "0,255,0", "-d", "12", "-o", "out", "sprite.bmp" });
        ASSERT_EQ(copied.status, 0) << copied.err;
        // Nothing was replaced, so the output equals the input byte for byte. The RLE compression
        // and the 124-byte header survive.
        EXPECT_EQ(Bytes("out/sprite.bmp"), original);
        EXPECT_NE(copied.out.find("0 pixels replaced"), std::string::npos) << copied.out;

        // Moving the time an hour back means any rewrite would set a clearly different
        // modification time, even with coarse timestamps.
        const auto modified = fs::last_write_time(At("sprite.bmp")) - std::chrono::hours(1);
        fs::last_write_time(At("sprite.bmp"), modified);
        ToolRun inPlace = Run({ "-k", "0,255,0", "-d", "12", "-i", "sprite.bmp" });
        ASSERT_EQ(inPlace.status, 0) << inPlace.err;
        EXPECT_EQ(Bytes("sprite.bmp"), original);
        EXPECT_EQ(fs::last_write_time(At("sprite.bmp")), modified) << "an unchanged file is not rewritten";
    }
}

TEST_F(BatchTool, DryRunReportsAndWritesNothing)
{
    Put("a.bmp", Sprite24());
    Put("b.bmp", SpriteIndexed(8));
    const auto before = Snapshot(At(""));
    // Covers dry runs with no output option, with an output folder and in place. A dry run is
    // accepted even without -o or -i.
    for (const auto& output : std::vector<std::vector<std::string>> { {}, { "-o", "out" }, { "-i" } }) {
        std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "--dry-run" };
        arguments.insert(arguments.end(), output.begin(), output.end());
        arguments.insert(arguments.end(), { "a.bmp", "b.bmp" });
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string count = std::to_string(kRingPixels + kPatchPixels);
        // Each line gives the name, the size, the bit depth and the count that would be replaced,
        // in input order.
        EXPECT_EQ(Lines(run.out)[0], "a.bmp: 20x14 24-bit, " + count + " pixels would be replaced");
        EXPECT_EQ(Lines(run.out)[1], "b.bmp: 20x14 8-bit, " + count + " pixels would be replaced");
        EXPECT_TRUE(Snapshot(At("")) == before) << "a file was touched";
    }
}

TEST_F(BatchTool, WalksFoldersAndMirrorsThemUnderTheOutputFolder)
{
    Put("in/a.bmp", Sprite24());
    // B.BMP and c.Bmp show that the walk matches the extension regardless of case.
    Put("in/sub/B.BMP", Sprite24());
    Put("in/sub/deeper/c.Bmp", SpriteIndexed(8));
    Put("in/sub/not-a-sprite.gif", Sprite24()); // walked folders only give *.bmp and *.png
    Put("in/notes.txt", std::vector<std::uint8_t> { 'h', 'i' });
    // The .dat name has no image extension; because it is named directly, it is still processed.
    Put("extra/sprite.dat", Sprite24()); // named on the command line: read by its content

    ToolRun run = Run({ "-k", "255,0,255", "-d", "12", "-r", "-o", "out", "in", "extra/sprite.dat" });
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> order;
    for (const std::string& line : Lines(run.out))
        order.push_back(line.substr(0, line.find(':')));
    // With no failures the summary is the last line.
    order.pop_back(); // the summary
    EXPECT_EQ(order,
        (std::vector<std::string> { "in/a.bmp", "in/sub/B.BMP", "in/sub/deeper/c.Bmp", "extra/sprite.dat" }));
    // Walked files keep their path relative to the walked folder under out, while the directly
    // named file lands at out/ plus its own file name.
    for (const char* written : { "out/a.bmp", "out/sub/B.BMP", "out/sub/deeper/c.Bmp", "out/sprite.dat" })
        EXPECT_TRUE(fs::exists(At(written))) << written;
    EXPECT_FALSE(fs::exists(At("out/sub/not-a-sprite.gif")));
    EXPECT_FALSE(fs::exists(At("out/notes.txt")));
    EXPECT_EQ(Bytes("out/sub/deeper/c.Bmp"), WindowResult(At("in/sub/deeper/c.Bmp"), kMagenta, 12));

    // An output folder inside the walked folder is not walked again on the next run.
    for (int run = 0; run < 2; ++run) {
        ToolRun inside = Run({ "-k", "255,0,255", "-d", "12", "-r", "-o", "in/clean", "in" });
        ASSERT_EQ(inside.status, 0) << inside.err;
        // Three walked files plus the summary on both runs. On the second run, the in/clean folder
        // written by the first run is not walked again.
        EXPECT_EQ(Lines(inside.out).size(), 3u + 1u) << inside.out;
    }
    EXPECT_TRUE(fs::exists(At("in/clean/sub/deeper/c.Bmp")));
    EXPECT_FALSE(fs::exists(At("in/clean/clean")));

    // Without -r a folder is an error of its own; the files named beside it are still cleaned.
    ToolRun flat = Run({ "-k", "255,0,255", "-d", "12", "-o", "flat", "in", "extra/sprite.dat" });
    // Status 1 marks a run where some file failed but the others were still processed.
    EXPECT_EQ(flat.status, 1);
    EXPECT_NE(flat.err.find("in: is a folder"), std::string::npos) << flat.err;
    EXPECT_TRUE(fs::exists(At("flat/sprite.dat")));
}

TEST_F(BatchTool, ABadFileIsReportedAndTheOthersAreStillCleaned)
{
    Put("good1.bmp", Sprite24());
    // Starts with the BM signature but is too short to hold a header.
    Put("truncated.bmp", std::vector<std::uint8_t> { 'B', 'M', 1, 2, 3 });
    Put("not-a-bitmap.bmp",
        std::vector<std::uint8_t> { 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0, 0, 0 });
    Put("good2.bmp", SpriteIndexed(4));
    // The failing files are spread between the good ones, to check that errors are reported in
    // input order and do not stop later files.
    ToolRun run = Run({ "-k", "255,0,255", "-d", "12", "-o", "out", "good1.bmp", "truncated.bmp",
        "missing.bmp", "not-a-bitmap.bmp", "good2.bmp" });
    EXPECT_EQ(run.status, 1);
    const auto errors = Lines(run.err);
    // One error line each for the truncated, missing and non-bitmap files, in that order.
    ASSERT_EQ(errors.size(), 3u) << run.err;
    EXPECT_NE(errors[0].find("truncated.bmp"), std::string::npos);
    EXPECT_NE(errors[1].find("missing.bmp"), std::string::npos);
    EXPECT_NE(errors[2].find("not-a-bitmap.bmp"), std::string::npos);
    EXPECT_EQ(Bytes("out/good1.bmp"), WindowResult(At("good1.bmp"), kMagenta, 12));
    EXPECT_EQ(Bytes("out/good2.bmp"), WindowResult(At("good2.bmp"), kMagenta, 12));
    EXPECT_FALSE(fs::exists(At("out/truncated.bmp")));
    EXPECT_FALSE(fs::exists(At("out/not-a-bitmap.bmp")));
    // The summary counts all five inputs, the three failures and no unchanged files.
    EXPECT_TRUE(
        std::regex_search(run.out, std::regex("\n5 files, [0-9]+ pixels replaced, 0 unchanged, 3 failed\n")))
        << run.out;

    // A destination that cannot be written: every file fails, naming itself and the reason.
    Put("blocker", std::vector<std::uint8_t> { 'x' });
    // blocker is a regular file, so blocker/out cannot be created as a folder and both files fail.
    ToolRun blocked = Run({ "-k", "255,0,255", "-d", "12", "-o", "blocker/out", "good1.bmp", "good2.bmp" });
    EXPECT_EQ(blocked.status, 1);
    const auto blockedErrors = Lines(blocked.err);
    ASSERT_EQ(blockedErrors.size(), 2u) << blocked.err;
    EXPECT_NE(blockedErrors[0].find("good1.bmp"), std::string::npos);
    EXPECT_NE(blockedErrors[0].find("blocker"), std::string::npos) << "says what could not be created";

    // A folder where the output should go, for a file that is written and for one that is
    // only copied (nothing replaced): each fails by name and leaves no temporary file.
    fs::create_directories(At("taken/good1.bmp"));
    // The magenta key changes the file, so it would be written; the green key replaces nothing, so
    // it would only be copied. Both must fail on the folder in the way.
    for (const char* key : { "255,0,255", "0,255,0" }) {
        SCOPED_TRACE(key);
        ToolRun taken = Run({ "-k", key, "-d", "12", "-o", "taken", "good1.bmp" });
        EXPECT_EQ(taken.status, 1);
        EXPECT_NE(taken.err.find("good1.bmp"), std::string::npos) << taken.err;
        // The folder is still the only entry in taken.
        EXPECT_EQ(std::distance(fs::directory_iterator(At("taken")), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_directory(At("taken/good1.bmp")));
    }
}

TEST_F(BatchTool, AFileSizeLimitFailsTheSaveAndKeepsTheOldFile)
{
    // The system's file-size limit must make the write fail before it starts, not end the
    // tool half way nor leave a file half rewritten; a hard-linked file is rewritten in place.
    for (bool hardLinked : { false, true }) {
        SCOPED_TRACE(hardLinked ? "hard-linked, in place" : "replaced");
        // Removes the hard link left by an earlier iteration. fs::remove returns false when the
        // file is absent, so the first pass is unaffected.
        fs::remove(At("other.bmp"));
        Put("big.bmp", Sprite24());
        if (hardLinked)
            fs::create_hard_link(At("big.bmp"), At("other.bmp"));
        const std::vector<std::uint8_t> before = Bytes("big.bmp");
        // The limit is half the file's size, so writing the cleaned content, which is the same
        // size, must exceed it.
        ToolRun run = Run({ "-k", "255,0,255", "-d", "12", "-i", "big.bmp" }, before.size() / 2);
        EXPECT_EQ(run.status, 1) << run.err;
        // The message must give the full size of the content that could not be written, followed
        // by the promise that the old file was kept.
        EXPECT_NE(run.err.find("big.bmp\": the new content of " + std::to_string(before.size()) + " bytes"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("(the file was left as it was)"), std::string::npos) << run.err;
        EXPECT_EQ(Bytes("big.bmp"), before);
        // Only big.bmp, plus other.bmp in the hard-linked case, may remain in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(At("")), fs::directory_iterator()), hardLinked ? 2 : 1)
            << "no temporary file left";
    }
}

TEST_F(BatchTool, CornerTakesEachFilesOwnBottomLeftPixel)
{
    Put("magenta.bmp", Sprite24(kMagenta));
    Put("green.bmp", Sprite24(kGreen));
    // With "corner" no fixed key is given; each file supplies its own, and every corner of these
    // sprites is background.
    ToolRun run = Run({ "--key", "corner", "-d", "12", "-o", "out", "magenta.bmp", "green.bmp" });
    ASSERT_EQ(run.status, 0) << run.err;
    // Each file's report line shows the key taken from that file.
    EXPECT_NE(run.out.find("(key 255,0,255)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(key 0,255,0)"), std::string::npos) << run.out;
    EXPECT_EQ(Bytes("out/magenta.bmp"), WindowResult(At("magenta.bmp"), kMagenta, 12));
    EXPECT_EQ(Bytes("out/green.bmp"), WindowResult(At("green.bmp"), kGreen, 12));
    PixelImage green = Image("out/green.bmp");
    // (5,3) is a ring pixel. It became green, so green.bmp was cleaned with its own key and not
    // with magenta's.
    EXPECT_EQ(green.GetPixel(5, 3), kGreen) << "the ring took the file's own key";
}

TEST_F(BatchTool, ConnectedKeepsANearKeyPatchEnclosedInTheSprite)
{
    Put("sprite.bmp", Sprite24());
    // The same file is cleaned twice, with and without --connected, into separate folders so the
    // two results can be compared.
    ToolRun joined = Run({ "-k", "255,0,255", "-d", "12", "--connected", "-o", "joined", "sprite.bmp" });
    ToolRun window = Run({ "-k", "255,0,255", "-d", "12", "-o", "window", "sprite.bmp" });
    ASSERT_EQ(joined.status, 0) << joined.err;
    ASSERT_EQ(window.status, 0) << window.err;
    // Only the 32 ring pixels touch the background. The patch, surrounded by body, is not reached
    // by the connected clean.
    EXPECT_NE(joined.out.find(", " + std::to_string(kRingPixels) + " pixels replaced"), std::string::npos)
        << joined.out;
    PixelImage joinedImage = Image("joined/sprite.bmp");
    PixelImage windowImage = Image("window/sprite.bmp");
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 20; ++x) {
            const Part part = PartAt(x, y);
            const TColor before = SpriteColor(x, y, kMagenta);
            EXPECT_EQ(
                joinedImage.GetPixel(x, y), part == Part::Body || part == Part::Patch ? before : kMagenta)
                << x << "," << y;
            // The window cleaner also turns the patch into the key, since its colour is inside the
            // window.
            EXPECT_EQ(windowImage.GetPixel(x, y), part == Part::Body ? before : kMagenta) << x << "," << y;
        }
    }
    PixelImage expected;
    ReadBmpFile(expected, At("sprite.bmp").string());
    // The connected result must match CleanFringeConnected applied to the same input and encoded.
    CleanFringeConnected(expected, 255, 0, 255, 12, 12, 12);
    EXPECT_EQ(Bytes("joined/sprite.bmp"), EncodeBmp(expected));
}

TEST_F(BatchTool, ReportOrderIsTheInputOrderWhateverTheParallelism)
{
    std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "-o", "out" };
    for (int i = 0; i < 24; ++i) {
        const std::string name = std::string("f") + std::to_string(i) + ".bmp";
        // Files 3, 10 and 17 hold only the BM signature and fail at once.
        if (i % 7 == 3) {
            Put(name, std::vector<std::uint8_t> { 'B', 'M' }); // fails at once
        } else {
            // Large and small files mixed, so that workers finish out of order.
            BmpSpec layout = Sprite24();
            // Every third file is 900 x 700; the others are tiny, 3 + i pixels wide and 2 to 6
            // high. The size gap makes parallel workers finish out of order.
            layout.width = i % 3 == 0 ? 900 : 3 + i;
            layout.height = i % 3 == 0 ? 700 : 2 + i % 5;
            // Every fifth diagonal gets the ring colour, so each good file has pixels to replace.
            layout.value = [](int x, int y) { return (x + y) % 5 == 0 ? RingOf(kMagenta) : kMagenta; };
            Put(name, layout);
        }
        arguments.push_back(name);
    }
    auto withoutTime = [](const std::string& report) {
        // Strips an elapsed-seconds figure at the very end of the report, the only part that may
        // differ between runs.
        return std::regex_replace(report, std::regex(", [0-9.]+ s\n$"), "\n");
    };
    ToolRun serial = Run([&] {
        auto a = arguments;
        // The serial run with one job is the reference that every parallel run must match.
        a.insert(a.begin(), { "-j", "1" });
        return a;
    }());
    ASSERT_EQ(serial.status, 1);
    for (int jobs : { 2, 4, 7 }) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        auto a = arguments;
        a.insert(a.begin(), { "-j", std::to_string(jobs) });
        ToolRun parallel = Run(a);
        EXPECT_EQ(parallel.status, 1);
        // Standard output, apart from the time, and standard error must be identical for 2, 4 and
        // 7 jobs.
        EXPECT_EQ(withoutTime(parallel.out), withoutTime(serial.out));
        EXPECT_EQ(parallel.err, serial.err);
    }
    const auto lines = Lines(serial.out);
    // A line per file that did not fail, the summary, then "failed (3):" and the three.
    ASSERT_EQ(lines.size(), 24u - 3u + 1u + 1u + 3u);
    EXPECT_EQ(lines[0].substr(0, 7), "f0.bmp:");
    EXPECT_EQ(lines[1].substr(0, 7), "f1.bmp:");
    // f3 failed, so index 3 holds f4 and the line numbering shifts by one after it.
    EXPECT_EQ(lines[3].substr(0, 7), "f4.bmp:") << "f3 failed and is reported on standard error";
}

TEST_F(BatchTool, QuietDropsOnlyTheLinesPerFile)
{
    Put("a.bmp", Sprite24());
    Put("bad.bmp", std::vector<std::uint8_t> { 'B', 'M' });
    ToolRun run = Run({ "-q", "-k", "255,0,255", "-d", "12", "-o", "out", "a.bmp", "bad.bmp" });
    EXPECT_EQ(run.status, 1);
    // The summary and the failure list stay; a.bmp has no line of its own.
    EXPECT_EQ(run.out.find("a.bmp"), std::string::npos) << run.out;
    // The output starts directly with the summary.
    EXPECT_EQ(run.out.rfind("2 files, ", 0), 0u) << run.out;
    // A single failure gets the header "failed:" without a count, followed by an indented name and
    // reason.
    EXPECT_NE(run.out.find("\nfailed:\n  bad.bmp: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("bad.bmp"), std::string::npos);
    EXPECT_TRUE(fs::exists(At("out/a.bmp")));
}

// After the summary, the failed files by name and reason, at most 20, then how many more.
TEST_F(BatchTool, TheEndOfARunNamesItsFailures)
{
    struct Case {
        int good;
        int bad;
        int listed;
        const char* more; // the last line, or null
    };
    // Covers no failures, one failure, exactly 20 failures and 23 failures. Only the last case
    // goes over the limit of 20 and ends with "  and 3 more".
    const Case cases[] = { { 2, 0, 0, nullptr }, { 1, 1, 1, nullptr }, { 3, 20, 20, nullptr },
        { 0, 23, 20, "  and 3 more" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.good) + " good, " + std::to_string(c.bad) + " bad");
        fs::remove_all(At("in"));
        fs::create_directories(At("in"));
        std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "-n" };
        for (int i = 0; i < c.good + c.bad; ++i) {
            char name[32];
            // Two-digit names keep the order easy to predict: the good files come first, then the
            // bad ones.
            std::snprintf(name, sizeof name, "in/%02d.bmp", i);
            // Good files hold a full sprite; bad ones are only the BM signature.
            Put(name, i < c.good ? BuildBmp(Sprite24()) : std::vector<std::uint8_t> { 'B', 'M' });
            arguments.push_back(name);
        }
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, c.bad > 0 ? 1 : 0);
        std::vector<std::string> lines;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        const auto summary = std::find_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find(" files, ") != std::string::npos; });
        ASSERT_NE(summary, lines.end()) << run.out;
        const std::vector<std::string> after(summary + 1, lines.end());
        if (c.bad == 0) {
            // With no failures, nothing follows the summary.
            EXPECT_TRUE(after.empty()) << run.out;
            continue;
        }
        ASSERT_EQ(after.size(), 1u + c.listed + (c.more ? 1 : 0)) << run.out;
        // The header gives the count only when more than one file failed.
        EXPECT_EQ(after[0], c.bad == 1 ? "failed:" : "failed (" + std::to_string(c.bad) + "):");
        for (int i = 0; i < c.listed; ++i) {
            char name[32];
            // The listed failures are the bad files in input order, starting at index c.good, each
            // followed by its reason.
            std::snprintf(name, sizeof name, "  in/%02d.bmp: ", c.good + i);
            EXPECT_EQ(after[1 + i].rfind(name, 0), 0u) << after[1 + i];
        }
        if (c.more) {
            EXPECT_EQ(after.back(), c.more);
        }
    }
}

TEST_F(BatchTool, DrawsAProgressBarOnlyOnATerminalAndForSeveralFiles)
{
    Put("a.bmp", Sprite24());
    Put("b.bmp", Sprite24());
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // A TERM value that allows the bar. The cases below change only TERM and the arguments.
    const Environment capable { { "TERM", "xterm" } };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Environment environment;
        bool bar;
    };
    // The bar appears only with several files and a usable TERM. -q suppresses per-file lines but
    // not the bar.
    const Case cases[] = {
        { "several files", { "a.bmp", "b.bmp" }, capable, true },
        { "one file", { "a.bmp" }, capable, false },
        { "quiet", { "-q", "a.bmp", "b.bmp" }, capable, true },
        { "a dumb terminal", { "a.bmp", "b.bmp" }, { { "TERM", "dumb" } }, false },
        { "no TERM at all", { "a.bmp", "b.bmp" }, { { "TERM", std::nullopt } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments { "-k", "255,0,255", "-d", "12", "-n" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Runs the tool with standard error on a terminal and the given environment. A nullopt
        // value means TERM is not set at all.
        ToolRun run = RunBatchToolOnTerminal(At(""), arguments, c.environment);
        EXPECT_EQ(run.status, 0) << run.err;
        // A bar is detected by its "/2 files" counter on standard error.
        EXPECT_EQ(run.err.find("/2 files") != std::string::npos, c.bar) << run.err;
        if (!c.bar) {
            EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "no escape sequence";
        }
        // The bar goes only to standard error, so the report keeps no carriage returns.
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << "the report itself carries no bar";
    }
    // The same several files with standard error not a terminal: no bar.
    ToolRun piped = Run({ "-k", "255,0,255", "-d", "12", "-n", "a.bmp", "b.bmp" });
    // When standard error is not a terminal, nothing at all is written to it on success.
    EXPECT_EQ(piped.err, "");
}
