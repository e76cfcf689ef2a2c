#pragma once

#include "core/app_state.h"
#include "fileio/file_read.h"
#include "imagefile/image_file.h"

#include <optional>
#include <string>

// The one AppState of the running program. It exists from before the first window is
// created until the process ends; the working image inside it is never replaced.
AppState& TheAppState();

// The opened file's own picture when the working image only shows its colours: a PNG file,
// whose samples the change command cleans and the save writes, each in the file's own colour
// type and depth. None for a BMP file, whose picture is the working image itself.
std::optional<ImageFile>& WorkPicture();

// Puts the state back to its values at start-up (the working image emptied in place), so
// each test starts from a fresh program.
void ResetAppState();

// The file the working image was last read from or saved to, and which file that was then,
// so that a save over it can tell whether another program changed or removed it meanwhile.
// `identity` is taken before the read; none when there was no regular file.
void RememberWorkFile(const std::string& path, std::optional<FileIdentity> identity);
// What a save to `path` must still find there: the remembered file's identity when `path`
// names it, else nothing. The record is used up, so that a save refused for a change is
// done knowingly when the user saves again.
std::optional<FileIdentity> TakeExpectedIdentity(const std::string& path);
