#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run: the message names the option and says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChannelTriple {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const ChannelTriple&, const ChannelTriple&) = default;
};

enum class KeySource : unsigned char {
    Given, // the same key for every file
    Corner, // each file's own bottom-left pixel
};

enum class OutputMode : unsigned char {
    None, // only allowed with --dry-run
    OutDir,
    InPlace,
};

enum class CleaningRule : unsigned char {
    Window, // every pixel inside the window, as the desktop program's change command
    Connected, // only in-window pixels joined to a key pixel
};

struct BatchOptions {
    KeySource keySource = KeySource::Given;
    ChannelTriple key;
    ChannelTriple deviation;
    OutputMode output = OutputMode::None;
    std::string outDir;
    bool dryRun = false;
    bool recursive = false;
    CleaningRule rule = CleaningRule::Window;
    int jobs = 0; // 0: one per processor
    bool quiet = false;
    bool sync = false;
    std::vector<std::string> paths;
};

enum class CommandAction : unsigned char {
    Run,
    ShowHelp,
    ShowVersion,
};

struct ParsedCommand {
    CommandAction action = CommandAction::Run;
    BatchOptions options;
};

// Reads the arguments after the program name. Throws UsageError.
ParsedCommand ParseArguments(const std::vector<std::string>& arguments);

// "R,G,B" (decimal, 0..255 each), "#RRGGBB" or "corner". Throws UsageError naming `option`.
void ParseKey(const std::string& option, const std::string& text, BatchOptions& options);
// One value for all three channels, or "R,G,B"; each 0..255. Throws UsageError naming `option`.
ChannelTriple ParseDeviation(const std::string& option, const std::string& text);

std::string HelpText();
std::string VersionText();
