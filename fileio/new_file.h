#pragma once

#include "fileio/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

// Within the file layer: the new files that saves and rewrite journals make beside others, and
// the writes that fill them. A new file is unnamed while it is written, where the file system
// allows, else it has a temporary name (`.halotrim-PID-N`) and is locked (flock) until it is
// renamed, so that a process killed meanwhile leaves an unlocked file that a later save into
// that folder removes.

// Writes all of `bytes` at the descriptor's position, or at `offset`: 0, or the errno of the
// write that failed.
int WriteAll(int fd, std::span<const std::uint8_t> bytes);
int WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// The folder of a file's path; "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file);

// What tells a folder apart from every other, for as long as the process runs: its device and
// number, and its birth where the system says it, since a new folder may get a removed one's
// number.
using FolderKey = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
std::optional<FolderKey> KeyOfFolder(int fd);

// The folders a once-per-folder task has looked at in this process, from any thread.
class FoldersLookedAt {
public:
    // True the first time it is asked about `key`, false every later time.
    bool First(const FolderKey& key);

private:
    std::mutex m_lock;
    std::set<FolderKey> m_done;
};

// Whether a name is one that TemporaryName gives.
bool IsTemporaryName(std::string_view name);

// Removes the temporary files that saves killed before their rename left in `folder`: files
// named as TemporaryName names them that no process holds locked (the kernel drops a dead
// process's locks). Once per folder and process, so that a batch saving thousands of files
// into one folder reads it once.
void RemoveLeftovers(const std::filesystem::path& folder);

// A new file in a folder, open for writing and locked; `name` is empty while it is unnamed.
struct NewFile {
    UniqueFd file;
    std::filesystem::path name;
};

// Makes a new file in `folder`: unnamed when `unnamedAllowed` and the file system allows, else
// under a temporary name. 0, or the errno of the refusal.
int MakeNewFile(const std::filesystem::path& folder, bool unnamedAllowed, NewFile& created);

// Gives an unnamed file a name: `at` itself where nothing stands there (the file appears
// whole, in one step), else a short temporary name. 0, or the errno of the last attempt;
// ENOENT, EPERM, EACCES or EXDEV where an unnamed file cannot be named here at all.
int LinkUnnamed(NewFile& created, const std::filesystem::path& folder, const std::filesystem::path* at);

// Gives the new file the name `at`, which must still be free: nothing standing there is ever
// replaced. 0; EEXIST when something stands there; or the errno of the refusal.
int NameNewFileWithoutReplacing(
    NewFile& created, const std::filesystem::path& folder, const std::filesystem::path& at);

// Forces a folder's entries to the disk: a new name, a rename or a removal survives a power cut
// only with its folder.
void SyncFolder(const std::filesystem::path& folder);
