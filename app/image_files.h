#pragma once

#include "core/view.h"
#include "fileio/file_read.h"
#include "imagefile/image_file.h"

#include <QString>

#include <optional>
#include <string>

// An open built aside: the new working image with its recorded size, and its view at the
// checked zoom, ready to take the place of the old ones all at once. Until then the program
// shows and holds what it did before.
struct StagedOpen {
    AppState state; // WorkBitmap, ImageWidth, ImageHeight, Scale and MaskOn after the open
    PixelImage displayCopy;
    int controlWidth = 0;
    int controlHeight = 0;
    std::string path; // the file as the file system names it
    // The file as it was before the read: a later save over it checks that it is still that
    // file, so that one replaced meanwhile is not overwritten.
    std::optional<FileIdentity> identity;
    // A PNG file's own picture, whose colours the working image holds (WorkPicture()).
    std::optional<ImageFile> picture;
};

// Reads `fileName`, a BMP or a PNG file, and builds its view at the zoom that `window` has checked, as
// RefreshView would after the read (Scale starts from `current`'s, as there). Fails with the reader's error
// (which refuses a pipe, socket or device without opening it), and with ViewDoesNotFitError when the view
// cannot be had. Nothing outside the result changes.
StagedOpen StageOpen(const QString& fileName, const AppState& current, const ViewHost& window);

// Writes the working picture to `fileName` in the format it was read in: `image` for a BMP
// file, WorkPicture() for a PNG file; over the file that was opened only while no other
// program has changed or removed it. Every failure names the file.
void SaveImageFile(const PixelImage& image, const QString& fileName);

class TSaveDialog;

// Gives the save dialog the filter and default extension of the format the working picture
// was read in: the layout's own for a BMP file, PNG's for a PNG file.
void SuitSaveDialog(TSaveDialog& dialog, ImageFormat format);

// The name as the file system takes it.
std::string FileSystemName(const QString& name);
