/*
 * Derives the image store limit from the memory this process may use.
 */
#include "app/memory_limit.h"

#include "core/image_limits.h"
#include "fileio/machine_facts.h"

std::int64_t StoreLimitFor(std::int64_t physicalBytes, std::int64_t groupLimitBytes)
{
    const std::int64_t usable = UsableMemory(physicalBytes, groupLimitBytes);
    if (usable <= 0)
        return kDefaultStoreCeiling;
    // For example, 8 GiB usable gives a 2 GiB limit.
    return usable / 4;
}

std::int64_t MachineStoreLimit()
{
    return StoreLimitFor(PhysicalMemory(), GroupMemoryLimit(ReadSystemText));
}
