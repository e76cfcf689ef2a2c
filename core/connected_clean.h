#pragma once

#include "core/pixel_image.h"

#include <cstdint>

// The cleaning rule of CleanFringe limited to the background: a pixel inside the window is
// replaced only when it is joined to a pixel that already holds the key colour exactly,
// through a chain of in-window pixels that touch at an edge or a corner (8-connected).
// Fringe touches the background and goes; a near-key colour used inside a sprite and cut off
// from the background by other colours stays. Where every in-window pixel touches a key pixel
// the result and the count equal CleanFringe's. Returns the number of pixels written (key
// pixels included, as CleanFringe counts them).
std::int64_t CleanFringeConnected(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue);
