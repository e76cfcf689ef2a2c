#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Special files for the tests, always made inside the test's own temporary folder.
namespace special {

inline bool MakeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A socket's name stays in the folder after the socket is closed.
inline bool MakeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Frees whatever the code under test may have left waiting in an open of a pipe: after
// `delay` it opens the writing end, without waiting itself, again and again until it is
// dropped. That succeeds only while something has the pipe open for reading, and closing it
// again gives that reader the end of the file. So a test that would hang ends all the same,
// and Rescued() tells that it would have.
class PipeRescue {
public:
    PipeRescue(const QString& fifoPath, std::chrono::milliseconds delay)
        : m_path(QFile::encodeName(fifoPath))
        , m_thread([this, delay] { Run(delay); })
    { }
    ~PipeRescue()
    {
        m_stop = true;
        m_thread.join();
    }
    PipeRescue(const PipeRescue&) = delete;
    PipeRescue& operator=(const PipeRescue&) = delete;

    bool Rescued() const { return m_rescued; }

private:
    void Run(std::chrono::milliseconds delay)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!m_stop) {
            if (std::chrono::steady_clock::now() - start >= delay) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_rescued = true;
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QByteArray m_path;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_rescued { false };
    std::thread m_thread;
};

} // namespace special
