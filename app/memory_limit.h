#pragma once

#include <cstdint>

// The largest image store, in bytes, that the program lets itself allocate on this
// machine: a quarter of the memory it may use (physical memory, or a lower limit of its
// control group), so that a huge picture fails as OutOfResources instead of the system
// killing the program. A quarter, because an open holds the new picture beside the old one
// until it takes its place, and the change command's snapshot is a third picture.
std::int64_t MachineStoreLimit();

// The same rule on given figures (0 for a figure that is not known).
std::int64_t StoreLimitFor(std::int64_t physicalBytes, std::int64_t groupLimitBytes);
