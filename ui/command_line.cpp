/*
 * Turns the program's arguments, without the program's own name, into a CommandLine holding an
 * action, the file names and the unknown options, and supplies the texts printed for the Help and
 * Version actions. One pass reads the arguments in order, and the only state carried from one
 * argument to the next is whether "--" has been seen.
 */
#include "ui/command_line.h"

#ifndef HALOTRIM_VERSION
// The version falls back to "unknown" when the build does not define HALOTRIM_VERSION.
#define HALOTRIM_VERSION "unknown"
#endif

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // An empty argument or a lone "-" counts as a file name, and so does every argument after
        // "--", even "--help".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            line.action = CommandLine::Action::Help;
        } else if (argument == "--version" || argument == "-V") {
            // Help wins whatever the order: "-V -h" and "-h -V" both give Help, because Help
            // always overwrites and Version never replaces Help.
            if (line.action != CommandLine::Action::Help)
                line.action = CommandLine::Action::Version;
        } else {
            line.unknownOptions.push_back(argument);
        }
    }
    return line;
}

std::string HelpText()
{
    return R"(Usage: halotrim [FILE...]
Remove the colour-key fringe from BMP and PNG sprites: the desktop program (its
windows are in Russian).

With a FILE, the program opens it at start as its open command would; when it
cannot be read, the error box says why and the window starts empty. Of several
files, the first is opened. A BMP or PNG file dropped on the window is opened
the same way.

The program needs a display; without one it says so and ends with status 1. Run
it in a virtual display with: xvfb-run -a halotrim [FILE]

Keys: Ctrl+O opens a file, Ctrl+Shift+S saves the image under a name.

Options:
  -h, --help     print this help and exit
  -V, --version  print the version and exit
  --             every argument after this is a file name

Many files are cleaned from the command line by halotrim-batch.
)";
}

std::string VersionText()
{
    return std::string("halotrim ") + HALOTRIM_VERSION + "\n";
}
