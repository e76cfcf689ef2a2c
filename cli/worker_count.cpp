/*
 * CPUs (at least one), lowered to how many largest jobs fit in half the memory, never below one.
 */
#include "cli/worker_count.h"

#include <algorithm>

int DefaultJobs(int cpus, std::int64_t memory, std::int64_t largestWork)
{
    std::int64_t jobs = std::max(cpus, 1);
    if (memory > 0 && largestWork > 0)
        jobs = std::min(jobs, memory / 2 / largestWork);
    return static_cast<int>(std::max<std::int64_t>(jobs, 1));
}
