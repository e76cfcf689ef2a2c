#pragma once

#include <stdexcept>
#include <string>

// Failures of the open and save commands that the desktop program itself finds, beside the
// image-file layer's FileError and ImageFormatError. Their texts are the program's own
// (Russian, like every caption) and are all built in file_errors.cpp.

// The file was read, but its view at the checked zoom cannot be had: the open fails as a
// whole and a smaller zoom may be chosen.
class ViewDoesNotFitError : public std::runtime_error {
public:
    ViewDoesNotFitError(std::string path, int width, int height, int scale);
    const std::string& Path() const { return m_path; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Scale() const { return m_scale; }

private:
    std::string m_path;
    int m_width;
    int m_height;
    int m_scale;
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
