#pragma once

#include "core/pixel_image.h"
#include "fileio/file_error.h"
#include "fileio/file_read.h"
#include "fileio/file_replace.h"
#include "fileio/read_limits.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Reading and writing BMP files. Failures of the file itself are the file layer's FileError;
// failures of its content are ImageFormatError (fileio/format_error.h), whose facts say what is
// wrong, with the value and the limit.

enum class BmpHeaderKind : std::uint8_t {
    Core, // 12-byte header
    Info, // 40 bytes or more; written as the 40-byte form unless BmpFormat keeps it whole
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
    // A 56-, 108- or 124-byte header that says what the 40-byte one cannot (a non-zero alpha
    // mask, a colour space other than sRGB, a profile): its bytes from 40 to its end, as read,
    // and a save writes the header whole again. Empty for every other header, which is written
    // in the 40-byte form.
    std::vector<std::uint8_t> extendedHeader;
    // The profile such a 124-byte header embeds, or the name of the one it links to, as read; a
    // save writes it after the rows and points the header at it. When the file does not hold
    // what the header points at, nothing is kept and the header's profile offset and size in
    // extendedHeader are 0.
    std::vector<std::uint8_t> colorProfile;
    // The whole file as read, for a compressed file: written back unchanged until the
    // first pixel write.
    std::vector<std::uint8_t> keptFileBytes;
    // Where the stored rows began in the file, and how long the file was: the bytes around the
    // rows, with the rows themselves, are the file as read.
    std::uint64_t rowsOffset = 0;
    std::uint64_t fileBytes = 0;
};

// The format record of an image read from a BMP file, or null.
const BmpFormat* BmpFormatOf(const PixelImage& image);
// The bits of a stored pixel that a longer header makes alpha; 0 for none.
std::uint32_t AlphaMaskOf(const BmpFormat& format);

// What the headers of a file say, without its pixels.
struct BmpHeaderInfo {
    int width = 0; // 0 x 0 for an empty file
    int height = 0;
    int bitsPerPixel = 0; // as in the file
    BmpCompression compression = BmpCompression::None;
    BmpHeaderKind headerKind = BmpHeaderKind::Info;
    std::int64_t storeBytes = 0; // the pixel store a read allocates
    // Bytes a read keeps besides: the whole file when compressed, and a profile.
    std::int64_t keptBytes = 0;
};

// Reads path into image. On failure image is left exactly as it was. The pixel store is held
// to limits.maxStoreBytes (and the process's PixelImage::StoreLimit()); a compressed file is
// also kept whole, up to limits.maxFileBytes.
void ReadBmpFile(PixelImage& image, const std::string& path, const ReadLimits& limits = {});
// The same from a file already open for reading; `name` labels failures.
PixelImage ReadBmpFile(FileReader& file, const std::string& name, const ReadLimits& limits = {});
// Reads only the headers, masks and colour table of path: a few kilobytes at most, whatever
// the file claims. Checks and throws as ReadBmpFile would with these limits, save what only
// the pixel rows can show.
BmpHeaderInfo ReadBmpHeader(const std::string& path, const ReadLimits& limits = {});
// The same from a file open for reading, or from bytes in memory; `name` labels failures.
BmpHeaderInfo ReadBmpHeader(FileReader& file, const std::string& name, const ReadLimits& limits = {});
BmpHeaderInfo ReadBmpHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
// Writes image to path through ReplaceFileContent: the file holds its old content or the
// whole new one. With options.expected, only over that file as it was read. Throws FileError.
void WriteBmpFile(const PixelImage& image, const std::string& path, SyncToDisk sync = SyncToDisk::No);
void WriteBmpFile(const PixelImage& image, const std::string& path, const ReplaceOptions& options);

// The same on memory; `name` only labels messages.
PixelImage DecodeBmp(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
std::vector<std::uint8_t> EncodeBmp(const PixelImage& image);

// The file in pieces, so that stored rows go out without a copy: the head (headers, masks,
// colour table), the body (the rows, or the whole kept file) and the tail (a kept profile,
// which follows the rows; mostly empty). `body` points into the image or into `ownedBody`, and
// `tail` into the image's BmpFormat, so the image must outlive them.
struct EncodedBmp {
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> ownedBody;
    std::span<const std::uint8_t> body;
    std::span<const std::uint8_t> tail;
};
EncodedBmp EncodeBmpParts(const PixelImage& image);
