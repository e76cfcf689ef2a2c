#include "app/memory_limit.h"

#include "core/pixel_image.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::int64_t PhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::int64_t>(pages) * pageSize;
}

// cgroup v2 "memory.max", or v1 "memory.limit_in_bytes"; 0 when unlimited or absent.
std::int64_t GroupMemoryLimit()
{
    for (const char* path : { "/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes" }) {
        std::ifstream file(path);
        std::string text;
        if (!(file >> text) || text == "max")
            continue;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc {} && end == text.data() + text.size() && value > 0)
            return value;
    }
    return 0;
}

} // namespace

std::int64_t StoreLimitFor(std::int64_t physicalBytes, std::int64_t groupLimitBytes)
{
    std::int64_t usable = physicalBytes;
    if (groupLimitBytes > 0 && (usable <= 0 || groupLimitBytes < usable))
        usable = groupLimitBytes;
    if (usable <= 0)
        return kDefaultStoreCeiling;
    return usable / 4;
}

std::int64_t MachineStoreLimit()
{
    return StoreLimitFor(PhysicalMemory(), GroupMemoryLimit());
}
