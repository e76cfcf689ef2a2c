#pragma once

#include "app/app_state.h"
#include "fileio/file_read.h"
#include "imagefile/image_file.h"

#include <QString>

#include <optional>
#include <string>

// An open read aside: the new working picture and the file it came from, ready to take the
// place of the old one all at once. Until then the program shows and holds what it did before.
struct StagedOpen {
    ImageFile picture;
    std::string path; // the file as the file system names it
    // The file as it was before the read: a later save over it checks that it is still that
    // file, so that one replaced meanwhile is not overwritten.
    std::optional<FileIdentity> identity;
};

// From now on, each file restored from the journal of a rewrite cut short (by an open or a
// save) is named on standard error, with its journal; the windows say nothing of it, since the
// picture opened or saved over is the file's whole content from before that rewrite.
void SayRestoredFilesOnStandardError();

// Reads `fileName`, a BMP or a PNG file. Fails with the reader's error (which refuses a pipe,
// socket or device without opening it), or OutOfMemoryForFileError; nothing outside the
// result changes.
StagedOpen StageOpen(const QString& fileName);

// Writes the working picture to `fileName` in the format it was read in; over the file that
// was opened only while no other program has changed or removed it. A name whose extension is
// another format's is refused (SaveNameFormatError) before anything is written. Every failure
// names the file.
void SaveImageFile(AppState& state, const QString& fileName);

class TSaveDialog;

// Gives the save dialog the filter and default extension of the format the working picture
// was read in, from the table of formats, and turns a suggested name with another format's
// extension into one with this format's.
void SuitSaveDialog(TSaveDialog& dialog, ImageFormat format);

// The name as the file system takes it.
std::string FileSystemName(const QString& name);
