#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the machine gives this process, for both programs: its memory, its processors, and its
// control group's limits on them. The group's files are read through a SystemTexts, so that
// the rules can be checked on any content; ReadSystemText reads the machine's own.

// The text of a file under /proc or /sys, by its path; empty when it cannot be read.
using SystemTexts = std::function<std::string(const std::string& path)>;
std::string ReadSystemText(const std::string& path);

// The texts, one file each:
// The CPUs a cgroup v2 "cpu.max" allows ("150000 100000": 1.5 CPUs, rounded up to 2); 0 when
// it sets no quota ("max 100000") or is not a quota at all.
int CpusOfQuota(std::string_view cpuMax);
// The cgroup v2 folder of this process, from the "0::/path" line of /proc/self/cgroup; empty
// for the root, and when there is none or it lies outside the mount.
std::string GroupPathOf(std::string_view procSelfCgroup);
// The bytes a cgroup's memory limit allows, v2's "memory.max" or v1's "memory.limit_in_bytes";
// 0 for "max" and for anything that is not a count of bytes.
std::int64_t BytesOfMemoryLimit(std::string_view text);

// The process's control group. Version 2 files are those of its own group, found through
// /proc/self/cgroup, or those at the root of the mount when its group's cannot be read (inside
// a container the mount is the group itself); version 1 has the memory controller's root.
// The memory limit, in bytes: v2's, or else v1's; 0 when neither sets one.
std::int64_t GroupMemoryLimit(const SystemTexts& texts);
// The CPUs the v2 quota allows; 0 when there is none.
int GroupCpuQuota(const SystemTexts& texts);

// The memory the process may use: the physical memory, lowered by the group's limit; 0 when
// neither is known.
std::int64_t UsableMemory(std::int64_t physicalBytes, std::int64_t groupLimitBytes);
// The CPUs it may run on: those of its affinity mask, lowered by the group's quota; at least 1.
int UsableCpus(int affinityCpus, int quotaCpus);

// This machine's. 0 when unknown.
std::int64_t PhysicalMemory();
// The CPUs of the affinity mask, or those online when the mask cannot be read.
int AffinityCpus();
// UsableMemory and UsableCpus with this machine's facts and its control group's files.
std::int64_t AvailableMemory();
int AvailableCpus();
