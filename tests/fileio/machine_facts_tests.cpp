// The machine's facts from made-up /proc and /sys contents: the texts of each file, then the
// choice of files for the process's control group, then the rules that lower the machine's
// figures by the group's limits.
#include "fileio/machine_facts.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The figures are 64-bit from the start, so products such as 16 * kGiB or 64 * kGiB fit; an int
// shift would overflow past 2 GiB.
constexpr std::int64_t kMiB = std::int64_t { 1 } << 20;
constexpr std::int64_t kGiB = std::int64_t { 1 } << 30;

using Files = std::map<std::string, std::string>;

// A made-up machine: the files it has and their texts; any other file cannot be read.
SystemTexts TextsOf(const Files& files)
{
    // The lambda holds its own copy of the map, so the returned reader stays valid after the
    // caller's map is gone; a path not in the map reads as an empty text, which the parsers treat
    // like a file that is absent.
    return [files](const std::string& path) {
        const auto found = files.find(path);
        return found == files.end() ? std::string {} : found->second;
    };
}

} // namespace

// The expectations show a quota rounded up to whole CPUs: 150000 / 100000 is 1.5 and gives 2, and
// 50000 / 100000 gives 1. "max", a lone number, a suffix, a zero period or a negative part all
// give 0, meaning no quota. The huge quota over a period of 1 is expected to come out as 1 << 20.
TEST(MachineFacts, ReadsTheCpuQuota)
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
        { "9223372036854775807 1\n", 1 << 20 }, // no overflow on the way to a figure
        { "", 0 },
        { "garbage", 0 },
        { "200000\n", 0 },
        { "200000x 100000\n", 0 },
        { "100000 0\n", 0 },
        { "-5 100000\n", 0 },
        { "100000 -100000\n", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpusOfQuota(c.text), c.cpus) << '"' << c.text << '"';
}

// Only a plain positive decimal counts as a limit; "max", text, a unit suffix, zero, a negative
// value or a number past 64 bits all give 0, which stands for no limit.
TEST(MachineFacts, ReadsAMemoryLimit)
{
    struct Case {
        const char* text;
        std::int64_t bytes;
    };
    const Case cases[] = {
        { "2147483648\n", 2 * kGiB }, { "536870912", 512 * kMiB },
        { "9223372036854771712\n", 9223372036854771712 }, // what version 1 says for no limit
        { "max\n", 0 }, { "", 0 }, { "\n", 0 }, { "lots\n", 0 }, { "12k\n", 0 }, { "-1\n", 0 }, { "0\n", 0 },
        { "99999999999999999999\n", 0 }, // past 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(BytesOfMemoryLimit(c.text), c.bytes) << '"' << c.text << '"';
}

// Only the "0::" line (cgroup version 2) is used, wherever it appears. A root path "/" gives the
// empty string, so the mount itself is read, and a path climbing out with ".." also gives the
// empty string.
TEST(MachineFacts, FindsTheOwnCgroupOfTheProcess)
{
    struct Case {
        const char* name;
        const char* text;
        const char* path;
    };
    const Case cases[] = {
        { "version 2", "0::/user.slice/session-1.scope\n", "/user.slice/session-1.scope" },
        { "after version 1 lines", "12:cpu,cpuacct:/old\n0::/docker/abc\n", "/docker/abc" },
        { "without a last newline", "0::/docker/abc", "/docker/abc" },
        { "the root: the mount itself", "0::/\n", "" },
        { "nothing to read below the mount", "0::/../outside\n", "" },
        { "version 1 only", "12:memory:/only-v1\n", "" },
        { "nothing", "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupPathOf(c.text), c.path) << c.name;
}

// Which of the group's files are read: the process's own v2 group, the mount's root when that
// cannot be read, v1's memory controller when v2 sets no memory limit.
TEST(MachineFacts, ReadsTheLimitsOfTheProcesssOwnGroup)
{
    // The process's own group folder is the mount plus the path from /proc/self/cgroup, with a
    // trailing slash so file names can be appended directly.
    const std::string own = "/sys/fs/cgroup/user.slice/app.scope/";
    const std::string root = "/sys/fs/cgroup/";
    const std::string version1 = "/sys/fs/cgroup/memory/memory.limit_in_bytes";
    const std::string inOwnGroup = "0::/user.slice/app.scope\n";
    struct Case {
        const char* name;
        Files files;
        std::int64_t memoryLimit;
        int cpuQuota;
    };
    // In the first case, the own group's figures (2 GiB, 3 CPUs from 300000 / 100000) are expected
    // rather than the root's 1 GiB and 1 CPU, so the own group is read before the root. In the
    // fourth case, /docker/abc has no files under the mount, so the root's 1 GiB and 2 CPUs are
    // expected.
    const Case cases[] = {
        { "its own group's limits",
            { { "/proc/self/cgroup", inOwnGroup }, { own + "memory.max", "2147483648\n" },
                { own + "cpu.max", "300000 100000\n" }, { root + "memory.max", "1073741824\n" },
                { root + "cpu.max", "100000 100000\n" } },
            2 * kGiB, 3 },
        { "its own group sets none",
            { { "/proc/self/cgroup", inOwnGroup }, { own + "memory.max", "max\n" },
                { own + "cpu.max", "max 100000\n" }, { root + "memory.max", "1073741824\n" } },
            0, 0 },
        { "the mount's root in a container",
            { { "/proc/self/cgroup", "0::/\n" }, { root + "memory.max", "536870912\n" },
                { root + "cpu.max", "150000 100000\n" } },
            512 * kMiB, 2 },
        { "its own group outside the mount",
            { { "/proc/self/cgroup", "0::/docker/abc\n" }, { root + "memory.max", "1073741824\n" },
                { root + "cpu.max", "200000 100000\n" } },
            kGiB, 2 },
        { "version 1",
            { { "/proc/self/cgroup", "5:memory:/user.slice\n4:cpu,cpuacct:/user.slice\n" },
                { version1, "805306368\n" } },
            768 * kMiB, 0 },
        { "version 1 beside a version 2 that sets none",
            { { "/proc/self/cgroup", "0::/\n" }, { root + "memory.max", "max\n" },
                { version1, "805306368\n" } },
            768 * kMiB, 0 },
        { "garbage everywhere",
            { { "/proc/self/cgroup", inOwnGroup }, { own + "memory.max", "lots\n" },
                { own + "cpu.max", "some\n" }, { version1, "-1\n" } },
            0, 0 },
        { "no files at all", {}, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call gets a fresh reader over the same case, so the memory lookup and the CPU
        // lookup do not depend on each other.
        EXPECT_EQ(GroupMemoryLimit(TextsOf(c.files)), c.memoryLimit);
        EXPECT_EQ(GroupCpuQuota(TextsOf(c.files)), c.cpuQuota);
    }
}

// A zero on either side means unknown and is skipped; when both are known, the smaller one is the
// result. For example, 16 GiB and 2 GiB give 2 GiB, and 0 and 6 GiB give 6 GiB.
TEST(MachineFacts, TheGroupsLimitsLowerTheMachinesFigures)
{
    struct Case {
        const char* name;
        std::int64_t physical;
        std::int64_t groupLimit;
        std::int64_t memory;
    };
    const Case memoryCases[] = {
        { "the machine's memory", 16 * kGiB, 0, 16 * kGiB },
        { "a tighter group limit wins", 16 * kGiB, 2 * kGiB, 2 * kGiB },
        { "a looser group limit is ignored", 4 * kGiB, 64 * kGiB, 4 * kGiB },
        { "only the group known", 0, 6 * kGiB, 6 * kGiB },
        { "nothing known", 0, 0, 0 },
    };
    for (const Case& c : memoryCases)
        EXPECT_EQ(UsableMemory(c.physical, c.groupLimit), c.memory) << c.name;

    struct CpuCase {
        const char* name;
        int affinity;
        int quota;
        int cpus;
    };
    // The CPU count follows the same rule, except that the result never drops below 1, so affinity
    // 0 with quota 0 still gives one worker.
    const CpuCase cpuCases[] = {
        { "the affinity mask", 8, 0, 8 },
        { "a tighter quota wins", 8, 2, 2 },
        { "a looser quota is ignored", 2, 8, 2 },
        { "always one", 0, 0, 1 },
    };
    for (const CpuCase& c : cpuCases)
        EXPECT_EQ(UsableCpus(c.affinity, c.quota), c.cpus) << c.name;
}

// This machine's own figures, whatever they are.
TEST(MachineFacts, ThisMachineHasMemoryAndProcessors)
{
    // These checks read the real machine, so they only test bounds that hold anywhere, not exact
    // values.
    EXPECT_GT(PhysicalMemory(), 0);
    EXPECT_GT(AvailableMemory(), 0);
    EXPECT_GE(AffinityCpus(), 1);
    EXPECT_GE(AvailableCpus(), 1);
}
