/*
 * Opens and reads regular files without being held up by FIFOs or devices, and describes files by
 * their stat facts. OpenRegularForReading checks the name, restores an interrupted rewrite, then
 * opens without waiting and checks the opened descriptor again. ReadWholeFile and the FileReader
 * path constructor open through it. All reads go through ReadOnce, which uses pread at an explicit
 * offset and leaves the descriptor's own offset alone. FollowLinksAtEnd resolves only the links at
 * the end of a path.
 */
#include "fileio/file_read.h"

#include "fileio/rewrite_journal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// One read at `offset`, again when a signal interrupts it; 0 at the end of the file.
std::size_t ReadOnce(int fd, std::uint64_t offset, std::span<std::uint8_t> into, const std::string& path)
{
    // Retries only on EINTR; any other failure becomes a Read FileError with the errno value.
    for (;;) {
        ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw FileError(path, FileOperation::Read, errno);
    }
}

} // namespace

FileIdentity IdentityOfStatus(const struct stat& info)
{
    // Packs device and inode with the size and the modification and status-change times to the
    // nanosecond.
    return { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
        static_cast<std::int64_t>(info.st_mtim.tv_nsec), static_cast<std::int64_t>(info.st_ctim.tv_sec),
        static_cast<std::int64_t>(info.st_ctim.tv_nsec) };
}

FileIdentity IdentityOf(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        throw FileError(path, FileOperation::Open, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(path, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
    return IdentityOfStatus(info);
}

std::optional<FileIdentity> FindIdentity(const std::string& path)
{
    struct stat info { };
    // Any stat failure, not only a missing name, and any file that is not regular give nullopt.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return IdentityOfStatus(info);
}

std::string FollowLinksAtEnd(const std::string& path, FileOperation operation)
{
    std::filesystem::path reached = path;
    // Each step lstats the name reached, and a missing name or a non-link ends the walk, so a link
    // to nothing yields the name it points to. A relative target is joined to the link's folder:
    // /a/b pointing to c gives /a/c. The 41st link in a chain fails with ELOOP.
    for (int depth = 0;; ++depth) {
        struct stat info { };
        if (::lstat(reached.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return reached.string();
            throw FileError(path, operation, errno);
        }
        if (!S_ISLNK(info.st_mode))
            return reached.string();
        if (depth == 40)
            throw FileError(path, operation, ELOOP);
        std::error_code error;
        const std::filesystem::path pointsTo = std::filesystem::read_symlink(reached, error);
        if (error)
            throw FileError(path, operation, error.value());
        reached = pointsTo.is_absolute() ? pointsTo : reached.parent_path() / pointsTo;
    }
}

UniqueFd OpenRegularForReading(const std::string& path, struct stat& info)
{
    // Opening a device can act on it, and opening a FIFO waits for a writer: look first.
    if (::stat(path.c_str(), &info) != 0)
        throw FileError(path, FileOperation::Open, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(path, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
    // A file left half rewritten is made whole before it is read.
    RestoreInterruptedRewrites(path);
    // Looked at again after the restore; a name that is gone by now fails here as an Open error.
    if (::stat(path.c_str(), &info) != 0)
        throw FileError(path, FileOperation::Open, errno);
    // The name may have been given to something else meanwhile: the open does not wait,
    // and what it opened is checked again.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen())
        throw FileError(path, FileOperation::Open, errno);
    if (::fstat(file.Get(), &info) != 0)
        throw FileError(path, FileOperation::Open, errno);
    // On return `info` holds the opened descriptor's status, not the name's.
    if (!S_ISREG(info.st_mode))
        throw FileError(path, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
    return file;
}

FileBytes ReadWholeFile(const std::string& path)
{
    struct stat info { };
    UniqueFd file = OpenRegularForReading(path, info);

    // One more byte than the file holds, so that the read which finds its end needs no
    // bigger buffer; a file that grows meanwhile grows the buffer as it delivers.
    FileBytes result;
    // A 100-byte file gets a 101-byte buffer: the first read fills 100 bytes, and the next returns
    // 0 into the spare byte, ending with one allocation. Only a read that fills the buffer doubles
    // it, to 202. The OutOfMemory error reports the size that could not be had.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    for (;;) {
        if (!result.data || result.size == capacity) {
            std::size_t grown = result.data ? capacity * 2 : capacity;
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
            if (!bigger)
                throw FileError::OutOfMemory(path, grown);
            if (result.size > 0)
                std::memcpy(bigger.get(), result.data.get(), result.size);
            result.data = std::move(bigger);
            capacity = grown;
        }
        std::size_t got = ReadOnce(
            file.Get(), result.size, { result.data.get() + result.size, capacity - result.size }, path);
        if (got == 0)
            break;
        result.size += got;
    }
    return result;
}

FileReader::FileReader(const std::string& path)
    : m_path(path)
{
    struct stat info { };
    m_file = OpenRegularForReading(path, info);
    // The identity comes from the opened descriptor, so it describes the file actually being read.
    m_identity = IdentityOfStatus(info);
}

// Takes over an open descriptor; `name` only labels errors, and `start` is added to every offset
// ReadAt is given.
FileReader::FileReader(UniqueFd file, const std::string& name, std::uint64_t start)
    : m_path(name)
    , m_file(std::move(file))
    , m_start(start)
{
    struct stat info { };
    if (::fstat(m_file.Get(), &info) != 0)
        throw FileError(name, FileOperation::Open, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(name, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
    m_identity = IdentityOfStatus(info);
}

std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    std::size_t done = 0;
    // Keeps reading until `into` is full; fewer bytes come back only at the end of the file.
    while (done < into.size()) {
        std::size_t got = ReadOnce(m_file.Get(), m_start + offset + done, into.subspan(done), m_path);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}
