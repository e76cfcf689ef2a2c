#pragma once

#include "core/pixel_image.h"
#include "fileio/file_error.h"
#include "fileio/file_replace.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

enum class BmpHeaderKind : std::uint8_t {
    Core, // 12-byte header
    Info, // 40 bytes or more; always written as the 40-byte form
};

enum class BmpCompression : std::uint32_t {
    None = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
};

// Everything about the file an image was read from that writing it back needs. The pixel
// encoding itself (depth, masks, palette, row order) lives in the image's PixelFormat.
struct BmpFormat final : ImageOrigin {
    BmpHeaderKind headerKind = BmpHeaderKind::Info;
    int bitsPerPixel = 24; // as in the file: 1, 4, 8, 16, 24, 32
    BmpCompression compression = BmpCompression::None;
    ChannelMasks masks {};
    // Entries as stored: blue, green, red, reserved (0 for a core header's 3-byte entries).
    std::vector<std::array<std::uint8_t, 4>> colorTable;
    RowOrder rowOrder = RowOrder::BottomUp;
    std::int32_t xPixelsPerMeter = 0;
    std::int32_t yPixelsPerMeter = 0;
    std::uint32_t importantColors = 0;
    // The whole file as read, for a compressed file: written back unchanged until the
    // first pixel write.
    std::vector<std::uint8_t> keptFileBytes;
};

// The format record of an image read from a BMP file, or null.
const BmpFormat* BmpFormatOf(const PixelImage& image);

// Failures, one type per kind. Messages name the file and say what is wrong.
class BmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A failure of the file itself rather than of its content. It keeps the file layer's facts
// (path, operation, reason), so that a caller can word its own message from them.
class BmpFileError : public BmpError {
public:
    explicit BmpFileError(const FileError& cause)
        : BmpError(cause.what())
        , m_cause(cause)
    { }
    const FileError& Cause() const { return m_cause; }
    const std::string& Path() const { return m_cause.Path(); }
    FileOperation Operation() const { return m_cause.Operation(); }
    const std::string& Reason() const { return m_cause.Reason(); }

private:
    FileError m_cause;
};
class BmpFileOpenError : public BmpFileError {
    using BmpFileError::BmpFileError;
}; // file cannot be opened for reading, or is not a regular file
class BmpReadError : public BmpError {
    using BmpError::BmpError;
}; // ends inside headers, masks or table
class BmpInvalidError : public BmpError {
    using BmpError::BmpError;
}; // not a bitmap, or unsupported
class BmpImageCreationError : public BmpError {
    using BmpError::BmpError;
}; // image cannot be built from the header
class BmpFileCreateError : public BmpFileError {
    using BmpFileError::BmpFileError;
}; // file cannot be created, is not a regular file, or changed since it was read
class BmpWriteError : public BmpFileError {
    using BmpFileError::BmpFileError;
}; // writing failed
class BmpOutOfMemoryError : public BmpError {
    using BmpError::BmpError;
}; // memory for the file or pixels failed

// Reads path into image. On failure image is left exactly as it was.
void ReadBmpFile(PixelImage& image, const std::string& path);
// Writes image to path through ReplaceFileContent: the file holds its old content or the
// whole new one. With options.expected, only over that file as it was read.
void WriteBmpFile(const PixelImage& image, const std::string& path, SyncToDisk sync = SyncToDisk::No);
void WriteBmpFile(const PixelImage& image, const std::string& path, const ReplaceOptions& options);

// The same on memory; `name` only labels messages.
PixelImage DecodeBmp(std::span<const std::uint8_t> bytes, const std::string& name);
std::vector<std::uint8_t> EncodeBmp(const PixelImage& image);
