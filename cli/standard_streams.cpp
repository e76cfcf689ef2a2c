#include "cli/standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <poll.h>
#include <unistd.h>

namespace {

// How long a wait goes without looking at the stop request: a tenth of the second within
// which a stop must end the run.
constexpr int kLookEveryMilliseconds = 100;

} // namespace

bool ReadToEndUnlessStopped(int fd, std::vector<std::uint8_t>& bytes, bool (*stopRequested)())
{
    std::uint8_t buffer[1 << 16];
    for (;;) {
        if (stopRequested())
            return false;
        pollfd watched { fd, POLLIN, 0 };
        const int ready = ::poll(&watched, 1, kLookEveryMilliseconds);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category());
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category());
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

bool WriteAllUnlessStopped(int fd, std::span<const std::uint8_t> bytes, bool (*stopRequested)())
{
    while (!bytes.empty()) {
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
        if (written < 0)
            throw std::system_error(errno, std::generic_category());
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}
