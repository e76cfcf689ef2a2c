#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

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

} // namespace testsupport
