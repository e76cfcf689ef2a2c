#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/options.h"
#include "bmpfile/file_access.h"
#include "core/pixel_image.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The first Ctrl-C lets the files in hand finish, so no temporary file is left behind; a
// second one ends the program at once.
extern "C" void OnInterrupt(int signal)
{
    RequestBatchStop();
    std::signal(signal, SIG_DFL);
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

        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        BatchStreams streams;
        streams.progress = ::isatty(STDERR_FILENO) == 1;
        int status = RunBatch(command.options, items, streams);
        if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "halotrim-batch: cannot write the report to standard output\n");
            return status == 0 ? 1 : status;
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halotrim-batch: %s\n", error.what());
        return 1;
    }
}
