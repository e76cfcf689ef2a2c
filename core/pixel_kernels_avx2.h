#pragma once

// The AVX2 kernels, built in a unit of their own with AVX2 code generation. That unit
// includes nothing but the processor's intrinsics and this header: an inline function from a
// shared header compiled there could be kept by the linker for the whole program and then
// run AVX2 instructions on a processor without them. Everything here is plain data.
// Each kernel handles whole vectors from the start of the row and returns how many pixels it
// did; the caller finishes the rest with the plain loop.

#include <cstddef>
#include <cstdint>

struct Avx2RowCounts {
    std::int64_t changed;
    std::int64_t key;
    int done; // pixels handled from the start of the row
};

// Channel bounds in the byte order of a stored pixel: lows[0..2] and highs[0..2] are the
// bounds of byte 0, 1 and 2 (red, green, blue for true colour; blue, green, red for Bgr24).
Avx2RowCounts CleanTrueColorRowAvx2(std::uint32_t* row, int width, const std::uint8_t lows[3],
    const std::uint8_t highs[3], std::uint32_t replacement);
Avx2RowCounts CleanBgr24RowAvx2(std::uint8_t* row, int width, const std::uint8_t lows[3],
    const std::uint8_t highs[3], const std::uint8_t replacement[3]);
// lowHalf and highHalf as IndexMatches holds them.
Avx2RowCounts CleanIndexed8RowAvx2(std::uint8_t* row, int width, const std::uint8_t lowHalf[16],
    const std::uint8_t highHalf[16], std::uint8_t target);

void StreamRowAvx2(std::uint8_t* dest, const std::uint8_t* source, std::size_t bytes);
void StreamFenceAvx2();

// Returns the pixels done.
int SwapRedBlue32Avx2(const std::uint32_t* from, std::uint32_t* to, int count);
