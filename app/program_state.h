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
// names it, else nothing. The record stays until a save succeeds (RememberWorkFile), so
// that a save that failed for another reason (a full disk) still refuses, the next time, a
// file that another program changed meanwhile.
std::optional<FileIdentity> ExpectedIdentity(const std::string& path);
// After a failed save to `path`: when the remembered file there is no longer as it was
// (another program changed or removed it, which is what the failure said), the record goes,
// so that the user's next save replaces that file knowingly. Otherwise it stays.
void ForgetChangedWorkFile(const std::string& path);
