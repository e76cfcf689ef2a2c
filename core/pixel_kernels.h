#pragma once

#include "core/color.h"
#include "core/fringe_window.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The hot inner loops of the image core, one row at a time. Each has a plain loop and, on
// processors that have it, an AVX2 version; the kernel switch (core/kernel_choice.h) picks
// one per call, so a test can run both on the same input.

// A window's channel bounds as the cleaning loops take them. Only for windows that admit
// something (FringeWindow::MatchesNothing() false).
struct RowWindow {
    std::uint8_t redLow = 0, redHigh = 0;
    std::uint8_t greenLow = 0, greenHigh = 0;
    std::uint8_t blueLow = 0, blueHigh = 0;
    static RowWindow Of(const FringeWindow& window);
};

// Replaces every pixel in the window by `replacement`; pixels that already hold it are not
// written. Counts are of the pixels in the window.
CleanCounts CleanTrueColorRow(TColor* row, int width, const RowWindow& window, TColor replacement);
// Pixels of three bytes: blue, green, red.
CleanCounts CleanBgr24Row(std::uint8_t* row, int width, const RowWindow& window, TColor replacement);
// Which stored indices lie in the window, in the forms the loops look them up in; made once
// for an image.
struct IndexMatches {
    std::array<std::uint8_t, 256> byIndex {}; // nonzero where index i's colour lies in the window
    // Bit h & 7 of lowHalf[l] (h < 8) or highHalf[l] (h >= 8) is set when index 16h + l matches.
    std::array<std::uint8_t, 16> lowHalf {}, highHalf {};
    explicit IndexMatches(const std::array<std::uint8_t, 256>& matches);
};

// Pixels of one byte each, an index.
CleanCounts CleanIndexed8Row(std::uint8_t* row, int width, const IndexMatches& matches, std::uint8_t target);

// Copies a row into a store far larger than the caches. Past kStreamingStoreBytes the fast
// kernels write with streaming stores, which skip reading each destination line first; call
// FinishRowCopies() once after the last row of such a copy.
void CopyRowIntoLargeStore(std::uint8_t* dest, const std::uint8_t* source, std::size_t bytes);
void FinishRowCopies();
inline constexpr std::size_t kStreamingStoreBytes = std::size_t { 32 } << 20;
// True when copies into a store of `storeBytes` should go through CopyRowIntoLargeStore.
bool StreamsIntoStore(std::size_t storeBytes);

// 0x00BBGGRR pixels to 0xFFRRGGBB (the toolkit's 32-bit surfaces): red and blue change
// places and the top byte becomes opaque.
void SwapRedBlue32(const std::uint32_t* from, std::uint32_t* to, int count);
