#pragma once

#include "fileio/file_read.h"
#include "fileio/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// How long a save waits for another program's lock on the file it writes.
struct LockWait {
    // How long the lock is waited for before the file is refused (FileProblem::Locked); zero
    // refuses at once.
    std::chrono::milliseconds longest { 0 };
    // When set, the wait ends as soon as it says so (FileProblem::Interrupted).
    const std::atomic<bool>* cancel = nullptr;
    // Told once, with the path, when another program holds the lock and the wait begins.
    std::function<void(const std::string& path)> waiting;
};

// Whether taking a lock also restores the file from the journal of a rewrite cut short.
enum class JournalCheck : std::uint8_t {
    Restore,
    Skip, // for the journal's own restoring, which holds the journal and restores it itself
};

// An advisory lock on a regular file, held by a program that is going to rewrite it from
// before it reads the file until the new content is in place (both programs' saves, and
// halotrim-batch --in-place), so that two such programs take turns and neither writes over the
// other's work.
//
// Two locks are taken on one open file description: flock(2), which scripts take with
// flock(1), and an open-file-description lock over the whole file (fcntl F_OFD_SETLK), which
// programs that lock with fcntl or lockf see. Linux keeps the two kinds apart, so a program
// that takes either one waits for this one, and this one for it. Both belong to the open file,
// not to the process: a read elsewhere in the program, which opens and closes the file again,
// does not drop them, and two threads of one process exclude each other as two processes do.
// Where the file system keeps no locks, none is taken and the program goes on.
//
// A program that neither locks nor replaces the file by a new one is not kept out; the
// identity check before the new content takes its place (ReplaceOptions::expected) catches
// most of what it does.
class FileLock {
public:
    // Locks the regular file that `path` names (links at its end followed), waiting as `wait`
    // says. The file stays open: for reading and writing where this user may, else for what
    // the user may. Once it is locked, a rewrite of it that was cut short is restored from its
    // journal. Throws FileError: the system's refusal (Open), NotRegular, Locked, Interrupted.
    static FileLock Take(
        const std::string& path, const LockWait& wait = {}, JournalCheck journal = JournalCheck::Restore);

    FileLock(FileLock&&) = default;
    FileLock& operator=(FileLock&&) = default;
    ~FileLock() = default;

    // The locked file, open; a copy of it may be taken, and lives no longer than this lock.
    int Fd() const { return m_file.Get(); }
    // The name the lock reached: `path`, with the links at its end followed.
    const std::string& Target() const { return m_target; }
    // The file as it was once locked (and restored, if it had to be).
    const FileIdentity& Identity() const { return m_identity; }
    bool Readable() const { return m_readable; }
    bool Writable() const { return m_writable; }

private:
    FileLock() = default;

    UniqueFd m_file;
    std::string m_target;
    FileIdentity m_identity;
    bool m_readable = false;
    bool m_writable = false;
};
