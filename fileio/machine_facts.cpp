/*
 * Works out how much memory and how many CPUs the process may use, from the machine and from its
 * control group's limits. The parsers CpusOfQuota, GroupPathOf and BytesOfMemoryLimit only read
 * text. The group readers get that text through a SystemTexts callback: AvailableMemory and
 * AvailableCpus pass ReadSystemText, while other callers may pass any content. Group files are
 * looked up in the process's own v2 group first and then at the mount root, and the memory limit
 * falls back to v1.
 */
#include "fileio/machine_facts.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <sched.h>
#include <unistd.h>

namespace {

constexpr const char* kGroupMount = "/sys/fs/cgroup";
constexpr const char* kVersion1MemoryLimit = "/sys/fs/cgroup/memory/memory.limit_in_bytes";

std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    // The length runs from the first to the last non-space character inclusive, hence the + 1.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A whole decimal number, with nothing before or after it.
std::int64_t WholeNumber(std::string_view text, std::int64_t otherwise)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that is not all digits (apart from a leading minus), such as "max", fails, and so does
    // a value past int64; both give `otherwise`.
    if (error != std::errc {} || end != text.data() + text.size())
        return otherwise;
    return value;
}

// A v2 file of the process's own group, or of the root of the mount when that cannot be read.
std::string GroupFileText(const SystemTexts& texts, const std::string& name)
{
    // An empty group path (the root, or one that is unusable) goes straight to the mount root. An
    // unreadable or empty group file falls back there too.
    const std::string group = GroupPathOf(texts("/proc/self/cgroup"));
    if (!group.empty()) {
        std::string text = texts(kGroupMount + group + "/" + name);
        if (!text.empty())
            return text;
    }
    return texts(std::string(kGroupMount) + "/" + name);
}

} // namespace

std::string ReadSystemText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    // A file that did not open yields no characters, so the text is empty, which callers take as
    // unreadable.
    text << file.rdbuf();
    return text.str();
}

int CpusOfQuota(std::string_view cpuMax)
{
    const std::string_view text = Trimmed(cpuMax);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return 0;
    const std::int64_t quota = WholeNumber(text.substr(0, space), 0);
    // The period is whatever follows the first space, trimmed: "150000 100000" gives quota 150000
    // and period 100000. "max 100000" fails WholeNumber and gives 0.
    const std::int64_t period = WholeNumber(Trimmed(text.substr(space)), 0);
    if (quota <= 0 || period <= 0)
        return 0;
    // A part of a CPU still runs a worker.
    const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    // Capped at 1 << 20 so that the cast to int cannot overflow on a huge quota.
    return static_cast<int>(std::min<std::int64_t>(cpus, 1 << 20));
}

std::string GroupPathOf(std::string_view procSelfCgroup)
{
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        // Drops the line and its newline; a last line with no newline empties the view and ends
        // the loop.
        procSelfCgroup.remove_prefix(end == std::string_view::npos ? procSelfCgroup.size() : end + 1);
        if (!line.starts_with("0::"))
            continue;
        const std::string_view path = line.substr(3);
        // A path with ".." (a group outside this mount namespace's view) names nothing here.
        if (path.empty() || path[0] != '/' || path.find("..") != std::string_view::npos || path == "/")
            return {};
        return std::string(path);
    }
    return {};
}

std::int64_t BytesOfMemoryLimit(std::string_view text)
{
    // Negative numbers become 0, as does "max", so 0 always means no usable limit.
    return std::max<std::int64_t>(WholeNumber(Trimmed(text), 0), 0);
}

std::int64_t GroupMemoryLimit(const SystemTexts& texts)
{
    // v1 is read only when v2's memory.max gives no positive limit.
    if (const std::int64_t limit = BytesOfMemoryLimit(GroupFileText(texts, "memory.max")); limit > 0)
        return limit;
    return BytesOfMemoryLimit(texts(kVersion1MemoryLimit));
}

int GroupCpuQuota(const SystemTexts& texts)
{
    return CpusOfQuota(GroupFileText(texts, "cpu.max"));
}

std::int64_t UsableMemory(std::int64_t physicalBytes, std::int64_t groupLimitBytes)
{
    std::int64_t usable = std::max<std::int64_t>(physicalBytes, 0);
    // A limit of 0 means none, and an unknown physical size takes the limit as it is. 16 GiB of
    // physical memory with a 4 GiB limit gives 4 GiB.
    if (groupLimitBytes > 0 && (usable == 0 || groupLimitBytes < usable))
        usable = groupLimitBytes;
    return usable;
}

int UsableCpus(int affinityCpus, int quotaCpus)
{
    int cpus = affinityCpus;
    if (quotaCpus > 0)
        cpus = std::min(cpus, quotaCpus);
    // Affinity 8 with quota 2 gives 2, and quota 0 keeps 8. The floor of 1 covers an affinity of
    // zero or less.
    return std::max(cpus, 1);
}

std::int64_t PhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened to int64 before multiplying, so the product does not overflow a 32-bit long.
    return std::int64_t { pages } * pageSize;
}

int AffinityCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 reads the caller's own mask. When that fails or is empty, the online count is used, at
    // least 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::int64_t AvailableMemory()
{
    return UsableMemory(PhysicalMemory(), GroupMemoryLimit(ReadSystemText));
}

int AvailableCpus()
{
    return UsableCpus(AffinityCpus(), GroupCpuQuota(ReadSystemText));
}
