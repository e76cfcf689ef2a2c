#pragma once

#include "bmpfile/bmp_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// A whole file in memory. The buffer is left uninitialised before the read fills it:
// zeroing tens of megabytes first would cost as much as the read itself.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> Bytes() const { return { data.get(), size }; }
};

// Throws BmpFileOpenError (with the system's reason), BmpReadError or BmpOutOfMemoryError.
FileBytes ReadWholeFile(const std::string& path);

// Replaces the content of path by head followed by body, so that the file holds either its
// old content or the whole new one: the bytes go to a temporary file in the same folder,
// which is then renamed over the target. A symbolic link is followed and stays a link;
// an existing file keeps its permission bits. Throws BmpFileCreateError or BmpWriteError.
void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> head,
    std::span<const std::uint8_t> body, SyncToDisk sync);
