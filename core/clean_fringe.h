#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"

#include <atomic>
#include <cstdint>

// Replaces every pixel whose red, green and blue all lie in the window by the window's key
// colour (for a reduced format, by the stored value that the format keeps for it). Counts
// the pixels in the window: those whose stored value changed and those that already held the
// replacement, which are not written. The image is marked changed only when some pixel's
// stored value changed. When `cancel` is set the cleaning stops between rows and throws
// CleanCancelled, the rows before cleaned.
CleanCounts CleanFringe(
    PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel = nullptr);

// One in-window pixel of a cleaning pass: `value` (the encoded replacement) is stored unless
// the pixel holds it already, and the pixel is counted as changed or as key accordingly.
inline void SnapPixel(PixelImage& image, int x, int y, std::uint32_t value, CleanCounts& counts)
{
    if (image.GetEncodedPixel(x, y) == value) {
        ++counts.key;
        return;
    }
    image.SetEncodedPixel(x, y, value);
    ++counts.changed;
}

// The same cleaning with the six numbers the change command reads from its fields. Returns
// the number of pixels in the window (changed and already key), and marks the image changed
// whenever that number is not 0: a pixel that already held the key has been written again.
std::int64_t CleanFringe(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue);
