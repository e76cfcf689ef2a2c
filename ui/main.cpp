/*
 * Program entry: it parses the arguments, prints help or version without starting the toolkit,
 * warns about unknown options, stops if no display is named, and then runs the program on the
 * files.
 */
#include "ui/command_line.h"
#include "ui/display_check.h"
#include "ui/program.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Help and version go to standard output; a failure to write them is said and ends with 1.
int Print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("halotrim: cannot write to standard output\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line
        = ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help:
        return Print(HelpText());
    case CommandLine::Action::Version:
        return Print(VersionText());
    case CommandLine::Action::Run:
        break;
    }
    for (const std::string& option : line.unknownOptions)
        std::fprintf(stderr, "halotrim: passing over the unknown option %s\n", option.c_str());
    // This runs after help and version so that those work without a display, and it ends with
    // status 1 before the toolkit could abort.
    if (const std::string missing = MissingDisplayMessage(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    return RunHalotrim(argv[0], line.files);
}
