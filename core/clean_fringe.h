#pragma once

#include "core/pixel_image.h"

#include <cstdint>

// Replaces every pixel whose red, green and blue each lie strictly inside
// key - deviation < value < key + deviation by ComposeColor(key). Any integers are
// accepted: the window tests use them as given, only the replacement colour keeps the low
// 8 bits of each key channel. Returns the number of pixels written.
std::int64_t CleanFringe(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue);
