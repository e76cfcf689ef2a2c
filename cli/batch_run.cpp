#include "cli/batch_run.h"

#include "cli/mask_files.h"
#include "cli/name_quoting.h"
#include "cli/standard_streams.h"
#include "cli/worker_count.h"
#include "core/border_key.h"
#include "core/connected_clean.h"
#include "fileio/file_io.h"
#include "fileio/machine_facts.h"
#include "imagefile/image_file.h"
#include "imagefile/image_formats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stopRequested { false };
std::atomic<int> g_stopSignal { 0 };

// The name failures of standard input give it.
constexpr const char* kStandardInputName = "standard input";

enum class FileStatus : unsigned char {
    Changed, // some pixel's stored value changed: the file is (or would be) written
    Unchanged, // no pixel changed: written out as read, or with --in-place not touched
    Failed,
    Cancelled, // stopped by an interruption: nothing written, not reported
};

struct FileResult {
    FileStatus status = FileStatus::Failed;
    std::string output; // the file written; empty when nothing was
    std::string mask; // the mask picture written; empty when none was
    std::string preview; // the fringe preview written; empty when none was
    std::string format; // the format's key in the table of formats
    std::string description; // "48x40 8-bit"
    int width = 0;
    int height = 0;
    int bits = 0;
    CleanCounts counts;
    std::int64_t transparencyChanged = 0; // replaced pixels whose visible transparency changed
    std::optional<TColor> foundKey; // the key taken from the file itself (--key corner or auto)
    // Why it failed, as one line that names the input once (and any other file it concerns).
    std::string error;
    std::string warning; // about this file, without its name
    double seconds = 0;
};

std::string ColorText(TColor c)
{
    return std::to_string(RedOf(c)) + "," + std::to_string(GreenOf(c)) + "," + std::to_string(BlueOf(c));
}

// A failure as the report says it: the input's name first, unless the message names it itself.
std::string FailureLine(const std::exception& failure, const std::string& readName, std::int64_t maxPixels)
{
    if (const auto* format = dynamic_cast<const ImageFormatError*>(&failure)) {
        std::string reason = format->Reason();
        // The one limit the user set on the command line is named as they gave it.
        if (format->Fault() == ImageFault::TooManyPixels && format->Facts().limit == maxPixels) {
            const FaultFacts& facts = format->Facts();
            reason = "the picture is " + std::to_string(facts.width) + " x " + std::to_string(facts.height)
                + " pixels (" + std::to_string(facts.width * facts.height) + "), more than --max-pixels "
                + std::to_string(maxPixels);
        }
        if (format->Path() == readName)
            return ShownName(readName) + ": " + reason;
        return ShownName(readName) + ": " + format->what();
    }
    if (const auto* file = dynamic_cast<const FileError*>(&failure)) {
        if (file->Path() == readName)
            return file->what();
    }
    return ShownName(readName) + ": " + failure.what();
}

void Fail(FileResult& result, std::string line)
{
    result.status = FileStatus::Failed;
    result.error = std::move(line);
}

void EnsureFolderOf(const std::string& path)
{
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        return;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error(
            "cannot create the folder " + Quoted(folder.string()) + ": " + error.message());
}

bool StopRequested()
{
    return g_stopRequested.load();
}

// A line on `stream` (standard error) that a stop never waits on.
void Say(std::FILE* stream, const std::string& line)
{
    std::fflush(stream);
    WriteMessage(::fileno(stream), line + "\n", StopRequested);
}

// The picture on standard output; a reader that takes nothing does not outlast a stop.
void WriteToStandardOutput(std::span<const std::uint8_t> bytes)
{
    try {
        if (!WriteAllUnlessStopped(STDOUT_FILENO, bytes, StopRequested))
            throw CleanCancelled();
    } catch (const std::system_error& error) {
        throw std::runtime_error("cannot write to standard output: " + error.code().message());
    }
}

// What the user should know of a cleaning, without the file's name: when an indexed file's
// palette lacks the key, the window's pixels get the entry nearest to it (say which, or the
// user sees pixels "replaced" and no key colour in the picture); and when the file's declared
// transparency (a PNG's tRNS) makes replaced pixels look more or less transparent than before.
std::string Warnings(const ImageCleanResult& cleaned, TColor key, bool written)
{
    std::vector<std::string> warnings;
    if (cleaned.nearestEntry && cleaned.counts.Matched() > 0)
        warnings.push_back("the palette has no entry for the key " + ColorText(key)
            + ": the pixels in the window " + (written ? "were" : "would be") + " set to entry "
            + std::to_string(*cleaned.nearestEntry) + " (" + ColorText(cleaned.nearestColor) + ")");
    if (const std::int64_t pixels = cleaned.transparencyChanged; pixels > 0)
        warnings.push_back(std::to_string(pixels) + (pixels == 1 ? " pixel " : " pixels ")
            + (written ? "changed" : "would change")
            + " how transparent it looks: the file's transparency (tRNS) gives its old and its new value "
              "different transparency");
    std::string text;
    for (const std::string& warning : warnings)
        text += (text.empty() ? "" : "; ") + warning;
    return text;
}

// The key a file gives itself (--key corner or auto), or why it gives none: its bottom-left
// pixel, or the colour on at least half of its border.
struct FoundKey {
    std::optional<TColor> key;
    std::string refusal;
};

FoundKey KeyOfFile(KeySource source, const ImageFile& file)
{
    if (source == KeySource::Corner)
        return { file.ColorAt(0, file.Height() - 1), {} };
    const BorderColors border
        = CountBorderColors(file.Width(), file.Height(), [&](int x, int y) { return file.ColorAt(x, y); });
    if (border.Key())
        return { border.Key(), {} };
    return { std::nullopt,
        "not cleaned: no colour fills at least half of the border (the commonest, "
            + ColorText(border.commonest) + ", is on " + std::to_string(border.commonestPixels) + " of its "
            + std::to_string(border.borderPixels) + " pixels); give this file's key with --key" };
}

// How long a save waits for another program's lock on a file before that file fails: long
// enough for another run's rewrite of a large sheet, and a stop request ends the wait.
constexpr std::chrono::seconds kLongestLockWait { 60 };

LockWait BatchLockWait()
{
    LockWait wait;
    wait.longest = kLongestLockWait;
    wait.cancel = &g_stopRequested;
    wait.waiting = [](const std::string& path) {
        Say(stderr,
            "halotrim-batch: " + ShownName(path) + ": another program holds a lock on it; waiting up to "
                + std::to_string(kLongestLockWait.count()) + " seconds");
    };
    return wait;
}

ReplaceOptions SaveOptions(const BatchOptions& options)
{
    ReplaceOptions save;
    save.sync = options.sync ? SyncToDisk::Yes : SyncToDisk::No;
    save.lockWait = BatchLockWait();
    return save;
}

// The file to write: as cleaned, in its own format, or with --transparent as a PNG with the
// key transparent. `changed` says whether it differs from the file as read.
struct Written {
    EncodedImage encoded;
    bool changed = false;
};

Written Encoded(const BatchOptions& options, ImageFile& file, TColor key, bool pixelsChanged)
{
    if (!options.transparent)
        return { file.Encode(AfterWrite::Later), pixelsChanged };
    TransparentFile transparent = file.EncodeTransparent(key, AfterWrite::Later);
    return { std::move(transparent.encoded), !transparent.asRead };
}

// `lock` is the input's, for --in-place, held since before the input was read. Returns whether
// a file was written.
bool Save(const BatchOptions& options, const BatchItem& item, ImageFile& file, TColor key, bool pixelsChanged,
    const FileLock* lock)
{
    ReplaceOptions save = SaveOptions(options);
    if (options.output == OutputMode::InPlace) {
        // An unchanged file is not touched at all: same inode, same time, links intact. The
        // writer follows a link to the file it points to, and the link stays; a file changed
        // or removed since it was read is left to its newer self.
        const FileIdentity identity = lock->Identity();
        save.expected = &identity;
        save.lock = lock;
        if (!options.transparent && !pixelsChanged)
            return false;
        const Written written = Encoded(options, file, key, pixelsChanged);
        if (!written.changed)
            return false;
        ReplaceFileContent(item.input, written.encoded.parts, save);
        return true;
    }
    // An unchanged picture is written out as it was read: the read kept its bytes.
    const Written written = Encoded(options, file, key, pixelsChanged);
    if (item.output == kStandardStream) {
        for (const auto& part : written.encoded.parts)
            WriteToStandardOutput(part);
        return true;
    }
    // Outputs are new files: nothing is written through a link standing at an output's name.
    save.links = LinkPolicy::ReplaceLink;
    EnsureFolderOf(item.output);
    ReplaceFileContent(item.output, written.encoded.parts, save);
    return true;
}

// Writes a mask or a preview at `path`. Past this point no stop request cuts a read short: a
// picture there is read whole.
void WriteOwnPicture(const BatchOptions& options, const std::string& path,
    std::span<const std::uint8_t> bytes, ReadLimits limits, OwnPicture kind)
{
    EnsureFolderOf(path);
    limits.cancel = nullptr;
    WriteMask(path, bytes, SaveOptions(options), limits, kind);
}

// A file written elsewhere is written from the bytes read when nothing changes.
KeepOriginal KeepsOriginal(const BatchOptions& options)
{
    return options.Writes() && options.output != OutputMode::InPlace ? KeepOriginal::Yes : KeepOriginal::No;
}

FileResult CleanOne(const BatchOptions& options, const BatchItem& item)
{
    const auto start = std::chrono::steady_clock::now();
    FileResult result;
    if (!item.failure.empty()) {
        Fail(result, ShownName(item.input) + ": " + item.failure);
        return result;
    }
    const std::string readName = options.ReadsStandardInput() ? kStandardInputName : item.input;
    try {
        ReadLimits limits;
        limits.maxPixels = options.maxPixels;
        limits.cancel = &g_stopRequested;
        // A file written elsewhere is written from the bytes read when nothing changes.
        const KeepOriginal keep = options.Writes() && options.output != OutputMode::InPlace
            ? KeepOriginal::Yes
            : KeepOriginal::No;
        ImageFile file;
        std::optional<FileLock> lock;
        if (options.ReadsStandardInput()) {
            StandardInput input;
            try {
                if (!TakeStandardInput(input, readName, StopRequested))
                    throw CleanCancelled();
            } catch (const std::system_error& error) {
                throw std::runtime_error("cannot read standard input: " + error.code().message());
            }
            file = input.file ? ImageFile::Read(*input.file, readName, limits, keep)
                              : ImageFile::Decode(input.bytes, readName, limits, keep);
        } else {
            // What is not a regular file is refused before anything is read. A file to be
            // rewritten is locked first, and stays locked until its new content is in place:
            // another run, or another program that locks, takes its turn before or after this
            // one, never in between; the identity taken under the lock lets the save check
            // that the file is still the one read.
            if (options.output == OutputMode::InPlace && options.Writes())
                lock.emplace(FileLock::Take(item.input, BatchLockWait()));
            file = ImageFile::Read(item.input, limits, keep);
        }
        const ImageDescription description = file.Describe();
        result.format = FormatEntryOf(description.format).key;
        result.description = description.text;
        result.width = description.width;
        result.height = description.height;
        result.bits = description.bitsPerPixel;

        FringeWindow window = options.window;
        if (options.keySource != KeySource::Given && !file.IsEmpty()) {
            const FoundKey found = KeyOfFile(options.keySource, file);
            if (!found.key)
                throw std::runtime_error(found.refusal);
            std::tie(window.keyRed, window.keyGreen, window.keyBlue)
                = std::tuple { RedOf(*found.key), GreenOf(*found.key), BlueOf(*found.key) };
            result.foundKey = found.key;
        }
        // PNG has no empty picture.
        if (options.transparent && file.IsEmpty())
            throw std::runtime_error(
                "the picture is empty, and a PNG file cannot be: --transparent has nothing "
                "to write");
        // The preview shows the picture before it is cleaned.
        std::vector<std::uint8_t> preview;
        if (!item.preview.empty() && !file.IsEmpty())
            preview = file.EncodePreview(window);
        const ImageCleanResult cleaned = file.Clean(window, options.rule, &g_stopRequested);
        result.counts = cleaned.counts;
        result.transparencyChanged = cleaned.transparencyChanged;
        const bool changed = result.counts.changed > 0;
        result.status = changed ? FileStatus::Changed : FileStatus::Unchanged;
        result.warning = Warnings(cleaned, window.Key(), options.Writes());

        // Past this point the file is written whole: the interruption is honoured before.
        if (g_stopRequested.load()) {
            result.status = FileStatus::Cancelled;
            return result;
        }
        // The mask shows the cleaned picture, so it is made before a write takes the rows.
        if (!item.mask.empty() && !file.IsEmpty()) {
            WriteOwnPicture(options, item.mask, file.EncodeMask(window.Key()), limits, OwnPicture::Mask);
            result.mask = item.mask;
        }
        if (!preview.empty()) {
            WriteOwnPicture(options, item.preview, preview, limits, OwnPicture::Preview);
            result.preview = item.preview;
        }
        if (options.Writes() && !item.output.empty()
            && Save(options, item, file, window.Key(), changed, lock ? &*lock : nullptr))
            result.output = item.output;
    } catch (const CleanCancelled&) {
        result.status = FileStatus::Cancelled;
    } catch (const FileError& error) {
        // A stop request that ended a wait for a lock stops the file as it stops a cleaning.
        if (error.Problem() == FileProblem::Interrupted)
            result.status = FileStatus::Cancelled;
        else
            Fail(result, FailureLine(error, readName, options.maxPixels));
    } catch (const ImageFormatError& error) {
        if (error.Kind() == FormatFailure::Cancelled)
            result.status = FileStatus::Cancelled;
        else
            Fail(result, FailureLine(error, readName, options.maxPixels));
    } catch (const std::exception& error) {
        Fail(result, FailureLine(error, readName, options.maxPixels));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// One line on the terminal that is redrawn in place; it is wiped before anything else is
// printed, so report lines on the same terminal are never broken up.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, bool enabled, std::size_t total)
        : m_stream(stream)
        , m_enabled(enabled && total > 1)
        , m_total(total)
    { }

    void Show(std::size_t done)
    {
        if (!m_enabled)
            return;
        constexpr std::size_t kWidth = 30;
        std::size_t filled = m_total == 0 ? kWidth : done * kWidth / m_total;
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        std::fprintf(m_stream, "\r[%s] %zu/%zu files", bar.c_str(), done, m_total);
        std::fflush(m_stream);
        m_shown = true;
    }

    void Clear()
    {
        if (!m_shown)
            return;
        std::fputs("\r\033[K", m_stream);
        std::fflush(m_stream);
        m_shown = false;
    }

private:
    std::FILE* m_stream;
    bool m_enabled;
    std::size_t m_total;
    bool m_shown = false;
};

// What the report says of the files, in the order of the inputs.
class Report {
public:
    Report(const BatchOptions& options, const BatchStreams& streams)
        : m_options(options)
        , m_streams(streams)
    { }

    void Add(const BatchItem& item, const FileResult& result)
    {
        ++m_files;
        switch (result.status) {
        case FileStatus::Changed:
            ++m_changedFiles;
            break;
        case FileStatus::Unchanged:
            ++m_unchangedFiles;
            break;
        case FileStatus::Failed:
            ++m_failed;
            break;
        case FileStatus::Cancelled:
            break;
        }
        // A failed file wrote nothing: its pixels were not replaced.
        if (result.status != FileStatus::Failed)
            m_pixelsChanged += result.counts.changed;
        else if (m_failures.size() < kListedFailures)
            m_failures.push_back(result.error);
        if (m_options.report == ReportFormat::Json)
            AddJson(item, result);
        else
            AddText(item, result);
    }

    // The summary line, then the failures by name, so that the few among many files are not
    // lost above: -q drops the lines per file, not these.
    void Summary(double seconds, int jobs)
    {
        if (m_options.report != ReportFormat::Text)
            return;
        std::string line = std::to_string(m_files) + (m_files == 1 ? " file, " : " files, ")
            + std::to_string(m_pixelsChanged) + (m_pixelsChanged == 1 ? " pixel " : " pixels ") + Replaced()
            + ", " + std::to_string(m_unchangedFiles) + " unchanged, " + std::to_string(m_failed) + " failed";
        if (m_options.verbose) {
            char timing[64];
            std::snprintf(timing, sizeof timing, ", %.2f s with %d %s", seconds, jobs,
                jobs == 1 ? "worker" : "workers");
            line += timing;
        }
        if (m_options.check)
            line += " (check: nothing written)";
        else if (m_options.dryRun)
            line += " (dry run: nothing written)";
        WriteLine(line);
        if (m_failed == 0)
            return;
        WriteLine(m_failed == 1 ? "failed:" : "failed (" + std::to_string(m_failed) + "):");
        for (const std::string& failure : m_failures)
            WriteLine("  " + failure);
        if (m_failed > m_failures.size())
            WriteLine("  and " + std::to_string(m_failed - m_failures.size()) + " more");
    }

    std::size_t Failed() const { return m_failed; }
    bool Lost() const { return m_lost; }
    std::size_t ChangedFiles() const { return m_changedFiles; }

private:
    const char* Replaced() const
    {
        return m_options.dryRun || m_options.check ? "would be replaced" : "replaced";
    }

    void AddText(const BatchItem& item, const FileResult& result)
    {
        const std::string name = ShownName(item.input);
        if (result.status == FileStatus::Failed) {
            PrintError(result);
            return;
        }
        if (!result.warning.empty())
            Say(m_streams.errors, "halotrim-batch: warning: " + name + ": " + result.warning);
        // A check lists the files that would change; the summary counts the others.
        if (m_options.quiet || (m_options.check && result.status != FileStatus::Changed))
            return;
        const std::int64_t changed = result.counts.changed;
        std::string line = name + ": " + result.description + ", " + std::to_string(changed)
            + (changed == 1 ? " pixel " : " pixels ") + Replaced();
        if (result.foundKey)
            line += " (key " + ColorText(*result.foundKey) + ")";
        if (m_options.verbose) {
            char timing[32];
            std::snprintf(timing, sizeof timing, ", %.2f s", result.seconds);
            line += timing;
        }
        WriteLine(line);
    }

    void AddJson(const BatchItem& item, const FileResult& result)
    {
        auto stringOrNull
            = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
        const bool failed = result.status == FileStatus::Failed;
        auto number
            = [&](std::int64_t value) { return failed ? std::string("null") : std::to_string(value); };
        const char* status = result.status == FileStatus::Changed ? "changed"
            : result.status == FileStatus::Unchanged              ? "unchanged"
                                                                  : "failed";
        std::string line = "{\"input\":" + JsonString(item.input) + ExactName("input", item.input)
            + ",\"output\":" + stringOrNull(result.output) + ExactName("output", result.output)
            + ",\"status\":\"" + status + "\",\"format\":" + stringOrNull(result.format)
            + ",\"width\":" + number(result.width) + ",\"height\":" + number(result.height)
            + ",\"bits\":" + number(result.bits) + ",\"pixels_changed\":" + number(result.counts.changed)
            + ",\"pixels_key\":" + number(result.counts.key)
            + ",\"pixels_transparency_changed\":" + number(result.transparencyChanged);
        if (m_options.keySource != KeySource::Given)
            line += ",\"key\":" + (result.foundKey ? JsonString(ColorText(*result.foundKey)) : "null");
        if (!m_options.maskDir.empty())
            line += ",\"mask\":" + stringOrNull(result.mask) + ExactName("mask", result.mask);
        if (!m_options.previewDir.empty())
            line += ",\"preview\":" + stringOrNull(result.preview) + ExactName("preview", result.preview);
        line += ",\"warning\":" + stringOrNull(result.warning) + ",\"error\":" + stringOrNull(result.error);
        if (m_options.verbose) {
            char timing[48];
            std::snprintf(timing, sizeof timing, ",\"seconds\":%.3f", result.seconds);
            line += timing;
        }
        WriteLine(line + "}");
        if (failed)
            PrintError(result);
    }

    // A name that is not UTF-8 cannot be spelt in JSON: its string has U+FFFD in place of the
    // bytes that are not, and a field "<field>_base64" beside it gives the name's bytes exactly.
    static std::string ExactName(const char* field, const std::string& name)
    {
        if (IsUtf8(name))
            return {};
        return ",\"" + std::string(field) + "_base64\":\"" + Base64(name) + "\"";
    }

    // One line of the report, in one write (up to PIPE_BUF bytes, which any line short of a
    // name of thousands of bytes is), so that a report cut short (the program killed) ends
    // with whole lines. A reader that takes nothing does not outlast a stop.
    void WriteLine(const std::string& text)
    {
        if (m_lost)
            return;
        std::fflush(m_streams.report);
        const std::string line = text + "\n";
        try {
            WriteAllUnlessStopped(::fileno(m_streams.report),
                { reinterpret_cast<const std::uint8_t*>(line.data()), line.size() }, StopRequested);
        } catch (const std::system_error&) {
            m_lost = true;
        }
    }

    // On standard error; every name in it is escaped already.
    void PrintError(const FileResult& result) const
    {
        Say(m_streams.errors, "halotrim-batch: " + result.error);
    }

    const BatchOptions& m_options;
    const BatchStreams& m_streams;
    std::size_t m_files = 0;
    std::size_t m_changedFiles = 0;
    std::size_t m_unchangedFiles = 0;
    std::size_t m_failed = 0;
    std::int64_t m_pixelsChanged = 0;
    // The first failures, each as its error line, for the list after the summary.
    static constexpr std::size_t kListedFailures = 20;
    std::vector<std::string> m_failures;
    bool m_lost = false; // a line of the report could not be written
};

} // namespace

void RequestBatchStop(int signal)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    g_stopRequested.store(true);
}

int BatchStopSignal()
{
    return g_stopSignal.load();
}

std::int64_t EstimatedWorkBytes(const BatchOptions& options, const BatchItem& item)
{
    try {
        ReadLimits limits;
        limits.maxPixels = options.maxPixels;
        const ImageHeader header = ImageFile::ReadHeader(item.input, limits);
        return header.WorkBytes({ options.rule, KeepsOriginal(options),
            !item.mask.empty() || !item.preview.empty(), options.Writes() });
    } catch (const std::exception&) {
        return 0;
    }
}

int JobsFor(const BatchOptions& options, const std::vector<BatchItem>& items)
{
    if (options.jobs > 0)
        return options.jobs;
    std::int64_t largest = 0;
    if (!options.ReadsStandardInput() && items.size() > 1) {
        for (const BatchItem& item : items) {
            if (g_stopRequested.load())
                break; // the run ends before it starts
            if (item.failure.empty())
                largest = std::max(largest, EstimatedWorkBytes(options, item));
        }
    }
    return DefaultJobs(AvailableCpus(), AvailableMemory(), largest);
}

int RunBatch(
    const BatchOptions& options, const std::vector<BatchItem>& items, int jobs, const BatchStreams& streams)
{
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = items.size();
    const std::size_t workerCount = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), count);

    // Each worker holds one image at a time, so at most `workerCount` are in memory; the
    // results kept for the ordered report are only text and numbers.
    std::vector<std::optional<FileResult>> results(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t finished = 0;
    std::size_t running = workerCount;
    auto work = [&] {
        while (true) {
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                if (next >= count || g_stopRequested.load())
                    break;
                index = next++;
            }
            FileResult result = CleanOne(options, items[index]);
            {
                std::lock_guard lock(mutex);
                results[index] = std::move(result);
                ++finished;
            }
            changed.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            --running;
        }
        changed.notify_one();
    };
    std::vector<std::thread> workers;
    workers.reserve(workerCount);
    for (std::size_t i = 0; i < workerCount; ++i)
        workers.emplace_back(work);

    ProgressBar progress(streams.errors, streams.progress, count);
    Report report(options, streams);
    std::size_t position = 0; // the next input to report
    std::size_t reported = 0;
    std::size_t shown = 0; // files finished when the bar was last drawn
    progress.Show(0);
    {
        std::unique_lock lock(mutex);
        while (true) {
            // With no worker left, an input without a result was never started (the run was
            // interrupted); one stopped half way is not reported either: it wrote nothing.
            while (position < count && (results[position] || running == 0)) {
                std::optional<FileResult> result = std::move(results[position]);
                results[position].reset();
                const BatchItem& item = items[position++];
                lock.unlock();
                if (result && result->status != FileStatus::Cancelled) {
                    ++reported;
                    progress.Clear();
                    report.Add(item, *result);
                }
                lock.lock();
            }
            if (position == count)
                break;
            if (finished != shown) {
                shown = finished;
                lock.unlock();
                progress.Show(shown);
                lock.lock();
                continue; // workers may have moved on meanwhile: look again before waiting
            }
            // Nothing to print or draw, and a worker still running. Workers change what is
            // checked above only while holding the lock, so no change falls between the
            // check and the wait, which releases the lock and sleeps in one step.
            changed.wait(lock);
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    progress.Clear();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool interrupted = reported < count;
    report.Summary(seconds, static_cast<int>(workerCount));
    std::fflush(streams.report);
    if (interrupted) {
        Say(streams.errors,
            "halotrim-batch: interrupted; " + std::to_string(count - reported) + " of "
                + std::to_string(count) + " files were not processed");
        return 128 + (BatchStopSignal() != 0 ? BatchStopSignal() : SIGINT);
    }
    if (report.Lost()) {
        Say(streams.errors,
            std::string("halotrim-batch: cannot write the report")
                + (streams.report == stdout ? " to standard output" : ""));
        return kExitFailed;
    }
    if (report.Failed() > 0)
        return kExitFailed;
    if (options.check && report.ChangedFiles() > 0)
        return kExitWouldChange;
    return kExitClean;
}
