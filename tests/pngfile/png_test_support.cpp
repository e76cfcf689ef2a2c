/*
 * Builds PNG files for the tests from a FileSpec and reads them back with libpng as a reference.
 * BuildFile writes IHDR, then the beforeData chunks, then image data made by PackRow, FilterRow
 * and Compress and split over idatPieces IDAT chunks, then the afterData chunks and IEND.
 * Interlaced pictures are packed and filtered pass by pass in Adam7 order. ChunksOf walks a file
 * back into whole chunks. The two libpng decoders read from memory, and turn libpng errors into a
 * returned string through setjmp and longjmp instead of ending the program.
 */
#include "tests/pngfile/png_test_support.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pngtest {

namespace {

    void Put32(Bytes& out, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    }

    // Reads four bytes big-endian; `p` must have four readable bytes.
    std::uint32_t Get32(const std::uint8_t* p)
    {
        return (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16) | (std::uint32_t { p[2] } << 8)
            | p[3];
    }

    // Samples per pixel: an indexed pixel is one sample, its palette index. Values outside the
    // enum count as one.
    int Channels(const PngHeader& header)
    {
        switch (header.colorType) {
        case PngColorType::Grey:
        case PngColorType::Indexed:
            return 1;
        case PngColorType::GreyAlpha:
            return 2;
        case PngColorType::Rgb:
            return 3;
        case PngColorType::Rgba:
            return 4;
        }
        return 1;
    }

    // One interlace pass: its first column and row, and its column and row steps.
    struct Pass {
        int x0, y0, dx, dy;
    };

    std::vector<Pass> PassesOf(const PngHeader& header)
    {
        if (!header.interlaced)
            return { { 0, 0, 1, 1 } };
        // Adam7's seven passes as (x0, y0, dx, dy). For example, the second pass covers columns 4,
        // 12, ... of rows 0, 8, ..., so a 7 x 5 picture has one pixel in it, at column 4 of row 0.
        return { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
            { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    }

    // Packs the samples of the given pixels of row y into bytes, most significant bits first.
    Bytes PackRow(const FileSpec& layout, int y, const Pass& pass)
    {
        const int channels = Channels(layout.header);
        const int depth = layout.header.bitDepth;
        Bytes row;
        // For depths under 8, bitsUsed counts the bits placed so far, and a fresh zero byte starts
        // at each byte boundary. At depth 2, a value 3 placed after 4 bits is shifted by 8 - 2 - 4
        // = 2.
        int bitsUsed = 0;
        for (int x = pass.x0; x < layout.header.width; x += pass.dx) {
            for (int c = 0; c < channels; ++c) {
                const int value
                    = layout.samples[static_cast<std::size_t>(y)][static_cast<std::size_t>(x) * channels + c];
                if (depth == 16) {
                    // 16-bit samples are stored high byte first, as PNG requires.
                    row.push_back(static_cast<std::uint8_t>(value >> 8));
                    row.push_back(static_cast<std::uint8_t>(value));
                } else if (depth == 8) {
                    row.push_back(static_cast<std::uint8_t>(value));
                } else {
                    if (bitsUsed % 8 == 0)
                        row.push_back(0);
                    row.back()
                        = static_cast<std::uint8_t>(row.back() | (value << (8 - depth - bitsUsed % 8)));
                    bitsUsed += depth;
                }
            }
        }
        return row;
    }

    // PNG's Paeth predictor: p = a + b - c, then the neighbour closest to p, with ties going to a,
    // then b. For example, a=10, b=20, c=15 give p=15 and distances 5, 5 and 0, so c.
    int PaethPredictor(int a, int b, int c)
    {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        if (pa <= pb && pa <= pc)
            return a;
        return pb <= pc ? b : c;
    }

    // Filters one packed row with PNG filter type 0 to 4 and puts the type byte first. a is the
    // byte `distance` to the left, b the byte above and c the byte above-left, each 0 where
    // missing: at the row's start, or on a pass's first row where `above` is empty. Type 0 keeps
    // predictor 0.
    Bytes FilterRow(int type, const Bytes& row, const Bytes& above, int distance)
    {
        Bytes out { static_cast<std::uint8_t>(type) };
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int a = i >= static_cast<std::size_t>(distance) ? row[i - distance] : 0;
            const int b = above.empty() ? 0 : above[i];
            const int c = i >= static_cast<std::size_t>(distance) && !above.empty() ? above[i - distance] : 0;
            int predictor = 0;
            switch (type) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4:
                predictor = PaethPredictor(a, b, c);
                break;
            }
            // The cast wraps the difference modulo 256, as PNG's filters require.
            out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
        }
        return out;
    }

} // namespace

// A chunk is a 4-byte length, the 4-byte type, the data and a CRC-32. `type` must have at least
// four characters; empty data gives 12 bytes.
Bytes ChunkBytes(const std::string& type, const Bytes& data)
{
    Bytes out(12 + data.size());
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(0, static_cast<std::uint32_t>(data.size()));
    for (std::size_t i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(type[i]);
    for (std::size_t i = 0; i < data.size(); ++i)
        out[8 + i] = data[i];
    // The CRC covers the type and the data, starting at offset 4, not the length.
    put(8 + data.size(),
        static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4))));
    return out;
}

Bytes FilteredRows(const FileSpec& layout)
{
    // Bytes per whole pixel, at least 1: 16-bit RGB gives 6, and 1-bit grey gives 0, raised to 1.
    const int distance = std::max(1, Channels(layout.header) * layout.header.bitDepth / 8);
    Bytes out;
    int rowNumber = 0;
    for (const Pass& pass : PassesOf(layout.header)) {
        // A pass with no pixels writes no rows and no filter bytes; a 1 x 1 interlaced picture has
        // only the first pass.
        if (pass.x0 >= layout.header.width || pass.y0 >= layout.header.height)
            continue;
        Bytes above;
        for (int y = pass.y0; y < layout.header.height; y += pass.dy) {
            const Bytes row = PackRow(layout, y, pass);
            // A negative filterType cycles through types 0 to 4, with the count running on across
            // passes, so each filter is used.
            const int type = layout.filterType >= 0 ? layout.filterType : rowNumber++ % 5;
            const Bytes filtered = FilterRow(type, row, above, distance);
            out.insert(out.end(), filtered.begin(), filtered.end());
            // The next row is predicted from this row's unfiltered bytes, as the filters require.
            above = row;
        }
    }
    return out;
}

// Compresses at level 9 and shrinks the buffer to the size produced; any zlib failure throws.
Bytes Compress(const Bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes BuildFile(const FileSpec& layout)
{
    Bytes file(kPngSignature.begin(), kPngSignature.end());
    Bytes header;
    Put32(header, static_cast<std::uint32_t>(layout.header.width));
    Put32(header, static_cast<std::uint32_t>(layout.header.height));
    header.push_back(static_cast<std::uint8_t>(layout.header.bitDepth));
    header.push_back(static_cast<std::uint8_t>(layout.header.colorType));
    header.push_back(0);
    header.push_back(0);
    // Interlace method 1 is Adam7; compression and filter methods are 0 just above.
    header.push_back(layout.header.interlaced ? 1 : 0);
    auto append = [&](const Bytes& bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); };
    append(ChunkBytes("IHDR", header));
    for (const Chunk& chunk : layout.beforeData)
        append(ChunkBytes(chunk.type, chunk.data));
    const Bytes stream = Compress(FilteredRows(layout));
    // An idatPieces below 1 counts as one. The size is rounded up, so 10 bytes over 3 pieces give
    // 4, 4, 2, and a 2-byte stream over 3 pieces gives just two chunks.
    const std::size_t pieces = static_cast<std::size_t>(std::max(1, layout.idatPieces));
    const std::size_t pieceSize = (stream.size() + pieces - 1) / pieces;
    for (std::size_t from = 0; from < stream.size(); from += pieceSize)
        append(ChunkBytes("IDAT",
            Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), from + pieceSize)))));
    for (const Chunk& chunk : layout.afterData)
        append(ChunkBytes(chunk.type, chunk.data));
    append(ChunkBytes("IEND", {}));
    return file;
}

Samples RandomSamples(const PngHeader& header, std::mt19937& random, int levels)
{
    const int channels = Channels(header);
    // levels > 0 keeps samples under the palette size; otherwise they span the depth's range, for
    // example 0 to 15 at depth 4.
    const int top = levels > 0 ? levels - 1 : (1 << header.bitDepth) - 1;
    std::uniform_int_distribution<int> pick(0, top);
    Samples samples(static_cast<std::size_t>(header.height));
    for (auto& row : samples) {
        row.resize(static_cast<std::size_t>(header.width) * channels);
        for (int& value : row)
            value = pick(random);
    }
    return samples;
}

namespace {

    // libpng's read source: the borrowed file and the offset of the next unread byte.
    struct MemoryReader {
        const Bytes* file;
        std::size_t position;
    };

    void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
    {
        auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
        // A read past the end raises a libpng error, which OnError turns into a longjmp.
        if (reader->position + count > reader->file->size())
            png_error(png, "read past the end");
        std::memcpy(out, reader->file->data() + reader->position, count);
        reader->position += count;
    }

    // Stores the message in the string given as libpng's error pointer, then jumps back to the
    // decoder's setjmp. It must not return to libpng.
    void OnError(png_structp png, png_const_charp message)
    {
        auto* error = static_cast<std::string*>(png_get_error_ptr(png));
        *error = message;
        png_longjmp(png, 1);
    }

    void OnWarning(png_structp, png_const_charp) { }

} // namespace

// Decodes with no transforms, so the samples come out at the file's own depth and colour type, in
// the same grid as FileSpec::samples, for direct comparison. On a libpng error, only the error
// field is filled.
Decoded DecodeWithLibpng(const Bytes& file)
{
    Decoded decoded;
    MemoryReader reader { &file, 0 };
    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    png_bytepp rows = nullptr;
    // setjmp returns nonzero when OnError jumps back; the structures are freed on that path too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        decoded.error = error.empty() ? "libpng failed" : error;
        return decoded;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    decoded.header.width = static_cast<int>(png_get_image_width(png, info));
    decoded.header.height = static_cast<int>(png_get_image_height(png, info));
    decoded.header.bitDepth = png_get_bit_depth(png, info);
    decoded.header.colorType = static_cast<PngColorType>(png_get_color_type(png, info));
    decoded.header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // png_read_png has already read every row into storage owned by libpng, which
    // png_destroy_read_struct frees later.
    rows = png_get_rows(png, info);
    const int channels = Channels(decoded.header);
    const int depth = decoded.header.bitDepth;
    decoded.samples.resize(static_cast<std::size_t>(decoded.header.height));
    for (int y = 0; y < decoded.header.height; ++y) {
        png_const_bytep row = rows[y];
        auto& out = decoded.samples[static_cast<std::size_t>(y)];
        for (int i = 0; i < decoded.header.width * channels; ++i) {
            if (depth == 16) {
                out.push_back((row[2 * i] << 8) | row[2 * i + 1]);
            } else if (depth == 8) {
                out.push_back(row[i]);
            } else {
                // Bit offset of sample i: at depth 2, i=5 lies at bit 10, so in byte 1 with a
                // shift of 8 - 2 - 2 = 4.
                const int bit = i * depth;
                out.push_back((row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1));
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

DecodedRgba DecodeRgbaWithLibpng(const Bytes& file)
{
    DecodedRgba decoded;
    MemoryReader reader { &file, 0 };
    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        decoded.error = error.empty() ? "libpng failed" : error;
        return decoded;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    // These transforms give 8-bit RGB or RGBA for every colour type: palettes and grey are
    // expanded to RGB, tRNS becomes an alpha channel, and 16-bit samples are scaled down.
    png_read_png(
        png, info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_GRAY_TO_RGB | PNG_TRANSFORM_SCALE_16, nullptr);
    decoded.width = static_cast<int>(png_get_image_width(png, info));
    decoded.height = static_cast<int>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < decoded.height; ++y) {
        png_const_bytep row = rows[y];
        for (int x = 0; x < decoded.width; ++x) {
            png_const_bytep pixel = row + x * channels;
            decoded.colors.push_back(ComposeColor(pixel[0], pixel[1], pixel[2]));
            // Pixels with no alpha channel count as fully opaque.
            decoded.alpha.push_back(channels == 4 ? pixel[3] : 255);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    std::size_t at = kPngSignature.size();
    // Walks chunks by their declared lengths and stops once fewer than 12 bytes remain, so bytes
    // after IEND shorter than a chunk are dropped. Each entry is the whole chunk.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Get32(&file[at]);
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        chunks.emplace_back(type,
            Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                file.begin() + static_cast<std::ptrdiff_t>(at + 12 + length)));
        at += 12 + length;
    }
    return chunks;
}

std::string Describe(const PngHeader& header)
{
    // Indexed by PNG's colour type codes 0, 2, 3, 4 and 6; "?" fills the unused codes 1 and 5. The
    // names read like rgb8_7x5_interlaced.
    static const char* const kNames[] = { "grey", "?", "rgb", "indexed", "grey_alpha", "?", "rgba" };
    return std::string(kNames[static_cast<int>(header.colorType)]) + std::to_string(header.bitDepth) + "_"
        + std::to_string(header.width) + "x" + std::to_string(header.height)
        + (header.interlaced ? "_interlaced" : "");
}

} // namespace pngtest
