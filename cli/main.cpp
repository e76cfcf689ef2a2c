#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/options.h"
#include "core/pixel_image.h"
#include "fileio/file_read.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The first Ctrl-C, hang-up, termination or closed report pipe lets the files in hand
// finish, so no temporary file is left behind, and ends the run with 128 + the signal. A
// second Ctrl-C (hang-up, termination) ends the program at once; after a closed pipe the
// report's writes only fail.
extern "C" void OnStopSignal(int signal)
{
    RequestBatchStop(signal);
    std::signal(signal, signal == SIGPIPE ? SIG_IGN : SIG_DFL);
}

// Help and version text; a full disk or a closed pipe is still an error to report.
int PrintText(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    std::fprintf(stderr, "halotrim-batch: cannot write to standard output\n");
    return 1;
}

int UsageFailure(const std::string& message)
{
    std::fprintf(
        stderr, "halotrim-batch: %s\nTry 'halotrim-batch --help' for more information.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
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

        std::vector<BatchItem> items;
        try {
            items = PlanBatch(command.options);
        } catch (const CollisionError& error) {
            std::fprintf(stderr, "halotrim-batch: %s\n", error.what());
            return 2;
        }

        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            std::signal(signal, OnStopSignal);
        BatchStreams streams;
        streams.progress = ::isatty(STDERR_FILENO) == 1;
        int status = RunBatch(command.options, items, streams);
        const bool reportLost = std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
        if (int signal = BatchStopSignal(); signal != 0)
            return 128 + signal;
        if (reportLost) {
            std::fprintf(stderr, "halotrim-batch: cannot write the report to standard output\n");
            return status == 0 ? 1 : status;
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halotrim-batch: %s\n", error.what());
        return 1;
    }
}
