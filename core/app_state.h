#pragma once

#include "core/pixel_image.h"

// The state of the one running instance of the desktop program. The application layer
// holds exactly one; the view operations and the main window's commands work on it.
struct AppState {
    PixelImage WorkBitmap; // the working image, full size, in the format it was read in
    int Scale = 1; // zoom factor of the display copy: 1, 2, 4 or 8
    bool MaskOn = false; // the display copy shows the mask preview
    int ImageWidth = 0; // size of WorkBitmap recorded at the last successful open
    int ImageHeight = 0;
};
