#include "pngfile/png_file.h"
#include "pngfile/png_rows.h"

#include "fileio/byte_cursor.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Room before the stream for the first chunk's length and type.
constexpr std::size_t kChunkHead = 8;
// Longest IDAT chunk written; longer streams are split over several.
constexpr std::size_t kMaxChunkData = std::size_t { 1 } << 30;

void PutBigEndian32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes, count));
}

// Completes a chunk whose type and data already sit at out + 4: writes its length before
// and its CRC after. Returns the bytes it takes.
std::size_t FinishChunk(std::uint8_t* out, std::size_t dataBytes)
{
    PutBigEndian32(out, static_cast<std::uint32_t>(dataBytes));
    PutBigEndian32(out + 8 + dataBytes, Crc(out + 4, dataBytes + 4));
    return dataBytes + 12;
}

void AppendChunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data)
{
    const std::size_t start = out.size();
    out.resize(start + data.size() + 12);
    std::memcpy(&out[start + 4], type, 4);
    if (!data.empty())
        std::memcpy(&out[start + 8], data.data(), data.size());
    FinishChunk(&out[start], data.size());
}

struct FreeDeleter {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Compresses `data` as a ZlibCompressor does. The stream goes first into a buffer of `expected`
// bytes and a little more, when the size it compresses to is known about (the rows' own image
// data as read: cleaning leaves rows as compressible as they were, or more, and the margin
// covers a file that a stronger deflater wrote). Only when that proves too small, or nothing
// is known, does it go into a buffer of the compressor's bound, which is about the size of the
// rows themselves: to memory that nothing clears first, whose untouched pages cost nothing
// where the system gives fresh zero pages (a store of the bound's size would be cleared whole
// where calloc gets none, as in WebAssembly, whose memory then never shrinks). That buffer
// comes from malloc, not operator new: a program that offers its large blocks for huge pages
// would have the first touch of this mostly unused one take a whole 2 MiB page.
std::size_t LibdeflateCompress(
    std::span<const std::uint8_t> data, int level, PixelStore& out, std::size_t head, std::size_t expected)
{
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(std::clamp(level, 1, 12)));
    if (!compressor)
        throw std::bad_alloc();
    if (expected > 0) {
        const std::size_t room = expected + expected / 8 + 4096;
        out = PixelStore(head + room + 4);
        const std::size_t written
            = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data() + head, room);
        if (written != 0) {
            out.resize(head + written + 4);
            return written;
        }
        out = {};
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
    const std::unique_ptr<std::uint8_t, FreeDeleter> stream(static_cast<std::uint8_t*>(std::malloc(bound)));
    if (!stream)
        throw std::bad_alloc();
    const std::size_t written
        = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), stream.get(), bound);
    if (written == 0)
        throw std::runtime_error("compressing the image data failed");
    out = PixelStore(head + written + 4);
    std::memcpy(out.data() + head, stream.get(), written);
    return written;
}

} // namespace

void PngImage::ForgetImageData()
{
    if (afterIdat == firstIdat)
        return;
    PixelStore kept(firstIdat + (file.size() - afterIdat));
    const auto tail
        = std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(firstIdat), kept.begin());
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(afterIdat), file.end(), tail);
    file = std::move(kept);
    afterIdat = firstIdat;
}

void UnfilterEncodedRows(PngImage& image)
{
    // Filtering each row by the type it keeps is undone exactly, whatever was chosen.
    for (const SamplePass& pass : image.samples.passes)
        UnfilterPass(image.header, pass, image.samples.rows.data());
}

PixelStore EncodePngImageData(PngImage& image, const PngWriteOptions& options, RowsAfterEncoding after)
{
    SampleImage& samples = image.samples;
    for (const SamplePass& pass : samples.passes)
        FilterPass(image.header, pass, samples.rows.data(), options.filter);
    PixelStore out;
    const std::size_t length = options.compressor != nullptr
        ? options.compressor(samples.rows, options.level, out, kChunkHead)
        : LibdeflateCompress(samples.rows, options.level, out, kChunkHead, image.imageDataBytes);
    if (after == RowsAfterEncoding::Unfiltered)
        UnfilterEncodedRows(image);
    std::memcpy(out.data() + 4, "IDAT", 4);
    if (length <= kMaxChunkData) {
        out.resize(FinishChunk(out.data(), length));
        return out;
    }
    PixelStore split;
    const std::size_t chunks = (length + kMaxChunkData - 1) / kMaxChunkData;
    split.resize(length + 12 * chunks);
    std::size_t at = 0;
    for (std::size_t from = 0; from < length; from += kMaxChunkData) {
        const std::size_t piece = std::min(kMaxChunkData, length - from);
        std::memcpy(&split[at + 4], "IDAT", 4);
        std::memcpy(&split[at + 8], out.data() + kChunkHead + from, piece);
        at += FinishChunk(&split[at], piece);
    }
    return split;
}

std::vector<std::uint8_t> EncodePng(PngImage& image, const PngWriteOptions& options)
{
    const PixelStore idat = EncodePngImageData(image, options);
    const auto leading = image.Leading();
    const auto trailing = image.Trailing();
    std::vector<std::uint8_t> file;
    file.reserve(leading.size() + idat.size() + trailing.size());
    file.insert(file.end(), leading.begin(), leading.end());
    file.insert(file.end(), idat.begin(), idat.end());
    file.insert(file.end(), trailing.begin(), trailing.end());
    return file;
}

std::vector<std::uint8_t> EncodeNewPng(const PngHeader& header, const std::vector<TColor>& palette,
    const std::function<void(int, std::uint8_t*)>& row, const std::string& software,
    std::span<const std::uint8_t> transparency)
{
    PngImage image;
    image.header = header;
    image.header.interlaced = false;
    image.samples.passes = LayOutPasses(image.header);
    image.samples.rows = MakeFreshStore(static_cast<std::size_t>(StoreBytesOf(image.samples.passes)));
    for (int y = 0; y < header.height; ++y)
        row(y, image.samples.Row(image.samples.passes[0], y));

    std::vector<std::uint8_t> file(kPngSignature.begin(), kPngSignature.end());
    std::uint8_t ihdr[13] = {};
    PutBigEndian32(ihdr, static_cast<std::uint32_t>(header.width));
    PutBigEndian32(ihdr + 4, static_cast<std::uint32_t>(header.height));
    ihdr[8] = static_cast<std::uint8_t>(header.bitDepth);
    ihdr[9] = static_cast<std::uint8_t>(header.colorType);
    AppendChunk(file, "IHDR", ihdr);
    if (header.colorType == PngColorType::Indexed) {
        std::vector<std::uint8_t> entries;
        for (const TColor c : palette)
            entries.insert(entries.end(),
                { static_cast<std::uint8_t>(RedOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
                    static_cast<std::uint8_t>(BlueOf(c)) });
        AppendChunk(file, "PLTE", entries);
    }
    if (!transparency.empty())
        AppendChunk(file, "tRNS", transparency);
    if (!software.empty()) {
        // tEXt: keyword, NUL, text (Latin-1).
        std::vector<std::uint8_t> text { 'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0 };
        text.insert(text.end(), software.begin(), software.end());
        AppendChunk(file, "tEXt", text);
    }
    // New rows have no filter types of their own to keep; they are not used again.
    const PixelStore idat
        = EncodePngImageData(image, { PngRowFilter::Adaptive }, RowsAfterEncoding::Filtered);
    image.samples.rows = {};
    file.insert(file.end(), idat.begin(), idat.end());
    AppendChunk(file, "IEND", {});
    return file;
}

std::vector<std::uint8_t> LeadingWithTransparency(
    const PngImage& image, std::span<const std::uint8_t> transparency)
{
    // The leading bytes were read and checked whole: the walk meets only complete chunks.
    const std::span<const std::uint8_t> leading = image.Leading();
    ByteCursor cursor(leading, "leading chunks", ImageFormat::Png);
    cursor.Skip(kPngSignature.size());
    // The bytes read began with the signature.
    std::vector<std::uint8_t> out(kPngSignature.begin(), kPngSignature.end());
    out.reserve(leading.size() + transparency.size() + 12);
    bool replaced = false;
    while (cursor.Remaining() > 0) {
        const std::uint64_t start = cursor.Position();
        const std::uint32_t length = cursor.ReadU32BigEndian();
        const std::span<const std::uint8_t> type = cursor.Take(4);
        cursor.Skip(std::uint64_t { length } + 4);
        if (std::equal(type.begin(), type.end(), "tRNS")) {
            AppendChunk(out, "tRNS", transparency);
            replaced = true;
            continue;
        }
        const auto chunk = leading.subspan(start, cursor.Position() - start);
        const std::size_t end = out.size();
        out.resize(end + chunk.size());
        std::memcpy(&out[end], chunk.data(), chunk.size());
    }
    if (!replaced)
        AppendChunk(out, "tRNS", transparency);
    return out;
}

std::vector<std::uint8_t> EncodeRgbPng(
    int width, int height, const std::function<void(int, std::uint8_t*)>& row, const std::string& software)
{
    PngHeader header;
    header.width = width;
    header.height = height;
    header.bitDepth = 8;
    header.colorType = PngColorType::Rgb;
    return EncodeNewPng(header, {}, row, software);
}
