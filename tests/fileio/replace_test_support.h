#pragma once

// What the file layer's tests share: files read and written without the layer, a child
// process to fail in (as another user, or under a limit), and a scratch folder per test.
#include "fileio/file_io.h"
#include "fileio/rewrite_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline const Bytes kOld { 'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', ' ', 'h', 'e', 'r', 'e' };
inline const Bytes kNew { 'n', 'e', 'w' };

inline constexpr uid_t kNobody = 65534;

inline Bytes Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void Put(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline struct stat StatusOf(const fs::path& path)
{
    struct stat info { };
    ::lstat(path.c_str(), &info);
    return info;
}

inline void Save(const fs::path& path, const Bytes& bytes, const ReplaceOptions& options = {})
{
    const std::span<const std::uint8_t> parts[] = { bytes };
    ReplaceFileContent(path.string(), parts, options);
}

// A unix socket bound at path, as a program serving on it would leave it.
inline void MakeSocket(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Runs `call`, which must not wait on the FIFO at `fifo`. Should it wait anyway, the FIFO's
// other end is opened after a deadline, so that the test ends and reports it.
template<class Call> void WithoutWaitingOn(const fs::path& fifo, Call call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        ADD_FAILURE() << "waited on the FIFO " << fifo;
        // Reading and writing at once, this open never waits, and frees an opener of either end.
        int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        done.wait_for(std::chrono::milliseconds(200));
        ::close(other);
    }
    done.get();
}

// Runs `attempt` where permissions apply: the superuser (as tests often run in containers)
// gives up its rights in a child process first. `attempt` returns 0 when all went as hoped.
inline int AsUnprivilegedUser(const std::function<int()>& attempt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(90);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

enum class As { Myself, Unprivileged };

// What a call that was to fail threw, in a child process.
struct ChildFailure {
    int problem = -1; // FileProblem, or -1 when it threw no FileError
    int left = -1; // FileLeft
    std::string message;
};

// Runs `call` in a child process, so that a file-size limit or a user's rights stay there;
// As::Unprivileged as the user "nobody" when the test runs as the superuser.
inline ChildFailure FailureInChild(As user, const std::function<void()>& call)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string said = "- - nothing thrown";
        if (user == As::Unprivileged && ::geteuid() == 0
            && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            said = "- - cannot become nobody";
        else {
            try {
                call();
            } catch (const FileError& error) {
                said = std::to_string(int(error.Problem())) + " " + std::to_string(int(error.Left())) + " "
                    + error.what();
            } catch (const std::exception& error) {
                said = std::string("- - ") + error.what();
            }
        }
        if (::write(pipeEnds[1], said.data(), said.size()) < 0)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    ChildFailure failure;
    std::istringstream in(said);
    std::string problem, left;
    in >> problem >> left;
    std::getline(in >> std::ws, failure.message);
    if (problem != "-") {
        failure.problem = std::stoi(problem);
        failure.left = std::stoi(left);
    }
    return failure;
}

// The temporary files of saves in a folder.
inline std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".halotrim-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// Another program's change that hides: new bytes of the same size, and the old
// modification time put back.
inline std::function<void(const fs::path&)> RewrittenBehindItsTimes(const Bytes& bytes)
{
    return [bytes](const fs::path& path) {
        const struct stat before = StatusOf(path);
        // Past the clock's tick, for file systems whose times are that coarse.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Put(path, bytes);
        const timespec times[] = { before.st_atim, before.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(StatusOf(path).st_size, before.st_size);
    };
}

// Each test works in a scratch folder of its own, `files/`, and its journals of files whose
// folder may not be written go to `cache/` beside it (XDG_CACHE_HOME), never to the user's.
class FileLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halotrim-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_folder = m_root / "files";
        fs::create_directory(m_folder);
        fs::create_directory(CacheFolder());
        // Reachable by the unprivileged user of the permission cases.
        for (const fs::path& folder : { m_root, m_folder, CacheFolder() })
            fs::permissions(folder, fs::perms::all);
        ::setenv("XDG_CACHE_HOME", CacheFolder().c_str(), 1);
    }
    void TearDown() override
    {
        PlantReplaceFaults({});
        SetRestoredFileNotice({});
        ::unsetenv("XDG_CACHE_HOME");
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_root, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::all, ignored);
        fs::remove_all(m_root, ignored);
    }

    fs::path At(const std::string& name) const { return m_folder / name; }
    fs::path CacheFolder() const { return m_root / "cache"; }
    // Where journals go for files whose folder may not be written.
    fs::path UserJournals() const { return CacheFolder() / "halotrim" / "journals"; }

    // Nothing but the named entries: no temporary left behind.
    void ExpectFolderHolds(std::vector<std::string> names, const fs::path& folder = {}) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? m_folder : folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    fs::path m_root;
    fs::path m_folder;
};
