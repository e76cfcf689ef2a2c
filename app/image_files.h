#pragma once

#include "core/view.h"

#include <QString>

#include <string>

// An open built aside: the new working image with its recorded size, and its view at the
// checked zoom, ready to take the place of the old ones all at once. Until then the program
// shows and holds what it did before.
struct StagedOpen {
    AppState state; // WorkBitmap, ImageWidth, ImageHeight, Scale and MaskOn after the open
    PixelImage displayCopy;
    int controlWidth = 0;
    int controlHeight = 0;
};

// Reads `fileName` and builds its view at the zoom that `window` has checked, as RefreshView
// would after the read (Scale starts from `current`'s, as there). Fails with the reader's
// error (which refuses a pipe, socket or device without opening it), and with
// ViewDoesNotFitError when the view cannot be had. Nothing outside the result changes.
StagedOpen StageOpen(const QString& fileName, const AppState& current, const ViewHost& window);

// Writes `image` to `fileName` in the format it carries. Every failure names the file.
void SaveImageFile(const PixelImage& image, const QString& fileName);

// The name as the file system takes it.
std::string FileSystemName(const QString& name);
