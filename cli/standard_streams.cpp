/*
 * Standard input and output are waited on through poll with a timeout of kLookEveryMilliseconds,
 * and the caller's stop function is looked at before each wait, so a stop ends any wait within
 * that time. Reading loops append what read returns until it returns 0. Writing loops hand over at
 * most PIPE_BUF bytes per write and advance a span by what was taken. TakeStandardInput takes a
 * regular file where it stands and otherwise spools the stream into an unnamed temporary file,
 * turning to memory when the spool fails. The helpers in the anonymous namespace serve only that
 * spooling.
 */
#include "cli/standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a wait goes without looking at the stop request: a tenth of the second within
// which a stop must end the run.
constexpr int kLookEveryMilliseconds = 100;

} // namespace

bool ReadToEndUnlessStopped(int fd, std::vector<std::uint8_t>& bytes, bool (*stopRequested)())
{
    // 64 KiB per read; each piece is copied into `bytes` before the next read overwrites the
    // buffer.
    std::uint8_t buffer[1 << 16];
    for (;;) {
        // Looked at before every wait, so a stop requested between two waits ends the loop within
        // one timeout.
        if (stopRequested())
            return false;
        pollfd watched { fd, POLLIN, 0 };
        const int ready = ::poll(&watched, 1, kLookEveryMilliseconds);
        // EINTR (a signal during the wait) is not a failure: the loop goes round and looks at the
        // stop request again.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category());
        // 0 means the timeout passed with nothing to read; an interrupted wait also comes here.
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // EAGAIN comes from a non-blocking descriptor whose readiness was gone by the time of the
        // read; the loop waits again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category());
        // A read of 0 after poll reported the descriptor readable is the end of the input.
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void WriteMessage(int fd, std::string_view message, bool (*stopRequested)())
{
    std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    while (!bytes.empty()) {
        // Sampled once per round: after a stop the poll does not wait (timeout 0), so only room
        // that is there at once is used.
        const bool stopped = stopRequested();
        pollfd watched { fd, POLLOUT, 0 };
        const int ready = ::poll(&watched, 1, stopped ? 0 : kLookEveryMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        // A failed poll, or no room at once after a stop, drops the rest of the message without an
        // error.
        if (ready < 0 || (ready == 0 && stopped))
            return;
        if (ready == 0)
            continue;
        // Ready means room for PIPE_BUF bytes at least: a piece that size cannot block.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
        const ssize_t written = ::write(fd, bytes.data(), piece);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return; // nowhere left to say it
        // A partial write leaves the rest for the next round; with a PIPE_BUF of 4096, 10000 bytes
        // go as 4096, 4096 and 1808 while the reader keeps up.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

bool WriteAllUnlessStopped(int fd, std::span<const std::uint8_t> bytes, bool (*stopRequested)())
{
    while (!bytes.empty()) {
        // Looked at before each wait, so output stops between pieces; what went before stays
        // written.
        if (stopRequested())
            return false;
        pollfd watched { fd, POLLOUT, 0 };
        const int ready = ::poll(&watched, 1, kLookEveryMilliseconds);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category());
        if (ready <= 0)
            continue;
        // Ready means room for PIPE_BUF bytes at least: a piece that size cannot block.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
        const ssize_t written = ::write(fd, bytes.data(), piece);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Unlike WriteMessage, a failing write is thrown, so the caller learns that the output is
        // incomplete.
        if (written < 0)
            throw std::system_error(errno, std::generic_category());
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

// A file of its own with no name, where temporary files go; an invalid descriptor when none
// can be had.
UniqueFd UnnamedTemporaryFile()
{
    // An unset or empty TMPDIR means /tmp.
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    // O_TMPFILE given a directory creates a file with no name in it, readable and writable by the
    // owner only (0600); it goes away when its last descriptor closes.
    UniqueFd file(::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.IsOpen())
        return file;
    // File systems without unnamed files: a name, taken away at once.
    std::string pattern = where + "/halotrim-input-XXXXXX";
    // mkostemp replaces the XXXXXX in `pattern` in place and opens the new file; the name is
    // unlinked at once so only the descriptor keeps the file. When both ways fail, the invalid
    // descriptor is returned.
    file.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.IsOpen())
        ::unlink(pattern.c_str());
    return file;
}

bool WriteWholeAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        // pwrite at an explicit offset leaves the file position alone; a short write advances both
        // the span and the offset.
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

// What a spooled file holds, brought back into memory when the spooling has to stop.
bool ReadBackWhole(int fd, std::uint64_t size, std::vector<std::uint8_t>& bytes)
{
    // Sized to the whole spooled length first; pread then fills it from offset 0, piece by piece.
    bytes.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(
            fd, bytes.data() + done, static_cast<std::size_t>(size - done), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 before `size` bytes means the file holds less than was written to it; the
        // caller turns false into a system_error.
        if (got <= 0)
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

bool TakeStandardInput(StandardInput& input, const std::string& name, bool (*stopRequested)())
{
    struct stat info { };
    // A regular file needs no copy: a close-on-exec duplicate is read from the current offset, and
    // an lseek that fails or gives 0 means offset 0.
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t position = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        // The reader owns the duplicate, so closing it leaves STDIN_FILENO open.
        input.file.emplace(UniqueFd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)), name,
            position > 0 ? static_cast<std::uint64_t>(position) : 0);
        return true;
    }
    // May be invalid; then every piece goes straight to memory.
    UniqueFd spool = UnnamedTemporaryFile();
    // Bytes spooled so far, which is also the offset of the next piece.
    std::uint64_t spooled = 0;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        if (stopRequested())
            return false;
        pollfd watched { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&watched, 1, kLookEveryMilliseconds);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category());
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category());
        if (got == 0)
            break;
        const std::span<const std::uint8_t> piece(buffer, static_cast<std::size_t>(got));
        // A piece counts as spooled only when all of it was written.
        if (spool.IsOpen() && WriteWholeAt(spool.Get(), piece, spooled)) {
            spooled += piece.size();
            continue;
        }
        // The first piece the spool refuses: what it holds is read back into input.bytes, the
        // spool is closed, and this and every later piece are appended in order.
        if (spool.IsOpen()) {
            // The temporary file is full or failing: what it holds, and the rest, in memory.
            if (!ReadBackWhole(spool.Get(), spooled, input.bytes))
                throw std::system_error(errno != 0 ? errno : EIO, std::generic_category());
            spool.Reset();
        }
        input.bytes.insert(input.bytes.end(), piece.begin(), piece.end());
    }
    // Only a spool that took every piece becomes input.file; otherwise input.file stays empty and
    // input.bytes holds the whole input.
    if (spool.IsOpen())
        input.file.emplace(std::move(spool), name);
    return true;
}
