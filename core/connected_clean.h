#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>

// The cleaning rule of CleanFringe limited to the background: a pixel inside the window is
// replaced only when it is joined to a key pixel through a chain of in-window pixels that
// touch at an edge or a corner (8-connected). A key pixel is one inside the window that holds
// the key colour exactly or already holds the replacement (for a reduced format, the stored
// value that the format keeps for the key). Fringe touches the background and goes; a
// near-key colour used inside a sprite and cut off from the background by other colours
// stays. Where every in-window pixel touches a key pixel the result and the counts equal
// CleanFringe's.
//
// Work space: one bit per pixel, one decoded row and a bounded list of runs still to visit.
// When `cancel` is set the cleaning stops between rows and throws CleanCancelled before any
// pixel is written. Throws OutOfResources when the work space cannot be had.
CleanCounts CleanFringeConnected(
    PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel = nullptr);

// The same with the six numbers of the batch tool's options. Returns the number of pixels
// reached (changed and already key), and marks the image changed whenever that number is not
// 0, as the six-number CleanFringe does.
std::int64_t CleanFringeConnected(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue);

// Thrown when the cleaning was cancelled.
class CleanCancelled : public std::runtime_error {
public:
    CleanCancelled();
};
