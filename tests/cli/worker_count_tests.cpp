#include "cli/worker_count.h"

#include <gtest/gtest.h>

TEST(WorkerCount, ReadsTheCgroupCpuQuota)
{
    struct Case {
        const char* text;
        int cpus;
    };
    const Case cases[] = {
        { "max 100000\n", 0 },
        { "200000 100000\n", 2 },
        { "150000 100000\n", 2 }, // a part of a CPU still runs a worker
        { "50000 100000\n", 1 },
        { "100000 100000", 1 },
        { "", 0 },
        { "garbage", 0 },
        { "100000 0\n", 0 },
        { "-5 100000\n", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpusOfQuota(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(WorkerCount, FindsTheOwnCgroupOfTheProcess)
{
    EXPECT_EQ(GroupPathOf("0::/user.slice/session-1.scope\n"), "/user.slice/session-1.scope");
    EXPECT_EQ(GroupPathOf("12:cpu,cpuacct:/old\n0::/docker/abc\n"), "/docker/abc");
    EXPECT_EQ(GroupPathOf("0::/\n"), "") << "the root: the mount itself";
    EXPECT_EQ(GroupPathOf("0::/../outside\n"), "") << "nothing to read below the mount";
    EXPECT_EQ(GroupPathOf("12:memory:/only-v1\n"), "");
}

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
