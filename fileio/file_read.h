#pragma once

#include "fileio/file_error.h"
#include "fileio/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct stat;

// Which file a path named when it was read: a save over it checks that it still names that
// file, unchanged, before putting new content in its place. The status-change time is part of
// it because no program can set it: one that rewrites a file and then puts its old size and
// modification time back still moves it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOfStatus(const struct stat& info);

// The identity of the regular file at path, links followed. Throws FileError: the system's
// reason (Open), or FileProblem::NotRegular for a folder, FIFO, socket or device.
FileIdentity IdentityOf(const std::string& path);
// The same without throwing: nothing when there is no regular file at path.
std::optional<FileIdentity> FindIdentity(const std::string& path);

// A whole file in memory. The buffer is left uninitialised before the read fills it:
// zeroing tens of megabytes first would cost as much as the read itself.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> Bytes() const { return { data.get(), size }; }
};

// Only regular files are read: anything else (a FIFO, a device, a folder) is refused before
// it is opened, or at the latest right after a non-blocking open, so nothing waits for a
// writer that never comes. Throws FileError (Open, Read or OutOfMemory).
FileBytes ReadWholeFile(const std::string& path);

// A regular file open for reading in pieces, so that a large file's pixel rows can go
// straight into an image's store instead of through a second copy of the file in memory.
class FileReader {
public:
    // Refuses what ReadWholeFile refuses, with the same FileError.
    explicit FileReader(const std::string& path);
    // A regular file open already (standard input redirected from a file, or a file the
    // program spooled), read from `start` on as if the file began there; `name` labels
    // failures. Anything else is refused as the path's constructor refuses it.
    FileReader(UniqueFd file, const std::string& name, std::uint64_t start = 0);

    // The size when opened (from `start` on).
    std::uint64_t Size() const
    {
        const auto size = static_cast<std::uint64_t>(m_identity.size);
        return size > m_start ? size - m_start : 0;
    }
    // The file as it was when opened.
    const FileIdentity& Identity() const { return m_identity; }
    // Fills `into` from `offset` on and returns how many bytes there were: fewer only where
    // the file ends. Throws FileError (Read).
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into);

private:
    std::string m_path;
    UniqueFd m_file;
    FileIdentity m_identity;
    std::uint64_t m_start = 0;
};

// Opens a regular file to read, refusing anything else without blocking on it; `info`
// receives its status. Throws FileError (Open). A file whose rewrite in place was cut short
// is restored from its journal first (rewrite_journal.h), and so are the others of its folder.
UniqueFd OpenRegularForReading(const std::string& path, struct stat& info);

// The name that `path` reaches through the symbolic links at its end (not those of its
// folders), as opening it would: `path` itself when it is no link, and the name a dangling
// link points to. Throws FileError (`operation`) for a loop of links or a refusal.
std::string FollowLinksAtEnd(const std::string& path, FileOperation operation);
