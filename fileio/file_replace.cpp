#include "fileio/file_replace.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The new content, written from the start of a descriptor's file; it can be written again
// if a first attempt has to be given up.
struct Content {
    std::uint64_t size = 0; // expected, for reserving space
    // Returns 0, or the errno of a write that failed. A failing source throws its own FileError.
    std::function<int(int fd)> writeTo;
};

// The file that gets the new content, and what stands there now.
struct Target {
    fs::path path; // links followed, as far as the policy says
    bool exists = false;
    struct stat status { };
};

int WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// Where a save to `path` must put its content. A symbolic link is followed to the file it
// points to, as opening the path would; a dangling one ends at the name it points to,
// which the save then creates.
Target FindTarget(const std::string& path, LinkPolicy links)
{
    Target target;
    target.path = path;
    for (int depth = 0;; ++depth) {
        if (::lstat(target.path.c_str(), &target.status) != 0) {
            if (errno == ENOENT)
                return target;
            throw FileError(path, FileOperation::Create, errno);
        }
        if (!S_ISLNK(target.status.st_mode) || links == LinkPolicy::ReplaceLink) {
            // A link replaced by the new file is as good as no file: nothing of it is kept.
            target.exists = !S_ISLNK(target.status.st_mode);
            return target;
        }
        if (depth == 40)
            throw FileError(path, FileOperation::Create, ELOOP);
        std::error_code error;
        fs::path pointsTo = fs::read_symlink(target.path, error);
        if (error)
            throw FileError(path, FileOperation::Create, error.value());
        target.path = pointsTo.is_absolute() ? pointsTo : target.path.parent_path() / pointsTo;
    }
}

fs::path FolderOf(const fs::path& target)
{
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

bool MayAccess(const fs::path& path, int mode)
{
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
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

std::string TemporaryName()
{
    // Short, whatever the target's name, so that a target of the longest name can be saved.
    static std::atomic<unsigned> counter { 0 };
    return ".halotrim-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// A new file beside the target: unnamed where the file system allows, else under a short name.
struct NewFile {
    UniqueFd file;
    fs::path name; // empty while unnamed
};

int CreateNamed(const fs::path& folder, NewFile& created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created.name = folder / TemporaryName();
        created.file.Reset(::open(created.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (created.file.IsOpen())
            return 0;
        if (errno != EEXIST) {
            int error = errno;
            created.name.clear();
            return error;
        }
    }
    created.name.clear();
    return EEXIST;
}

// Gives an unnamed file a name: `at` itself where nothing stands there (the file appears
// whole, in one step), else a short temporary name. 0, or the errno of the last attempt.
int LinkUnnamed(NewFile& created, const fs::path& folder, const fs::path* at)
{
    const std::string byProc = "/proc/self/fd/" + std::to_string(created.file.Get());
    auto linkTo = [&](const fs::path& name) {
        if (::linkat(AT_FDCWD, byProc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EACCES)
            return errno;
        // Without /proc: linking the descriptor itself needs a privilege some systems give.
        if (::linkat(created.file.Get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        return errno;
    };
    if (at != nullptr) {
        int error = linkTo(*at);
        if (error == 0) {
            created.name = *at;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = folder / TemporaryName();
        int error = linkTo(name);
        if (error == 0) {
            created.name = name;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

enum class Written { Done, RefusedByFolder };

// The new content in a new file beside the target, renamed over it. Reports when the folder
// refuses a new file or the rename for want of permission: the caller then writes in place.
Written WriteBesideAndRename(
    const std::string& path, const Target& target, const Content& content, const ReplaceOptions& options)
{
    const fs::path folder = FolderOf(target.path);
    for (bool unnamedAllowed : { true, false }) {
        NewFile created;
        bool unnamed = false;
        if (unnamedAllowed) {
            created.file.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            unnamed = created.file.IsOpen();
            if (!unnamed && !(errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
                if (target.exists && RefusedByPermissions(errno))
                    return Written::RefusedByFolder;
                throw FileError(path, FileOperation::Create, errno);
            }
        }
        if (!unnamed) {
            if (int error = CreateNamed(folder, created); error != 0) {
                if (target.exists && RefusedByPermissions(error))
                    return Written::RefusedByFolder;
                throw FileError(path, FileOperation::Create, error);
            }
        }
        // From here on a failure removes what was made and leaves the target as it was.
        try {
            if (target.exists)
                if (int error = TakeOverAttributes(created.file.Get(), target.status); error != 0)
                    throw FileError(path, FileOperation::Create, error);
            if (int error = content.writeTo(created.file.Get()); error != 0)
                throw FileError(path, FileOperation::Write, error);
            if (options.sync == SyncToDisk::Yes && ::fsync(created.file.Get()) != 0)
                throw FileError(path, FileOperation::Write, errno);

            if (unnamed) {
                // A missing target is made in one step; an existing one gets a name to rename.
                const fs::path* direct = target.exists ? nullptr : &target.path;
                if (int error = LinkUnnamed(created, folder, direct); error != 0) {
                    if (error == ENOENT || error == EPERM || error == EACCES || error == EXDEV)
                        continue; // no way to name an unnamed file here: write a named one instead
                    throw FileError(path, FileOperation::Create, error);
                }
            }
            if (created.file.Close() != 0)
                throw FileError(path, FileOperation::Write, errno);
            if (created.name != target.path) {
                if (options.expected)
                    CheckStillTheSame(path, target.path, *options.expected);
                if (::rename(created.name.c_str(), target.path.c_str()) != 0) {
                    int error = errno;
                    if (!(target.exists && RefusedByPermissions(error)))
                        throw FileError(path, FileOperation::Create, error);
                    ::unlink(created.name.c_str());
                    return Written::RefusedByFolder;
                }
            }
        } catch (...) {
            created.file.Reset();
            if (!created.name.empty())
                ::unlink(created.name.c_str());
            throw;
        }
        if (options.sync == SyncToDisk::Yes) {
            // The new name reaches the disk only with the folder.
            UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (directory.IsOpen())
                ::fsync(directory.Get());
        }
        return Written::Done;
    }
    throw FileError(path, FileOperation::Create, EPERM);
}

// Rewrites the target itself: for a folder the user may not write, and for a file with
// several names. The space is reserved before the first byte changes.
void RewriteInPlace(
    const std::string& path, const Target& target, const Content& content, const ReplaceOptions& options)
{
    // Not waiting on a FIFO put there meanwhile; what was opened is checked before writing.
    UniqueFd file(::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen() && errno == ENXIO) // a FIFO with no reader
        throw FileError(path, FileOperation::Create, FileProblem::NotRegular, FileKind::Fifo);
    if (!file.IsOpen())
        throw FileError(path, FileOperation::Create, errno);
    struct stat now { };
    if (::fstat(file.Get(), &now) != 0)
        throw FileError(path, FileOperation::Create, errno);
    if (!S_ISREG(now.st_mode))
        throw FileError(path, FileOperation::Create, FileProblem::NotRegular, KindOfMode(now.st_mode));
    if (options.expected && IdentityOfStatus(now) != *options.expected)
        throw FileError(path, FileOperation::Replace, FileProblem::Changed);

    if (content.size > 0) {
        int error = ::posix_fallocate(file.Get(), 0, static_cast<off_t>(content.size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            // Whatever the reservation got before it failed goes again.
            struct stat after { };
            if (::fstat(file.Get(), &after) == 0 && after.st_size != now.st_size
                && ::ftruncate(file.Get(), now.st_size) != 0) { }
            throw FileError(path, FileOperation::Write, error);
        }
    }
    if (int error = content.writeTo(file.Get()); error != 0)
        throw FileError(path, FileOperation::WriteInPlace, error);
    const off_t end = ::lseek(file.Get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file.Get(), end) != 0)
        throw FileError(path, FileOperation::WriteInPlace, errno);
    if (options.sync == SyncToDisk::Yes && ::fsync(file.Get()) != 0)
        throw FileError(path, FileOperation::WriteInPlace, errno);
    if (file.Close() != 0)
        throw FileError(path, FileOperation::WriteInPlace, errno);
}

void Replace(const std::string& path, const Content& content, const ReplaceOptions& options)
{
    const Target target = FindTarget(path, options.links);
    if (target.exists && !S_ISREG(target.status.st_mode))
        throw FileError(
            path, FileOperation::Create, FileProblem::NotRegular, KindOfMode(target.status.st_mode));
    if (options.expected)
        CheckStillTheSame(path, target.path, *options.expected);
    // A file the user may not write is not replaced behind its back, folder or not.
    if (target.exists && !MayAccess(target.path, W_OK))
        throw FileError(path, FileOperation::Create, errno);

    const bool severalNames = target.exists && target.status.st_nlink > 1;
    bool inPlace = false;
    if (target.exists) {
        if (options.links == LinkPolicy::Follow)
            inPlace = severalNames || !MayAccess(FolderOf(target.path), W_OK | X_OK);
        else if (!MayAccess(FolderOf(target.path), W_OK | X_OK))
            // A new file of its own is wanted; where none can be made, only a file with no
            // other name may be rewritten.
            inPlace = !severalNames;
    }
    if (!inPlace && WriteBesideAndRename(path, target, content, options) == Written::Done)
        return;
    if (options.links == LinkPolicy::ReplaceLink && severalNames)
        throw FileError(path, FileOperation::Create, EACCES);
    RewriteInPlace(path, target, content, options);
}

} // namespace

void ReplaceFileContent(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
    const ReplaceOptions& options)
{
    Content content;
    for (std::span<const std::uint8_t> part : parts)
        content.size += part.size();
    content.writeTo = [parts](int fd) {
        for (std::span<const std::uint8_t> part : parts)
            if (int error = WriteAll(fd, part); error != 0)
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
    content.writeTo = [&](int fd) {
        // The kernel copies without passing the bytes through this process where it can.
        off_t offset = 0;
        for (;;) {
            ssize_t copied
                = ::copy_file_range(source.Get(), &offset, fd, nullptr, std::size_t { 1 } << 30, 0);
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
            if (int error = WriteAll(fd, std::span(buffer.data(), static_cast<std::size_t>(got))); error != 0)
                return error;
        }
    };
    Replace(to, content, options);
}
