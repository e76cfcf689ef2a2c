#pragma once

#include "core/pixel_image.h"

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
class BmpFileOpenError : public BmpError {
    using BmpError::BmpError;
}; // file cannot be opened for reading
class BmpReadError : public BmpError {
    using BmpError::BmpError;
}; // ends inside headers, masks or table
class BmpInvalidError : public BmpError {
    using BmpError::BmpError;
}; // not a bitmap, or unsupported
class BmpImageCreationError : public BmpError {
    using BmpError::BmpError;
}; // image cannot be built from the header
class BmpFileCreateError : public BmpError {
    using BmpError::BmpError;
}; // file cannot be created
class BmpWriteError : public BmpError {
    using BmpError::BmpError;
}; // writing failed; old file kept
class BmpOutOfMemoryError : public BmpError {
    using BmpError::BmpError;
}; // memory for the file or pixels failed

enum class SyncToDisk : std::uint8_t { No, Yes };

// Reads path into image. On failure image is left exactly as it was.
void ReadBmpFile(PixelImage& image, const std::string& path);
// Writes image to path atomically (temporary file in the same folder, then rename).
void WriteBmpFile(const PixelImage& image, const std::string& path, SyncToDisk sync = SyncToDisk::No);

// The same on memory; `name` only labels messages.
PixelImage DecodeBmp(std::span<const std::uint8_t> bytes, const std::string& name);
std::vector<std::uint8_t> EncodeBmp(const PixelImage& image);
