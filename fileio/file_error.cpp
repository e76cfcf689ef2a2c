/*
 * Builds FileError values and their English messages from the facts of a failed file operation.
 * Every public constructor and static factory forwards to the private full constructor, which
 * fills each field and hands MessageOf's text to std::runtime_error as what(). MessageOf joins
 * three parts: a verb chosen by the operation, the quoted path, and a reason. After these comes
 * Afterwards' note on what the failure left of the file. The reason is ReasonOf's fixed sentence,
 * or the strerror text, or a sentence built around sizes, a lock wait or a journal folder.
 */
#include "fileio/file_error.h"

#include "fileio/quoting.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// Gives the fixed reason for a problem. System, SizeLimit and NoJournalPlace get an empty string
// here, since their wording needs the errno text, the sizes or the folder. For NotRegular the kind
// fills the sentence: FileKind::Fifo gives "it is a FIFO (named pipe), not a regular file".
std::string ReasonOf(FileProblem problem, FileKind kind)
{
    switch (problem) {
    case FileProblem::System:
        break;
    case FileProblem::NotRegular:
        return "it is " + KindName(kind) + ", not a regular file";
    case FileProblem::Changed:
        return "it was changed by another program since it was read, and that newer file was left as it is";
    case FileProblem::Vanished:
        return "it was removed since it was read, and was not made again";
    case FileProblem::OutOfMemory:
        return "not enough memory";
    case FileProblem::SizeLimit:
        break; // worded with its sizes, see SizeLimitReason
    case FileProblem::ReadOnly:
        return "it is read-only";
    case FileProblem::AppendOnly:
        return "it is append-only (chattr +a): it may only grow, never be rewritten";
    case FileProblem::Immutable:
        return "it is immutable (chattr +i): no one may change it";
    case FileProblem::Locked:
        return "another program holds a lock on it";
    case FileProblem::Interrupted:
        return "the wait for another program's lock on it was interrupted";
    case FileProblem::Unreadable:
        return "it may be written but not read, and a file rewritten in place is read first, so that its "
               "old content is kept until the new one is whole";
    case FileProblem::NoJournalPlace:
        break; // worded with its folder, see NoJournalPlaceReason
    case FileProblem::Appeared:
        return "another program made a file at this name meanwhile, and that file was left as it is";
    }
    return {};
}

// Rounds the wait in milliseconds to the nearest tenth of a second. 1250 ms gives 13 tenths and
// "1.3 seconds", 2000 ms gives 20 tenths and "2 seconds", and 980 ms gives 10 tenths and "1
// second". A wait under 50 ms rounds to 0.
std::string LockedReason(std::uint64_t waited)
{
    // Whole seconds as such, shorter waits to a tenth.
    const std::uint64_t tenths = (waited + 50) / 100;
    char seconds[48];
    if (tenths % 10 == 0)
        std::snprintf(seconds, sizeof seconds, "%llu", static_cast<unsigned long long>(tenths / 10));
    else
        std::snprintf(seconds, sizeof seconds, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
            static_cast<unsigned long long>(tenths % 10));
    return std::string("another program held a lock on it all the ") + seconds
        + (tenths == 10 ? " second" : " seconds") + " this program waited";
}

// Appends the system's text for `systemError` after the quoted journal folder, so the message
// names both the folder and why it could not be used.
std::string NoJournalPlaceReason(const std::string& journalFolder, int systemError)
{
    return "its folder may not be written, so it would be rewritten in place, and its old content cannot "
           "be kept meanwhile in "
        + Quoted(journalFolder) + ": " + std::strerror(systemError);
}

std::string SizeLimitReason(std::uint64_t bytes, std::uint64_t limit)
{
    return "the new content of " + std::to_string(bytes)
        + " bytes is larger than this process may write (its " + "file-size limit is " + std::to_string(limit)
        + " bytes)";
}

// What became of the file, where a write may have changed it. A name where no file stood
// gets no word: nothing of it was there to keep.
std::string Afterwards(FileOperation operation, FileProblem problem, FileLeft left)
{
    switch (left) {
    case FileLeft::Restored:
        return " (the file was restored to its old content)";
    case FileLeft::Damaged:
        return " (the file is damaged: part of it was rewritten and its old content could not be written "
               "back)";
    case FileLeft::Missing:
        return {};
    case FileLeft::Unchanged:
        break;
    }
    // Only a file left Unchanged reaches here. For these problems the reason already tells what
    // became of the file, so no note is added.
    switch (problem) {
    case FileProblem::Changed:
    case FileProblem::Vanished:
    case FileProblem::Appeared:
    case FileProblem::NotRegular:
    case FileProblem::OutOfMemory:
        return {}; // the reason says what became of it
    default:
        break;
    }
    // Only the two write operations get this note; every other operation ends with the reason
    // alone.
    if (operation == FileOperation::Write || operation == FileOperation::WriteInPlace)
        return " (the file was left as it was)";
    return {};
}

std::string MessageOf(const std::string& path, FileOperation operation, FileProblem problem,
    const std::string& reason, std::uint64_t bytes, FileLeft left)
{
    // Out of memory is worded apart: the byte count stands in the message, and the operation,
    // reason and afterwards note are not used.
    if (problem == FileProblem::OutOfMemory)
        return "Not enough memory to read " + Quoted(path) + " (" + std::to_string(bytes) + " bytes)";
    std::string message;
    switch (operation) {
    case FileOperation::Open:
        message = "Cannot open file ";
        break;
    case FileOperation::Read:
        message = "Cannot read file ";
        break;
    case FileOperation::Create:
        message = "Cannot create file ";
        break;
    case FileOperation::Write:
    case FileOperation::WriteInPlace:
        message = "Cannot write file ";
        break;
    case FileOperation::Replace:
        message = "Cannot replace file ";
        break;
    }
    // A Write refused with an errno and left Unchanged reads "Cannot write file <quoted path>:
    // <strerror text> (the file was left as it was)".
    return message + Quoted(path) + ": " + reason + Afterwards(operation, problem, left);
}

} // namespace

// Tests the file-type bits in a fixed order and falls back to Other for any type none of the tests
// names.
FileKind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    // Only a mode from lstat can be a link, since stat and fstat follow links.
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Other;
}

std::string KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing:
        return "missing";
    case FileKind::Regular:
        return "a regular file";
    case FileKind::Folder:
        return "a folder";
    case FileKind::Fifo:
        return "a FIFO (named pipe)";
    case FileKind::Socket:
        return "a socket";
    case FileKind::CharacterDevice:
        return "a character device";
    case FileKind::BlockDevice:
        return "a block device";
    case FileKind::Link:
        return "a symbolic link";
    case FileKind::Other:
        break;
    }
    return "a special file";
}

// std::runtime_error is initialized before the members, so MessageOf reads `path` and `reason`
// before the initializers below move them into m_path and m_reason.
FileError::FileError(std::string path, FileOperation operation, FileProblem problem, int systemError,
    FileKind kind, std::string reason, std::uint64_t bytes, std::uint64_t limit, FileLeft left)
    : std::runtime_error(MessageOf(path, operation, problem, reason, bytes, left))
    , m_path(std::move(path))
    , m_operation(operation)
    , m_problem(problem)
    , m_systemError(systemError)
    , m_kind(kind)
    , m_reason(std::move(reason))
    , m_bytes(bytes)
    , m_limit(limit)
    , m_left(left)
{ }

// The reason is strerror's text for the errno value, and the kind is taken as Regular.
FileError::FileError(std::string path, FileOperation operation, int systemError, FileLeft left)
    : FileError(std::move(path), operation, FileProblem::System, systemError, FileKind::Regular,
        std::strerror(systemError), 0, 0, left)
{ }

// Carries errno 0 and always leaves the file Unchanged. A problem that ReasonOf words as empty
// gets an empty reason here.
FileError::FileError(std::string path, FileOperation operation, FileProblem problem, FileKind kind)
    : FileError(
        std::move(path), operation, problem, 0, kind, ReasonOf(problem, kind), 0, 0, FileLeft::Unchanged)
{ }

// The problem is System yet SystemError() is 0, which sets this case apart from the errno
// constructor's.
FileError::FileError(std::string path, FileOperation operation, std::string reason, FileLeft left)
    : FileError(
        std::move(path), operation, FileProblem::System, 0, FileKind::Regular, std::move(reason), 0, 0, left)
{ }

// Recorded as a Read that left the file Unchanged; `bytes` is the allocation that failed.
FileError FileError::OutOfMemory(std::string path, std::uint64_t bytes)
{
    return FileError(std::move(path), FileOperation::Read, FileProblem::OutOfMemory, 0, FileKind::Regular,
        ReasonOf(FileProblem::OutOfMemory, FileKind::Regular), bytes, 0, FileLeft::Unchanged);
}

FileError::FileError(std::string path, FileOperation operation, FileProblem problem, FileLeft left)
    : FileError(std::move(path), operation, problem, 0, FileKind::Regular,
        ReasonOf(problem, FileKind::Regular), 0, 0, left)
{ }

FileError FileError::OverSizeLimit(std::string path, std::uint64_t bytes, std::uint64_t limit, FileLeft left)
{
    return FileError(std::move(path), FileOperation::Write, FileProblem::SizeLimit, 0, FileKind::Regular,
        SizeLimitReason(bytes, limit), bytes, limit, left);
}

// A zero wait gives the plain "another program holds a lock on it" reason instead of a seconds
// count.
FileError FileError::LockedByAnother(std::string path, std::uint64_t waited)
{
    FileError error(std::move(path), FileOperation::Write, FileProblem::Locked, 0, FileKind::Regular,
        waited == 0 ? ReasonOf(FileProblem::Locked, FileKind::Regular) : LockedReason(waited), 0, 0,
        FileLeft::Unchanged);
    // The full constructor has no parameter for the wait, so it is set on the built object before
    // that object is returned.
    error.m_waited = waited;
    return error;
}

FileError FileError::NoPlaceForJournal(std::string path, const std::string& journalFolder, int systemError)
{
    return FileError(std::move(path), FileOperation::Write, FileProblem::NoJournalPlace, systemError,
        FileKind::Regular, NoJournalPlaceReason(journalFolder, systemError), 0, 0, FileLeft::Unchanged);
}
