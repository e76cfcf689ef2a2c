#include "pngfile/png_file.h"
#include "pngfile/png_rows.h"

#include <libdeflate.h>
#if HALOTRIM_PNG_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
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

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Compresses `data` into out[kChunkHead ..]; returns the stream's length.
std::size_t Deflate(std::span<const std::uint8_t> data, const PngWriteOptions& options, PixelStore& out)
{
    if (options.deflater == PngDeflater::Libdeflate) {
        std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
            libdeflate_alloc_compressor(std::clamp(options.level, 1, 12)));
        if (!compressor)
            throw std::bad_alloc();
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
        // The stream goes to memory that nothing clears first, and only its own length is kept:
        // a store of the bound's size would be cleared whole where calloc gets no fresh zero
        // pages (WebAssembly), and the bound is about the size of the rows themselves.
        std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[bound]);
        const std::size_t written
            = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), stream.get(), bound);
        if (written == 0)
            throw std::runtime_error("compressing the image data failed");
        out = PixelStore(kChunkHead + written + 4);
        std::memcpy(out.data() + kChunkHead, stream.get(), written);
        return written;
    }
#if HALOTRIM_PNG_ZLIB
    z_stream stream {};
    if (deflateInit2(&stream, std::clamp(options.level, 1, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    out = PixelStore(kChunkHead + bound + 4);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.next_out = out.data() + kChunkHead;
    // zlib counts in 32 bits: feed it in pieces.
    constexpr std::size_t kPiece = std::size_t { 1 } << 30;
    std::size_t fedIn = 0;
    std::size_t room = bound;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t piece = std::min(kPiece, data.size() - fedIn);
        stream.avail_in = static_cast<uInt>(piece);
        stream.avail_out = static_cast<uInt>(std::min(kPiece, room));
        const std::size_t outBefore = stream.avail_out;
        const bool last = fedIn + piece == data.size();
        status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("compressing the image data failed");
        }
        fedIn += piece - stream.avail_in;
        room -= outBefore - stream.avail_out;
    }
    const std::size_t written = bound - room;
    deflateEnd(&stream);
    return written;
#else
    // The page's WebAssembly build writes with libdeflate only.
    throw std::invalid_argument("this build has no zlib deflater");
#endif
}

} // namespace

PixelStore EncodePngImageData(PngImage& image, const PngWriteOptions& options)
{
    for (const PngPass& pass : image.passes)
        FilterPass(image.header, pass, image.rows.data(), options.filter);
    PixelStore out;
    const std::size_t length = Deflate(image.rows, options, out);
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
    std::vector<std::uint8_t> file;
    file.reserve(image.leading.size() + idat.size() + image.trailing.size());
    file.insert(file.end(), image.leading.begin(), image.leading.end());
    file.insert(file.end(), idat.begin(), idat.end());
    file.insert(file.end(), image.trailing.begin(), image.trailing.end());
    return file;
}

std::vector<std::uint8_t> EncodeRgbPng(
    int width, int height, const std::function<void(int, std::uint8_t*)>& row)
{
    PngImage image;
    image.header.width = width;
    image.header.height = height;
    image.header.bitDepth = 8;
    image.header.colorType = PngColorType::Rgb;
    image.passes = LayOutPasses(image.header);
    image.rows = AllocateRows(StoreBytesOf(image.passes));
    for (int y = 0; y < height; ++y)
        row(y, image.rows.data() + std::int64_t { y } * (image.passes[0].rowBytes + 1) + 1);

    std::vector<std::uint8_t> file(kPngSignature.begin(), kPngSignature.end());
    std::uint8_t header[13] = {};
    PutBigEndian32(header, static_cast<std::uint32_t>(width));
    PutBigEndian32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;
    header[9] = static_cast<std::uint8_t>(PngColorType::Rgb);
    AppendChunk(file, "IHDR", header);
    // New rows have no filter types of their own to keep.
    const PixelStore idat = EncodePngImageData(image, { PngRowFilter::Adaptive });
    file.insert(file.end(), idat.begin(), idat.end());
    AppendChunk(file, "IEND", {});
    return file;
}

namespace {

void PutMaskPixel(std::uint8_t* out, TColor color, TColor key)
{
    if (color == key)
        color = kBlack;
    out[0] = static_cast<std::uint8_t>(RedOf(color));
    out[1] = static_cast<std::uint8_t>(GreenOf(color));
    out[2] = static_cast<std::uint8_t>(BlueOf(color));
}

} // namespace

std::vector<std::uint8_t> EncodeMaskPng(const PngImage& image, TColor key)
{
    std::vector<TColor> colors(static_cast<std::size_t>(image.header.width));
    return EncodeRgbPng(image.header.width, image.header.height, [&](int y, std::uint8_t* out) {
        image.ReadRow(y, colors.data());
        for (int x = 0; x < image.header.width; ++x)
            PutMaskPixel(out + 3 * std::int64_t { x }, colors[static_cast<std::size_t>(x)], key);
    });
}

std::vector<std::uint8_t> EncodeMaskPng(const PixelImage& image, TColor key)
{
    std::vector<TColor> colors(static_cast<std::size_t>(image.Width()));
    return EncodeRgbPng(image.Width(), image.Height(), [&](int y, std::uint8_t* out) {
        image.ReadRow(y, colors.data());
        for (int x = 0; x < image.Width(); ++x)
            PutMaskPixel(out + 3 * std::int64_t { x }, colors[static_cast<std::size_t>(x)], key);
    });
}
