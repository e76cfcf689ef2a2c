#pragma once

// The hot loops (cleaning, enlarging, the display's colour swap) have vector versions for
// processors that support them, all in core/pixel_kernels, picked at run time. Tests switch
// to the portable loops to check both against the same rule on one machine.
enum class KernelChoice {
    Fastest, // the best the processor supports
    Portable, // plain C++ loops only
};

void SetKernelChoice(KernelChoice choice);
KernelChoice GetKernelChoice();
// True when the AVX2 loops are in use.
bool UsingAvx2Kernels();
