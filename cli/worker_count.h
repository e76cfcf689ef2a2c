#pragma once

#include <cstdint>

// How many files the batch tool cleans at once when --jobs is not given, from the CPUs and the
// memory the machine gives it (fileio/machine_facts.h).

// No more workers than CPUs, and no more than fit in half of `memory` when each holds what
// the largest job takes (EstimatedWorkBytes); always at least one. `memory` or `largestWork`
// 0: no memory bound.
int DefaultJobs(int cpus, std::int64_t memory, std::int64_t largestWork);
