#include "fileio/rewrite_journal.h"

#include "fileio/new_file.h"
#include "fileio/quoting.h"
#include "fileio/stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBesidePrefix = ".halotrim-journal-";
constexpr std::string_view kFirstLine = "halotrim rewrite journal 1\n";
// A header is a few numbers and a path; anything longer is no journal of ours.
constexpr std::size_t kLongestHeader = 8192;

// What a journal's header says.
struct Header {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::string path;
    std::uint64_t length = 0; // of the header itself, in bytes
};

std::string HeaderText(const struct stat& status, const std::string& path)
{
    return std::string(kFirstLine) + "device " + std::to_string(status.st_dev) + "\ninode "
        + std::to_string(status.st_ino) + "\nsize " + std::to_string(status.st_size) + "\npath "
        + std::to_string(path.size()) + " " + path + "\n";
}

// Reads a header, each field checked; none for anything that is not one.
std::optional<Header> ReadHeader(int fd)
{
    std::string text(kLongestHeader, '\0');
    ssize_t got = 0;
    do
        got = ::pread(fd, text.data(), text.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    std::size_t at = 0;
    auto literal = [&](std::string_view expected) {
        if (text.compare(at, expected.size(), expected) != 0)
            return false;
        at += expected.size();
        return true;
    };
    auto number = [&](char end, std::uint64_t& value) {
        const std::size_t start = at;
        value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 20) {
            const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return false;
            value = value * 10 + digit;
            ++at;
        }
        if (at == start || at >= text.size() || text[at] != end)
            return false;
        ++at;
        return true;
    };
    Header header;
    std::uint64_t pathLength = 0;
    if (!literal(kFirstLine) || !literal("device ") || !number('\n', header.device) || !literal("inode ")
        || !number('\n', header.inode) || !literal("size ") || !number('\n', header.size) || !literal("path ")
        || !number(' ', pathLength) || pathLength == 0 || at >= text.size()
        || pathLength > text.size() - at - 1)
        return std::nullopt;
    header.path = text.substr(at, static_cast<std::size_t>(pathLength));
    at += static_cast<std::size_t>(pathLength);
    if (text[at++] != '\n' || header.path.front() != '/')
        return std::nullopt;
    header.length = at;
    return header;
}

// A file's name cut to at most `room` bytes, not inside a UTF-8 character.
std::string NamePart(const std::string& name, std::size_t room)
{
    if (name.size() <= room)
        return name;
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

constexpr std::size_t kLongestEntry = 255;

std::string BesideName(const struct stat& status, const std::string& name)
{
    std::string start = std::string(kBesidePrefix) + std::to_string(status.st_ino) + "-";
    return start + NamePart(name, kLongestEntry - start.size());
}

std::string UserFolderName(const struct stat& status, const std::string& name)
{
    std::string start = std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino) + "-";
    return start + NamePart(name, kLongestEntry - start.size());
}

// The user's journal folder, as the environment names it; empty without HOME or
// XDG_CACHE_HOME.
fs::path UserJournalFolderName()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return fs::path(cache) / "halotrim" / "journals";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fs::path(home) / ".cache" / "halotrim" / "journals";
    return {};
}

// The user's journal folder, made (for this user alone) when missing: 0, or why it cannot
// serve.
int MakeUserJournalFolder(const fs::path& folder)
{
    if (folder.empty())
        return ENOENT;
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0)
        return errno;
    // Another user's folder, or a link, is no place for this user's files' old content.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return EPERM;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NamesFile(const struct stat& status, const Header& header)
{
    return static_cast<std::uint64_t>(status.st_dev) == header.device
        && static_cast<std::uint64_t>(status.st_ino) == header.inode;
}

// Copies `size` bytes from `from` at `fromOffset` to `to` at `toOffset`: 0, or the errno of
// the read or write that failed (EIO for a source that ends early).
int CopyBytes(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t size)
{
    auto in = static_cast<off_t>(fromOffset);
    auto out = static_cast<off_t>(toOffset);
    std::uint64_t left = size;
    // The kernel copies without passing the bytes through this process where it can (not in
    // WebAssembly, whose system interface has no such call).
#ifndef __EMSCRIPTEN__
    while (left > 0) {
        const ssize_t copied = ::copy_file_range(
            from, &in, to, &out, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)), 0);
        if (copied > 0) {
            left -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
            break;
        return errno;
    }
#endif
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
    while (left > 0) {
        const ssize_t got = ::pread(
            from, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return EIO;
        if (int error = WriteAllAt(
                to, { buffer.data(), static_cast<std::size_t>(got) }, static_cast<std::uint64_t>(out));
            error != 0)
            return error;
        in += got;
        out += got;
        left -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

// The old content from the journal `journal` (its header `header`) over the file open in
// `fd`, cut to its length and forced to the disk: 0, or the errno of what failed.
int WriteOldContentBack(int journal, const Header& header, int fd)
{
    if (int error = CopyBytes(journal, header.length, fd, 0, header.size); error != 0)
        return error;
    if (::ftruncate(fd, static_cast<off_t>(header.size)) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
}

// Removes the journal at `name` if it is still the file open in `journal`, and its name from
// the disk.
void RemoveJournal(const fs::path& name, int journal)
{
    struct stat there { };
    struct stat held { };
    if (::lstat(name.c_str(), &there) == 0 && ::fstat(journal, &held) == 0 && SameFile(there, held))
        ::unlink(name.c_str());
    SyncFolder(FolderOf(name));
}

std::mutex g_noticeLock;
std::function<void(const RestoredFile&)> g_notice;

void Tell(const RestoredFile& restored)
{
    std::function<void(const RestoredFile&)> notice;
    {
        std::lock_guard lock(g_noticeLock);
        notice = g_notice;
    }
    if (notice)
        notice(restored);
}

// A journal, open and locked by this process; none when it is no journal to restore now: not
// a journal, cut short, held by a rewrite that runs, or removed meanwhile.
struct OpenJournal {
    UniqueFd file;
    Header header;
};

std::optional<OpenJournal> OpenDeadJournal(const fs::path& name)
{
    OpenJournal journal;
    journal.file.Reset(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info { };
    if (!journal.file.IsOpen() || ::fstat(journal.file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (::flock(journal.file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return std::nullopt; // its rewrite is running
    // Removed by the rewrite that finished, or by a program that restored it, before the lock.
    if (::fstat(journal.file.Get(), &info) != 0 || info.st_nlink == 0)
        return std::nullopt;
    std::optional<Header> header = ReadHeader(journal.file.Get());
    if (!header || static_cast<std::uint64_t>(info.st_size) != header->length + header->size)
        return std::nullopt;
    journal.header = std::move(*header);
    return journal;
}

// The name of the file a journal is of, found by the path it records, else (beside the file)
// in the journal's folder by its device and inode; empty when the file is gone.
std::string FileOfJournal(const Header& header, const fs::path& journalName, bool beside)
{
    struct stat info { };
    if (::stat(header.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && NamesFile(info, header))
        return header.path;
    if (!beside)
        return {};
    const fs::path folder = FolderOf(journalName);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_ino != header.inode)
            continue;
        const fs::path candidate = folder / entry->d_name;
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && NamesFile(info, header)) {
            found = candidate.string();
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// Writes a dead journal back into the file `fd` names, which the caller holds locked, and
// removes it. Throws nothing; false when the old content could not all go back.
bool Restore(OpenJournal& journal, const fs::path& journalName, int fd, const std::string& shownPath)
{
    StopSignalsHeld held;
    if (WriteOldContentBack(journal.file.Get(), journal.header, fd) != 0)
        return false;
    RemoveJournal(journalName, journal.file.Get());
    Tell({ shownPath, journalName.string() });
    return true;
}

// The names in `folder` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& folder, std::string_view prefix)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix))
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Restores the file of the dead journal `journalName`, taking its lock without waiting; the
// file's name is shown as `shownFolder` / its own name.
void RestoreFound(const fs::path& journalName, bool beside, const fs::path& shownFolder)
{
    std::optional<OpenJournal> journal = OpenDeadJournal(journalName);
    if (!journal)
        return;
    const std::string file = FileOfJournal(journal->header, journalName, beside);
    if (file.empty())
        return; // gone: the journal stays
    try {
        // A program holding the file locked restores it itself, first thing.
        const FileLock lock = FileLock::Take(file, {}, JournalCheck::Skip);
        struct stat info { };
        if (!lock.Writable() || ::fstat(lock.Fd(), &info) != 0 || !NamesFile(info, journal->header))
            return;
        const fs::path fileName = fs::path(file).filename();
        Restore(*journal, journalName, lock.Fd(),
            (shownFolder.empty() || shownFolder == "." ? fileName : shownFolder / fileName).string());
    } catch (const FileError&) { // NOLINT(bugprone-empty-catch): nothing to do, as said
        // Locked by another program, or no longer there: not this program's to restore.
    }
}

} // namespace

RewriteJournal RewriteJournal::Keep(const std::string& path, const fs::path& target, int fd,
    const struct stat& status, bool readable, bool folderWritable)
{
    if (!readable)
        throw FileError(path, FileOperation::Write, FileProblem::Unreadable, FileLeft::Unchanged);
    fs::path folder = FolderOf(target);
    std::string entry = BesideName(status, target.filename().string());
    if (!folderWritable) {
        folder = UserJournalFolderName();
        if (int error = MakeUserJournalFolder(folder); error != 0)
            throw FileError::NoPlaceForJournal(
                path, folder.empty() ? std::string("~/.cache/halotrim/journals") : folder.string(), error);
        entry = UserFolderName(status, target.filename().string());
    }
    std::error_code ignored;
    const fs::path absolute = fs::absolute(target, ignored).lexically_normal();
    const std::string header = HeaderText(status, absolute.string());

    RemoveLeftovers(folder); // journals cut short by a kill before they were whole
    NewFile created;
    if (int error = MakeNewFile(folder, true, created); error != 0)
        throw FileError(path, FileOperation::Write, error);
    auto fail = [&](int error) {
        created.file.Reset();
        if (!created.name.empty())
            ::unlink(created.name.c_str());
        throw FileError(path, FileOperation::Write, error);
    };
    if (int error = WriteAll(
            created.file.Get(), { reinterpret_cast<const std::uint8_t*>(header.data()), header.size() });
        error != 0)
        fail(error);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (int error = CopyBytes(fd, 0, created.file.Get(), header.size(), size); error != 0)
        fail(error);
    if (::fsync(created.file.Get()) != 0)
        fail(errno);
    if (int error = NameNewFileWithoutReplacing(created, folder, folder / entry); error != 0)
        fail(error);
    SyncFolder(folder);

    RewriteJournal journal;
    journal.m_file = std::move(created.file);
    journal.m_name = folder / entry;
    journal.m_headerSize = header.size();
    journal.m_size = size;
    return journal;
}

bool RewriteJournal::WriteBack(int fd)
{
    Header header;
    header.length = m_headerSize;
    header.size = m_size;
    if (!m_file.IsOpen() || WriteOldContentBack(m_file.Get(), header, fd) != 0)
        return false;
    Discard();
    return true;
}

void RewriteJournal::Discard()
{
    if (!m_file.IsOpen())
        return;
    RemoveJournal(m_name, m_file.Get());
    m_file.Reset();
}

void RestoreInterruptedRewrites(const std::string& path)
{
    std::string target;
    try {
        target = FollowLinksAtEnd(path, FileOperation::Open);
    } catch (const FileError&) {
        return;
    }
    const fs::path folder = FolderOf(target);
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStatus { };
    const std::optional<FolderKey> key = directory.IsOpen() ? KeyOfFolder(directory.Get()) : std::nullopt;
    if (!key || ::fstat(directory.Get(), &folderStatus) != 0)
        return;
    static FoldersLookedAt looked;
    if (!looked.First(*key))
        return;
    const fs::path shownFolder = fs::path(target).parent_path();
    for (const std::string& name : NamesStartingWith(folder, kBesidePrefix))
        RestoreFound(folder / name, true, shownFolder);
    // The journals of files of this folder that the user may not write in it.
    const fs::path userFolder = UserJournalFolderName();
    if (userFolder.empty())
        return;
    for (const std::string& name : NamesStartingWith(userFolder, "")) {
        if (name.front() == '.')
            continue;
        UniqueFd journal(
            ::open((userFolder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const std::optional<Header> header = journal.IsOpen() ? ReadHeader(journal.Get()) : std::nullopt;
        struct stat itsFolder { };
        if (header && ::stat(FolderOf(header->path).c_str(), &itsFolder) == 0
            && SameFile(itsFolder, folderStatus))
            RestoreFound(userFolder / name, false, shownFolder);
    }
}

void RestoreInterruptedRewrite(const std::string& path, const FileLock& lock)
{
    struct stat status { };
    if (::fstat(lock.Fd(), &status) != 0)
        return;
    std::vector<fs::path> journals;
    // Beside it: only a file with several names is rewritten in place in a folder that may be
    // written. A journal left of a file that has one name now is found by the folder's look.
    if (status.st_nlink > 1) {
        const fs::path folder = FolderOf(lock.Target());
        for (const std::string& name :
            NamesStartingWith(folder, std::string(kBesidePrefix) + std::to_string(status.st_ino) + "-"))
            journals.push_back(folder / name);
    }
    if (const fs::path userFolder = UserJournalFolderName(); !userFolder.empty()) {
        const std::string prefix = std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino) + "-";
        for (const std::string& name : NamesStartingWith(userFolder, prefix))
            journals.push_back(userFolder / name);
    }
    for (const fs::path& name : journals) {
        std::optional<OpenJournal> journal = OpenDeadJournal(name);
        if (!journal || !NamesFile(status, journal->header))
            continue;
        if (!lock.Writable() || !Restore(*journal, name, lock.Fd(), path))
            throw FileError(path, FileOperation::Open,
                "a rewrite of it was cut short, and its journal " + Quoted(name.string())
                    + " could not be written back into it",
                FileLeft::Damaged);
    }
}

void RestoreInterruptedRewriteOf(const std::string& path)
{
    try {
        // Taking the lock restores the file when it has a journal.
        const FileLock lock = FileLock::Take(path);
    } catch (const FileError&) { // NOLINT(bugprone-empty-catch): nothing to do, as said
        // No regular file there, locked by another program, or a journal that cannot go back
        // yet: the read that follows says what it finds.
    }
}

void SetRestoredFileNotice(std::function<void(const RestoredFile&)> notice)
{
    std::lock_guard lock(g_noticeLock);
    g_notice = std::move(notice);
}
