#pragma once

#include "cli/options.h"

#include <stdexcept>
#include <string>
#include <vector>

// Outputs that would overwrite an input, or several inputs that would end in one output.
// Raised while planning, before any file is touched.
class CollisionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BatchItem {
    std::string input; // as given, or found below a given folder; shown in the report
    std::string output; // where the cleaned file goes; empty when there is nowhere to write
    std::string failure; // why the input cannot be processed at all (a folder without -r...)
    std::string mask; // where its mask picture goes (--mask-dir); empty for none
    std::string preview; // where its fringe preview goes (--preview-dir); empty for none
};

// The files to clean, in the order given (the files below a folder in name order), with
// the output of each and, with --mask-dir and --preview-dir, its mask picture and its preview: the same name
// below the mask folder as the output has below the output folder, with the mask format's extension added
// unless it ends so.
// With --transparent every output is a PNG: an output named with another format's extension
// gets the PNG extension in its place (a name with none gets it added); --in-place with an
// input that is not a PNG throws UsageError, since it would change that file's format under
// its own name.
// Throws CollisionError listing every collision found. A walk of a large tree looks at
// `stopRequested` at each folder and throws PlanStopped once it says so.
std::vector<BatchItem> PlanBatch(const BatchOptions& options, bool (*stopRequested)() = nullptr);

// Planning stopped by a stop request.
class PlanStopped : public std::runtime_error {
public:
    PlanStopped()
        : std::runtime_error("interrupted while the files were being listed")
    { }
};
