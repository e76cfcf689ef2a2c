#include "bmpfile/bmp_file.h"

#include "bmpfile/byte_cursor.h"
#include "bmpfile/file_failure.h"
#include "bmpfile/rle_decoder.h"
#include "fileio/file_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// An OS/2 2.x header: the same first 40 bytes, but compression 3 and 4 mean other codecs.
constexpr std::uint32_t kOs2HeaderSize = 64;
// Headers longer than the info header carry the three masks in their bytes 40 to 51.
constexpr std::uint32_t kMasksEndInHeader = 52;
constexpr std::uint32_t kMaxTableEntries = 256;

const ChannelMasks kMasks555 { 0x7C00, 0x03E0, 0x001F };
const ChannelMasks kMasks565 { 0xF800, 0x07E0, 0x001F };
const ChannelMasks kMasks888 { 0x00FF0000, 0x0000FF00, 0x000000FF };

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// The fields of a core or info header, widened so that no check below can overflow.
struct Header {
    BmpHeaderKind kind = BmpHeaderKind::Info;
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // as stored: negative for top-down rows
    std::uint32_t planes = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::int32_t xPixelsPerMeter = 0;
    std::int32_t yPixelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t importantColors = 0;
    ChannelMasks headerMasks {};
};

Header ReadHeader(ByteCursor& in, const std::string& name)
{
    Header header;
    in.SetSection("header");
    header.size = in.ReadU32();
    if (header.size == kCoreHeaderSize) {
        // BITMAPCOREHEADER: u32 size, u16 width, u16 height, u16 planes, u16 bits.
        in.SetSection("core header");
        in.Require(kCoreHeaderSize - 4);
        header.kind = BmpHeaderKind::Core;
        header.width = in.ReadU16();
        header.height = in.ReadU16();
        header.planes = in.ReadU16();
        header.bitsPerPixel = in.ReadU16();
        return header;
    }
    if (header.size < kInfoHeaderSize || (header.size > kInfoHeaderSize && header.size < kMasksEndInHeader))
        throw BmpInvalidError("Unsupported BMP header size " + std::to_string(header.size) + " in "
            + Quoted(name) + " (12, 40, or 52 and more bytes are supported)");
    // BITMAPINFOHEADER: u32 size, i32 width, i32 height, u16 planes, u16 bits, u32 compression,
    // u32 image size, i32 x and y pixels per metre, u32 colours used, u32 important colours;
    // longer headers go on with u32 red, green, blue masks, then fields not used here.
    in.SetSection("info header");
    in.Require(header.size - 4);
    const std::size_t end = in.Position() - 4 + header.size;
    header.width = in.ReadI32();
    header.height = in.ReadI32();
    header.planes = in.ReadU16();
    header.bitsPerPixel = in.ReadU16();
    header.compression = in.ReadU32();
    in.Skip(4); // image size: the rows' own size is used, see ReadPixelData
    header.xPixelsPerMeter = in.ReadI32();
    header.yPixelsPerMeter = in.ReadI32();
    header.colorsUsed = in.ReadU32();
    header.importantColors = in.ReadU32();
    if (header.size >= kMasksEndInHeader) {
        header.headerMasks.red = in.ReadU32();
        header.headerMasks.green = in.ReadU32();
        header.headerMasks.blue = in.ReadU32();
    }
    in.Seek(end);
    return header;
}

const char* CompressionName(std::uint32_t compression, std::uint32_t headerSize)
{
    if (headerSize == kOs2HeaderSize && compression == 3)
        return "Huffman 1D";
    if (headerSize == kOs2HeaderSize && compression == 4)
        return "RLE24";
    switch (compression) {
    case 0:
        return "none";
    case 1:
        return "RLE8";
    case 2:
        return "RLE4";
    case 3:
        return "bit fields";
    case 4:
        return "JPEG";
    case 5:
        return "PNG";
    case 6:
        return "alpha bit fields";
    case 11:
        return "CMYK";
    case 12:
        return "CMYK RLE8";
    case 13:
        return "CMYK RLE4";
    default:
        return "unknown";
    }
}

// Every header kind x depth x compression x size this reader accepts, in one place.
// Throws BmpInvalidError for anything else, saying whether it is unsupported or corrupt.
BmpCompression CheckCombination(const Header& header, const std::string& name)
{
    const std::string file = Quoted(name);
    if (header.planes != 1)
        throw BmpInvalidError(file + " is not a valid bitmap: it has " + std::to_string(header.planes)
            + " colour planes, a bitmap has 1");
    switch (header.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        throw BmpInvalidError("Unsupported bit depth " + std::to_string(header.bitsPerPixel) + " in " + file
            + " (1, 4, 8, 16, 24 and 32 bits per pixel are supported)");
    }

    const bool os2 = header.kind == BmpHeaderKind::Info && header.size == kOs2HeaderSize;
    BmpCompression compression = BmpCompression::None;
    if (header.compression > 3 || (os2 && header.compression == 3))
        throw BmpInvalidError("Unsupported compression " + std::to_string(header.compression) + " ("
            + CompressionName(header.compression, header.size) + ") in " + file);
    compression = static_cast<BmpCompression>(header.compression);
    const std::string depth = std::to_string(header.bitsPerPixel) + " bits per pixel";
    if (compression == BmpCompression::Rle8 && header.bitsPerPixel != 8)
        throw BmpInvalidError(file + " is corrupt: RLE8 compression with " + depth + " (it needs 8)");
    if (compression == BmpCompression::Rle4 && header.bitsPerPixel != 4)
        throw BmpInvalidError(file + " is corrupt: RLE4 compression with " + depth + " (it needs 4)");
    if (compression == BmpCompression::BitFields && header.bitsPerPixel != 16 && header.bitsPerPixel != 32)
        throw BmpInvalidError("Unsupported bit fields with " + depth + " in " + file
            + " (bit fields are supported with 16 and 32 bits per pixel)");

    if (header.width <= 0)
        throw BmpInvalidError(
            file + " is corrupt: its width is " + std::to_string(header.width) + " (it must be at least 1)");
    if (header.height == 0)
        throw BmpInvalidError(file + " is corrupt: its height is 0");
    if (header.height < 0 && (compression == BmpCompression::Rle8 || compression == BmpCompression::Rle4))
        throw BmpInvalidError("Unsupported top-down "
            + std::string(CompressionName(header.compression, header.size)) + " bitmap in " + file
            + " (compressed rows are stored bottom row first)");
    if (header.colorsUsed > kMaxTableEntries)
        throw BmpInvalidError("Unsupported colour table of " + std::to_string(header.colorsUsed)
            + " entries in " + file + " (at most 256)");
    return compression;
}

// Sizes come from the file: refuse what no image store may hold before anything is allocated.
void CheckStoreSize(std::int64_t width, std::int64_t height, int bitsPerPixel, const std::string& name)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width > PixelImage::kMaxDimension || height > PixelImage::kMaxDimension)
        throw BmpImageCreationError("Cannot create an image of " + size + " from " + Quoted(name)
            + ": a side may be at most " + std::to_string(PixelImage::kMaxDimension) + " pixels");
    const std::int64_t bytes = RowStride(width, bitsPerPixel) * height; // below 2^43: no overflow
    if (bytes > PixelImage::StoreLimit())
        throw BmpImageCreationError("Cannot create an image of " + size + " from " + Quoted(name)
            + ": it needs " + std::to_string(bytes) + " bytes, more than the limit of "
            + std::to_string(PixelImage::StoreLimit()));
}

PixelImage CreateImage(int width, int height, PixelFormat format, const std::string& name)
{
    try {
        return PixelImage::Create(width, height, std::move(format));
    } catch (const OutOfResources& error) {
        // The size was checked against the limit already: this is the allocation failing.
        throw BmpOutOfMemoryError(
            "Not enough memory for the pixels of " + Quoted(name) + ": " + error.what());
    }
}

TColor EntryColor(const std::array<std::uint8_t, 4>& entry)
{
    return ComposeColor(entry[2], entry[1], entry[0]);
}

} // namespace

const BmpFormat* BmpFormatOf(const PixelImage& image)
{
    return dynamic_cast<const BmpFormat*>(image.Origin().get());
}

namespace {

// Copies the stored rows that start at a file offset into the image's store.
using RowReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)>;

// `bytes` holds the file, or for an uncompressed file at least everything before its rows,
// which `readRows` then delivers; `fileSize` is the size of the whole file.
PixelImage Decode(std::span<const std::uint8_t> bytes, std::uint64_t fileSize, const std::string& name,
    const RowReader& readRows)
{
    if (bytes.empty())
        return PixelImage {};
    if (bytes.size() < kFileHeaderSize)
        throw BmpReadError(Quoted(name) + " is too short to be a BMP file (" + std::to_string(bytes.size())
            + " bytes; the file header alone takes 14)");
    if (bytes[0] != 'B' || bytes[1] != 'M') {
        char start[8];
        std::snprintf(start, sizeof start, "%02X %02X", bytes[0], bytes[1]);
        throw BmpInvalidError(Quoted(name) + " is not a BMP file (it starts with " + start + ", not \"BM\")");
    }

    // BITMAPFILEHEADER: "BM", u32 file size, u16 u16 reserved, u32 pixel offset.
    ByteCursor in(bytes, name);
    in.Skip(10);
    const std::uint64_t pixelOffset = in.ReadU32();
    const Header header = ReadHeader(in, name);
    const BmpCompression compression = CheckCombination(header, name);
    const int bitsPerPixel = static_cast<int>(header.bitsPerPixel);
    const bool rle = compression == BmpCompression::Rle8 || compression == BmpCompression::Rle4;

    // Masks follow a 40-byte header; longer headers hold them. Masks of all zeros mean the
    // usual layout for the depth, which is also what a save writes for them.
    ChannelMasks masks {};
    if (compression == BmpCompression::BitFields) {
        if (header.size == kInfoHeaderSize) {
            in.SetSection("colour masks");
            masks.red = in.ReadU32();
            masks.green = in.ReadU32();
            masks.blue = in.ReadU32();
        } else {
            masks = header.headerMasks;
        }
        if (masks == ChannelMasks {})
            masks = bitsPerPixel == 16 ? kMasks565 : kMasks888;
    }

    // The colour table runs from here to the pixels. The pixel offset is honoured when it
    // points into the file after the masks: a gap before it is skipped, and when it falls
    // inside the table as counted (core files often store fewer than 2^bits entries), the
    // table holds the whole entries before it. An offset into the headers or past the end
    // of the file is nonsense; the pixels then follow the table.
    const std::uint64_t tableStart = in.Position();
    const std::uint64_t entrySize = header.kind == BmpHeaderKind::Core ? 3 : 4;
    std::uint64_t entries = header.colorsUsed;
    if (entries == 0 && bitsPerPixel <= 8)
        entries = std::uint64_t { 1 } << bitsPerPixel;
    std::uint64_t pixelStart = tableStart + entries * entrySize;
    if (pixelOffset >= tableStart && pixelOffset <= fileSize) {
        if (pixelOffset < pixelStart)
            entries = (pixelOffset - tableStart) / entrySize;
        pixelStart = pixelOffset;
    }
    in.SetSection("colour table");
    in.Require(entries * entrySize);
    std::vector<std::array<std::uint8_t, 4>> table(static_cast<std::size_t>(entries));
    for (auto& entry : table) {
        entry[0] = in.ReadU8();
        entry[1] = in.ReadU8();
        entry[2] = in.ReadU8();
        entry[3] = entrySize == 4 ? in.ReadU8() : 0;
    }
    std::vector<TColor> colors;
    colors.reserve(table.size());
    for (const auto& entry : table)
        colors.push_back(EntryColor(entry));

    const int width = static_cast<int>(std::min<std::int64_t>(header.width, PixelImage::kMaxDimension + 1));
    const std::int64_t absHeight = header.height < 0 ? -header.height : header.height;
    const RowOrder order = header.height < 0 ? RowOrder::TopDown : RowOrder::BottomUp;
    CheckStoreSize(header.width, absHeight, rle ? 24 : bitsPerPixel, name);
    const int height = static_cast<int>(absHeight);

    auto format = std::make_shared<BmpFormat>();
    format->headerKind = header.kind;
    format->bitsPerPixel = bitsPerPixel;
    format->compression = compression;
    format->masks = masks;
    format->rowOrder = order;
    format->xPixelsPerMeter = header.xPixelsPerMeter;
    format->yPixelsPerMeter = header.yPixelsPerMeter;
    format->importantColors = header.importantColors;

    PixelImage image;
    if (rle) {
        // Compressed data ends with its own end-of-bitmap code; the image size field is not
        // trusted to bound it (writers leave it 0 or get it wrong).
        image = CreateImage(width, height, PixelFormat::Bgr24(RowOrder::BottomUp), name);
        in.Seek(static_cast<std::size_t>(pixelStart));
        DecodeRle(in.Take(in.Remaining()), bitsPerPixel, colors, image, name);
        try {
            format->keptFileBytes.assign(bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            throw BmpOutOfMemoryError("Not enough memory to keep the compressed file " + Quoted(name));
        }
    } else {
        PixelFormat pixels;
        if (bitsPerPixel <= 8) {
            // Indices reach 2^bits entries at most; further entries are carried for the save only.
            std::vector<TColor> palette(colors.begin(),
                colors.begin()
                    + static_cast<std::ptrdiff_t>(std::min<std::size_t>(colors.size(), 1u << bitsPerPixel)));
            pixels = PixelFormat::Indexed(bitsPerPixel, std::move(palette), order);
        } else if (bitsPerPixel == 24) {
            pixels = PixelFormat::Bgr24(order);
        } else if (compression == BmpCompression::BitFields) {
            pixels = PixelFormat::Masked(bitsPerPixel, masks, order);
        } else {
            pixels = PixelFormat::Masked(bitsPerPixel, bitsPerPixel == 16 ? kMasks555 : kMasks888, order);
        }
        image = CreateImage(width, height, std::move(pixels), name);
        // The rows are taken as stored, padding included; a file cut short leaves the rest
        // zero. The image size field is not consulted: the rows' own size is what they take.
        std::span<std::uint8_t> store = image.StoreBytes();
        readRows(pixelStart,
            store.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(fileSize - pixelStart, store.size()))));
    }
    format->colorTable = std::move(table);
    image.SetOrigin(std::move(format));
    return image;
}

// Whether the headers, masks and colour table lie inside `head` and the rows are stored
// uncompressed. Compressed rows are decoded from the whole file, which the image keeps.
bool HeadHoldsAllButRows(std::span<const std::uint8_t> head)
{
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(head[at] | (head[at + 1] << 8) | (head[at + 2] << 16))
            | (static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    if (head.size() < 34)
        return false;
    const std::uint64_t headerSize = u32(kFileHeaderSize);
    if (headerSize >= kInfoHeaderSize) {
        const std::uint32_t compression = u32(30);
        if (compression == 1 || compression == 2)
            return false;
    }
    return kFileHeaderSize + headerSize + 12 + 4 * kMaxTableEntries <= head.size();
}

} // namespace

PixelImage DecodeBmp(std::span<const std::uint8_t> bytes, const std::string& name)
{
    return Decode(bytes, bytes.size(), name, [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::memcpy(into.data(), bytes.data() + offset, into.size());
    });
}

void ReadBmpFile(PixelImage& image, const std::string& path)
try {
    // A large uncompressed file is read in two steps, its headers and then its rows straight
    // into the image's store, so that it is never held in memory beside its own pixels.
    constexpr std::size_t kHeadBytes = 4096;
    FileReader file(path);
    if (file.Size() > kHeadBytes) {
        std::vector<std::uint8_t> head(kHeadBytes);
        const bool complete = file.ReadAt(0, head) == kHeadBytes;
        // Whatever is not a bitmap is refused from its first bytes, not after reading all
        // of what may be a file of gigabytes.
        if (complete && (head[0] != 'B' || head[1] != 'M'))
            Decode(head, file.Size(), path, {});
        if (complete && HeadHoldsAllButRows(head)) {
            PixelImage decoded
                = Decode(head, file.Size(), path, [&](std::uint64_t offset, std::span<std::uint8_t> into) {
                      file.ReadIntoFreshMemory(offset, into);
                  });
            image = std::move(decoded);
            return;
        }
    }
    FileBytes whole = ReadWholeFile(path);
    PixelImage decoded = DecodeBmp(whole.Bytes(), path);
    image = std::move(decoded);
} catch (const FileError& error) {
    RethrowAsBmpError(error);
}
