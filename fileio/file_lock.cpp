#include "fileio/file_lock.h"

#include "fileio/rewrite_journal.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Opens the regular file `target` to lock it: for reading and writing where the user may, else
// for what the user may. A FIFO or device is never opened: the name is looked at first, and
// what the open reached is checked again.
UniqueFd OpenToLock(const std::string& path, const std::string& target, bool& readable, bool& writable)
{
    struct stat info { };
    if (::stat(target.c_str(), &info) != 0)
        throw FileError(path, FileOperation::Open, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(path, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
    const int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int error = 0;
    for (const int access : { O_RDWR, O_RDONLY, O_WRONLY }) {
        UniqueFd file(::open(target.c_str(), access | flags));
        if (!file.IsOpen()) {
            error = errno;
            // Refused for this access only (a read-only, immutable or write-only file): try the next.
            if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY)
                continue;
            if (error == ENXIO) // a FIFO put there meanwhile, with no writer
                throw FileError(path, FileOperation::Open, FileProblem::NotRegular, FileKind::Fifo);
            throw FileError(path, FileOperation::Open, error);
        }
        if (::fstat(file.Get(), &info) != 0)
            throw FileError(path, FileOperation::Open, errno);
        if (!S_ISREG(info.st_mode))
            throw FileError(path, FileOperation::Open, FileProblem::NotRegular, KindOfMode(info.st_mode));
        readable = access != O_WRONLY;
        writable = access != O_RDONLY;
        return file;
    }
    throw FileError(path, FileOperation::Open, error);
}

enum class Attempt { Locked, Busy, NoLocks };

Attempt TryLock(int fd, bool writable)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Attempt::Busy;
        return Attempt::NoLocks; // a file system that keeps none
    }
#if defined(F_OFD_SETLK)
    struct flock whole { };
    // A lock for writing needs a descriptor open for writing; a file this user may only read is
    // locked for reading, which still waits for a program that writes.
    whole.l_type = writable ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) {
        ::flock(fd, LOCK_UN);
        return Attempt::Busy;
    }
    // Any other refusal (a kernel or a file system without these locks) leaves the first alone.
#else
    (void)writable;
#endif
    return Attempt::Locked;
}

void WaitForLock(
    const std::string& path, int fd, bool writable, const LockWait& wait, Clock::time_point until, bool& told)
{
    for (;;) {
        if (TryLock(fd, writable) != Attempt::Busy)
            return;
        if (wait.cancel != nullptr && wait.cancel->load())
            throw FileError(path, FileOperation::Write, FileProblem::Interrupted, FileLeft::Unchanged);
        const Clock::time_point now = Clock::now();
        if (now >= until)
            throw FileError::LockedByAnother(path, static_cast<std::uint64_t>(wait.longest.count()));
        if (!told && wait.waiting) {
            wait.waiting(path);
            told = true;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - now));
    }
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FileLock FileLock::Take(const std::string& path, const LockWait& wait, JournalCheck journal)
{
    // A rewrite of another file of its folder that was cut short is restored on the way.
    if (journal == JournalCheck::Restore)
        RestoreInterruptedRewrites(path);
    const Clock::time_point until = Clock::now() + wait.longest;
    bool told = false;
    for (int attempt = 0;; ++attempt) {
        FileLock lock;
        lock.m_target = FollowLinksAtEnd(path, FileOperation::Open);
        lock.m_file = OpenToLock(path, lock.m_target, lock.m_readable, lock.m_writable);
        WaitForLock(path, lock.m_file.Get(), lock.m_writable, wait, until, told);
        // The program that held the lock may have renamed a new file over the name meanwhile:
        // the lock must be on the file the name names now.
        struct stat locked { };
        struct stat named { };
        if (::fstat(lock.m_file.Get(), &locked) != 0)
            throw FileError(path, FileOperation::Open, errno);
        const bool stillNamed = FollowLinksAtEnd(path, FileOperation::Open) == lock.m_target
            && ::stat(lock.m_target.c_str(), &named) == 0 && SameFile(locked, named);
        if (!stillNamed) {
            if (attempt == 100)
                throw FileError(path, FileOperation::Open, FileProblem::Changed);
            continue;
        }
        if (journal == JournalCheck::Restore)
            RestoreInterruptedRewrite(path, lock);
        if (::fstat(lock.m_file.Get(), &locked) != 0)
            throw FileError(path, FileOperation::Open, errno);
        lock.m_identity = IdentityOfStatus(locked);
        return lock;
    }
}
