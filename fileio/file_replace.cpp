#include "fileio/file_replace.h"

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

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::mutex g_faultsLock;
ReplaceFaults g_faults;

ReplaceFaults PlantedFaults()
{
    std::lock_guard lock(g_faultsLock);
    return g_faults;
}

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

int WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

// Where new content goes: a descriptor's file, written from its start. A planted fault makes
// it refuse the bytes past a point, as a disk that fills up meanwhile would.
class Sink {
public:
    Sink(int fd, const ReplaceFaults& faults)
        : m_fd(fd)
        , m_failAfter(faults.failWriteAfter)
        , m_error(faults.writeError)
    { }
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
        return 0;
    }
    // Whether the kernel may copy into it without the bytes passing through Write.
    bool TakesDirectCopies() const { return !m_failAfter; }

private:
    int m_fd;
    std::optional<std::uint64_t> m_failAfter;
    int m_error;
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
};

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

// A file-size limit (ulimit -f) below the new size would stop the writing half way: refused
// before anything is made or written.
void CheckSizeLimit(const std::string& path, std::uint64_t size)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        throw FileError::OverSizeLimit(path, size, static_cast<std::uint64_t>(limit.rlim_cur));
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

// Temporary names: ".halotrim-" PID "-" counter.
constexpr std::string_view kTemporaryPrefix = ".halotrim-";

std::string TemporaryName()
{
    // Short, whatever the target's name, so that a target of the longest name can be saved.
    static std::atomic<unsigned> counter { 0 };
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-"
        + std::to_string(counter.fetch_add(1));
}

bool IsTemporaryName(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix))
        return false;
    name.remove_prefix(kTemporaryPrefix.size());
    auto isNumber = [](std::string_view part) {
        return !part.empty() && part.size() <= 20
            && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dash = name.find('-');
    return dash != std::string_view::npos && isNumber(name.substr(0, dash))
        && isNumber(name.substr(dash + 1));
}

// A new file is locked (flock) from its making until its rename, so that a cleaner (see
// RemoveLeftovers) leaves it alone. False when a cleaner removed the name before the lock
// was taken: the caller makes another. Where the file system has no locks, a cleaner can
// take none either and removes nothing.
bool Claim(int fd, bool named)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK; // held by a cleaner that is about to remove it
    struct stat info { };
    return !named || (::fstat(fd, &info) == 0 && info.st_nlink > 0);
}

// Removes the temporary files that saves killed before their rename left in `folder`: files
// named as TemporaryName names them that no process holds locked (the kernel drops a dead
// process's locks). Once per folder and process, so that a batch saving thousands of files
// into one folder reads it once.
// What tells a folder apart from every other, for as long as the process runs: its device and
// number, and its birth where the system says it, since a new folder may get a removed one's
// number.
using FolderKey = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

std::optional<FolderKey> KeyOfFolder(int fd)
{
#if defined(STATX_BTIME)
    struct statx info { };
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    return FolderKey { (std::uint64_t { info.stx_dev_major } << 32) | info.stx_dev_minor, info.stx_ino,
        born ? info.stx_btime.tv_sec : 0, born ? info.stx_btime.tv_nsec : 0 };
#else
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return FolderKey { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0,
        0 };
#endif
}

void RemoveLeftovers(const fs::path& folder)
{
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<FolderKey> key = directory.IsOpen() ? KeyOfFolder(directory.Get()) : std::nullopt;
    if (!key)
        return;
    {
        static std::mutex lock;
        static std::set<FolderKey> done;
        std::lock_guard guard(lock);
        if (!done.insert(*key).second)
            return;
    }
    std::vector<std::string> candidates;
    UniqueFd copy(::fcntl(directory.Get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = copy.IsOpen() ? ::fdopendir(copy.Get()) : nullptr;
    if (listing != nullptr) {
        copy.Release(); // closedir closes it
        while (const dirent* entry = ::readdir(listing))
            if (IsTemporaryName(entry->d_name))
                candidates.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    auto sameFile = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    for (const std::string& name : candidates) {
        // Only a regular file is opened: opening a device can act on it.
        struct stat seen { };
        if (::fstatat(directory.Get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(seen.st_mode))
            continue;
        UniqueFd file(::openat(
            directory.Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat opened { };
        if (!file.IsOpen() || ::fstat(file.Get(), &opened) != 0 || !sameFile(opened, seen))
            continue;
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // being written
        struct stat still { };
        if (::fstatat(directory.Get(), name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(still, seen))
            ::unlinkat(directory.Get(), name.c_str(), 0);
    }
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
        const int fd = ::open(created.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        created.file.Reset(fd);
        if (created.file.IsOpen()) {
            if (Claim(created.file.Get(), true))
                return 0;
            created.file.Reset(); // the name is a cleaner's to remove
            continue;
        }
        if (error != EEXIST) {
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
Written WriteBesideAndRename(const std::string& path, const Target& target, const Content& content,
    const ReplaceOptions& options, const ReplaceFaults& faults)
{
    const fs::path folder = FolderOf(target.path);
    RemoveLeftovers(folder);
    for (bool unnamedAllowed : { !faults.noUnnamedFiles, false }) {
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
            if (unnamed)
                Claim(created.file.Get(), false); // before it has a name a cleaner could see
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
            Sink sink(created.file.Get(), faults);
            if (int error = content.writeTo(sink); error != 0)
                throw FileError(path, FileOperation::Write, error);
            if (target.exists)
                TakeOverExtendedAttributes(created.file.Get(), target.path);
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
            // The lock stays with a second descriptor until the rename is done; closing the
            // first reports a write that failed late (a network file system writes at close).
            UniqueFd lockHolder(::dup(created.file.Get()));
            if (created.file.Close() != 0)
                throw FileError(path, FileOperation::Write, errno);
            if (created.name != target.path) {
                if (faults.beforeRename)
                    faults.beforeRename(created.name.string());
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

// The content of a file rewritten in place as it was before, kept to be written back.
struct OldContent {
    std::unique_ptr<std::uint8_t[]> bytes; // none when the file may be written but not read
    std::uint64_t size = 0; // its length, read or not
};

OldContent ReadOldContent(const std::string& path, int fd, std::uint64_t size, bool readable)
{
    OldContent old;
    old.size = size;
    if (!readable)
        return old;
    old.bytes.reset(new (std::nothrow) std::uint8_t[std::max<std::uint64_t>(size, 1)]);
    if (!old.bytes)
        throw FileError::OutOfMemory(path, size);
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t got = ::pread(fd, old.bytes.get() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError(path, FileOperation::Read, errno);
        if (got == 0) {
            old.size = done; // shorter than its status said
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return old;
}

// Writes back the old content over the first `touched` bytes, where a failed rewrite may
// have changed it, and cuts the file to its old length. True when all of it went back.
bool Restore(
    int fd, const OldContent& old, std::uint64_t touched, SyncToDisk sync, const ReplaceFaults& faults)
{
    if (!old.bytes || faults.failRestore)
        return false;
    const std::uint64_t back = std::min(touched, old.size);
    return WriteAllAt(fd, { old.bytes.get(), static_cast<std::size_t>(back) }, 0) == 0
        && ::ftruncate(fd, static_cast<off_t>(old.size)) == 0 && (sync == SyncToDisk::No || ::fsync(fd) == 0);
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

// Rewrites the target itself: for a folder the user may not write, and for a file with
// several names. Nothing changes before the space is reserved and the old content is read;
// after that a failure writes the old content back.
void RewriteInPlace(const std::string& path, const Target& target, const Content& content,
    const ReplaceOptions& options, const ReplaceFaults& faults)
{
    // Not waiting on a FIFO put there meanwhile; what was opened is checked before writing.
    const int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd file(::open(target.path.c_str(), O_RDWR | flags));
    const bool readable = file.IsOpen();
    if (!file.IsOpen() && errno == EACCES) // a file that may be written but not read
        file.Reset(::open(target.path.c_str(), O_WRONLY | flags));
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

    const OldContent old
        = ReadOldContent(path, file.Get(), static_cast<std::uint64_t>(now.st_size), readable);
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

    // From the first byte on, a failure writes the old content back before it is reported.
    // A second descriptor of the same open file serves when the first fails to close.
    UniqueFd second(::dup(file.Get()));
    bool cut = false; // once the file is cut to the new length, its old tail is gone too
    auto leftAfterFailure = [&] {
        const int fd = second.IsOpen() ? second.Get() : file.Get();
        std::uint64_t touched = old.size;
        if (const off_t at = ::lseek(fd, 0, SEEK_CUR); !cut && at >= 0)
            touched = static_cast<std::uint64_t>(at);
        bool restored = Restore(fd, old, touched, options.sync, faults);
        // Closing reports a write that failed late (a network file system writes at close).
        restored = file.Close() == 0 && restored;
        restored = second.Close() == 0 && restored;
        return restored ? FileLeft::Restored : FileLeft::Damaged;
    };
    Sink sink(file.Get(), faults);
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
    const off_t end = ::lseek(file.Get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file.Get(), end) != 0) {
        error = errno;
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    }
    cut = true;
    if (options.sync == SyncToDisk::Yes && ::fsync(file.Get()) != 0) {
        error = errno;
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    }
    if (file.Close() != 0) {
        error = errno;
        throw FileError(path, FileOperation::WriteInPlace, error, leftAfterFailure());
    }
}

void Replace(const std::string& path, const Content& content, const ReplaceOptions& options)
{
    const ReplaceFaults faults = PlantedFaults();
    const Target target = FindTarget(path, options.links);
    if (target.exists && !S_ISREG(target.status.st_mode))
        throw FileError(
            path, FileOperation::Create, FileProblem::NotRegular, KindOfMode(target.status.st_mode));
    if (options.expected)
        CheckStillTheSame(path, target.path, *options.expected);
    // A file the user may not write is not replaced behind its back, folder or not.
    if (target.exists && !MayAccess(target.path, W_OK))
        throw FileError(path, FileOperation::Create, errno);
    CheckSizeLimit(path, content.size);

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
    if (!inPlace && WriteBesideAndRename(path, target, content, options, faults) == Written::Done)
        return;
    if (options.links == LinkPolicy::ReplaceLink && severalNames)
        throw FileError(path, FileOperation::Create, EACCES);
    RewriteInPlace(path, target, content, options, faults);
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
