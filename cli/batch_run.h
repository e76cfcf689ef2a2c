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

// Cleans every item, up to options.jobs at once, and reports them in the order of `items`.
// Returns the exit status: 0 when every file was cleaned, 1 when any failed, 128 + the
// signal when a stop was requested before every file was done.
int RunBatch(const BatchOptions& options, const std::vector<BatchItem>& items, const BatchStreams& streams);

// Asks a running batch to stop after the files in hand; safe to call from a signal handler.
// The first request's signal is kept for the exit status.
void RequestBatchStop(int signal = SIGINT);
// The signal of the first stop request, or 0.
int BatchStopSignal();
