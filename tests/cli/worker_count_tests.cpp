/*
 * Checks DefaultJobs against a table of CPU counts, memory sizes and largest work sizes in bytes.
 * It expects a result of at least 1 and never more than the CPU count.
 */
#include "cli/worker_count.h"

#include <gtest/gtest.h>

TEST(WorkerCount, NoMoreWorkersThanCpusOrMemoryAllow)
{
    constexpr std::int64_t kMiB = std::int64_t { 1 } << 20;
    struct Case {
        const char* name;
        int cpus;
        std::int64_t memory;
        std::int64_t largestWork;
        int jobs;
    };
    // 1200 MiB with 300 MiB per worker expects 2, not the 8 the CPUs allow, so here memory sets
    // the limit.
    const Case cases[] = {
        { "memory unknown", 8, 0, 100 * kMiB, 8 },
        { "small files", 8, 1024 * kMiB, 1 * kMiB, 8 },
        { "half the memory for what each worker takes", 8, 1200 * kMiB, 300 * kMiB, 2 },
        { "one worker even when one file does not fit", 8, 100 * kMiB, 1024 * kMiB, 1 },
        { "no CPU count", 0, 0, 0, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultJobs(c.cpus, c.memory, c.largestWork), c.jobs) << c.name;
}
