#pragma once

#include <string>
#include <vector>

// What the desktop program is asked on its command line. Everything here is read before
// the toolkit starts, so --help and --version need no display.
struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    // The files named, as given; the program opens the first.
    std::vector<std::string> files;
    // Options the program does not know; they are passed over (and said so), not handed on
    // to the toolkit.
    std::vector<std::string> unknownOptions;
};

// "--help" or "-h" and "--version" or "-V" win over everything else; "--" makes every later
// argument a file name, whatever it starts with.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();
