#include "fileio/new_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Temporary names: ".halotrim-" PID "-" counter.
constexpr std::string_view kTemporaryPrefix = ".halotrim-";

std::string TemporaryName()
{
    // Short, whatever the target's name, so that a target of the longest name can be saved.
    static std::atomic<unsigned> counter { 0 };
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-"
        + std::to_string(counter.fetch_add(1));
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

int CreateNamed(const fs::path& folder, NewFile& created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created.name = folder / TemporaryName();
        const int fd = ::open(created.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

} // namespace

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

fs::path FolderOf(const fs::path& file)
{
    fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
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

bool FoldersLookedAt::First(const FolderKey& key)
{
    const std::lock_guard guard(m_lock);
    return m_done.insert(key).second;
}

void RemoveLeftovers(const fs::path& folder)
{
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<FolderKey> key = directory.IsOpen() ? KeyOfFolder(directory.Get()) : std::nullopt;
    if (!key)
        return;
    static FoldersLookedAt looked;
    if (!looked.First(*key))
        return;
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

int MakeNewFile(const fs::path& folder, bool unnamedAllowed, NewFile& created)
{
    if (unnamedAllowed) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        const int openError = errno;
        created.file.Reset(fd);
        if (created.file.IsOpen()) {
            Claim(created.file.Get(), false); // before it has a name a cleaner could see
            return 0;
        }
        if (!(openError == EOPNOTSUPP || openError == EISDIR || openError == EINVAL))
            return openError;
    }
    return CreateNamed(folder, created);
}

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

int NameNewFileWithoutReplacing(NewFile& created, const fs::path& folder, const fs::path& at)
{
    if (created.name.empty()) {
        const int error = LinkUnnamed(created, folder, nullptr);
        if (error != 0)
            return error;
        // Linked to a temporary name: given `at` below, as a named file is.
    }
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, created.name.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) == 0) {
        created.name = at;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A second name, made only where none stands, then the first one goes.
    if (::link(created.name.c_str(), at.c_str()) != 0)
        return errno;
    ::unlink(created.name.c_str());
    created.name = at;
    return 0;
}

void SyncFolder(const fs::path& folder)
{
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen())
        ::fsync(directory.Get());
}
