#pragma once

#include "core/sample_image.h"
#include "fileio/file_read.h"
#include "fileio/read_limits.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

SampleLayout LayoutOf(PngColorType type);

// The IHDR chunk: width 4, height 4, bit depth 1, colour type 1, compression 1, filter 1,
// interlace 1 (all big-endian).
struct PngHeader {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    PngColorType colorType = PngColorType::Rgb;
    bool interlaced = false;

    int Channels() const { return ChannelsOf(LayoutOf(colorType)); }
    int BitsPerPixel() const { return Channels() * bitDepth; }
    // Bytes of one filtered row of `pixels` pixels, without its filter byte.
    std::int64_t RowBytes(std::int64_t pixels) const { return (pixels * BitsPerPixel() + 7) / 8; }
};

// How the rewritten rows are filtered.
enum class PngRowFilter : std::uint8_t {
    AsRead, // each row with the filter type it had in the file
    Adaptive, // per row, the filter whose output has the smallest sum of magnitudes
};

// A decoded file. `samples.rows` holds every row of every pass unfiltered, each after the
// filter type byte it was stored with (so each pass's rows start one byte into their stride);
// samples keep the file's order and depth (big-endian for 16).
struct PngImage {
    PngHeader header;
    SampleImage samples;
    // The whole file as read: the bytes before the first IDAT chunk (signature included) and
    // after the last one (IEND included, and anything after it) are written back from it, and
    // all of it when no pixel changed.
    PixelStore file;
    std::size_t firstIdat = 0; // start of the first IDAT chunk
    std::size_t afterIdat = 0; // end of the last one
    // The image data's compressed size as read (the IDAT chunks' data together), kept when
    // the data itself is forgotten: about what the rows compress to again.
    std::size_t imageDataBytes = 0;

    std::span<const std::uint8_t> Leading() const { return std::span(file).first(firstIdat); }
    std::span<const std::uint8_t> Trailing() const { return std::span(file).subspan(afterIdat); }
    // Once the rows changed, the file's image data is never written again: keeps only the
    // bytes before and after it, so that a rewrite does not hold the old data besides the new.
    void ForgetImageData();
};

// What the signature and IHDR chunk say, without the image data.
struct PngHeaderInfo {
    PngHeader header;
    std::int64_t storeBytes = 0; // the unfiltered rows a read allocates, filter bytes included
    std::int64_t fileBytes = 0; // the file, which a read holds besides
};

constexpr std::array<std::uint8_t, 8> kPngSignature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// True when bytes start with the PNG signature.
bool IsPngSignature(std::span<const std::uint8_t> bytes);
// True when bytes start the way a PNG file starts, perhaps with a damaged signature (a transfer
// that rewrote its line ends): byte 0x89 then "PNG", or "PNG" after any first byte.
bool LooksLikePng(std::span<const std::uint8_t> bytes);

// Decodes a whole file; `name` only labels failures. Throws ImageFormatError.
PngImage DecodePng(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
// Reads path, which must be a regular file no longer than limits.maxFileBytes. Throws FileError
// and ImageFormatError.
PngImage ReadPngFile(const std::string& path, const ReadLimits& limits = {});
// The same from a file already open for reading; `name` labels failures.
PngImage ReadPngFile(FileReader& file, const std::string& name, const ReadLimits& limits = {});
// The signature and header of a file held in memory or open for reading, checked as a read
// would check them against `limits`.
PngHeaderInfo ReadPngHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
PngHeaderInfo ReadPngHeader(FileReader& file, const std::string& name, const ReadLimits& limits = {});

// The text of the first tEXt chunk with `keyword` before the image data, or nothing (also
// for a file that is no PNG, or that breaks off before one is found). Reads only the chunks
// before the image data.
std::optional<std::string> ReadPngText(FileReader& file, const std::string& name, const std::string& keyword);

// Compresses `data` into a zlib stream at out[head ..] (out is sized by the compressor, with
// four spare bytes after the stream) and returns the stream's length. The writer uses
// libdeflate; the benchmarks and tests hand in others to compare.
using ZlibCompressor
    = std::size_t (*)(std::span<const std::uint8_t> data, int level, PixelStore& out, std::size_t head);

// The defaults were measured on sprite sheets written by other programs: keeping each row's
// filter type wrote the same size as choosing again, at a tenth of the filtering time, and
// libdeflate's level 8 was the fastest level whose output stayed below zlib's level 6.
struct PngWriteOptions {
    PngRowFilter filter = PngRowFilter::AsRead;
    int level = 8; // 1..12 for libdeflate
    ZlibCompressor compressor = nullptr; // libdeflate's
};

// What the rows are after the new image data has been made from them.
enum class RowsAfterEncoding : std::uint8_t {
    Unfiltered, // as before: the picture can be cleaned and encoded again
    Filtered, // left filtered, which saves a pass when the picture is not used again
};

// The image's new IDAT data as one or more complete chunks. The rows are filtered in place on
// the way.
PixelStore EncodePngImageData(PngImage& image, const PngWriteOptions& options = {},
    RowsAfterEncoding after = RowsAfterEncoding::Unfiltered);
// Undoes what encoding with RowsAfterEncoding::Filtered left: the rows unfiltered again.
void UnfilterEncodedRows(PngImage& image);
// The whole file: the leading bytes, the new IDAT chunks, the trailing bytes.
std::vector<std::uint8_t> EncodePng(PngImage& image, const PngWriteOptions& options = {});

// A new PNG file of `header` (not interlaced) whose rows `row(y, out)` fills with the
// samples of row y, packed as the header says (header.RowBytes(width) bytes); an indexed
// picture gets `palette` as its PLTE. With a tEXt chunk "Software" holding `software` when it
// is not empty. The rows are held once, while they are compressed.
// `transparency`, when not empty, is written as its tRNS chunk.
std::vector<std::uint8_t> EncodeNewPng(const PngHeader& header, const std::vector<TColor>& palette,
    const std::function<void(int, std::uint8_t*)>& row, const std::string& software = {},
    std::span<const std::uint8_t> transparency = {});
// The bytes before the image data with `transparency` as the data of their tRNS chunk: the
// chunk there replaced where it stands, or a new one put last, just before the image data
// (after PLTE, where tRNS belongs). Every other chunk stays byte for byte.
std::vector<std::uint8_t> LeadingWithTransparency(
    const PngImage& image, std::span<const std::uint8_t> transparency);

// An 8-bit RGB PNG of a width x height picture whose rows `row(y, out)` fills with 3 bytes
// per pixel.
std::vector<std::uint8_t> EncodeRgbPng(int width, int height,
    const std::function<void(int, std::uint8_t*)>& row, const std::string& software = {});
