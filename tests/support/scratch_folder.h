#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace testsupport {

// A new folder of its own in the temporary folder, `prefix` and six random characters: ctest
// runs the tests of one program in processes of their own at the same moment, so a name made
// from anything they share (the time, a seed, an address) can be another test's folder too.
inline std::filesystem::path MakeScratchFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return pattern;
}

// A scratch folder of its own (MakeScratchFolder) for as long as the object lives, with files
// put into it and read back: a base for test fixtures.
class ScratchFiles {
public:
    explicit ScratchFiles(const std::string& prefix)
        : m_folder(MakeScratchFolder(prefix))
    { }
    ~ScratchFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    const std::filesystem::path& Folder() const { return m_folder; }
    // The path of `name` in the folder.
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
    // Writes `bytes` as the file `name`; returns its path.
    std::string Put(const std::string& name, std::span<const std::uint8_t> bytes) const
    {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The bytes of the file `name` (none where it cannot be read).
    std::vector<std::uint8_t> Get(const std::string& name) const
    {
        std::ifstream in(m_folder / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

private:
    std::filesystem::path m_folder;
};

} // namespace testsupport
