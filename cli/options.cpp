/*
 * Parses the batch tool's command line into a ParsedCommand. ParseArguments walks the arguments
 * once, finds each option in kOptions by its long name (whole, or a prefix only one option has) or
 * its short letter, and hands it to Apply, which fills BatchOptions and notes in ParseState that
 * --key or --deviation was seen. Help or version ends the walk at once and is returned without the
 * later checks. Once every argument is read, the checks that need the whole line run: key and
 * deviation present, the rules for standard input, the output mode, --null and the inputs. A
 * deviation of 0 becomes a warning rather than an error.
 */
#include "cli/options.h"

#include "fileio/quoting.h"
#include "imagefile/image_formats.h"
#include "imagefile/picture_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <utility>

#ifndef HALOTRIM_VERSION
// The version VersionText prints when the build defines none.
#define HALOTRIM_VERSION "unknown"
#endif

namespace {

// The upper bound for --jobs, shown in its messages too.
constexpr int kMaxJobs = 1024;

// One value per entry of kOptions; Apply switches on it.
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
    Verbose,
    Sync,
    Check,
    Report,
    Output,
    FilesFrom,
    Null,
    MaxPixels,
    MaskDir,
    PreviewDir,
    Transparent,
    Force,
    Help,
    Version,
};

// takesValue decides whether a value is taken after "=" or from the next argument; an option
// without one that is given "=value" is refused.
struct OptionSpec {
    OptionId id;
    const char* longName;
    char shortName; // 0: long form only
    bool takesValue;
};

// The order here is the order in which an ambiguous prefix lists its candidates. Every short
// letter and long name is distinct, so FindShort and an exact FindLong match each find exactly one
// entry.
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
    OptionSpec { OptionId::Verbose, "verbose", 'v', false },
    OptionSpec { OptionId::Sync, "sync", 0, false },
    OptionSpec { OptionId::Check, "check", 0, false },
    OptionSpec { OptionId::Report, "report", 0, true },
    OptionSpec { OptionId::Output, "output", 0, true },
    OptionSpec { OptionId::FilesFrom, "files-from", 0, true },
    OptionSpec { OptionId::Null, "null", '0', false },
    OptionSpec { OptionId::MaxPixels, "max-pixels", 0, true },
    OptionSpec { OptionId::MaskDir, "mask-dir", 0, true },
    OptionSpec { OptionId::PreviewDir, "preview-dir", 0, true },
    OptionSpec { OptionId::Transparent, "transparent", 0, false },
    OptionSpec { OptionId::Force, "force", 0, false },
    OptionSpec { OptionId::Help, "help", 'h', false },
    OptionSpec { OptionId::Version, "version", 'V', false },
};

// Only spaces and tabs are removed. An all-blank text gives an empty string, so a blank channel is
// reported as missing.
std::string Trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Always returns at least one part, and empty parts are kept: "1,,3" gives three parts with an
// empty middle one, and "1,2," gives an empty third. " 255, 0 ,255" gives "255", "0", "255".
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
    // The message names the option with its dashes and quotes the whole value, not just this part.
    const std::string prefix = "--" + option + " " + Quoted(whole) + ": ";
    if (text.empty())
        throw UsageError(prefix + what + " is missing");
    // A leading sign is accepted here so that "-5" gets the range message rather than "not a whole
    // number".
    std::size_t digitsFrom = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // The first test refuses a lone "+" or "-" with no digits after it.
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

// Exactly three comma-separated parts are required, named red, green and blue in messages.
// `expected` describes every form the caller accepts, for the count message.
ChannelValues ParseTriple(const std::string& option, const std::string& text, const std::string& expected)
{
    std::vector<std::string> parts = SplitOnCommas(text);
    if (parts.size() != 3)
        throw UsageError("--" + option + " " + Quoted(text) + ": expected " + expected);
    return { ParseChannel(option, text, "red", parts[0]), ParseChannel(option, text, "green", parts[1]),
        ParseChannel(option, text, "blue", parts[2]) };
}

// Returns the digit's value, either case, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Unlike ParseChannel, `option` here is the name as shown, dashes included ("-j" or "--jobs"), and
// no sign is allowed. "0004" gives 4; "0" is refused by the range check.
int ParseJobs(const std::string& option, const std::string& text)
{
    const std::string prefix = option + " " + Quoted(text) + ": ";
    bool allDigits = !text.empty()
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!allDigits)
        throw UsageError(
            prefix + "expected a whole number of files to process at once, 1.." + std::to_string(kMaxJobs));
    long long value = 0;
    // The clamp at 1,000,000 is above kMaxJobs, so a clamped value still fails the range check.
    for (char c : text)
        value = std::min<long long>(value * 10 + (c - '0'), 1'000'000);
    if (value < 1 || value > kMaxJobs)
        throw UsageError(prefix + "must be 1.." + std::to_string(kMaxJobs));
    return static_cast<int>(value);
}

// A whole number 0..limit in decimal digits only.
std::optional<long long> ParseCount(const std::string& text, long long limit)
{
    if (text.empty()
        || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        // Stopping as soon as the value passes the limit keeps value * 10 + 9 within long long for
        // any limit used here, so it cannot overflow. Empty text, any non-digit and a value above
        // the limit all give nullopt.
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

std::int64_t ParseMaxPixels(const std::string& option, const std::string& text)
{
    // The limit is 1,099,511,627,776. 0 is accepted and, by the message, means no limit.
    constexpr long long kLimit = std::int64_t { 1 } << 40; // a side may be 2^20 at most
    std::optional<long long> value = ParseCount(text, kLimit);
    if (!value)
        throw UsageError(option + " " + Quoted(text) + ": expected a whole number of pixels, 0 (no limit) .. "
            + std::to_string(kLimit));
    return *value;
}

// The match is exact and case-sensitive: "JSON" is refused.
ReportFormat ParseReport(const std::string& option, const std::string& text)
{
    if (text == "text")
        return ReportFormat::Text;
    if (text == "json")
        return ReportFormat::Json;
    throw UsageError(option + " " + Quoted(text) + ": expected text or json");
}

constexpr const char* kOutputConflict
    = "--out-dir, --in-place and --output exclude each other: choose where the cleaned files go";

// Giving the same mode again is allowed, and a later --out-dir or --output value replaces the
// earlier one. Two different modes conflict in either order.
void ChooseOutput(BatchOptions& options, OutputMode mode)
{
    if (options.output != OutputMode::None && options.output != mode)
        throw UsageError(kOutputConflict);
    options.output = mode;
}

// --out-dir takes a folder. "-" and a new name with a picture's extension are what --output
// takes; a folder made under such a name is never what was meant. A folder that exists is
// taken whatever its name, and so is a name ending in "/".
void CheckOutDir(const std::string& folder)
{
    // Checked first, because "-" could otherwise look like any other folder name.
    if (folder == kStandardStream)
        throw UsageError("--out-dir takes a folder, and \"-\" is standard output: use --output - to write "
                         "the cleaned file there (./- names a folder called -)");
    // A name with no picture extension is taken as a folder at once.
    if (FormatOfName(folder) == nullptr)
        return;
    std::error_code error;
    // symlink_status does not follow a link, and the error_code overload does not throw. Anything
    // that stands at the name, a dangling link included, lets it through; only an absent name is
    // refused.
    if (std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found)
        return;
    throw UsageError("--out-dir " + Quoted(folder)
        + ": there is no such folder, and the name is a picture's: use --output " + Quoted(folder)
        + " to write one cleaned file there, or " + Quoted(folder + "/") + " to make a folder of that name");
}

// Apply sets the two flags so that ParseArguments can require both options once all arguments are
// read, whatever their order.
struct ParseState {
    ParsedCommand command;
    bool keySeen = false;
    bool deviationSeen = false;
};

// ParseKey and ParseDeviation get the bare long name and add "--" themselves, while ParseJobs,
// ParseReport and ParseMaxPixels get shownName as typed. For options without a value, `value` is
// empty. A repeated option overwrites the earlier one's setting.
void Apply(
    const OptionSpec& definition, const std::string& shownName, const std::string& value, ParseState& state)
{
    BatchOptions& options = state.command.options;
    switch (definition.id) {
    case OptionId::Key:
        ParseKey(definition.longName, value, options);
        state.keySeen = true;
        break;
    case OptionId::Deviation: {
        const ChannelValues deviation = ParseDeviation(definition.longName, value);
        options.window.deviationRed = deviation.red;
        options.window.deviationGreen = deviation.green;
        options.window.deviationBlue = deviation.blue;
        state.deviationSeen = true;
        break;
    }
    case OptionId::OutDir:
        // "--out-dir=" gives an empty value; it is refused before the output mode is recorded.
        if (value.empty())
            throw UsageError("--out-dir: the folder name is empty");
        ChooseOutput(options, OutputMode::OutDir);
        options.outDir = value;
        break;
    case OptionId::InPlace:
        ChooseOutput(options, OutputMode::InPlace);
        break;
    case OptionId::Output:
        if (value.empty())
            throw UsageError("--output: the file name is empty");
        ChooseOutput(options, OutputMode::File);
        options.outputFile = value;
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
    case OptionId::Verbose:
        options.verbose = true;
        break;
    case OptionId::Check:
        options.check = true;
        break;
    case OptionId::Report:
        options.report = ParseReport(shownName, value);
        break;
    case OptionId::FilesFrom:
        if (value.empty())
            throw UsageError("--files-from: the list's file name is empty");
        options.filesFrom = value;
        break;
    case OptionId::Null:
        options.nullSeparated = true;
        break;
    case OptionId::MaxPixels:
        options.maxPixels = ParseMaxPixels(shownName, value);
        break;
    case OptionId::Sync:
        options.sync = true;
        break;
    case OptionId::MaskDir:
        if (value.empty())
            throw UsageError("--mask-dir: the folder name is empty");
        options.maskDir = value;
        break;
    case OptionId::PreviewDir:
        if (value.empty())
            throw UsageError("--preview-dir: the folder name is empty");
        options.previewDir = value;
        break;
    case OptionId::Transparent:
        options.transparent = true;
        break;
    case OptionId::Force:
        options.force = true;
        break;
    // Help and version only set the action. ParseArguments returns right after this argument, so
    // later arguments are never parsed, while earlier ones have already been checked and could
    // have thrown.
    case OptionId::Help:
        state.command.action = CommandAction::ShowHelp;
        break;
    case OptionId::Version:
        state.command.action = CommandAction::ShowVersion;
        break;
    }
}

// A long option by its whole name or, as getopt_long reads them, by any prefix of it that
// no other option's name starts with: --dry for --dry-run, --out for nothing (--out-dir or
// --output).
const OptionSpec& FindLong(const std::string& name)
{
    std::vector<const OptionSpec*> candidates;
    for (const OptionSpec& definition : kOptions) {
        const std::string_view longName = definition.longName;
        // An exact name wins even if it is also the start of another option's name.
        if (longName == name)
            return definition;
        // An empty name, as in "--=x", matches no prefix and is reported as an unknown option.
        if (!name.empty() && longName.starts_with(name))
            candidates.push_back(&definition);
    }
    if (candidates.empty())
        throw UsageError("unknown option " + Quoted("--" + name));
    if (candidates.size() > 1) {
        std::string names;
        for (const OptionSpec* candidate : candidates) {
            // The first name gets no separator, the last gets " or " and the rest ", ": "--out"
            // gives "--out-dir or --output".
            const char* separator = candidate == candidates.front() ? ""
                : candidate == candidates.back()                    ? " or "
                                                                    : ", ";
            names += separator + std::string("--") + candidate->longName;
        }
        throw UsageError("ambiguous option " + Quoted("--" + name) + ": it could be " + names);
    }
    return *candidates.front();
}

// Returns null for a letter no option has. The zero test keeps a NUL byte inside an argument from
// matching a long-only option, whose shortName is 0.
const OptionSpec* FindShort(char name)
{
    for (const OptionSpec& definition : kOptions) {
        if (definition.shortName != 0 && definition.shortName == name)
            return &definition;
    }
    return nullptr;
}

// Records Given as the key's source along with the three channels.
void SetKey(BatchOptions& options, ChannelValues key)
{
    options.keySource = KeySource::Given;
    options.window.keyRed = key.red;
    options.window.keyGreen = key.green;
    options.window.keyBlue = key.blue;
}

} // namespace

void ParseKey(const std::string& option, const std::string& text, BatchOptions& options)
{
    // Trimmed and lowered, so " #FF00FF " and "AUTO" are accepted. Messages still quote the text
    // as typed.
    std::string lowered = Trimmed(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // corner and auto set only the source; the key channels are left as they were.
    if (lowered == "corner" || lowered == "auto") {
        options.keySource = lowered == "corner" ? KeySource::Corner : KeySource::Auto;
        return;
    }
    auto allHex = [](std::string_view digits) {
        return std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; });
    };
    // "#RRGGBB", "RRGGBB" (no comma, so never a decimal triple) and the short "#RGB".
    const bool hash = !lowered.empty() && lowered[0] == '#';
    const std::string_view digits = std::string_view(lowered).substr(hash ? 1 : 0);
    // With '#', any length reaches the check below and gets the hexadecimal message. Without '#',
    // only six hex digits count, so "123456" is the colour 0x12,0x34,0x56 and never a decimal
    // number, while "fff" falls through to ParseTriple and fails there.
    if (hash || (digits.size() == 6 && allHex(digits))) {
        if ((digits.size() != 6 && digits.size() != 3) || !allHex(digits))
            throw UsageError("--" + option + " " + Quoted(text)
                + ": expected #RRGGBB or RRGGBB with six hexadecimal digits, or #RGB with three");
        auto channel = [&](std::size_t i) {
            // The short form repeats each digit, so "#f0f" gives 15 * 17 = 255, 0, 255. The long
            // form takes pairs: "#FF00FF" also gives 255,0,255.
            return digits.size() == 3 ? HexDigit(digits[i]) * 17
                                      : HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]);
        };
        SetKey(options, { channel(0), channel(1), channel(2) });
        return;
    }
    // ParseTriple gets the text as typed, not lowered, and trims each part itself.
    SetKey(options,
        ParseTriple(option, text, "R,G,B (three numbers 0..255), #RRGGBB, RRGGBB, #RGB, corner or auto"));
}

ChannelValues ParseDeviation(const std::string& option, const std::string& text)
{
    // Without a comma the one number applies to all three channels; " 12 " gives 12,12,12.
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
        // An argument shorter than two characters, or not starting with '-', is a path. That
        // includes a lone "-" (standard input) and an empty argument. After "--" every argument is
        // a path.
        if (onlyPaths || argument.size() < 2 || argument[0] != '-') {
            options.paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyPaths = true;
            continue;
        }
        // Advancing i here keeps the value from being read again as an argument. The value is
        // taken even if it starts with '-': "-d -5" gives the value "-5", which then fails its
        // range check.
        auto takeNext = [&](const std::string& shownName) -> std::string {
            if (i + 1 >= arguments.size())
                throw UsageError(shownName + " needs a value");
            return arguments[++i];
        };
        if (argument[1] == '-') {
            // The name is the text between "--" and the first '='; "--rep=json" finds report with
            // the value "json", and the value itself may contain further '='.
            std::size_t equals = argument.find('=');
            std::string name
                = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec& definition = FindLong(name);
            // Messages name the option in full, whatever abbreviation was typed.
            const std::string shownName = std::string("--") + definition.longName;
            std::string value;
            if (equals != std::string::npos) {
                // A flag given "=", even "--dry-run=", is refused rather than ignored.
                if (!definition.takesValue)
                    throw UsageError(shownName + " takes no value");
                value = argument.substr(equals + 1);
            } else if (definition.takesValue) {
                value = takeNext(shownName);
            }
            Apply(definition, shownName, value, state);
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
                    // "-j4" takes "4", "-kff00ff" takes "ff00ff", and "-rqj 4" applies r and q and
                    // then takes the next argument. The loop breaks because the rest of the
                    // cluster has been used as the value.
                    value = k + 1 < argument.size() ? argument.substr(k + 1) : takeNext(shownName);
                    Apply(*definition, shownName, value, state);
                    break;
                }
                Apply(*definition, shownName, value, state);
            }
        }
        // Checked after each argument, so help or version returns before the required-option
        // checks below.
        if (state.command.action != CommandAction::Run)
            return state.command;
    }
    if (!state.keySeen)
        throw UsageError("--key is missing: give the key colour as R,G,B, #RRGGBB, #RGB, corner or auto");
    if (!state.deviationSeen)
        throw UsageError("--deviation is missing: give one number 0..255, or R,G,B");
    // A lone "-" reads standard input; its cleaned file goes to standard output unless
    // --output names a file.
    const bool standardInput
        = std::find(options.paths.begin(), options.paths.end(), kStandardStream) != options.paths.end();
    if (standardInput) {
        // Any other path, or a --files-from list, alongside "-" is refused.
        if (options.paths.size() != 1 || !options.filesFrom.empty())
            throw UsageError("\"-\" (standard input) must be the only input; name a file called - as ./-");
        if (options.output == OutputMode::OutDir || options.output == OutputMode::InPlace)
            throw UsageError("standard input (\"-\") is written to standard output or to --output FILE, "
                             "not with --out-dir or --in-place");
        if (!options.maskDir.empty() || !options.previewDir.empty())
            throw UsageError(std::string(options.maskDir.empty() ? "--preview-dir" : "--mask-dir")
                + " names each picture after its input, and standard input (\"-\") has no name");
        // Standard output becomes the default only when something would be written; with --dry-run
        // or --check the output stays None.
        if (options.output == OutputMode::None && !options.dryRun && !options.check) {
            options.output = OutputMode::File;
            options.outputFile = kStandardStream;
        }
        options.standardInput = true;
    }
    // Only --out-dir's folder is checked against picture-like names.
    if (options.output == OutputMode::OutDir)
        CheckOutDir(options.outDir);
    // --transparent writes one format, whatever the input: a name the user gives says so too.
    const FormatEntry& transparentFormat = FormatEntryOf(kTransparentFileFormat);
    // The test needs an --output name with a recognised extension that names another format: a
    // name of the transparent format passes, and so does one with no recognised extension.
    if (const FormatEntry* named = FormatOfName(options.outputFile); options.transparent
        && options.output == OutputMode::File && named != nullptr && named != &transparentFormat)
        throw UsageError("--output " + Quoted(options.outputFile) + ": --transparent writes a "
            + transparentFormat.name + " file, and the name is a " + named->name + " file's: give it a "
            + transparentFormat.extensions.front() + " name");
    // Comes after the standard-input default, so a lone "-" reaches this point only with --dry-run
    // or --check, which pass.
    if (options.output == OutputMode::None && !options.dryRun && !options.check)
        throw UsageError("say where the cleaned files go: --out-dir DIR, --in-place or --output FILE (or "
                         "--dry-run or --check to write nothing)");
    // --null changes only how a list is split, so it is refused when no list is named.
    if (options.nullSeparated && options.filesFrom.empty())
        throw UsageError("-0/--null applies to --files-from: give the list with --files-from FILE");
    // With a list, the paths are not complete until AddListedNames adds its names, so the input
    // check is not made here.
    if (options.filesFrom.empty())
        CheckInputs(options);

    std::vector<std::string> zeroChannels;
    const FringeWindow& window = options.window;
    // Each channel of 0 is named in the warning. With 0,12,0 the text reads "red and blue"; with
    // all three at 0 it reads "red, green and blue".
    for (auto [value, name] : { std::pair { window.deviationRed, "red" },
             std::pair { window.deviationGreen, "green" }, std::pair { window.deviationBlue, "blue" } }) {
        if (value == 0)
            zeroChannels.push_back(name);
    }
    if (!zeroChannels.empty()) {
        std::string channels;
        for (std::size_t i = 0; i < zeroChannels.size(); ++i)
            channels += (i == 0 ? "" : i + 1 == zeroChannels.size() ? " and " : ", ") + zeroChannels[i];
        state.command.warnings.push_back("--deviation is 0 for " + channels
            + ": the window is strict (key - 0 < value < key + 0), so it matches nothing and no pixel "
              "will be replaced");
    }
    return state.command;
}

// Names are taken byte for byte, split at each newline, or at each NUL with --null. Empty names
// between two separators are kept, and a final separator adds no empty name: "a\nb\n" gives "a"
// and "b", while "a\n\nb" gives "a", "" and "b".
void AddListedNames(const std::string& text, BatchOptions& options)
{
    const char separator = options.nullSeparated ? '\0' : '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        options.paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// --output needs exactly one input; the message differs when the empty path list came from
// --files-from.
void CheckInputs(const BatchOptions& options)
{
    if (options.paths.empty())
        throw UsageError(options.filesFrom.empty()
                ? "no files or folders given"
                : "no files or folders given (the --files-from list is empty)");
    if (options.output == OutputMode::File && options.paths.size() != 1)
        throw UsageError("--output names one file, but " + std::to_string(options.paths.size())
            + " inputs are given: use --out-dir for several");
}

std::string VersionText()
{
    // HALOTRIM_VERSION comes from the build, or "unknown" when the build does not define it.
    return std::string("halotrim-batch ") + HALOTRIM_VERSION + "\n";
}

std::string HelpText()
{
    // The option list here describes kOptions and what the options do; it is plain text that
    // nothing parses, so it changes only by hand.
    return R"(Usage: halotrim-batch --key COLOUR --deviation D
         (--out-dir DIR | --in-place | --output FILE | --dry-run | --check)
         [OPTION]... PATH...
       halotrim-batch --key COLOUR --deviation D [OPTION]... - <in.bmp >out.bmp

Removes the colour-key fringe from BMP and PNG sprite files: every pixel whose
red, green and blue each lie strictly inside key - deviation < value < key +
deviation is replaced by the exact key colour, as the desktop program's change
command does. Each file keeps its own pixel format (depth, palette, row order)
when it is written back.

PNG files are recognised by their content, whatever their name, in every colour
type and depth, interlaced or not. They are written back with the same colour
type, depth and interlace, and with every chunk other than the image data
(IDAT) kept byte for byte and in its place. RGB and RGBA: red, green and blue
are compared and replaced, alpha never changes. Indexed: the palette colour is
compared and a pixel in the window gets the palette entry nearest the key (the
lowest on a tie); PLTE and tRNS never change. Grey: a grey g is compared as
(g,g,g) and replaced by the grey nearest the key. 16-bit samples are compared
as round(v / 257) and written as key x 257. Animated PNG files (acTL), CRC
errors and cut-off files are refused with a message and left untouched.

Cleaning:
  -k, --key COLOUR      the key colour: R,G,B in decimal (255,0,255), #RRGGBB
                        or RRGGBB (#FF00FF, ff00ff), #RGB (#F0F), corner:
                        each file's own bottom-left pixel, or auto: each
                        file's own, the colour on most of its border (ties to
                        the lowest R,G,B); a file whose border has no colour
                        on at least half of it fails, not cleaned
  -d, --deviation D     the half-width of the window: one number 0..255 for
                        all three channels, or R,G,B; 1 matches the key alone,
                        0 matches nothing (a warning says so)
      --connected       replace only the in-window pixels joined (through
                        in-window pixels, corners included) to a pixel that
                        already holds the key colour: near-key colours
                        enclosed inside a sprite stay

Output (one of --out-dir, --in-place or --output, unless --dry-run or --check):
  -o, --out-dir DIR     write each cleaned file into DIR (created if missing);
                        with -r the folders below each given folder are
                        mirrored in DIR, and DIR itself is not walked when it
                        lies inside one. A DIR of - or a new name ending in
                        .bmp or .png (any case) is refused: that is --output
  -i, --in-place        replace each input file with its cleaned version
      --output FILE     write the cleaned file of the only input to FILE; -
                        writes it to standard output, refused when that is a
                        terminal unless --force is given
      --force           write the picture to standard output even when it is
                        a terminal
  -n, --dry-run         read and clean in memory, write nothing, report what
                        would change
      --check           write nothing; list the files that would change and
                        exit with 3 if there are any (for a build or CI step)
      --sync            force each written file to the disk before it
                        replaces the old one
      --transparent     write the key's pixels fully transparent, the others
                        as they were: every output is a PNG (a.bmp becomes
                        a.png; -i with a BMP input, and --output with a BMP
                        name, are refused). A PNG keeps its type in its
                        smallest form: tRNS for indexed, grey and RGB, alpha
                        0 for grey+alpha and RGBA; a BMP becomes indexed PNG
                        up to 8 bits, RGBA with an alpha mask, else RGB with
                        tRNS; --check counts a file as changing by its pixels

Input:
  -r, --recursive       walk the given folders for *.bmp and *.png files (any
                        case); files given by name are read by their content
                        whatever their name
      --files-from FILE
                        also read the names in FILE, one per line; - reads
                        them from standard input; names are taken as they
                        are, spaces, leading dashes and all
  -0, --null            the names in the --files-from list end in a NUL byte
                        instead of a newline (as find -print0 writes them)
      --max-pixels N    refuse a picture of more than N pixels before its
                        pixels are read (default 268435456, a 16384 x 16384
                        sheet; 0: no limit)
A PATH of - as the only input reads the picture from standard input and writes
the cleaned file to standard output (the bytes --out-dir would write; not onto
a terminal without --force), or to --output FILE; the report then goes to
standard error.

Report:
      --report=FORMAT   text (the default): one line per file and a summary;
                        json: JSON Lines, one object per input in input
                        order, failed ones included
  -v, --verbose         add each file's time, and the total time and the
                        number of workers to the summary
  -q, --quiet           leave out the line per file: errors, warnings, the
                        progress bar, the summary and the failures stay
      --mask-dir DIR    also write each input's mask picture into DIR, named
                        as its output (a walk's folders mirrored) with .png
                        added unless the name ends in .png: an RGB PNG of the
                        cleaned picture with the pixels of the key colour
                        black, as the desktop program's mask button shows it;
                        written with --dry-run and --check too
      --preview-dir DIR also write each input's fringe preview into DIR,
                        named as its mask would be: an RGB PNG of the picture
                        before cleaning, the key's pixels black, the pixels a
                        cleaning replaces (in the window, not the key) in a
                        colour rare in the picture; written with --dry-run
                        and --check too; replaces only a preview it wrote

Running:
  -j, --jobs N          clean up to N files at once, holding at most N images
                        in memory (default: the CPUs this process may run on,
                        by its affinity and its cgroup's CPU quota, and no
                        more than the memory holds for the largest input);
                        the report keeps the order of the inputs
  -h, --help            print this help and exit
  -V, --version         print the version and exit

A long option may be shortened to any beginning that no other option shares
(--dry for --dry-run, --rep=json); one that several share (--out) is an error.

A file in which no pixel's stored value changes is unchanged: with --out-dir or
--output it is copied byte for byte, with --in-place it is not touched at all
(same inode, same modification time). Every file written goes to a temporary
file next to its destination and is renamed into place, so an interrupted run
never leaves a half-written file. An output that would overwrite an input
without --in-place, or two inputs that would be written to the same output,
stop the run before any file is touched.

The text report has one line per file on standard output, in the order given:
its path, size and format, and the number of pixels whose value changed
(pixels that already held the key do not count), then a summary line and,
when files failed, "failed:" with each one's name and reason (at most 20,
then "and N more"). Times
are printed only with -v, so two runs print the same bytes. A name with control
characters is written in double quotes with C escapes (\n, \033), as
ls --quoting-style=c writes it. Errors and warnings go to standard error; an
indexed file whose palette has no entry for the key gets a warning naming the
entry its pixels were set to. A progress bar is drawn on standard error when
it is a terminal (with TERM set, and not to dumb) and there are several files.

The JSON report has one object per line with the fields input, output (null
when nothing was written), status (changed, unchanged or failed), format (bmp
or png), width, height, bits (per pixel), pixels_changed, pixels_key (pixels
that already held the key), warning and error (each null or a message); key
with --key corner or auto (null when none was found), mask with --mask-dir and
preview with --preview-dir (null when none was written), seconds with -v.

Exit status: 0 when every file was cleaned (with --check: when no file would
change), 1 when any file could not be read or written (the others are still
processed), 2 for a command-line error (nothing is touched), 3 when some file
would change (--check only), 130 when interrupted by Ctrl-C (128 + the signal
for SIGTERM, SIGHUP or a closed report pipe): a file in hand stops between
rows and writes nothing; files already written stay.

Examples:
  halotrim-batch --key 255,0,255 --deviation 12 --out-dir clean walk_*.bmp
  halotrim-batch --key '#FF00FF' --deviation 20,8,20 --in-place hero.bmp
  halotrim-batch --key corner --deviation 10 -r --out-dir clean sprites/
  halotrim-batch --key 0,255,0 --deviation 30 --connected --dry-run -r sprites/
  halotrim-batch -k 255,0,255 -d 12 -j 2 -q -i -r animations/
  halotrim-batch -k ff00ff -d 12 --check --report=json -r sprites/
  find sprites -name '*.bmp' -print0 |
    halotrim-batch -k ff00ff -d 12 -i --files-from - -0
  halotrim-batch -k ff00ff -d 12 - < hero.bmp > clean-hero.bmp
  halotrim-batch -k ff00ff -d 12 --output clean-hero.bmp hero.bmp
  halotrim-batch -k ff00ff -d 12 --check --mask-dir masks -r sprites/
  halotrim-batch -k auto -d 20 -n --preview-dir preview -r sprites/
  halotrim-batch -k auto -d 12 --transparent -o png -r sprites/
)";
}
