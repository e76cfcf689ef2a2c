#include "pngfile/png_file.h"
#include "pngfile/png_rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t { bytes[0] } << 24) | (std::uint32_t { bytes[1] } << 16)
        | (std::uint32_t { bytes[2] } << 8) | std::uint32_t { bytes[3] };
}

std::string TypeName(const std::uint8_t* type)
{
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(type[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            name += c;
        else
            name += "\\x" + std::string { "0123456789abcdef"[type[i] >> 4] }
                + "0123456789abcdef"[type[i] & 15];
    }
    return name;
}

// One chunk as found in the file: length 4, type 4, data, CRC 4 (over type and data).
struct ChunkView {
    std::size_t start = 0; // of its length field
    std::size_t end = 0; // one past its CRC
    const std::uint8_t* type = nullptr;
    std::span<const std::uint8_t> data;

    bool Is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    bool IsCritical() const { return (type[0] & 0x20) == 0; }
};

// Walks the chunks of a file, checking each one's bounds and CRC before handing it out.
class ChunkWalker {
public:
    ChunkWalker(std::span<const std::uint8_t> bytes, const std::string& name)
        : m_bytes(bytes)
        , m_name(name)
        , m_position(kPngSignature.size())
    { }

    bool AtEnd() const { return m_position == m_bytes.size(); }

    ChunkView Next()
    {
        const std::size_t remaining = m_bytes.size() - m_position;
        if (remaining < 8)
            throw PngTruncatedError(Quoted(m_name) + " is cut off after " + std::to_string(m_bytes.size())
                + " bytes, inside a chunk header (no IEND chunk)");
        ChunkView chunk;
        chunk.start = m_position;
        const std::uint32_t length = ReadBigEndian32(&m_bytes[m_position]);
        chunk.type = &m_bytes[m_position + 4];
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t c = chunk.type[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                throw PngCorruptError(Quoted(m_name) + " has a chunk with the invalid type \""
                    + TypeName(chunk.type) + "\" at byte " + std::to_string(m_position));
        }
        if (length > 0x7FFFFFFFu)
            throw PngCorruptError(Quoted(m_name) + " has a " + TypeName(chunk.type) + " chunk of "
                + std::to_string(length) + " bytes at byte " + std::to_string(m_position)
                + ", more than a chunk may hold (2147483647)");
        if (std::uint64_t { length } + 12 > remaining)
            throw PngTruncatedError(Quoted(m_name) + " is cut off inside its " + TypeName(chunk.type)
                + " chunk (the chunk needs " + std::to_string(std::uint64_t { length } + 12)
                + " bytes from byte " + std::to_string(m_position) + ", the file has "
                + std::to_string(remaining) + " left)");
        chunk.data = m_bytes.subspan(m_position + 8, length);
        const std::uint32_t stored = ReadBigEndian32(&m_bytes[m_position + 8 + length]);
        const auto computed
            = static_cast<std::uint32_t>(libdeflate_crc32(0, chunk.type, std::size_t { length } + 4));
        if (stored != computed)
            throw PngCorruptError(Quoted(m_name) + " has a CRC error in its " + TypeName(chunk.type)
                + " chunk at byte " + std::to_string(m_position));
        m_position += std::size_t { length } + 12;
        chunk.end = m_position;
        return chunk;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    const std::string& m_name;
    std::size_t m_position;
};

// The colour type and bit depth pairs a PNG may have.
bool IsAllowedDepth(PngColorType type, int depth)
{
    switch (type) {
    case PngColorType::Grey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngColorType::Indexed:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PngColorType::Rgb:
    case PngColorType::GreyAlpha:
    case PngColorType::Rgba:
        return depth == 8 || depth == 16;
    }
    return false;
}

PngHeader DecodeHeader(const ChunkView& chunk, const std::string& name)
{
    if (!chunk.Is("IHDR"))
        throw PngCorruptError(
            Quoted(name) + " does not start with an IHDR chunk (found " + TypeName(chunk.type) + ")");
    if (chunk.data.size() != 13)
        throw PngCorruptError(Quoted(name) + " has an IHDR chunk of " + std::to_string(chunk.data.size())
            + " bytes instead of 13");
    const std::uint8_t* data = chunk.data.data();
    const std::uint32_t width = ReadBigEndian32(data);
    const std::uint32_t height = ReadBigEndian32(data + 4);
    const int depth = data[8];
    const int type = data[9];
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        throw PngCorruptError(Quoted(name) + " claims a picture of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels");
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6)
        throw PngCorruptError(Quoted(name) + " has the unknown colour type " + std::to_string(type));
    PngHeader header;
    header.colorType = static_cast<PngColorType>(type);
    header.bitDepth = depth;
    if (!IsAllowedDepth(header.colorType, depth))
        throw PngCorruptError(Quoted(name) + " has colour type " + std::to_string(type) + " with bit depth "
            + std::to_string(depth) + ", which PNG does not allow");
    if (data[10] != 0 || data[11] != 0)
        throw PngUnsupportedError(Quoted(name) + " uses compression method " + std::to_string(data[10])
            + " and filter method " + std::to_string(data[11]) + "; only 0 and 0 exist");
    if (data[12] > 1)
        throw PngUnsupportedError(
            Quoted(name) + " uses the unknown interlace method " + std::to_string(data[12]));
    if (width > static_cast<std::uint32_t>(PixelImage::kMaxDimension)
        || height > static_cast<std::uint32_t>(PixelImage::kMaxDimension)) {
        PngTooLargeError error(Quoted(name) + " claims a picture of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels; at most " + std::to_string(PixelImage::kMaxDimension)
            + " in each direction are accepted");
        error.exceeded = PngTooLargeError::Limit::Dimension;
        error.width = width;
        error.height = height;
        error.limit = PixelImage::kMaxDimension;
        throw error;
    }
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    header.interlaced = data[12] == 1;
    return header;
}

// Everything the chunk walk finds.
struct ChunkLayout {
    PngHeader header;
    std::size_t firstIdat = 0; // start of the first IDAT chunk
    std::size_t afterIdat = 0; // end of the last one
    std::vector<std::span<const std::uint8_t>> idat;
    std::span<const std::uint8_t> palette;
};

ChunkLayout WalkChunks(std::span<const std::uint8_t> bytes, const std::string& name)
{
    ChunkWalker walker(bytes, name);
    ChunkLayout layout;
    layout.header = DecodeHeader(walker.Next(), name);
    bool seenPalette = false;
    bool idatEnded = false;
    while (true) {
        const ChunkView chunk = walker.Next();
        if (chunk.Is("IDAT")) {
            if (idatEnded)
                throw PngCorruptError(Quoted(name)
                    + " has IDAT chunks that are not consecutive (another IDAT at byte "
                    + std::to_string(chunk.start) + ")");
            if (layout.idat.empty())
                layout.firstIdat = chunk.start;
            layout.idat.push_back(chunk.data);
            layout.afterIdat = chunk.end;
            continue;
        }
        if (!layout.idat.empty())
            idatEnded = true;
        if (chunk.Is("IEND")) {
            if (layout.idat.empty())
                throw PngCorruptError(Quoted(name) + " has no IDAT chunk: there is no image data");
            break;
        }
        if (chunk.Is("IHDR"))
            throw PngCorruptError(
                Quoted(name) + " has a second IHDR chunk at byte " + std::to_string(chunk.start));
        if (chunk.Is("acTL"))
            throw PngUnsupportedError(Quoted(name)
                + " is an animated PNG (it has an acTL chunk); only its first "
                + "frame could be cleaned, so it is left alone");
        if (chunk.Is("PLTE")) {
            if (seenPalette || !layout.idat.empty())
                throw PngCorruptError(Quoted(name) + " has a PLTE chunk after "
                    + (seenPalette ? std::string("another PLTE chunk") : std::string("the image data")));
            if (chunk.data.empty() || chunk.data.size() % 3 != 0 || chunk.data.size() > 256 * 3)
                throw PngCorruptError(Quoted(name) + " has a PLTE chunk of "
                    + std::to_string(chunk.data.size())
                    + " bytes; a palette holds 1 to 256 entries of 3 bytes");
            seenPalette = true;
            layout.palette = chunk.data;
            continue;
        }
        if (chunk.IsCritical())
            throw PngUnsupportedError(Quoted(name) + " has the unknown critical chunk " + TypeName(chunk.type)
                + " at byte " + std::to_string(chunk.start) + "; its pixels cannot be read safely");
    }
    if (layout.header.colorType == PngColorType::Indexed && !seenPalette)
        throw PngCorruptError(Quoted(name) + " is an indexed-colour PNG without a PLTE chunk");
    if ((layout.header.colorType == PngColorType::Grey || layout.header.colorType == PngColorType::GreyAlpha)
        && seenPalette)
        throw PngCorruptError(Quoted(name) + " is a grey PNG with a PLTE chunk");
    return layout;
}

void CheckLimits(
    const PngHeader& header, std::int64_t storeBytes, const PngReadLimits& limits, const std::string& name)
{
    const std::int64_t pixels = std::int64_t { header.width } * header.height;
    if (limits.maxPixels > 0 && pixels > limits.maxPixels) {
        PngTooLargeError error(Quoted(name) + " claims a picture of " + std::to_string(header.width) + " x "
            + std::to_string(header.height) + " (" + std::to_string(pixels)
            + " pixels), more than the limit of " + std::to_string(limits.maxPixels) + " pixels");
        error.exceeded = PngTooLargeError::Limit::Pixels;
        error.width = header.width;
        error.height = header.height;
        error.limit = limits.maxPixels;
        throw error;
    }
    if (storeBytes > limits.maxStoreBytes) {
        PngTooLargeError error(Quoted(name) + " claims a picture of " + std::to_string(header.width) + " x "
            + std::to_string(header.height) + " whose rows need " + std::to_string(storeBytes)
            + " bytes, more than the limit of " + std::to_string(limits.maxStoreBytes) + " bytes");
        error.width = header.width;
        error.height = header.height;
        error.limit = limits.maxStoreBytes;
        throw error;
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const
    {
        libdeflate_free_decompressor(decompressor);
    }
};

void Inflate(const ChunkLayout& layout, std::span<std::uint8_t> out, const std::string& name)
{
    // The stream is one zlib stream over all IDAT chunks together.
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> stream = layout.idat.front();
    if (layout.idat.size() > 1) {
        std::size_t total = 0;
        for (const auto& part : layout.idat)
            total += part.size();
        joined.reserve(total);
        for (const auto& part : layout.idat)
            joined.insert(joined.end(), part.begin(), part.end());
        stream = joined;
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t produced = 0;
    std::size_t consumed = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor.get(), stream.data(), stream.size(), out.data(), out.size(), &consumed, &produced);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        if (produced < out.size())
            throw PngTruncatedError(Quoted(name) + " has too little image data: it unpacks to "
                + std::to_string(produced) + " bytes, its " + std::to_string(layout.header.width) + " x "
                + std::to_string(layout.header.height) + " picture needs " + std::to_string(out.size()));
        return;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        throw PngCorruptError(Quoted(name) + " has more image data than its "
            + std::to_string(layout.header.width) + " x " + std::to_string(layout.header.height)
            + " picture needs (" + std::to_string(out.size()) + " bytes)");
    case LIBDEFLATE_BAD_DATA:
    case LIBDEFLATE_SHORT_OUTPUT:
        break;
    }
    throw PngCorruptError(Quoted(name)
        + " has image data that does not unpack: the compressed stream is damaged " + "or cut off");
}

} // namespace

bool IsPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kPngSignature.size()
        && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

PngImage DecodePng(std::span<const std::uint8_t> bytes, const std::string& name, const PngReadLimits& limits)
{
    if (!IsPngSignature(bytes)) {
        if (bytes.size() < kPngSignature.size()
            && std::equal(bytes.begin(), bytes.end(), kPngSignature.begin()))
            throw PngTruncatedError(Quoted(name) + " is cut off inside the PNG signature");
        throw PngCorruptError(Quoted(name) + " is not a PNG file (no PNG signature)");
    }
    const ChunkLayout layout = WalkChunks(bytes, name);

    PngImage image;
    image.header = layout.header;
    image.passes = LayOutPasses(layout.header);
    const std::int64_t storeBytes = StoreBytesOf(image.passes);
    CheckLimits(layout.header, storeBytes, limits, name);
    for (std::size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        image.palette.push_back(
            ComposeColor(layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]));
    try {
        image.rows = AllocateRows(storeBytes);
        image.leading.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.firstIdat));
        image.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(layout.afterIdat), bytes.end());
    } catch (const std::bad_alloc&) {
        throw PngTooLargeError(Quoted(name) + " needs " + std::to_string(storeBytes)
            + " bytes for its rows, and that much memory cannot be had");
    }
    Inflate(layout, image.rows, name);
    for (const PngPass& pass : image.passes) {
        const int bad = UnfilterPass(image.header, pass, image.rows.data());
        if (bad >= 0)
            throw PngCorruptError(Quoted(name) + " has a row with the unknown filter type "
                + std::to_string(
                    image.rows[static_cast<std::size_t>(pass.offset + bad * (pass.rowBytes + 1))]));
    }
    return image;
}
