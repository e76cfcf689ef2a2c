#pragma once

#include "fileio/file_read.h"
#include "imagefile/image_file.h"

#include <optional>
#include <string>

// The state of the one running instance of the desktop program: the working picture with its
// recorded size and the view's zoom and mask, the file it was read from, and the one step that
// Ctrl+Z takes back. The program holds exactly one (TheAppState); the view operations and the
// main window's commands work on it.
class AppState {
public:
    // The working picture, full size, in the format and pixel format it was read in; the
    // window's view shows its colours and the change command cleans it in its own samples.
    ImageFile WorkBitmap;
    int Scale = 1; // the view's zoom factor: 1, 2, 4 or 8
    bool MaskOn = false; // the view shows the mask preview
    int ImageWidth = 0; // the size of WorkBitmap recorded at the last successful open
    int ImageHeight = 0;

    // Puts everything back to its values at start-up, so that each test starts from a fresh
    // program.
    void Reset();

    // The one step that Ctrl+Z takes back: the working picture as it was before the last change
    // command. The change takes a snapshot, Ctrl+Z puts it back once, and opening a file forgets
    // it; nothing takes an undo back. The snapshot is a whole copy of the working picture,
    // under the same limit as every other store. When the copy cannot be had, the change still
    // goes ahead and there is nothing to take back: the older snapshot is dropped first, so Ctrl+Z
    // never goes back past an earlier change.
    //
    // Before a change: copies the working picture. Returns whether the copy was had.
    bool TakeChangeSnapshot();
    // Puts the snapshot back as the working picture and forgets it. Returns false, changing
    // nothing, when there is none.
    bool RestoreChangeSnapshot();
    void ForgetChangeSnapshot();
    bool HasChangeSnapshot() const { return m_snapshot.has_value(); }

    // The file the working picture was last read from or saved to, and which file that was
    // then, so that a save over it can tell whether another program changed or removed it
    // meanwhile. `identity` is taken before the read; none when there was no regular file.
    void RememberWorkFile(const std::string& path, std::optional<FileIdentity> identity);
    // What a save to `path` must still find there: the remembered file's identity when `path`
    // names it (or another name of the same file), else nothing. The record stays until a save
    // succeeds, so that a save that failed for another reason (a full disk) still refuses, the
    // next time, a file that another program changed meanwhile.
    std::optional<FileIdentity> ExpectedIdentity(const std::string& path) const;
    // After a failed save to `path`: when the remembered file there is no longer as it was
    // (another program changed or removed it, which is what the failure said), the record goes,
    // so that the user's next save replaces that file knowingly. Otherwise it stays.
    void ForgetChangedWorkFile(const std::string& path);

private:
    struct WorkFile {
        std::string path; // absolute
        FileIdentity identity;
    };
    std::optional<WorkFile> m_workFile;
    std::optional<ImageFile> m_snapshot;
};

// The one AppState of the running program. It exists from before the first window is created
// until the process ends.
AppState& TheAppState();
