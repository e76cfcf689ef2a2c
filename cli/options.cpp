#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cctype>

#ifndef HALOTRIM_VERSION
#define HALOTRIM_VERSION "unknown"
#endif

namespace {

constexpr int kMaxJobs = 1024;

enum class OptionId : unsigned char {
    Key,
    Deviation,
    OutDir,
    InPlace,
    DryRun,
    Recursive,
    Connected,
    Jobs,
    Quiet,
    Sync,
    Help,
    Version,
};

struct OptionSpec {
    OptionId id;
    const char* longName;
    char shortName; // 0: long form only
    bool takesValue;
};

constexpr std::array kOptions {
    OptionSpec { OptionId::Key, "key", 'k', true },
    OptionSpec { OptionId::Deviation, "deviation", 'd', true },
    OptionSpec { OptionId::OutDir, "out-dir", 'o', true },
    OptionSpec { OptionId::InPlace, "in-place", 'i', false },
    OptionSpec { OptionId::DryRun, "dry-run", 'n', false },
    OptionSpec { OptionId::Recursive, "recursive", 'r', false },
    OptionSpec { OptionId::Connected, "connected", 0, false },
    OptionSpec { OptionId::Jobs, "jobs", 'j', true },
    OptionSpec { OptionId::Quiet, "quiet", 'q', false },
    OptionSpec { OptionId::Sync, "sync", 0, false },
    OptionSpec { OptionId::Help, "help", 'h', false },
    OptionSpec { OptionId::Version, "version", 'V', false },
};

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string Trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitOnCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        parts.push_back(
            Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// A channel value 0..255 written in decimal; `what` names it in the message ("red", "value").
int ParseChannel(
    const std::string& option, const std::string& whole, const std::string& what, const std::string& text)
{
    const std::string prefix = "--" + option + " " + Quoted(whole) + ": ";
    if (text.empty())
        throw UsageError(prefix + what + " is missing");
    std::size_t digitsFrom = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool allDigits = digitsFrom < text.size()
        && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsFrom), text.end(),
            [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!allDigits)
        throw UsageError(prefix + what + " " + Quoted(text) + " is not a whole number");
    long long value = 0;
    for (std::size_t i = digitsFrom; i < text.size(); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1'000'000);
    if (text[0] == '-')
        value = -value;
    if (value < 0 || value > 255)
        throw UsageError(prefix + what + " " + text + " is outside 0..255");
    return static_cast<int>(value);
}

ChannelTriple ParseTriple(const std::string& option, const std::string& text, const std::string& expected)
{
    std::vector<std::string> parts = SplitOnCommas(text);
    if (parts.size() != 3)
        throw UsageError("--" + option + " " + Quoted(text) + ": expected " + expected);
    return { ParseChannel(option, text, "red", parts[0]), ParseChannel(option, text, "green", parts[1]),
        ParseChannel(option, text, "blue", parts[2]) };
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int ParseJobs(const std::string& option, const std::string& text)
{
    const std::string prefix = option + " " + Quoted(text) + ": ";
    bool allDigits = !text.empty()
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!allDigits)
        throw UsageError(
            prefix + "expected a whole number of files to process at once, 1.." + std::to_string(kMaxJobs));
    long long value = 0;
    for (char c : text)
        value = std::min<long long>(value * 10 + (c - '0'), 1'000'000);
    if (value < 1 || value > kMaxJobs)
        throw UsageError(prefix + "must be 1.." + std::to_string(kMaxJobs));
    return static_cast<int>(value);
}

struct ParseState {
    ParsedCommand command;
    bool keySeen = false;
    bool deviationSeen = false;
};

void Apply(const OptionSpec& definition, const std::string& shownName, const std::string& value, ParseState& state)
{
    BatchOptions& options = state.command.options;
    switch (definition.id) {
    case OptionId::Key:
        ParseKey(definition.longName, value, options);
        state.keySeen = true;
        break;
    case OptionId::Deviation:
        options.deviation = ParseDeviation(definition.longName, value);
        state.deviationSeen = true;
        break;
    case OptionId::OutDir:
        if (value.empty())
            throw UsageError("--out-dir: the folder name is empty");
        if (options.output == OutputMode::InPlace)
            throw UsageError(
                "--out-dir and --in-place exclude each other: choose where the cleaned files go");
        options.output = OutputMode::OutDir;
        options.outDir = value;
        break;
    case OptionId::InPlace:
        if (options.output == OutputMode::OutDir)
            throw UsageError(
                "--out-dir and --in-place exclude each other: choose where the cleaned files go");
        options.output = OutputMode::InPlace;
        break;
    case OptionId::DryRun:
        options.dryRun = true;
        break;
    case OptionId::Recursive:
        options.recursive = true;
        break;
    case OptionId::Connected:
        options.rule = CleaningRule::Connected;
        break;
    case OptionId::Jobs:
        options.jobs = ParseJobs(shownName, value);
        break;
    case OptionId::Quiet:
        options.quiet = true;
        break;
    case OptionId::Sync:
        options.sync = true;
        break;
    case OptionId::Help:
        state.command.action = CommandAction::ShowHelp;
        break;
    case OptionId::Version:
        state.command.action = CommandAction::ShowVersion;
        break;
    }
}

const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& definition : kOptions) {
        if (name == definition.longName)
            return &definition;
    }
    return nullptr;
}

const OptionSpec* FindShort(char name)
{
    for (const OptionSpec& definition : kOptions) {
        if (definition.shortName != 0 && definition.shortName == name)
            return &definition;
    }
    return nullptr;
}

} // namespace

void ParseKey(const std::string& option, const std::string& text, BatchOptions& options)
{
    std::string lowered = Trimmed(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "corner") {
        options.keySource = KeySource::Corner;
        return;
    }
    if (!lowered.empty() && lowered[0] == '#') {
        if (lowered.size() != 7
            || !std::all_of(lowered.begin() + 1, lowered.end(), [](char c) { return HexDigit(c) >= 0; }))
            throw UsageError(
                "--" + option + " " + Quoted(text) + ": expected #RRGGBB with six hexadecimal digits");
        auto byteAt = [&](std::size_t i) { return HexDigit(lowered[i]) * 16 + HexDigit(lowered[i + 1]); };
        options.keySource = KeySource::Given;
        options.key = { byteAt(1), byteAt(3), byteAt(5) };
        return;
    }
    options.keySource = KeySource::Given;
    options.key = ParseTriple(option, text, "R,G,B (three numbers 0..255), #RRGGBB or corner");
}

ChannelTriple ParseDeviation(const std::string& option, const std::string& text)
{
    if (text.find(',') == std::string::npos) {
        int value = ParseChannel(option, text, "value", Trimmed(text));
        return { value, value, value };
    }
    return ParseTriple(option, text, "one number 0..255 for all channels, or R,G,B");
}

ParsedCommand ParseArguments(const std::vector<std::string>& arguments)
{
    ParseState state;
    BatchOptions& options = state.command.options;
    bool onlyPaths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (onlyPaths || argument.size() < 2 || argument[0] != '-') {
            options.paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyPaths = true;
            continue;
        }
        auto takeNext = [&](const std::string& shownName) -> std::string {
            if (i + 1 >= arguments.size())
                throw UsageError(shownName + " needs a value");
            return arguments[++i];
        };
        if (argument[1] == '-') {
            std::size_t equals = argument.find('=');
            std::string name
                = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* definition = FindLong(name);
            if (definition == nullptr)
                throw UsageError("unknown option " + Quoted("--" + name));
            const std::string shownName = "--" + name;
            std::string value;
            if (equals != std::string::npos) {
                if (!definition->takesValue)
                    throw UsageError(shownName + " takes no value");
                value = argument.substr(equals + 1);
            } else if (definition->takesValue) {
                value = takeNext(shownName);
            }
            Apply(*definition, shownName, value, state);
        } else {
            // A cluster of short options, as in -rq or -j4; an option with a value takes the
            // rest of the cluster, or the next argument when the cluster ends.
            for (std::size_t k = 1; k < argument.size(); ++k) {
                const OptionSpec* definition = FindShort(argument[k]);
                const std::string shownName = std::string("-") + argument[k];
                if (definition == nullptr)
                    throw UsageError("unknown option " + Quoted(shownName));
                std::string value;
                if (definition->takesValue) {
                    value = k + 1 < argument.size() ? argument.substr(k + 1) : takeNext(shownName);
                    Apply(*definition, shownName, value, state);
                    break;
                }
                Apply(*definition, shownName, value, state);
            }
        }
        if (state.command.action != CommandAction::Run)
            return state.command;
    }
    if (!state.keySeen)
        throw UsageError("--key is missing: give the key colour as R,G,B, #RRGGBB or corner");
    if (!state.deviationSeen)
        throw UsageError("--deviation is missing: give one number 0..255, or R,G,B");
    if (options.output == OutputMode::None && !options.dryRun)
        throw UsageError(
            "say where the cleaned files go: --out-dir DIR or --in-place (or --dry-run to write nothing)");
    if (options.paths.empty())
        throw UsageError("no files or folders given");
    return state.command;
}

std::string VersionText()
{
    return std::string("halotrim-batch ") + HALOTRIM_VERSION + "\n";
}

std::string HelpText()
{
    return R"(Usage: halotrim-batch --key COLOUR --deviation D (--out-dir DIR | --in-place | --dry-run)
                      [OPTION]... PATH...

Removes the colour-key fringe from BMP sprite files: every pixel whose red, green and
blue each lie strictly inside key - deviation < value < key + deviation is replaced by
the exact key colour, as the desktop program's change command does. Each file keeps its
own pixel format (depth, palette, row order) when it is written back.

Cleaning:
  -k, --key COLOUR        the key colour: R,G,B in decimal (255,0,255), #RRGGBB
                          (#FF00FF), or corner: each file's own bottom-left pixel
  -d, --deviation D       the half-width of the window: one number 0..255 for all three
                          channels, or R,G,B; 1 matches the key alone, 0 matches nothing
      --connected         replace only the in-window pixels joined (through in-window
                          pixels, corners included) to a pixel that already holds the
                          key colour: near-key colours enclosed inside a sprite stay

Output (one of --out-dir or --in-place, unless --dry-run):
  -o, --out-dir DIR       write each cleaned file into DIR (created if missing); with
                          -r the folders below each given folder are mirrored in DIR,
                          and DIR itself is not walked when it lies inside one
  -i, --in-place          replace each input file with its cleaned version
  -n, --dry-run           read and clean in memory, write nothing, report what would change
      --sync              force each written file to the disk before it replaces the old one

Input:
  -r, --recursive         walk the given folders for *.bmp files (any case); files given
                          by name are read by their content whatever their name

Running:
  -j, --jobs N            clean up to N files at once, holding at most N images in
                          memory (default: one per processor); the report keeps the
                          order of the inputs
  -q, --quiet             print only errors
  -h, --help              print this help and exit
  -V, --version           print the version and exit

Every file is written to a temporary file next to its destination and renamed into
place, so an interrupted run never leaves a half-written file. A file in which no pixel
is replaced is copied byte for byte (with --in-place it is not touched). An output that
would overwrite an input without --in-place, or two inputs that would be written to the
same output, stop the run before any file is touched.

The report has one line per file on standard output, in the order given: its path,
size and format, and the number of pixels replaced, then a summary line. Every pixel the
rule writes counts as replaced, key-coloured ones included, as in the desktop program; a
file whose count is 0 is left as it was. A progress bar
is drawn on standard error when it is a terminal and there are several files.

Exit status: 0 when every file was cleaned, 1 when any file could not be read or
written (the others are still processed), 2 for a command-line error (nothing is
touched), 130 when interrupted (files already written stay, none is half-written).

Examples:
  halotrim-batch --key 255,0,255 --deviation 12 --out-dir clean walk_*.bmp
  halotrim-batch --key '#FF00FF' --deviation 20,8,20 --in-place hero.bmp
  halotrim-batch --key corner --deviation 10 -r --out-dir clean sprites/
  halotrim-batch --key 0,255,0 --deviation 30 --connected --dry-run -r sprites/
  halotrim-batch -k 255,0,255 -d 12 -j 2 -q -i -r animations/
)";
}
