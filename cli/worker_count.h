#pragma once

#include <cstdint>
#include <string>

// How many files the batch tool cleans at once when --jobs is not given.

// The CPUs a cgroup v2 "cpu.max" file allows ("150000 100000": 1.5 CPUs, rounded up to 2);
// 0 when it sets no quota ("max 100000") or cannot be read.
int CpusOfQuota(const std::string& cpuMax);

// The cgroup v2 folder of this process, from the "0::/path" line of /proc/self/cgroup's text;
// empty when there is none.
std::string GroupPathOf(const std::string& procSelfCgroup);

// The CPUs this process may run on: its affinity mask, lowered by its cgroup's CPU quota.
int AvailableCpus();
// The memory this process may use: the machine's, lowered by its cgroup's limit; 0 if unknown.
std::int64_t AvailableMemory();

// No more workers than CPUs, and no more than fit in half of `memory` when each holds what
// the largest job takes (EstimatedWorkBytes); always at least one. `memory` or `largestWork`
// 0: no memory bound.
int DefaultJobs(int cpus, std::int64_t memory, std::int64_t largestWork);
