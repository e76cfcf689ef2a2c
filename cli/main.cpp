#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/options.h"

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

int UsageFailure(const std::string& message)
{
    std::fprintf(
        stderr, "halotrim-batch: %s\nTry 'halotrim-batch --help' for more information.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        ParsedCommand command;
        try {
            command = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const UsageError& error) {
            return UsageFailure(error.what());
        }
        if (command.action == CommandAction::ShowHelp) {
            std::fputs(HelpText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (command.action == CommandAction::ShowVersion) {
            std::fputs(VersionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }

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
