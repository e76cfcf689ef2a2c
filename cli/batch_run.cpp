#include "cli/batch_run.h"

#include "bmpfile/bmp_file.h"
#include "cli/file_copy.h"
#include "cli/png_job.h"
#include "core/clean_fringe.h"
#include "core/connected_clean.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stopRequested { false };

struct Outcome {
    bool failed = false;
    std::int64_t replaced = 0;
    std::string line; // the report line, without its newline
    std::string error; // names the file and the reason
};

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string FormatOf(const PixelImage& image)
{
    if (image.IsEmpty())
        return "empty";
    std::string text = std::to_string(image.Width()) + "x" + std::to_string(image.Height());
    const BmpFormat* format = BmpFormatOf(image);
    if (format == nullptr)
        return text;
    text += ' ';
    text += std::to_string(format->bitsPerPixel);
    text += "-bit";
    switch (format->compression) {
    case BmpCompression::None:
        break;
    case BmpCompression::Rle8:
        text += " RLE8";
        break;
    case BmpCompression::Rle4:
        text += " RLE4";
        break;
    case BmpCompression::BitFields:
        text += " bit fields";
        break;
    }
    if (format->headerKind == BmpHeaderKind::Core)
        text += " core header";
    return text;
}

// Messages of the file layer already name the file, in quotes; others get its name in front.
std::string NamingFile(const std::string& path, const std::string& message)
{
    if (message.find(Quoted(path)) != std::string::npos)
        return message;
    return path + ": " + message;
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

void WriteUnchanged(const BatchOptions& options, const BatchItem& item)
{
    // Nothing replaced: in place the file is left alone; elsewhere the output is the input's
    // own bytes.
    if (options.dryRun || item.output.empty() || options.output == OutputMode::InPlace)
        return;
    EnsureFolderOf(item.output);
    CopyFileAtomically(item.input, item.output, options.sync ? CopySync::Yes : CopySync::No);
}

Outcome CleanPngItem(const BatchOptions& options, const BatchItem& item)
{
    PngJob job;
    job.input = item.input;
    if (!options.dryRun && !item.output.empty()) {
        job.output = item.output;
        if (options.output == OutputMode::OutDir)
            EnsureFolderOf(item.output);
    }
    job.keyFromCorner = options.keySource == KeySource::Corner;
    job.joined = options.rule == CleaningRule::Connected;
    job.window = { options.key.red, options.key.green, options.key.blue, options.deviation.red,
        options.deviation.green, options.deviation.blue };
    job.sync = options.sync;
    job.limits.maxStoreBytes = PixelImage::StoreLimit();
    const PngJobResult result = RunPngJob(job);
    if (result.clean.counts.changed == 0)
        WriteUnchanged(options, item);

    Outcome outcome;
    outcome.replaced = result.clean.counts.changed + result.clean.counts.key;
    outcome.line = item.input + ": " + DescribePng(result.header) + ", " + std::to_string(outcome.replaced)
        + (outcome.replaced == 1 ? " pixel" : " pixels") + (options.dryRun ? " would be replaced" : " replaced");
    if (options.keySource == KeySource::Corner)
        outcome.line += " (key " + std::to_string(result.window.keyRed) + "," + std::to_string(result.window.keyGreen)
            + "," + std::to_string(result.window.keyBlue) + ")";
    return outcome;
}

Outcome CleanOne(const BatchOptions& options, const BatchItem& item)
{
    Outcome outcome;
    if (!item.failure.empty()) {
        outcome.failed = true;
        outcome.error = item.input + ": " + item.failure;
        return outcome;
    }
    try {
        if (LooksLikePng(item.input))
            return CleanPngItem(options, item);
        PixelImage image;
        ReadBmpFile(image, item.input);
        ChannelTriple key = options.key;
        if (options.keySource == KeySource::Corner) {
            auto [red, green, blue] = SplitColor(image.GetPixel(0, image.Height() - 1));
            key = { red, green, blue };
        }
        const ChannelTriple& deviation = options.deviation;
        outcome.replaced = options.rule == CleaningRule::Connected
            ? CleanFringeConnected(
                image, key.red, key.green, key.blue, deviation.red, deviation.green, deviation.blue)
            : CleanFringe(
                image, key.red, key.green, key.blue, deviation.red, deviation.green, deviation.blue);

        if (!options.dryRun && !item.output.empty()) {
            if (options.output == OutputMode::InPlace) {
                // The writer follows a link to the file it points to, and the link stays.
                if (outcome.replaced > 0)
                    WriteBmpFile(image, item.input, options.sync ? SyncToDisk::Yes : SyncToDisk::No);
            } else {
                EnsureFolderOf(item.output);
                // Nothing replaced: the output is the input's own bytes, whatever the writer
                // would have normalised in its headers.
                if (outcome.replaced > 0)
                    WriteBmpFile(image, item.output, options.sync ? SyncToDisk::Yes : SyncToDisk::No);
                else
                    CopyFileAtomically(item.input, item.output, options.sync ? CopySync::Yes : CopySync::No);
            }
        }

        outcome.line = item.input + ": " + FormatOf(image) + ", " + std::to_string(outcome.replaced)
            + (outcome.replaced == 1 ? " pixel" : " pixels")
            + (options.dryRun ? " would be replaced" : " replaced");
        if (options.keySource == KeySource::Corner)
            outcome.line += " (key " + std::to_string(key.red) + "," + std::to_string(key.green) + ","
                + std::to_string(key.blue) + ")";
    } catch (const std::exception& error) {
        outcome.failed = true;
        outcome.error = NamingFile(item.input, error.what());
    }
    return outcome;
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

} // namespace

void RequestBatchStop()
{
    g_stopRequested.store(true);
}

int RunBatch(const BatchOptions& options, const std::vector<BatchItem>& items, const BatchStreams& streams)
{
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = items.size();
    std::size_t workerCount = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                               : std::max(1u, std::thread::hardware_concurrency());
    workerCount = std::min(workerCount, count);

    // Each worker holds one image at a time, so at most `workerCount` are in memory; the
    // outcomes kept for the ordered report are only text.
    std::vector<std::optional<Outcome>> outcomes(count);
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
            Outcome outcome = CleanOne(options, items[index]);
            {
                std::lock_guard lock(mutex);
                outcomes[index] = std::move(outcome);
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

    ProgressBar progress(streams.errors, streams.progress && !options.quiet, count);
    std::size_t reported = 0;
    std::size_t shown = 0; // files finished when the bar was last drawn
    std::size_t failed = 0;
    std::int64_t replaced = 0;
    progress.Show(0);
    {
        std::unique_lock lock(mutex);
        while (true) {
            while (reported < count && outcomes[reported]) {
                Outcome outcome = std::move(*outcomes[reported]);
                outcomes[reported].reset();
                ++reported;
                lock.unlock();
                progress.Clear();
                if (outcome.failed) {
                    ++failed;
                    std::fprintf(streams.errors, "halotrim-batch: %s\n", outcome.error.c_str());
                } else {
                    replaced += outcome.replaced;
                    if (!options.quiet)
                        std::fprintf(streams.report, "%s\n", outcome.line.c_str());
                }
                lock.lock();
            }
            // Every outcome that was ready is printed; with no worker left there is no other.
            if (reported == count || running == 0)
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
    if (!options.quiet) {
        std::fprintf(streams.report, "%zu %s, %lld %s %s, %zu failed, %.2f s%s\n", reported,
            reported == 1 ? "file" : "files", static_cast<long long>(replaced),
            replaced == 1 ? "pixel" : "pixels", options.dryRun ? "would be replaced" : "replaced", failed,
            seconds, options.dryRun ? " (dry run: nothing written)" : "");
    }
    std::fflush(streams.report);
    if (interrupted) {
        std::fprintf(streams.errors, "halotrim-batch: interrupted; %zu of %zu files were not processed\n",
            count - reported, count);
        return 130;
    }
    return failed > 0 ? 1 : 0;
}
