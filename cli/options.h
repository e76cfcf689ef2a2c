#pragma once

#include "core/color.h"
#include "core/fringe_window.h"
#include "fileio/read_limits.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run: the message names the option and says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class KeySource : unsigned char {
    Given, // the same key for every file
    Corner, // each file's own bottom-left pixel
    Auto, // each file's own: the colour on at least half of its border
};

enum class OutputMode : unsigned char {
    None, // only allowed with --dry-run or --check
    OutDir,
    InPlace,
    File, // --output FILE for a single input, or standard output ("-")
};

enum class ReportFormat : unsigned char {
    Text, // one line per file and a summary
    Json, // JSON Lines: one object per input
};

// The name that stands for standard input (as the only input) and standard output (as --output).
inline constexpr const char* kStandardStream = "-";

struct BatchOptions {
    KeySource keySource = KeySource::Given;
    FringeWindow window; // with KeySource::Corner or Auto its key is each file's own

    OutputMode output = OutputMode::None;
    std::string outDir;
    std::string outputFile; // OutputMode::File; "-" for standard output
    std::string maskDir; // non-empty: write each file's mask picture below this folder
    std::string previewDir; // non-empty: write each file's fringe preview below this folder
    bool transparent = false; // write the key as transparency: every output is a PNG
    bool dryRun = false;
    bool check = false; // write nothing; the exit status says whether any file would change
    bool recursive = false;
    CleaningRule rule = CleaningRule::Window;
    int jobs = 0; // 0: one per processor
    bool quiet = false;
    bool verbose = false; // per-file and total times
    bool sync = false;
    ReportFormat report = ReportFormat::Text;
    std::int64_t maxPixels = ReadLimits::kDefaultMaxPixels; // 0: no limit
    std::string filesFrom; // a file of names to read as inputs, after `paths`; "-" for standard input
    bool nullSeparated = false; // names in `filesFrom` end in NUL instead of a newline
    bool force = false; // write the picture to standard output even when that is a terminal
    std::vector<std::string> paths;

    bool standardInput = false; // the only input is "-" on the command line: standard input

    bool ReadsStandardInput() const { return standardInput; }
    // Whether any file is written at all.
    bool Writes() const { return !dryRun && !check && output != OutputMode::None; }
    // Whether the cleaned picture goes to standard output (then the report goes to standard error).
    bool WritesStandardOutput() const
    {
        return Writes() && output == OutputMode::File && outputFile == kStandardStream;
    }
};

enum class CommandAction : unsigned char {
    Run,
    ShowHelp,
    ShowVersion,
};

struct ParsedCommand {
    CommandAction action = CommandAction::Run;
    BatchOptions options;
    std::vector<std::string> warnings; // a command line that runs but cannot do what it seems to ask
};

// Reads the arguments after the program name. Throws UsageError.
ParsedCommand ParseArguments(const std::vector<std::string>& arguments);

// Adds the names listed in `text` (the content of a --files-from list) to options.paths: one
// name per line, or per NUL with nullSeparated. A final separator ends the last name; any other
// empty entry is an empty name, which fails as an input of its own.
void AddListedNames(const std::string& text, BatchOptions& options);
// Checks what can only be checked once the list of names is complete. Throws UsageError.
void CheckInputs(const BatchOptions& options);

// "R,G,B" (decimal, 0..255 each), "#RRGGBB", "RRGGBB", "#RGB", "corner" or "auto". Throws UsageError naming
// `option`.
void ParseKey(const std::string& option, const std::string& text, BatchOptions& options);
// One value for all three channels, or "R,G,B"; each 0..255. Throws UsageError naming `option`.
ChannelValues ParseDeviation(const std::string& option, const std::string& text);

std::string HelpText();
std::string VersionText();
