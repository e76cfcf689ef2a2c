#pragma once

#include "fileio/file_read.h"

#include <cstdint>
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
// either its old content or the whole new one:
// - a missing or regular target gets a new file, written beside it (unnamed while it is
//   written, where the file system allows), flushed, given the old mode, owner and group
//   (where the process may) and renamed over it; a process killed meanwhile leaves nothing;
// - a folder, FIFO, socket or device is never opened for writing nor replaced;
// - a file whose folder may not be written (the file itself may), or that has several hard
//   links, is rewritten in place: the new size is reserved first, so that a full disk fails
//   before a byte changes, then written and cut to its length.
// Throws FileError naming path.
void ReplaceFileContent(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
    const ReplaceOptions& options = {});

// The same with the bytes of the regular file `from` (never opened if it is anything else).
void CopyFileContent(const std::string& from, const std::string& to, const ReplaceOptions& options = {});
