#pragma once

#include "cli/batch_plan.h"
#include "cli/options.h"

#include <csignal>
#include <cstdio>
#include <vector>

// Where the run writes its report, its errors and its progress.
struct BatchStreams {
    std::FILE* report = stdout;
    std::FILE* errors = stderr;
    bool progress = false; // draw a progress bar on `errors`
};

// Exit statuses of a run.
inline constexpr int kExitClean = 0; // every file cleaned (or, with --check, none would change)
inline constexpr int kExitFailed = 1; // some file could not be read or written
inline constexpr int kExitWouldChange = 3; // --check: some file would change
// Interrupted: 128 + the signal (130 for Ctrl-C, 143 for SIGTERM).

// Cleans every item, `jobs` at once, and reports them in the order of `items`. Returns the
// exit status.
int RunBatch(
    const BatchOptions& options, const std::vector<BatchItem>& items, int jobs, const BatchStreams& streams);

// What cleaning `item` as `options` say holds in memory at most, from its headers alone; 0 when
// they cannot be read (the read itself then fails, with its own message).
std::int64_t EstimatedWorkBytes(const BatchOptions& options, const BatchItem& item);

// The number of files to clean at once: options.jobs, or what the CPUs and the memory allow
// for the largest of the inputs.
int JobsFor(const BatchOptions& options, const std::vector<BatchItem>& items);

// Asks a running batch to stop; the files in hand stop between rows and write nothing. Safe
// to call from a signal handler. The first request's signal is kept for the exit status.
void RequestBatchStop(int signal = SIGINT);
// The signal of the first stop request, or 0.
int BatchStopSignal();
