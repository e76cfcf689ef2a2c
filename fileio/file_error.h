#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <sys/types.h>

// What was being done to the file when it failed.
enum class FileOperation : std::uint8_t {
    Open, // opening it to read
    Read,
    Create, // creating it, or the new file that takes its place
    Write, // writing the new content beside the old, which is kept
    WriteInPlace, // rewriting the file itself; Left() says what it holds after the failure
    Replace, // putting the new content in the old one's place
};

// Why it failed.
enum class FileProblem : std::uint8_t {
    System, // the system refused; SystemError() says why
    NotRegular, // a folder, FIFO, socket or device: never opened for writing nor replaced
    Changed, // replaced or changed by someone else since it was read; the newer file is kept
    Vanished, // removed since it was read; not brought back
    OutOfMemory, // no memory for the file's bytes
    SizeLimit, // the new content is larger than the process may write (its file-size limit)
    ReadOnly, // its permissions do not let this user write it
    AppendOnly, // its append-only attribute (chattr +a) lets it only grow
    Immutable, // its immutable attribute (chattr +i) lets no one change it
    Locked, // another program holds a lock on it, for longer than this one waits; Waited() says how long
    Interrupted, // a stop request ended the wait for another program's lock
    Unreadable, // it may be written but not read, and a rewrite in place must keep its old content
    NoJournalPlace, // rewritten in place, with nowhere to keep its old content meanwhile; Reason() says why
    Appeared, // another program made a file at the name, which was to be a new file, meanwhile
};

// What a failure left of the file it was to write.
enum class FileLeft : std::uint8_t {
    Unchanged, // nothing of it was written: it is as it was
    Missing, // there was no file at the name, and none was made
    Restored, // rewritten in place in part, then its old content was written back whole
    Damaged, // rewritten in place in part, and its old content could not be written back
};

// What stands at a path.
enum class FileKind : std::uint8_t {
    Missing,
    Regular,
    Folder,
    Fifo,
    Socket,
    CharacterDevice,
    BlockDevice,
    Link,
    Other
};

FileKind KindOfMode(mode_t mode);
// "a FIFO", "a folder", ... for messages.
std::string KindName(FileKind kind);

// A failure of a file, not of its content. The facts are fields, so that a caller can build
// its own message (in its own language); what() is the English one built from them.
class FileError : public std::runtime_error {
public:
    // A refusal by the system: `systemError` is the errno value.
    FileError(
        std::string path, FileOperation operation, int systemError, FileLeft left = FileLeft::Unchanged);
    // Any other problem; `kind` is what stands at the path (for FileProblem::NotRegular).
    FileError(
        std::string path, FileOperation operation, FileProblem problem, FileKind kind = FileKind::Regular);
    // A problem that left the file as `left` says (a refusal of a file that is not there, say).
    FileError(std::string path, FileOperation operation, FileProblem problem, FileLeft left);
    // A refusal described by a reason text of its own (from another library's file calls).
    FileError(
        std::string path, FileOperation operation, std::string reason, FileLeft left = FileLeft::Unchanged);
    // Not enough memory for `bytes` bytes of the file.
    static FileError OutOfMemory(std::string path, std::uint64_t bytes);
    // New content of `bytes` bytes, more than the process's file-size limit `limit` allows.
    static FileError OverSizeLimit(
        std::string path, std::uint64_t bytes, std::uint64_t limit, FileLeft left = FileLeft::Unchanged);
    // Another program held a lock on the file all the `waited` milliseconds this one waited.
    static FileError LockedByAnother(std::string path, std::uint64_t waited);
    // Its folder may not be written, and its old content could not be kept in the user's journal
    // folder `journalFolder` either, for the system's reason `systemError`.
    static FileError NoPlaceForJournal(std::string path, const std::string& journalFolder, int systemError);

    const std::string& Path() const { return m_path; }
    FileOperation Operation() const { return m_operation; }
    FileProblem Problem() const { return m_problem; }
    // The errno value of a refusal by the system, else 0.
    int SystemError() const { return m_systemError; }
    // What stands at the path, when that is the problem.
    FileKind Kind() const { return m_kind; }
    // The reason in English words: the system's text, or what happened.
    const std::string& Reason() const { return m_reason; }
    // For OutOfMemory: the bytes asked for; for SizeLimit: the size of the new content.
    std::uint64_t Bytes() const { return m_bytes; }
    // For SizeLimit: the largest file the process may write.
    std::uint64_t Limit() const { return m_limit; }
    // What the file holds now: as it was, its old content written back, or neither.
    FileLeft Left() const { return m_left; }
    // For Locked: how long this program waited for the lock, in milliseconds.
    std::uint64_t Waited() const { return m_waited; }

private:
    FileError(std::string path, FileOperation operation, FileProblem problem, int systemError, FileKind kind,
        std::string reason, std::uint64_t bytes, std::uint64_t limit, FileLeft left);

    std::string m_path;
    FileOperation m_operation;
    FileProblem m_problem;
    int m_systemError;
    FileKind m_kind;
    std::string m_reason;
    std::uint64_t m_bytes;
    std::uint64_t m_limit;
    FileLeft m_left;
    std::uint64_t m_waited = 0;
};
