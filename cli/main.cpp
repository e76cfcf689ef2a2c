#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/options.h"
#include "cli/standard_streams.h"
#include "core/pixel_image.h"
#include "fileio/large_pages.h"
#include "fileio/quoting.h"
#include "fileio/rewrite_journal.h"
#include "fileio/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stopping { false };

// The first Ctrl-C, hang-up, termination or closed report pipe stops the files in hand
// between rows, before they write anything, so no temporary file is left behind, and ends
// the run with 128 + the signal. A second Ctrl-C (hang-up, termination) ends the program at
// once, or, while a file is being rewritten in place, as soon as that file is whole; after a
// closed pipe the report's writes only fail.
extern "C" void OnStopSignal(int signal)
{
    if (signal == SIGPIPE) {
        RequestBatchStop(signal);
        std::signal(SIGPIPE, SIG_IGN);
        return;
    }
    if (g_stopping.exchange(true))
        EndProcessBySignal(signal);
    else
        RequestBatchStop(signal);
}

// A line on standard error. A stop never waits on it: once stopped, only what standard error
// takes at once is written.
void Say(const std::string& line)
{
    WriteMessage(STDERR_FILENO, line + "\n", [] { return BatchStopSignal() != 0; });
}

// A file whose rewrite in place was cut short, restored before it is read or written.
void SayRestored(const RestoredFile& restored)
{
    Say("halotrim-batch: " + ShownName(restored.path)
        + ": restored to its content before a rewrite that was cut short, from the journal "
        + Quoted(restored.journal));
}

// Help and version text; a full disk or a closed pipe is still an error to report.
int PrintText(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    Say("halotrim-batch: cannot write to standard output");
    return 1;
}

// A progress bar redraws its line with terminal escapes; a terminal that says it has none
// (TERM dumb or unset, as in editors' shells and CI logs) gets no bar.
bool TerminalTakesEscapes()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

// The names of a --files-from list: a file (a FIFO too), or standard input for "-". None when
// a stop signal came while the list was awaited.
std::optional<std::string> ReadNameList(const std::string& path)
{
    if (path == kStandardStream) {
        std::vector<std::uint8_t> bytes;
        try {
            if (!ReadToEndUnlessStopped(STDIN_FILENO, bytes, [] { return BatchStopSignal() != 0; }))
                return std::nullopt;
        } catch (const std::system_error&) {
            throw UsageError("--files-from " + Quoted(path) + ": cannot read the list");
        }
        return std::string(bytes.begin(), bytes.end());
    }
    // Opened without waiting for a writer, as a FIFO's open would, and read as standard input
    // is: neither the open nor the read outlasts a stop.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw UsageError("--files-from " + Quoted(path) + ": cannot open the list: " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    bool whole = false;
    try {
        whole = ReadToEndUnlessStopped(fd, bytes, [] { return BatchStopSignal() != 0; });
    } catch (const std::system_error&) {
        ::close(fd);
        throw UsageError("--files-from " + Quoted(path) + ": cannot read the list");
    }
    ::close(fd);
    if (!whole)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

int UsageFailure(const std::string& message)
{
    Say("halotrim-batch: " + message + "\nTry 'halotrim-batch --help' for more information.");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Every new pixel store, and every large block a reader fills, is offered for huge pages.
    SetFreshStoreAdvice(AdviseLargePages);
    // Past a file-size limit a write must fail with an error the save can clean up after
    // (removing its temporary file), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        ParsedCommand command;
        try {
            command = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const UsageError& error) {
            return UsageFailure(error.what());
        }
        if (command.action == CommandAction::ShowHelp)
            return PrintText(HelpText());
        if (command.action == CommandAction::ShowVersion)
            return PrintText(VersionText());
        // From here on a stop signal ends the run, whatever it waits on.
        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            std::signal(signal, OnStopSignal);
        SetRestoredFileNotice(SayRestored);
        BatchOptions& options = command.options;
        // A picture's bytes would be taken by the terminal as text and escapes.
        if (options.WritesStandardOutput() && !options.force && ::isatty(STDOUT_FILENO) == 1)
            return UsageFailure(
                "standard output is a terminal, and the cleaned picture would be written onto "
                "it: redirect it (> clean.bmp), name a file with --output FILE, or give --force");
        try {
            if (!options.filesFrom.empty()) {
                const std::optional<std::string> names = ReadNameList(options.filesFrom);
                if (!names) {
                    Say("halotrim-batch: interrupted while reading the list of names");
                    return 128 + BatchStopSignal();
                }
                AddListedNames(*names, options);
                CheckInputs(options);
            }
        } catch (const UsageError& error) {
            return UsageFailure(error.what());
        }
        for (const std::string& warning : command.warnings)
            Say("halotrim-batch: warning: " + warning);

        std::vector<BatchItem> items;
        try {
            items = PlanBatch(options, [] { return BatchStopSignal() != 0; });
        } catch (const CollisionError& error) {
            Say(std::string("halotrim-batch: ") + error.what());
            return 2;
        } catch (const UsageError& error) {
            return UsageFailure(error.what());
        } catch (const PlanStopped& stopped) {
            Say(std::string("halotrim-batch: ") + stopped.what());
            return 128 + BatchStopSignal();
        }

        BatchStreams streams;
        streams.progress = ::isatty(STDERR_FILENO) == 1 && TerminalTakesEscapes();
        // Standard output carries the cleaned picture: the report goes beside the errors.
        if (options.WritesStandardOutput())
            streams.report = stderr;
        int status = RunBatch(options, items, JobsFor(options, items), streams);
        const bool reportLost = std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
        if (int signal = BatchStopSignal(); signal != 0)
            return 128 + signal;
        if (reportLost) {
            Say("halotrim-batch: cannot write the report to standard output");
            return status == 0 ? 1 : status;
        }
        return status;
    } catch (const std::exception& error) {
        Say(std::string("halotrim-batch: ") + error.what());
        return 1;
    }
}
