#pragma once

#include "fileio/file_read.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

enum class SyncToDisk : std::uint8_t { No, Yes };

// What a save does with links at the name it writes.
enum class LinkPolicy : std::uint8_t {
    // A symbolic link stays a link and the file it points to gets the new content; a file
    // with several hard links is rewritten in place, so that its names stay one file.
    Follow,
    // The name gets a file of its own: a symbolic link or a hard-linked file standing there
    // is replaced, never written through (outputs that are new files of their folder).
    ReplaceLink,
};

struct ReplaceOptions {
    SyncToDisk sync = SyncToDisk::No;
    // When set, the target must still be this file, unchanged, when the new content takes
    // its place (a save over the file that was read); otherwise nothing is replaced.
    const FileIdentity* expected = nullptr;
    LinkPolicy links = LinkPolicy::Follow;
};

// Replaces the content of path by `parts`, one after the other, so that the file holds
// either its old content or the whole new one, or the failure says plainly that it holds
// neither:
// - every limit that can be known is checked before anything is made or written: new content
//   larger than the process's file-size limit is refused (FileProblem::SizeLimit);
// - a missing or regular target gets a new file, written beside it (unnamed while it is
//   written, where the file system allows), flushed, given the old mode, owner and group
//   (where the process may) and the old extended attributes, ACLs among them (those that the
//   file system or the process refuses are left out, never failing the save), and renamed
//   over it. A failure leaves the old file as it was;
// - a new file that has a name before the rename (`.halotrim-PID-N`) is locked while it is
//   written, so that a process killed meanwhile leaves it unlocked: the first save of a later
//   process into that folder removes such files that no running process holds;
// - a folder, FIFO, socket or device is never opened for writing nor replaced;
// - a file whose folder may not be written (the file itself may), or that has several hard
//   links, is rewritten in place. Before a byte changes the new size is reserved (a full
//   disk fails then) and the routine reads the old content into memory itself, so that no
//   caller need keep it (no memory for it fails then too); should a write still fail, the
//   old content is written back. FileError::Left() then says whether the file was restored
//   or, when even that failed, is damaged.
// Throws FileError naming path.
void ReplaceFileContent(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
    const ReplaceOptions& options = {});

// The same with the bytes of the regular file `from` (never opened if it is anything else).
void CopyFileContent(const std::string& from, const std::string& to, const ReplaceOptions& options = {});

// For tests: faults planted in every later replacement by this process, until other ones are
// planted ({} for none), so that a test can show what a failure at the worst moment leaves.
struct ReplaceFaults {
    // A write of new content fails with `writeError` once this many of its bytes are written.
    std::optional<std::uint64_t> failWriteAfter;
    int writeError = ENOSPC;
    // Writing the old content back after a failed rewrite in place fails as well.
    bool failRestore = false;
    // Every new file is made under a temporary name, as on file systems without unnamed files.
    bool noUnnamedFiles = false;
    // Called with the new file's temporary name just before it is renamed over the target.
    std::function<void(const std::string& temporaryName)> beforeRename;
};
void PlantReplaceFaults(ReplaceFaults faults);
