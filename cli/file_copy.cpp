/*
 * Copies a file's bytes to a path by way of a new temporary file beside that path, which is
 * renamed over it only once fully written. CopyFileAtomically opens the source, has
 * CreateTemporary make the temporary, gives it the permissions of any file it will replace, and
 * moves the bytes with CopyBytes. It then optionally syncs, closes and renames. Any failure throws
 * CopyError and unlinks the temporary. FileDescriptor closes descriptors on every exit path.
 */
#include "cli/file_copy.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string Reason()
{
    return std::strerror(errno);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor over and leaves -1, so the destructor skips the close.
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Creates a new file next to `to` whose name no other writer is using.
int CreateTemporary(const std::string& to, std::string& name)
{
    // Atomic so concurrent copies in one process draw distinct numbers; the process id separates
    // processes.
    static std::atomic<unsigned> counter { 0 };
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = to + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes a taken name fail with EEXIST, which tries the next number; any other
        // failure returns -1 with errno intact for the caller's message.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void CopyBytes(int source, int target, const std::string& from, const std::string& to)
{
    // The kernel copies without passing the bytes through this process where it can.
    while (true) {
        // Each call moves at most 1 GiB; the loop ends when a call returns 0 at the end of the
        // source.
        ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
        if (copied == 0)
            return;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These mean the kernel cannot copy between this pair of files. Any bytes already moved
        // advanced both file offsets, so the read loop resumes there.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        throw CopyError("Cannot copy " + Quoted(from) + " to " + Quoted(to) + ": " + Reason());
    }
    std::vector<char> buffer(1 << 20);
    while (true) {
        ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CopyError("Cannot read " + Quoted(from) + ": " + Reason());
        if (got == 0)
            return;
        // A write may take fewer bytes than asked, so it repeats until the whole chunk is out.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw CopyError("Cannot write " + Quoted(to) + ": " + Reason());
            done += put;
        }
    }
}

} // namespace

void CopyFileAtomically(const std::string& from, const std::string& to, CopySync sync)
{
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0)
        throw CopyError("Cannot open " + Quoted(from) + ": " + Reason());
    std::string temporary;
    FileDescriptor target(CreateTemporary(to, temporary));
    if (target.Get() < 0)
        throw CopyError("Cannot create " + Quoted(to) + ": " + Reason());
    try {
        // A file that is replaced keeps its permissions, as a save over it does.
        struct stat old { };
        // When there is no file to replace, stat fails and the temporary keeps 0666 less the
        // umask.
        if (::stat(to.c_str(), &old) == 0 && ::fchmod(target.Get(), old.st_mode & 07777) != 0)
            throw CopyError("Cannot create " + Quoted(to) + ": " + Reason());
        CopyBytes(source.Get(), target.Get(), from, to);
        if (sync == CopySync::Yes && ::fsync(target.Get()) != 0)
            throw CopyError("Cannot write " + Quoted(to) + " to the disk: " + Reason());
        // A failed close can report a write that failed after it was buffered.
        if (::close(target.Release()) != 0)
            throw CopyError("Cannot write " + Quoted(to) + ": " + Reason());
        if (::rename(temporary.c_str(), to.c_str()) != 0)
            throw CopyError("Cannot replace " + Quoted(to) + ": " + Reason());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}
