#pragma once

#include "fileio/file_lock.h"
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
    // The lock the caller took on the target before it read it, held until the save returns;
    // without one, the save takes its own, waiting as `lockWait` says.
    const FileLock* lock = nullptr;
    LockWait lockWait;
    // The name must still be free when the new file takes it: a file made there meanwhile is
    // never replaced (FileProblem::Appeared). Implies LinkPolicy::ReplaceLink.
    bool onlyNew = false;
};

// Replaces the content of path by `parts`, one after the other, so that the file holds
// either its old content or the whole new one, or the failure says plainly that it holds
// neither. One of three ways, settled before anything is written:
//
// Refused, the file left as it was (or still missing):
// - a folder, FIFO, socket or device is never opened for writing nor replaced; a file this
//   user may not write (FileProblem::ReadOnly), an append-only or an immutable one, is never
//   replaced behind its back either, folder or not;
// - new content larger than the process's file-size limit (FileProblem::SizeLimit);
// - a file another program holds locked past `lockWait` (FileProblem::Locked), and, with
//   `expected`, one that is no longer the file read (Changed, Vanished); with `onlyNew`, any
//   file at the name (Appeared).
//
// An existing target is locked (file_lock.h: the caller's lock, or one taken here) from the
// checks to the moment its new content is whole, and the identity is compared once more at
// the last moment: just before the rename, or just before the first byte written in place.
// A rewrite cut short earlier is restored from its journal before anything else
// (rewrite_journal.h).
//
// Beside and rename: a missing or regular target gets a new file, written beside it (unnamed
// while it is written, where the file system allows), flushed, given the old mode, owner and
// group (where the process may) and the old extended attributes, ACLs among them (those that
// the file system or the process refuses are left out, never failing the save), and renamed
// over it. A failure leaves the old file as it was. A new file that has a name before the
// rename (`.halotrim-PID-N`) is locked while it is written, so that a process killed
// meanwhile leaves it unlocked: the first save of a later process into that folder removes
// such files that no running process holds.
//
// In place: a file whose folder may not be written (the file itself may), or that has several
// hard links, is rewritten in place, since a new file could not take its place or would part
// its names. Before a byte changes, the old content goes to a journal (rewrite_journal.h),
// forced to the disk: beside the file, or in the user's journal folder when the file's folder
// may not be written; no place for it, or a file that may be written but not read, is refused.
// Then the new size is reserved (a full disk fails there) and, with the stop signals held
// (stop_signals.h) so that no Ctrl-C ends the process half way, the new content is written,
// the file cut to its length and forced to the disk, and the journal removed. Should a write
// fail, the old content is written back from the journal: FileError::Left() then says
// whether the file was restored or, when even that failed, is damaged (its journal then
// stays, for the next program to restore). A process killed meanwhile (SIGKILL, a power cut)
// leaves the journal, and the next program of ours to read or save the file restores it.
//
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
    // Called with the target's name when a rewrite in place has its journal, just before the
    // last look at the target's identity and its first byte.
    std::function<void(const std::string& target)> beforeRewrite;
    // Called after each piece of new content written in place, with the bytes written so far.
    std::function<void(std::uint64_t written)> whileRewriting;
};
void PlantReplaceFaults(ReplaceFaults faults);

// Why an existing file may not be rewritten by this user, from its inode attributes
// (`attributes`: FS_IMMUTABLE_FL, FS_APPEND_FL, ...) and the error of the check whether this
// user may write it (`accessError`, 0 when it may): none when it may be rewritten. The
// failure names `path`, and says whether the file is immutable, append-only or read-only.
std::optional<FileError> WriteRefusal(const std::string& path, unsigned attributes, int accessError);
