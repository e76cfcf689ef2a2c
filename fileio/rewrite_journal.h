#pragma once

#include "fileio/file_lock.h"
#include "fileio/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct stat;

// A file rewritten in place (file_replace.h says when) is half old and half new until its
// last byte is written. So before its first byte changes, its old content goes to a journal,
// forced to the disk with its folder; the journal goes only once the new content is whole on
// the disk. A rewrite cut short (SIGKILL, a power cut) leaves the journal, and the next program
// of ours that reads or saves that file, or another file of its folder, writes the old content
// back and removes the journal first.
//
// Where the journal goes:
// - beside the file, as `.halotrim-journal-<inode>-<name>`, when the file's folder may be
//   written (a file with several hard links);
// - else (a file in a folder this user may not write) in the user's journal folder,
//   `$XDG_CACHE_HOME/halotrim/journals`, or `~/.cache/halotrim/journals` without it, as
//   `<device>-<inode>-<name>`; a cache folder, since it must outlive a power cut, which a
//   runtime folder does not. Without such a folder the rewrite is refused
//   (FileProblem::NoJournalPlace) and the file left as it was.
// The name is cut so that it fits a folder entry; the header says the rest.
//
// What a journal holds: a header of lines, each ending in a newline, then the old bytes:
//     halotrim rewrite journal 1
//     device <st_dev of the file>
//     inode <st_ino of the file>
//     size <the old content's length in bytes>
//     path <length of the path> <the file's absolute path, as many bytes as that>
// A journal is written under a temporary name and gets its own only once it is whole, so a
// journal cut short is never taken for one. Its writer holds it locked (flock) while the
// rewrite runs: a locked journal is a rewrite in progress, never restored.
//
// A journal is used only while its file is still there, named by the path it records or by
// another name in the journal's folder with the same device and inode; the journal of a file
// removed since stays where it is.

// The journal of one rewrite in place, from before its first byte to its end.
class RewriteJournal {
public:
    // Keeps the old content of the file open in `fd` (its status `status`, locked by the
    // caller), which `target` names, beside it when `folderWritable`, else in the user's
    // journal folder. Throws FileError naming `path`, with the file left as it was: Unreadable
    // when `readable` is false, NoJournalPlace, or the system's refusal of the journal.
    static RewriteJournal Keep(const std::string& path, const std::filesystem::path& target, int fd,
        const struct stat& status, bool readable, bool folderWritable);

    RewriteJournal(RewriteJournal&&) = default;
    RewriteJournal& operator=(RewriteJournal&&) = default;
    // A journal neither written back nor discarded stays for a later program to restore.
    ~RewriteJournal() = default;

    // Writes the old content back into the file open in `fd` and cuts it to its old length,
    // forced to the disk; then the journal goes. False, the journal kept, when that failed.
    bool WriteBack(int fd);
    // The new content is whole and on the disk: the journal goes, and so does its name on the
    // disk.
    void Discard();
    // Where the journal is.
    const std::filesystem::path& Name() const { return m_name; }

private:
    RewriteJournal() = default;

    UniqueFd m_file;
    std::filesystem::path m_name;
    std::uint64_t m_headerSize = 0;
    std::uint64_t m_size = 0;
};

// Restores, from their journals, the files of the folder of `path` (links at its end followed)
// whose rewrite in place was cut short: the journals beside them, and those in the user's
// journal folder that name a file of that folder. Looks once per folder and process; never
// fails (a journal that cannot be used yet stays), and never waits: a file another program
// holds locked is that program's to restore.
void RestoreInterruptedRewrites(const std::string& path);

// Restores the file that `lock` holds, when its rewrite was cut short: every time, since
// another program's rewrite of it may have been cut short while this one waited for the lock.
// Throws FileError naming `path` when a journal of it is there and cannot be written back.
void RestoreInterruptedRewrite(const std::string& path, const FileLock& lock);

// The same for the one file `path` names, looked for every time, for a program that stays
// open long: a journal left in a folder after the program first looked there is found too.
// Never fails; a file another program holds locked is that program's to restore.
void RestoreInterruptedRewriteOf(const std::string& path);

// A file written back from its journal: its name as the program that asked knows it, and the
// journal's.
struct RestoredFile {
    std::string path;
    std::string journal;
};
// Who hears of each file restored (from any thread): the batch tool says so on standard
// error; by default no one.
void SetRestoredFileNotice(std::function<void(const RestoredFile&)> notice);
