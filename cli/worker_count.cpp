#include "cli/worker_count.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file of this process's own cgroup (v2), or of the root of the cgroup mount when the
// process's path cannot be found there (inside a container the mount is the group itself).
std::string GroupFileText(const std::string& name)
{
    const std::string group = GroupPathOf(FileText("/proc/self/cgroup"));
    if (!group.empty()) {
        std::string text = FileText("/sys/fs/cgroup" + group + "/" + name);
        if (!text.empty())
            return text;
    }
    return FileText("/sys/fs/cgroup/" + name);
}

std::int64_t ParseCount(const std::string& text)
{
    try {
        std::size_t used = 0;
        long long value = std::stoll(text, &used);
        return value > 0 ? value : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

int CpusOfQuota(const std::string& cpuMax)
{
    std::istringstream in(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    const std::int64_t microseconds = ParseCount(quota);
    if (microseconds <= 0)
        return 0;
    return static_cast<int>(std::min<std::int64_t>((microseconds + period - 1) / period, 1 << 20));
}

std::string GroupPathOf(const std::string& procSelfCgroup)
{
    std::istringstream in(procSelfCgroup);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("0::", 0) == 0) {
            std::string path = line.substr(3);
            // Paths with ".." (a process in a group outside this mount namespace's view) name nothing here.
            if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos)
                return {};
            return path == "/" ? std::string {} : path;
        }
    }
    return {};
}

int AvailableCpus()
{
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    if (cpus <= 0)
        cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    const int quota = CpusOfQuota(GroupFileText("cpu.max"));
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(cpus, 1);
}

std::int64_t AvailableMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::int64_t memory = pages > 0 && pageSize > 0 ? std::int64_t { pages } * pageSize : 0;
    const std::string limitText = GroupFileText("memory.max");
    const std::int64_t limit = limitText.rfind("max", 0) == 0 ? 0 : ParseCount(limitText);
    if (limit > 0 && (memory == 0 || limit < memory))
        memory = limit;
    return memory;
}

int DefaultJobs(int cpus, std::int64_t memory, std::int64_t largestWork)
{
    std::int64_t jobs = std::max(cpus, 1);
    if (memory > 0 && largestWork > 0)
        jobs = std::min(jobs, memory / 2 / largestWork);
    return static_cast<int>(std::max<std::int64_t>(jobs, 1));
}
