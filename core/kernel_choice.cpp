/*
 * Keeps the kernel choice in a process-wide relaxed atomic; AVX2 kernels count as in use only
 * under Fastest, in a build that has them, on a processor that supports them.
 */
#include "core/kernel_choice.h"

#include <atomic>

namespace {

std::atomic<KernelChoice> g_choice { KernelChoice::Fastest };

bool ProcessorHasAvx2()
{
#if HALOTRIM_AVX2_KERNELS
    // Probed once, on the first call.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
#else
    return false;
#endif
}

} // namespace

void SetKernelChoice(KernelChoice choice)
{
    g_choice.store(choice, std::memory_order_relaxed);
}

KernelChoice GetKernelChoice()
{
    return g_choice.load(std::memory_order_relaxed);
}

bool UsingAvx2Kernels()
{
    return GetKernelChoice() == KernelChoice::Fastest && ProcessorHasAvx2();
}
