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

// Offers the whole 2 MiB pages inside a block not yet written to the kernel as transparent
// huge pages: one page fault for each 2 MiB instead of one for each 4 KiB. A hint only; a
// kernel without them refuses it and nothing changes. Fits PixelImage::SetFreshStoreHook.
void AdviseLargePages(void* block, std::size_t bytes);

// Throws BmpFileOpenError (with the system's reason), BmpReadError or BmpOutOfMemoryError.
FileBytes ReadWholeFile(const std::string& path);

// A file open for reading in pieces, so that a large file's pixel rows can go straight into
// an image's store instead of through a second copy of the file in memory.
class FileReader {
public:
    // Throws BmpFileOpenError as ReadWholeFile does.
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The size when opened; 0 for what is not a regular file (a pipe), which is read whole.
    std::uint64_t Size() const { return m_size; }
    // Fills `into` from `offset` on and returns how many bytes there were: fewer only where
    // the file ends. Throws BmpReadError.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into);
    // The same into memory not yet touched, which is first offered to the kernel for huge
    // pages: filling tens of megabytes page by page costs a fault per 4 KiB, and on virtual
    // machines those faults can take longer than the read itself.
    std::size_t ReadIntoFreshMemory(std::uint64_t offset, std::span<std::uint8_t> into);

private:
    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Replaces the content of path by head followed by body, so that the file holds either its
// old content or the whole new one: the bytes go to a temporary file in the same folder,
// which is then renamed over the target. A symbolic link is followed and stays a link;
// an existing file keeps its permission bits. Throws BmpFileCreateError or BmpWriteError.
void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> head,
    std::span<const std::uint8_t> body, SyncToDisk sync);
