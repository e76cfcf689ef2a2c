#pragma once

#include "core/pixel_image.h"
#include "fileio/file_error.h"
#include "fileio/file_replace.h"

#include <array>
#include <atomic>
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
// The file cannot be opened for reading, or is no regular file (a FIFO, device, socket or
// folder), which is refused before anything is read from it.
class BmpFileOpenError : public BmpFileError {
    using BmpFileError::BmpFileError;
};
// The file ends inside its headers, masks or colour table, or reading it failed.
class BmpReadError : public BmpError {
    using BmpError::BmpError;
};
// Not a bitmap, or a bitmap whose fields make no sense (planes, width, height, table size).
class BmpInvalidError : public BmpError {
    using BmpError::BmpError;
};
// No image can be made from the header: see the two kinds below, or a combination of depth
// and compression that the format does not allow (RLE8 with 4 bits per pixel).
class BmpImageCreationError : public BmpError {
    using BmpError::BmpError;
};
// A well-formed bitmap of a kind this program does not read: a depth, a compression or a
// combination of them that it does not take.
class BmpUnsupportedError : public BmpImageCreationError {
    using BmpImageCreationError::BmpImageCreationError;
};
// A picture larger than a side may be, or than the read's limits allow. Thrown before
// anything is allocated for it.
class BmpTooLargeError : public BmpImageCreationError {
public:
    enum class Limit : std::uint8_t {
        Side, // width or height above PixelImage::kMaxDimension
        Pixels, // width x height above ReadLimits::maxPixels
        StoreBytes, // the pixel store above ReadLimits::maxStoreBytes
    };
    BmpTooLargeError(const std::string& message, std::int64_t width, std::int64_t height,
        std::int64_t storeBytes, Limit exceeded, std::int64_t limit)
        : BmpImageCreationError(message)
        , width(width)
        , height(height)
        , pixels(width * height)
        , storeBytes(storeBytes)
        , exceeded(exceeded)
        , limit(limit)
    { }
    std::int64_t width;
    std::int64_t height;
    std::int64_t pixels;
    std::int64_t storeBytes; // what the pixel store would take
    Limit exceeded;
    std::int64_t limit; // in pixels a side, pixels or bytes, as `exceeded` says
};
// The read's cancel flag was set; nothing of the file was kept.
class BmpCancelledError : public BmpError {
    using BmpError::BmpError;
};
class BmpFileCreateError : public BmpFileError {
    using BmpFileError::BmpFileError;
}; // file cannot be created, is not a regular file, or changed since it was read
class BmpWriteError : public BmpFileError {
    using BmpFileError::BmpFileError;
}; // writing failed
class BmpOutOfMemoryError : public BmpError {
    using BmpError::BmpError;
}; // memory for the file or pixels failed

// What one read may cost. A file that claims more is refused with BmpTooLargeError before
// anything is allocated for its pixels.
struct ReadLimits {
    // The largest pixel store the read may allocate; the process-wide
    // PixelImage::StoreLimit() caps it as well. A compressed file is also kept whole besides
    // its pixels, which this limit does not count (ReadBmpHeader tells its size).
    std::int64_t maxStoreBytes = PixelImage::kDefaultStoreLimit;
    // 0: no limit; otherwise a picture of more pixels (width x height) is refused.
    std::int64_t maxPixels = 0;
    // Checked between blocks of rows; when set the read throws BmpCancelledError.
    const std::atomic<bool>* cancel = nullptr;
};

// What the headers of a file say, without its pixels.
struct BmpHeaderInfo {
    int width = 0; // 0 x 0 for an empty file
    int height = 0;
    int bitsPerPixel = 0; // as in the file
    BmpCompression compression = BmpCompression::None;
    std::int64_t storeBytes = 0; // the pixel store a read allocates
    std::int64_t keptBytes = 0; // bytes a read keeps besides: the whole file, when compressed
};

// Reads path into image. On failure image is left exactly as it was.
void ReadBmpFile(PixelImage& image, const std::string& path, const ReadLimits& limits = {});
// Reads only the headers, masks and colour table of path: a few kilobytes at most, whatever
// the file claims. Checks and throws as ReadBmpFile would with these limits, save what only
// the pixel rows can show.
BmpHeaderInfo ReadBmpHeader(const std::string& path, const ReadLimits& limits = {});
// Writes image to path through ReplaceFileContent: the file holds its old content or the
// whole new one. With options.expected, only over that file as it was read.
void WriteBmpFile(const PixelImage& image, const std::string& path, SyncToDisk sync = SyncToDisk::No);
void WriteBmpFile(const PixelImage& image, const std::string& path, const ReplaceOptions& options);

// The same on memory; `name` only labels messages.
PixelImage DecodeBmp(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
std::vector<std::uint8_t> EncodeBmp(const PixelImage& image);
