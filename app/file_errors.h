#pragma once

#include "fileio/format_error.h"

#include <stdexcept>
#include <string>

// Failures of the open and save commands that the desktop program itself finds, beside the
// image-file layer's FileError and ImageFormatError. Their texts are the program's own
// (Russian, like every caption) and are all built in file_errors.cpp.

// A save under a name whose extension is another format's than the picture's: the picture
// is saved in the format it was read in, which that name would belie, so nothing is written.
class SaveNameFormatError : public std::runtime_error {
public:
    // `format` is the picture's, `nameFormat` the one the name's extension says.
    SaveNameFormatError(std::string path, ImageFormat format, ImageFormat nameFormat);
    const std::string& Path() const { return m_path; }
    ImageFormat Format() const { return m_format; }
    ImageFormat NameFormat() const { return m_nameFormat; }

private:
    std::string m_path;
    ImageFormat m_format;
    ImageFormat m_nameFormat;
};

enum class FileCommand { Open, Save };

// Memory for the reading or the writing of a file could not be had.
class OutOfMemoryForFileError : public std::runtime_error {
public:
    OutOfMemoryForFileError(std::string path, FileCommand command);
    const std::string& Path() const { return m_path; }
    FileCommand Command() const { return m_command; }

private:
    std::string m_path;
    FileCommand m_command;
};
