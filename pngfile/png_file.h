#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A PNG file held as its own chunks: everything other than the image data stays as the raw
// bytes of the file, so that a rewrite changes the IDAT chunks and nothing else.

enum class PngColorType : std::uint8_t {
    Grey = 0,
    Rgb = 2,
    Indexed = 3,
    GreyAlpha = 4,
    Rgba = 6,
};

// The IHDR chunk: width 4, height 4, bit depth 1, colour type 1, compression 1, filter 1,
// interlace 1 (all big-endian).
struct PngHeader {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    PngColorType colorType = PngColorType::Rgb;
    bool interlaced = false;

    int Channels() const;
    int BitsPerPixel() const { return Channels() * bitDepth; }
    // Bytes of one filtered row of `pixels` pixels, without its filter byte.
    std::int64_t RowBytes(std::int64_t pixels) const { return (pixels * BitsPerPixel() + 7) / 8; }
};

// One sub-image of the stored data: the whole picture, or one of the seven Adam7 passes.
// Pixel (i, j) of the pass is pixel (x0 + i * dx, y0 + j * dy) of the picture.
struct PngPass {
    int width = 0;
    int height = 0;
    int x0 = 0, y0 = 0, dx = 1, dy = 1;
    std::int64_t offset = 0; // of its first row in the row store
    std::int64_t rowBytes = 0; // without the filter byte
};

// How the rewritten rows are filtered.
enum class PngRowFilter : std::uint8_t {
    AsRead, // each row with the filter type it had in the file
    Adaptive, // per row, the filter whose output has the smallest sum of magnitudes
};

struct PngReadLimits {
    std::int64_t maxStoreBytes = PixelImage::kDefaultStoreLimit; // bytes of unpacked rows this read may hold
    std::int64_t maxPixels = 0; // 0: no limit; else width * height above it is refused
};

// A decoded file. `rows` holds every row of every pass unfiltered, each after the filter
// type byte it was stored with; samples keep the file's order and depth (big-endian for 16).
struct PngImage {
    PngHeader header;
    std::vector<PngPass> passes; // non-empty passes only
    PixelStore rows;
    // The file's bytes before the first IDAT chunk (signature included) and after the last
    // one (IEND included, and anything after it), exactly as read.
    std::vector<std::uint8_t> leading;
    std::vector<std::uint8_t> trailing;
    // PLTE as red, green, blue triples; empty without one.
    std::vector<TColor> palette;

    // Colour of the pixel at (x, y) of the picture as the desktop program would show it:
    // 8 bits per channel (16-bit samples as round(v / 257)), alpha left out.
    TColor ColorAt(int x, int y) const;
    // The same for the whole row y into out[0 .. width).
    void ReadRow(int y, TColor* out) const;
};

// What a cleaning did, beyond the counts.
struct PngCleanResult {
    CleanCounts counts;
    // Indexed files: the palette entry in-window pixels now hold, and whether that entry is
    // the key colour itself. -1 for other colour types.
    int replacementIndex = -1;
    bool replacementIsKey = true;
};

// Failures, one type per kind; each message names the file.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class PngTruncatedError : public PngError {
public:
    using PngError::PngError;
}; // the file ends inside a chunk or before IEND, or the image data is short
class PngCorruptError : public PngError {
public:
    using PngError::PngError;
}; // not a PNG file, a CRC mismatch, a bad header or bad compressed data
class PngUnsupportedError : public PngError {
public:
    using PngError::PngError;
}; // well formed but not something this program can clean (an animation, an unknown critical chunk)
class PngTooLargeError : public PngError {
public:
    using PngError::PngError;
    enum class Limit : std::uint8_t { Dimension, Pixels, StoreBytes };
    Limit exceeded = Limit::StoreBytes;
    std::int64_t width = 0, height = 0, limit = 0;
}; // the picture or its row store is past a limit

constexpr std::array<std::uint8_t, 8> kPngSignature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// True when bytes start with the PNG signature.
bool IsPngSignature(std::span<const std::uint8_t> bytes);

// Decodes a whole file; `name` only labels messages. Throws the errors above.
PngImage DecodePng(
    std::span<const std::uint8_t> bytes, const std::string& name, const PngReadLimits& limits = {});

// Applies the cleaning rule to the stored samples (see png_clean.cpp for each colour type).
// When `cancel` is set it stops between rows and throws CleanCancelled, the image part cleaned.
PngCleanResult CleanPng(
    PngImage& image, const FringeWindow& window, const std::atomic<bool>* cancel = nullptr);
// The same limited to in-window pixels joined to a key-coloured pixel (CleanFringeConnected's
// rule on the colours as compared). Holds a true-colour copy of the picture while it works;
// throws OutOfResources when that cannot be had.
PngCleanResult CleanPngConnected(
    PngImage& image, const FringeWindow& window, const std::atomic<bool>* cancel = nullptr);

// Which deflate implementation writes the new image data. Both give a valid zlib stream;
// libdeflate is about twice as fast as zlib at a smaller size (docs/performance.md).
enum class PngDeflater : std::uint8_t { Libdeflate, Zlib };

// The defaults were measured on sprite sheets written by other programs: keeping each row's
// filter type wrote the same size as choosing again, at a tenth of the filtering time, and
// libdeflate's level 8 was the fastest level whose output stayed below zlib's level 6.
struct PngWriteOptions {
    PngRowFilter filter = PngRowFilter::AsRead;
    PngDeflater deflater = PngDeflater::Libdeflate;
    int level = 8; // 1..9 for zlib, 1..12 for libdeflate
};

// The image's new IDAT data as one or more complete chunks. The image's rows are filtered in
// place on the way, so afterwards the image can be neither cleaned nor encoded again.
PixelStore EncodePngImageData(PngImage& image, const PngWriteOptions& options = {});
// The whole file: the leading bytes, the new IDAT chunks, the trailing bytes.
std::vector<std::uint8_t> EncodePng(PngImage& image, const PngWriteOptions& options = {});

// An 8-bit RGB PNG of a width x height picture whose rows `row(y, out)` fills with 3 bytes
// per pixel. Used for mask pictures.
std::vector<std::uint8_t> EncodeRgbPng(
    int width, int height, const std::function<void(int, std::uint8_t*)>& row);

// The mask picture: the picture with every pixel whose colour is exactly `key` black.
std::vector<std::uint8_t> EncodeMaskPng(const PngImage& image, TColor key);
std::vector<std::uint8_t> EncodeMaskPng(const PixelImage& image, TColor key);
