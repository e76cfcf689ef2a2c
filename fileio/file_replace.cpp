#include "fileio/file_replace.h"

#include "fileio/new_file.h"
#include "fileio/rewrite_journal.h"
#include "fileio/stop_signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

namespace fs = std::filesystem;

namespace {

std::mutex g_faultsLock;
ReplaceFaults g_faults;

ReplaceFaults PlantedFaults()
{
    std::lock_guard lock(g_faultsLock);
    return g_faults;
}

// Where new content goes: a descriptor's file, written from its start. A planted fault makes
// it refuse the bytes past a point, as a disk that fills up meanwhile would.
class Sink {
public:
    Sink(int fd, const ReplaceFaults& faults, bool inPlace)
        : m_fd(fd)
        , m_failAfter(faults.failWriteAfter)
        , m_error(faults.writeError)
    {
        if (inPlace)
            m_writtenHook = faults.whileRewriting;
    }
    int Fd() const { return m_fd; }
    // Writes all of `bytes`: 0, or the errno of the write that failed.
    int Write(std::span<const std::uint8_t> bytes)
    {
        if (m_failAfter) {
            const std::uint64_t room = *m_failAfter - std::min(*m_failAfter, m_written);
            if (bytes.size() > room) {
                if (int error = WriteAll(m_fd, bytes.first(static_cast<std::size_t>(room))); error != 0)
                    return error;
                m_written += room;
                return m_error;
            }
        }
        if (int error = WriteAll(m_fd, bytes); error != 0)
            return error;
        m_written += bytes.size();
        if (m_writtenHook)
            m_writtenHook(m_written);
        return 0;
    }
    // Whether the kernel may copy into it without the bytes passing through Write.
    bool TakesDirectCopies() const { return !m_failAfter && !m_writtenHook; }

private:
    int m_fd;
    std::optional<std::uint64_t> m_failAfter;
    int m_error;
    std::function<void(std::uint64_t)> m_writtenHook;
    std::uint64_t m_written = 0;
};

// The new content; it can be written again if a first attempt has to be given up.
struct Content {
    std::uint64_t size = 0; // expected, for reserving space and for the file-size limit
    // Returns 0, or the errno of a write that failed. A failing source throws its own FileError.
    std::function<int(Sink& sink)> writeTo;
};

// The file that gets the new content, and what stands there now.
struct Target {
    fs::path path; // links followed, as far as the policy says
    bool exists = false;
    struct stat status { };
    // What a failure leaves of it, when nothing of it was written.
    FileLeft Untouched() const { return exists ? FileLeft::Unchanged : FileLeft::Missing; }
};

// Where a save to `path` must put its content. A symbolic link is followed to the file it
// points to, as opening the path would; a dangling one ends at the name it points to,
// which the save then creates.
Target FindTarget(const std::string& path, LinkPolicy links)
{
    Target target;
    target.path = links == LinkPolicy::Follow ? FollowLinksAtEnd(path, FileOperation::Create) : path;
    if (::lstat(target.path.c_str(), &target.status) != 0) {
        if (errno == ENOENT)
            return target;
        throw FileError(path, FileOperation::Create, errno);
    }
    // A link replaced by the new file is as good as no file: nothing of it is kept.
    target.exists = !S_ISLNK(target.status.st_mode);
    return target;
}

bool MayAccess(const fs::path& path, int mode)
{
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that was read must still be there, unchanged, when its new content takes its place.
void CheckStillTheSame(const std::string& path, const fs::path& target, const FileIdentity& expected)
{
    struct stat now { };
    if (::stat(target.c_str(), &now) != 0) {
        if (errno == ENOENT)
            throw FileError(path, FileOperation::Replace, FileProblem::Vanished);
        throw FileError(path, FileOperation::Replace, errno);
    }
    if (IdentityOfStatus(now) != expected)
        throw FileError(path, FileOperation::Replace, FileProblem::Changed);
}

// A file-size limit (ulimit -f) below the new size would stop the writing half way: refused
// before anything is made or written.
void CheckSizeLimit(const std::string& path, std::uint64_t size, FileLeft left)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        throw FileError::OverSizeLimit(path, size, static_cast<std::uint64_t>(limit.rlim_cur), left);
}

// The inode attributes of an open file (FS_IMMUTABLE_FL, FS_APPEND_FL, ...); none where the
// file system keeps none.
unsigned AttributesOf(int fd)
{
#if defined(FS_IOC_GETFLAGS)
    int attributes = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0)
        return static_cast<unsigned>(attributes);
#else
    (void)fd;
#endif
    return 0;
}

// A file the user may not write is not replaced behind its back, folder or not.
void CheckMayBeRewritten(const std::string& path, const Target& target, const FileLock& lock)
{
    const int accessError = MayAccess(target.path, W_OK) ? 0 : errno;
    if (std::optional<FileError> refusal = WriteRefusal(path, AttributesOf(lock.Fd()), accessError))
        throw FileError(std::move(*refusal));
}

bool RefusedByPermissions(int error)
{
    return error == EACCES || error == EPERM;
}

// The old file's owner, group and mode for the new one. The owner only where the process
// may give it (the superuser, or a group the user belongs to): elsewhere the new file is
// the user's, as any file the user writes.
int TakeOverAttributes(int fd, const struct stat& old)
{
    struct stat fresh { };
    if (::fstat(fd, &fresh) != 0)
        return errno;
    if (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) {
        // Changing the owner clears set-user-ID bits, so the mode comes after.
        // Failing that too, the new file stays the user's, as any file the user writes.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM
            && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) { }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return errno;
    return 0;
}

// The names of a file's extended attributes; none where the file system keeps none.
std::vector<std::string> AttributeNames(const fs::path& file)
{
    for (;;) {
        const ssize_t size = ::listxattr(file.c_str(), nullptr, 0);
        if (size <= 0)
            return {};
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(file.c_str(), list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // one was added meanwhile
        std::vector<std::string> names;
        for (std::size_t at = 0; got > 0 && at < static_cast<std::size_t>(got);) {
            names.emplace_back(list.data() + at);
            at += names.back().size() + 1;
        }
        return names;
    }
}

bool AttributeValue(const fs::path& file, const std::string& name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = ::getxattr(file.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// The old file's extended attributes on the new one: the user's own (user.*), the ACLs
// (system.posix_acl_*), and security and trusted ones where the process may set them. One
// that the file system or the process refuses is left out, never failing the save. Called
// once the content is written: writing a file drops its capabilities (security.capability).
void TakeOverExtendedAttributes(int fd, const fs::path& old)
{
    static constexpr const char* kAccessAcl = "system.posix_acl_access";
    bool hadAccessAcl = false;
    std::vector<char> value;
    for (const std::string& name : AttributeNames(old)) {
        hadAccessAcl |= name == kAccessAcl;
        if (AttributeValue(old, name, value)
            && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) { }
    }
    // A new file inherits the default ACL of its folder; the old file's permissions are the
    // ones it keeps, and they had no ACL.
    if (!hadAccessAcl && ::fremovexattr(fd, kAccessAcl) != 0) { }
}

enum class Written { Done, RefusedByFolder };

// Puts the new file at the target's name: renamed over what stands there, or, with onlyNew,
// only where nothing does. 0, or the errno of the refusal.
int PutInPlace(NewFile& created, const fs::path& folder, const Target& target, const ReplaceOptions& options)
{
    if (options.onlyNew) {
        const int error = NameNewFileWithoutReplacing(created, folder, target.path);
        return error == EEXIST ? -1 : error;
    }
    if (::rename(created.name.c_str(), target.path.c_str()) != 0)
        return errno;
    created.name = target.path;
    return 0;
}

// The new content in a new file beside the target, renamed over it. Reports when the folder
// refuses a new file or the rename for want of permission: the caller then writes in place.
Written WriteBesideAndRename(const std::string& path, const Target& target, const Content& content,
    const ReplaceOptions& options, const ReplaceFaults& faults)
{
    const fs::path folder = FolderOf(target.path);
    RemoveLeftovers(folder);
    for (bool unnamedAllowed : { !faults.noUnnamedFiles, false }) {
        NewFile created;
        if (int error = MakeNewFile(folder, unnamedAllowed, created); error != 0) {
            if (target.exists && RefusedByPermissions(error))
                return Written::RefusedByFolder;
            throw FileError(path, FileOperation::Create, error);
        }
        // From here on a failure removes what was made and leaves the target as it was.
        try {
            if (target.exists)
                if (int error = TakeOverAttributes(created.file.Get(), target.status); error != 0)
                    throw FileError(path, FileOperation::Create, error);
            Sink sink(created.file.Get(), faults, false);
            if (int error = content.writeTo(sink); error != 0)
                throw FileError(path, FileOperation::Write, error, target.Untouched());
            if (target.exists)
                TakeOverExtendedAttributes(created.file.Get(), target.path);
            if (options.sync == SyncToDisk::Yes && ::fsync(created.file.Get()) != 0)
                throw FileError(path, FileOperation::Write, errno, target.Untouched());

            if (created.name.empty()) {
                // A missing target is made in one step; an existing one gets a name to rename.
                const fs::path* direct = target.exists ? nullptr : &target.path;
                if (int error = LinkUnnamed(created, folder, direct); error != 0) {
                    if (error == ENOENT || error == EPERM || error == EACCES || error == EXDEV)
                        continue; // no way to name an unnamed file here: write a named one instead
                    throw FileError(path, FileOperation::Create, error);
                }
            }
            // The lock stays with a second descriptor until the rename is done; closing the
            // first reports a write that failed late (a network file system writes at close).
            UniqueFd lockHolder(::dup(created.file.Get()));
            if (created.file.Close() != 0)
                throw FileError(path, FileOperation::Write, errno, target.Untouched());
            if (created.name != target.path) {
                if (faults.beforeRename)
                    faults.beforeRename(created.name.string());
                // The last look before the new file takes the name: a program that does not
                // lock may have changed or replaced the file meanwhile.
                if (options.expected)
                    CheckStillTheSame(path, target.path, *options.expected);
                if (int error = PutInPlace(created, folder, target, options); error != 0) {
                    if (error < 0)
                        throw FileError(path, FileOperation::Create, FileProblem::Appeared);
                    if (!(target.exists && RefusedByPermissions(error)))
                        throw FileError(path, FileOperation::Create, error);
                    ::unlink(created.name.c_str());
                    return Written::RefusedByFolder;
                }
            }
        } catch (...) {
            created.file.Reset();
            if (!created.name.empty() && created.name != target.path)
                ::unlink(created.name.c_str());
            throw;
        }
        if (options.sync == SyncToDisk::Yes)
            SyncFolder(folder); // the new name reaches the disk only with the folder
        return Written::Done;
    }
    throw FileError(path, FileOperation::Create, EPERM);
}

std::string ReasonOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// Rewrites the target itself, through the locked descriptor: for a folder the user may not
// write, and for a file with several names. Nothing changes before its old content is in the
// journal; after that a failure writes the old content back, and a kill leaves the journal.
void RewriteInPlace(const std::string& path, const Target& target, const Content& content,
    const ReplaceOptions& options, const ReplaceFaults& faults, const FileLock& lock, bool folderWritable)
{
    const int fd = lock.Fd();
    struct stat before { };
    if (::fstat(fd, &before) != 0)
        throw FileError(path, FileOperation::Write, errno);
    if (options.expected && IdentityOfStatus(before) != *options.expected)
        throw FileError(path, FileOperation::Replace, FileProblem::Changed);

    // From its journal's making to its end the rewrite holds the stop signals: the process ends
    // with the file whole and no journal left, or, killed outright, with a whole journal.
    const StopSignalsHeld held;
    RewriteJournal journal
        = RewriteJournal::Keep(path, target.path, fd, before, lock.Readable(), folderWritable);
    // The last look before the first byte: a program that does not lock may have changed the
    // file, or replaced it by another, since it was read.
    if (faults.beforeRewrite)
        faults.beforeRewrite(target.path.string());
    struct stat now { };
    struct stat named { };
    if (::stat(target.path.c_str(), &named) != 0 && errno == ENOENT) {
        journal.Discard();
        throw FileError(path, FileOperation::Replace, FileProblem::Vanished);
    }
    if (::fstat(fd, &now) != 0 || IdentityOfStatus(now) != IdentityOfStatus(before)
        || !SameFile(named, now)) {
        journal.Discard();
        throw FileError(path, FileOperation::Replace, FileProblem::Changed);
    }

    // From here the file changes: a failure writes the old content back from the journal
    // before it is reported.
    auto leftAfterFailure = [&] {
        if (faults.failRestore)
            return FileLeft::Damaged;
        return journal.WriteBack(fd) ? FileLeft::Restored : FileLeft::Damaged;
    };
    if (content.size > 0) {
        int error = ::posix_fallocate(fd, 0, static_cast<off_t>(content.size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            // Not a byte of content changed: whatever the reservation added goes again.
            struct stat after { };
            if (::fstat(fd, &after) == 0 && after.st_size != before.st_size
                && (::ftruncate(fd, before.st_size) != 0 || ::fsync(fd) != 0))
                throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
            journal.Discard();
            throw FileError(path, FileOperation::Write, error);
        }
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    }
    Sink sink(fd, faults, true);
    int error = 0;
    try {
        error = content.writeTo(sink);
    } catch (...) {
        // The source failed (a copy's read): the file is as it was once its content is back.
        const std::exception_ptr failure = std::current_exception();
        if (leftAfterFailure() == FileLeft::Restored)
            throw;
        throw FileError(path, FileOperation::WriteInPlace, ReasonOf(failure), FileLeft::Damaged);
    }
    if (error != 0)
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // The new content reaches the disk before the journal goes, whatever `sync` says: the
    // journal must never outlast the old content's last copy nor be gone before the new one
    // is whole.
    if (end < 0 || ::ftruncate(fd, end) != 0 || ::fsync(fd) != 0) {
        error = errno;
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    }
    journal.Discard();
}

void Replace(const std::string& path, const Content& content, const ReplaceOptions& options)
{
    const ReplaceFaults faults = PlantedFaults();
    const LinkPolicy links = options.onlyNew ? LinkPolicy::ReplaceLink : options.links;
    const Target target = FindTarget(path, links);
    // Files of its folder left half rewritten are made whole before anything else.
    RestoreInterruptedRewrites(target.path.string());
    if (target.exists && !S_ISREG(target.status.st_mode))
        throw FileError(
            path, FileOperation::Create, FileProblem::NotRegular, KindOfMode(target.status.st_mode));
    if (options.onlyNew && (target.exists || S_ISLNK(target.status.st_mode)))
        throw FileError(path, FileOperation::Create, FileProblem::Appeared);

    // An existing file is locked from the checks until its new content is in place.
    std::optional<FileLock> ownLock;
    const FileLock* lock = options.lock;
    if (target.exists && lock == nullptr) {
        ownLock.emplace(FileLock::Take(target.path.string(), options.lockWait));
        lock = &*ownLock;
    }
    if (lock != nullptr) {
        // The caller's lock must be on the file that stands at the name.
        struct stat locked { };
        if (::fstat(lock->Fd(), &locked) != 0 || !target.exists || !SameFile(locked, target.status))
            throw FileError(path, FileOperation::Replace, FileProblem::Changed);
    }
    if (options.expected)
        CheckStillTheSame(path, target.path, *options.expected);
    if (target.exists)
        CheckMayBeRewritten(path, target, *lock);
    CheckSizeLimit(path, content.size, target.Untouched());

    const bool severalNames = target.exists && target.status.st_nlink > 1;
    const bool folderWritable = MayAccess(FolderOf(target.path), W_OK | X_OK);
    bool inPlace = false;
    if (target.exists) {
        if (links == LinkPolicy::Follow)
            inPlace = severalNames || !folderWritable;
        else if (!folderWritable)
            // A new file of its own is wanted; where none can be made, only a file with no
            // other name may be rewritten.
            inPlace = !severalNames;
    }
    if (!inPlace && WriteBesideAndRename(path, target, content, options, faults) == Written::Done)
        return;
    if (links == LinkPolicy::ReplaceLink && severalNames)
        throw FileError(path, FileOperation::Create, EACCES);
    RewriteInPlace(path, target, content, options, faults, *lock, folderWritable);
}

} // namespace

void ReplaceFileContent(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
    const ReplaceOptions& options)
{
    Content content;
    for (std::span<const std::uint8_t> part : parts)
        content.size += part.size();
    content.writeTo = [parts](Sink& sink) {
        for (std::span<const std::uint8_t> part : parts)
            if (int error = sink.Write(part); error != 0)
                return error;
        return 0;
    };
    Replace(path, content, options);
}

void CopyFileContent(const std::string& from, const std::string& to, const ReplaceOptions& options)
{
    struct stat info { };
    UniqueFd source = OpenRegularForReading(from, info);
    Content content;
    content.size = static_cast<std::uint64_t>(info.st_size);
    content.writeTo = [&](Sink& sink) {
        off_t offset = 0;
        // The kernel copies without passing the bytes through this process where it can.
        while (sink.TakesDirectCopies()) {
            ssize_t copied
                = ::copy_file_range(source.Get(), &offset, sink.Fd(), nullptr, std::size_t { 1 } << 30, 0);
            if (copied == 0)
                return 0;
            if (copied > 0)
                continue;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                break;
            return errno;
        }
        std::vector<std::uint8_t> buffer(std::size_t { 1 } << 20);
        for (;;) {
            ssize_t got = ::pread(source.Get(), buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError(from, FileOperation::Read, errno);
            if (got == 0)
                return 0;
            offset += got;
            if (int error = sink.Write(std::span(buffer.data(), static_cast<std::size_t>(got))); error != 0)
                return error;
        }
    };
    Replace(to, content, options);
}

void PlantReplaceFaults(ReplaceFaults faults)
{
    std::lock_guard lock(g_faultsLock);
    g_faults = std::move(faults);
}

std::optional<FileError> WriteRefusal(const std::string& path, unsigned attributes, int accessError)
{
#if defined(FS_IMMUTABLE_FL)
    if ((attributes & FS_IMMUTABLE_FL) != 0)
        return FileError(path, FileOperation::Write, FileProblem::Immutable, FileLeft::Unchanged);
    if ((attributes & FS_APPEND_FL) != 0)
        return FileError(path, FileOperation::Write, FileProblem::AppendOnly, FileLeft::Unchanged);
#else
    (void)attributes;
#endif
    if (accessError == 0)
        return std::nullopt;
    if (accessError == EACCES)
        return FileError(path, FileOperation::Write, FileProblem::ReadOnly, FileLeft::Unchanged);
    return FileError(path, FileOperation::Write, accessError, FileLeft::Unchanged);
}
