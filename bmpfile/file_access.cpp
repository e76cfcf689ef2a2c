/*
 * Reads files into memory and saves them by replacing them whole. ReadWholeFile loads a file into
 * one growing buffer, while FileReader keeps a descriptor open for positioned reads into
 * caller-supplied memory. ReplaceFileContent writes the head and body bytes to a hidden temporary
 * file beside the target, then renames it over the target, so a failed save leaves the old file in
 * place. Each failing system call becomes a Bmp error that quotes the path and the system's
 * reason.
 */
#include "bmpfile/file_access.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// Owns one descriptor and closes it on destruction unless Close already did; copying is forbidden
// so that no descriptor is closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }
    // Closes now, so that a failing close can still be reported.
    int Close()
    {
        int result = ::close(m_fd);
        // Setting -1 keeps the destructor from closing the descriptor a second time.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Follows symbolic links, as opening the path would, to the file that a save must replace.
// A dangling link ends at the name it points to, which the save then creates.
std::filesystem::path ResolveLinks(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    // Gives up after 40 hops and returns the path reached so far.
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error)
            return current;
        // A relative target is taken from the link's own folder, not from the working directory.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current; // a loop of links: the rename below reports it
}

// 0, or the errno of the write that failed.
int WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A short write is continued with the bytes not yet written.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

FileBytes ReadWholeFile(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        throw BmpFileOpenError("Cannot open file " + Quoted(path) + ": " + SystemReason(errno));
    struct stat info { };
    if (::fstat(file.Get(), &info) != 0)
        throw BmpFileOpenError("Cannot open file " + Quoted(path) + ": " + SystemReason(errno));
    if (S_ISDIR(info.st_mode))
        throw BmpFileOpenError("Cannot open file " + Quoted(path) + ": " + SystemReason(EISDIR));

    // One more byte than a regular file holds, so that the read which finds its end needs
    // no bigger buffer; anything else (a pipe) grows as it delivers.
    FileBytes result;
    // A 1000-byte file gets 1001 bytes: the first read fills 1000 and the next returns 0 into the
    // one spare byte, so the buffer is never grown.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
    for (;;) {
        if (!result.data || result.size == capacity) {
            // The first pass allocates the initial capacity; each later pass doubles it, e.g.
            // 65536 then 131072 for a pipe.
            std::size_t grown = result.data ? capacity * 2 : capacity;
            std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[grown]);
            if (!bigger)
                throw BmpOutOfMemoryError(
                    "Not enough memory to read " + Quoted(path) + " (" + std::to_string(grown) + " bytes)");
            if (result.size > 0)
                std::memcpy(bigger.get(), result.data.get(), result.size);
            result.data = std::move(bigger);
            capacity = grown;
        }
        ssize_t got = ::read(file.Get(), result.data.get() + result.size, capacity - result.size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EINTR is retried above; any other error aborts the whole read.
            throw BmpReadError("Cannot read file " + Quoted(path) + ": " + SystemReason(errno));
        }
        if (got == 0)
            break;
        result.size += static_cast<std::size_t>(got);
    }
    return result;
}

FileReader::FileReader(const std::string& path)
    : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info { };
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        // errno is saved first because the close below may overwrite it.
        int error = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        throw BmpFileOpenError("Cannot open file " + Quoted(path) + ": " + SystemReason(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(m_fd);
        throw BmpFileOpenError("Cannot open file " + Quoted(path) + ": " + SystemReason(EISDIR));
    }
    // A size of 0 stands for anything that is not a regular file, such as a pipe.
    m_size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

FileReader::~FileReader()
{
    ::close(m_fd);
}

// Returns fewer bytes than requested only when the file ends first; errors other than EINTR throw.
std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into)
{
    std::size_t done = 0;
    while (done < into.size()) {
        ssize_t got
            = ::pread(m_fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw BmpReadError("Cannot read file " + Quoted(m_path) + ": " + SystemReason(errno));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages are advised:
// a block at 0x1000 of 5 MiB yields the range 0x200000 to 0x400000, and a block smaller than one
// aligned huge page yields nothing.
void AdviseLargePages(void* block, std::size_t bytes)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t { 2 } << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::size_t FileReader::ReadIntoFreshMemory(std::uint64_t offset, std::span<std::uint8_t> into)
{
    AdviseLargePages(into.data(), into.size());
    return ReadAt(offset, into);
}

void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> head,
    std::span<const std::uint8_t> body, SyncToDisk sync)
{
    // The temporary file and the rename work on the link's final target, so the link itself
    // survives the save.
    const std::filesystem::path target = ResolveLinks(path);
    const std::string createFailure = "Cannot create file " + Quoted(path) + ": ";

    // The old file's mode is kept; writing over a file that may not be written fails as
    // opening it for writing would, rather than quietly replacing it.
    struct stat old { };
    // A missing target is not an error; the save creates it with the default mode.
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw BmpFileCreateError(createFailure + SystemReason(EISDIR));
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw BmpFileCreateError(createFailure + SystemReason(errno));

    // Shared by all threads, so two saves in one process never pick the same temporary name.
    static std::atomic<unsigned> counter { 0 };
    const std::filesystem::path folder = target.parent_path();
    std::filesystem::path temporary;
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, which moves on to the next counter value;
    // any other error ends the save at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // A hidden name beside the target, unique to this process and save.
        std::string name(1, '.');
        name += target.filename().string();
        name += ".save-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        temporary = folder / name;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw BmpFileCreateError(createFailure + SystemReason(errno));
    }
    if (fd < 0)
        throw BmpFileCreateError(createFailure + SystemReason(EEXIST));
    FileDescriptor file(fd);

    // Closes and removes the temporary file before throwing, so the target is never touched by a
    // failed step.
    auto failWith = [&](auto makeError, int error) {
        file.Close();
        ::unlink(temporary.c_str());
        throw makeError(error);
    };
    auto writeError = [&](int error) {
        return BmpWriteError("Cannot write file " + Quoted(path) + ": " + SystemReason(error)
            + " (the file was left as it was)");
    };
    auto createError = [&](int error) { return BmpFileCreateError(createFailure + SystemReason(error)); };

    // Only the permission bits (07777) are copied from the old file.
    if (exists && ::fchmod(file.Get(), old.st_mode & 07777) != 0)
        failWith(createError, errno);
    if (int error = WriteAll(file.Get(), head); error != 0)
        failWith(writeError, error);
    if (int error = WriteAll(file.Get(), body); error != 0)
        failWith(writeError, error);
    if (sync == SyncToDisk::Yes && ::fsync(file.Get()) != 0)
        failWith(writeError, errno);
    // Close can report a deferred write error, so it is checked before the rename makes the new
    // content visible.
    if (file.Close() != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw writeError(error);
    }
    // The temporary file lies in the target's folder, so the rename replaces the target in one
    // step and readers see either the old file or the new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw createError(error);
    }
    if (sync == SyncToDisk::Yes) {
        // The rename itself reaches the disk only with the folder.
        FileDescriptor directory(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Directory sync is attempted only when the folder opens; its result does not fail the
        // save.
        if (directory.Get() >= 0)
            ::fsync(directory.Get());
    }
}
