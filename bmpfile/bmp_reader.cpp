#include "bmpfile/bmp_file.h"

#include "bmpfile/bmp_layout.h"
#include "bmpfile/rle_decoder.h"
#include "fileio/byte_cursor.h"
#include "fileio/file_read.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <new>

using namespace bmplayout;

namespace {

constexpr ImageFormat kBmp = ImageFormat::Bmp;

[[noreturn]] void Fail(const std::string& name, ImageFault fault, FaultFacts facts = {})
{
    throw ImageFormatError(name, kBmp, fault, std::move(facts));
}

FaultFacts Value(std::int64_t value, std::string name = {})
{
    FaultFacts facts;
    facts.value = value;
    facts.name = std::move(name);
    return facts;
}

// The file header: only its signature and pixel offset are used.
struct FileHeader {
    std::uint64_t pixelOffset = 0;
};

// The fields of a core or info header, widened so that no check below can overflow.
struct DibHeader {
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
    ChannelMasks headerMasks {}; // bytes 40 to 51 of a longer info header
    // Bytes 40 on of a header that says more than the 40-byte one can (see BmpFormat), and the
    // profile it points at: where it starts in the file, and its size.
    std::vector<std::uint8_t> extendedHeader;
    bool pointsAtProfile = false;
    std::uint64_t profileStart = 0;
    std::uint32_t profileSize = 0;
};

using TableEntry = std::array<std::uint8_t, 4>;

struct ColorTable {
    std::vector<TableEntry> entries; // blue, green, red, reserved (0 for 3-byte entries)
    std::uint64_t pixelStart = 0; // where the pixel data begins
};

// The image to make: its size, how its pixels are stored, and the record a save needs.
struct ImagePlan {
    int width = 0;
    int height = 0;
    bool rle = false;
    PixelFormat pixels;
    std::int64_t storeBytes = 0;
    std::uint64_t pixelStart = 0;
    std::uint64_t profileStart = 0; // of a profile to keep, of profileSize bytes
    std::uint32_t profileSize = 0;
    std::shared_ptr<BmpFormat> record;
};

// The file header. A file too short for it cannot be read; one that does not start with
// "BM" is no bitmap.
FileHeader ReadFileHeader(ByteCursor& in)
{
    in.SetSection(FileSection::FileHeader);
    // Only two bytes are needed to tell a bitmap; a shorter file is cut off in its header.
    if (in.Size() >= 2) {
        const std::uint8_t b = in.ReadU8();
        const std::uint8_t m = in.ReadU8();
        if (b != 'B' || m != 'M') {
            FaultFacts facts = Value((b << 8) | m);
            facts.other = 2;
            Fail(in.FileName(), ImageFault::NotAPicture, facts);
        }
    }
    in.Require(kFileHeaderSize - in.Position());
    in.Seek(kPixelOffsetField);
    FileHeader header;
    header.pixelOffset = in.ReadU32();
    return header;
}

// What a 56-, 108- or 124-byte header says beyond the masks: an alpha mask, a colour space, a
// profile. The 40-byte form says none of it, so a header that says any of it is kept from its
// byte 40 on (it is at most 84 bytes), for a save to write it whole; any other header is
// written in the 40-byte form and loses nothing. sRGB, the system's own colour space (which is
// sRGB) and calibrated RGB whose end points and gammas are all zero are what a 40-byte header
// means; the end points and gammas of another colour space mean nothing. A header of another
// size is no layout with these fields: the 64-byte OS/2 header holds other things there.
void ReadExtendedFields(ByteCursor& in, DibHeader& header, std::uint64_t start)
{
    if (header.size != kAlphaMaskHeaderSize && header.size != kColorSpaceHeaderSize
        && header.size != kProfileHeaderSize)
        return;
    in.Seek(start + kAlphaMaskField);
    bool saysMore = in.ReadU32() != 0;
    std::uint32_t colorSpace = kCalibratedRgb;
    if (header.size >= kColorSpaceHeaderSize) {
        colorSpace = in.ReadU32();
        bool endPointsOrGammas = false;
        for (std::size_t field = kEndPointsField; field < kColorSpaceFieldsEnd; field += 4)
            endPointsOrGammas = in.ReadU32() != 0 || endPointsOrGammas;
        const bool sRgb = colorSpace == kSrgb || colorSpace == kWindowsColorSpace
            || (colorSpace == kCalibratedRgb && !endPointsOrGammas);
        saysMore = saysMore || !sRgb;
    }
    if (!saysMore)
        return;
    in.Seek(start + kInfoHeaderSize);
    const std::span<const std::uint8_t> bytes = in.Take(header.size - kInfoHeaderSize);
    header.extendedHeader.assign(bytes.begin(), bytes.end());
    if (header.size == kProfileHeaderSize
        && (colorSpace == kEmbeddedProfile || colorSpace == kLinkedProfile)) {
        in.Seek(start + kProfileOffsetField);
        header.pointsAtProfile = true;
        header.profileStart = start + in.ReadU32();
        header.profileSize = in.ReadU32();
    }
}

// A profile is kept when the file holds it whole. One of no bytes, or one reaching past the
// file's end, is none: the header kept then says so, with profile offset and size 0, so that
// a save never points at bytes it did not write.
void CheckProfile(DibHeader& header, std::uint64_t fileSize)
{
    if (!header.pointsAtProfile || header.profileSize == 0
        || header.profileStart + header.profileSize > fileSize) {
        header.profileStart = 0;
        header.profileSize = 0;
        if (header.pointsAtProfile) {
            const auto fields = header.extendedHeader.begin() + (kProfileOffsetField - kInfoHeaderSize);
            std::fill(fields, fields + 8, std::uint8_t { 0 });
        }
    }
}

// The core or info header, up to its end; a longer info header's masks are kept, and its
// further fields when they say something.
DibHeader ReadDibHeader(ByteCursor& in)
{
    DibHeader header;
    in.SetSection(FileSection::DibHeader);
    header.size = in.ReadU32();
    if (header.size == kCoreHeaderSize) {
        in.SetSection(FileSection::CoreHeader);
        in.Require(kCoreHeaderSize - 4);
        header.kind = BmpHeaderKind::Core;
        header.width = in.ReadU16();
        header.height = in.ReadU16();
        header.planes = in.ReadU16();
        header.bitsPerPixel = in.ReadU16();
        return header;
    }
    if (header.size < kInfoHeaderSize || (header.size > kInfoHeaderSize && header.size < kMasksEndInHeader))
        Fail(in.FileName(), ImageFault::HeaderSize, Value(header.size));
    in.SetSection(FileSection::InfoHeader);
    in.Require(header.size - 4);
    const std::uint64_t start = in.Position() - 4;
    const std::uint64_t end = start + header.size;
    header.width = in.ReadI32();
    header.height = in.ReadI32();
    header.planes = in.ReadU16();
    header.bitsPerPixel = in.ReadU16();
    header.compression = in.ReadU32();
    in.Skip(4); // image size: the rows' own size is used, see ReadRows
    header.xPixelsPerMeter = in.ReadI32();
    header.yPixelsPerMeter = in.ReadI32();
    header.colorsUsed = in.ReadU32();
    header.importantColors = in.ReadU32();
    if (header.size >= kMasksEndInHeader) {
        header.headerMasks.red = in.ReadU32();
        header.headerMasks.green = in.ReadU32();
        header.headerMasks.blue = in.ReadU32();
    }
    ReadExtendedFields(in, header, start);
    in.Seek(end);
    return header;
}

void CheckPlanes(const DibHeader& header, const std::string& name)
{
    if (header.planes != 1)
        Fail(name, ImageFault::Planes, Value(header.planes));
}

// Each channel's value is read from its mask's bits and written back into them: a mask must
// be one run of bits within the pixel, and no two masks may share a bit.
void CheckMasks(const ChannelMasks& masks, std::uint32_t bitsPerPixel, const std::string& name)
{
    const std::pair<const char*, std::uint32_t> channels[]
        = { { "red", masks.red }, { "green", masks.green }, { "blue", masks.blue } };
    const std::uint64_t pixelBits = (std::uint64_t { 1 } << bitsPerPixel) - 1;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [channel, mask] = channels[i];
        FaultFacts facts = Value(mask, channel);
        const std::uint32_t fromLowest = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        if ((fromLowest & (fromLowest + 1)) != 0)
            Fail(name, ImageFault::MaskGaps, facts);
        if ((mask & ~pixelBits) != 0) {
            facts.other = bitsPerPixel;
            Fail(name, ImageFault::MaskPastPixel, facts);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if ((mask & channels[j].second) != 0) {
                facts.other = channels[j].second;
                facts.secondName = channels[j].first;
                Fail(name, ImageFault::MasksOverlap, facts);
            }
        }
    }
}

// The masks of a bit-field file: after a 40-byte header, inside a longer one. Masks of all
// zeros mean the usual layout for the depth, which is also what a save writes for them;
// any other masks, a zero red mask among them, are kept as read.
ChannelMasks ReadMasks(ByteCursor& in, const DibHeader& header)
{
    const bool bitFields = header.kind == BmpHeaderKind::Info
        && header.compression == static_cast<std::uint32_t>(BmpCompression::BitFields)
        && (header.bitsPerPixel == 16 || header.bitsPerPixel == 32);
    if (!bitFields)
        return {};
    ChannelMasks masks = header.headerMasks;
    if (header.size == kInfoHeaderSize) {
        in.SetSection(FileSection::ColorMasks);
        masks.red = in.ReadU32();
        masks.green = in.ReadU32();
        masks.blue = in.ReadU32();
    }
    if (masks == ChannelMasks {})
        masks = DefaultBitFieldMasks(static_cast<int>(header.bitsPerPixel));
    CheckMasks(masks, header.bitsPerPixel, in.FileName());
    return masks;
}

bool IsIndexedDepth(std::uint32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// The colour table, and where the pixels begin. The pixel offset is honoured when it
// points into the file after the masks and before its end: a gap before it is skipped,
// and when it falls inside the table as counted (core files often store fewer than 2^bits
// entries), the table holds the whole entries before it. An offset into the headers, at or
// past the end of the file, or one that would leave an indexed image no entry at all is
// nonsense; the pixels then follow the table.
ColorTable ReadColorTable(ByteCursor& in, const DibHeader& header, std::uint64_t pixelOffset)
{
    if (header.colorsUsed > kMaxTableEntries)
        Fail(in.FileName(), ImageFault::TableTooLong, Value(header.colorsUsed));
    const std::uint64_t tableStart = in.Position();
    const std::uint64_t entrySize = header.kind == BmpHeaderKind::Core ? kCoreEntrySize : kInfoEntrySize;
    std::uint64_t entries = header.colorsUsed;
    if (entries == 0 && IsIndexedDepth(header.bitsPerPixel))
        entries = std::uint64_t { 1 } << header.bitsPerPixel;

    ColorTable table;
    table.pixelStart = tableStart + entries * entrySize;
    if (pixelOffset >= tableStart && pixelOffset < in.Size()) {
        const std::uint64_t entriesBefore = std::min(entries, (pixelOffset - tableStart) / entrySize);
        if (entriesBefore > 0 || !IsIndexedDepth(header.bitsPerPixel)) {
            entries = entriesBefore;
            table.pixelStart = pixelOffset;
        }
    }
    in.SetSection(FileSection::ColorTable);
    in.Require(entries * entrySize);
    table.entries.resize(static_cast<std::size_t>(entries));
    for (TableEntry& entry : table.entries) {
        entry[0] = in.ReadU8();
        entry[1] = in.ReadU8();
        entry[2] = in.ReadU8();
        entry[3] = entrySize == kInfoEntrySize ? in.ReadU8() : 0;
    }
    return table;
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

// Every header kind x depth x compression this reader accepts, in one place. The compression
// is judged first: a JPEG or PNG inside a bitmap declares a depth of 0 (its own data says the
// depth), and the codec is what this reader does not take.
BmpCompression CheckCombination(const DibHeader& header, const std::string& name)
{
    const bool os2 = header.kind == BmpHeaderKind::Info && header.size == kOs2HeaderSize;
    if (header.compression > 3 || (os2 && header.compression == 3))
        Fail(name, ImageFault::Compression,
            Value(header.compression, CompressionName(header.compression, header.size)));
    if (header.bitsPerPixel != 1 && header.bitsPerPixel != 4 && header.bitsPerPixel != 8
        && header.bitsPerPixel != 16 && header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
        Fail(name, ImageFault::BitDepth, Value(header.bitsPerPixel));
    const auto compression = static_cast<BmpCompression>(header.compression);
    const auto needs = [&](std::uint32_t bits) {
        FaultFacts facts = Value(header.bitsPerPixel, CompressionName(header.compression, header.size));
        facts.other = bits;
        Fail(name, ImageFault::CompressionDepth, facts);
    };
    if (compression == BmpCompression::Rle8 && header.bitsPerPixel != 8)
        needs(8);
    if (compression == BmpCompression::Rle4 && header.bitsPerPixel != 4)
        needs(4);
    if (compression == BmpCompression::BitFields && header.bitsPerPixel != 16 && header.bitsPerPixel != 32)
        Fail(name, ImageFault::BitFieldsDepth, Value(header.bitsPerPixel));
    return compression;
}

// Sizes come from the file: refuse what the limits do not allow before anything is allocated.
std::int64_t CheckSize(std::int64_t width, std::int64_t height, int storedBits, const ReadLimits& limits,
    const std::string& name)
{
    // A side past the limit is refused before the store is sized.
    if (width > ReadLimits::kMaxSide || height > ReadLimits::kMaxSide)
        limits.CheckPicture(name, kBmp, width, height, 0, 0);
    const std::int64_t bytes = RowStride(width, storedBits) * height; // below 2^43: no overflow
    limits.CheckPicture(
        name, kBmp, width, height, bytes, std::min(limits.maxStoreBytes, PixelImage::StoreLimit()));
    return bytes;
}

TColor EntryColor(const TableEntry& entry)
{
    return ComposeColor(entry[2], entry[1], entry[0]);
}

// Which image the headers describe: the last checks, on depth, compression and size, and
// the storage format of its pixels. Nothing is allocated for the pixels yet.
ImagePlan ChooseFormat(const DibHeader& header, const ChannelMasks& masks, ColorTable table,
    const ReadLimits& limits, const std::string& name)
{
    const BmpCompression compression = CheckCombination(header, name);
    if (header.width <= 0)
        Fail(name, ImageFault::Width, Value(header.width));
    if (header.height == 0)
        Fail(name, ImageFault::ZeroHeight);
    const bool rle = compression == BmpCompression::Rle8 || compression == BmpCompression::Rle4;
    if (header.height < 0 && rle)
        Fail(name, ImageFault::TopDownCompressed, Value(0, CompressionName(header.compression, header.size)));

    const int bitsPerPixel = static_cast<int>(header.bitsPerPixel);
    const std::int64_t absHeight = header.height < 0 ? -header.height : header.height;
    const RowOrder order = header.height < 0 ? RowOrder::TopDown : RowOrder::BottomUp;

    ImagePlan plan;
    plan.storeBytes = CheckSize(header.width, absHeight, rle ? 24 : bitsPerPixel, limits, name);
    plan.width = static_cast<int>(header.width);
    plan.height = static_cast<int>(absHeight);
    plan.rle = rle;
    plan.pixelStart = table.pixelStart;
    if (rle) {
        // Decoded once into true colour; the rows are then stored bottom-up, as the data runs.
        plan.pixels = PixelFormat::Bgr24(RowOrder::BottomUp);
    } else if (bitsPerPixel <= 8) {
        // Indices reach 2^bits entries at most; further entries are carried for the save only.
        std::vector<TColor> palette;
        const std::size_t reachable
            = std::min<std::size_t>(table.entries.size(), std::size_t { 1 } << bitsPerPixel);
        palette.reserve(reachable);
        for (std::size_t i = 0; i < reachable; ++i)
            palette.push_back(EntryColor(table.entries[i]));
        plan.pixels = PixelFormat::Indexed(bitsPerPixel, std::move(palette), order);
    } else if (bitsPerPixel == 24) {
        plan.pixels = PixelFormat::Bgr24(order);
    } else if (compression == BmpCompression::BitFields) {
        plan.pixels = PixelFormat::Masked(bitsPerPixel, masks, order);
    } else {
        plan.pixels = PixelFormat::Masked(bitsPerPixel, PlainMasks(bitsPerPixel), order);
    }

    plan.record = std::make_shared<BmpFormat>();
    BmpFormat& record = *plan.record;
    record.headerKind = header.kind;
    record.bitsPerPixel = bitsPerPixel;
    record.compression = compression;
    record.masks = masks;
    record.rowOrder = order;
    record.xPixelsPerMeter = header.xPixelsPerMeter;
    record.yPixelsPerMeter = header.yPixelsPerMeter;
    record.importantColors = header.importantColors;
    record.colorTable = std::move(table.entries);
    record.extendedHeader = header.extendedHeader;
    plan.profileStart = header.profileStart;
    plan.profileSize = header.profileSize;
    return plan;
}

// Everything but the rows: file header, image header, masks, colour table, format choice.
ImagePlan ReadHeaders(ByteCursor& in, const ReadLimits& limits)
{
    const FileHeader fileHeader = ReadFileHeader(in);
    DibHeader header = ReadDibHeader(in);
    CheckProfile(header, in.Size());
    CheckPlanes(header, in.FileName());
    const ChannelMasks masks = ReadMasks(in, header);
    ColorTable table = ReadColorTable(in, header, fileHeader.pixelOffset);
    ImagePlan plan = ChooseFormat(header, masks, std::move(table), limits, in.FileName());
    // A compressed file is kept whole beside its pixels.
    if (plan.rle)
        limits.CheckFileBytes(in.FileName(), kBmp, static_cast<std::int64_t>(in.Size()));
    return plan;
}

void CheckCancel(const ReadLimits& limits, const std::string& name)
{
    limits.CheckCancel(name, kBmp);
}

[[noreturn]] void NoMemory(const std::string& name, std::int64_t bytes)
{
    Fail(name, ImageFault::NoMemory, Value(bytes));
}

PixelImage CreateImage(const ImagePlan& plan, const std::string& name)
{
    try {
        return PixelImage::Create(plan.width, plan.height, plan.pixels);
    } catch (const OutOfResources&) {
        // The size was checked against the limits already: this is the allocation failing.
        NoMemory(name, plan.storeBytes);
    }
}

// Stored rows, taken as they are, padding included, in blocks of whole rows so that a
// cancel is seen within a few milliseconds. A file cut short leaves the rest zero; the image
// size field is not consulted: the rows' own size is what they take.
void ReadRows(ByteCursor& in, PixelImage& image, const ReadLimits& limits)
{
    constexpr std::int64_t kBlockBytes = std::int64_t { 8 } << 20;
    std::span<std::uint8_t> store = image.StoreBytes();
    const std::size_t blockBytes
        = static_cast<std::size_t>(std::max<std::int64_t>(1, kBlockBytes / image.Stride()) * image.Stride());
    for (std::size_t done = 0; done < store.size() && in.Remaining() > 0;) {
        CheckCancel(limits, in.FileName());
        const std::size_t count = std::min(blockBytes, store.size() - done);
        done += in.CopyTo(store.subspan(done, count));
    }
}

// The whole file, which a compressed image keeps to be saved unchanged. Read once: the
// rows are decoded from this same copy.
std::vector<std::uint8_t> WholeFile(ByteCursor& in, const ReadLimits& limits)
{
    constexpr std::size_t kPieceBytes = std::size_t { 16 } << 20;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(in.Size()));
    } catch (const std::bad_alloc&) {
        NoMemory(in.FileName(), static_cast<std::int64_t>(in.Size()));
    }
    in.Seek(0);
    in.SetSection(FileSection::PixelData);
    for (std::size_t done = 0; done < bytes.size();) {
        CheckCancel(limits, in.FileName());
        done += in.CopyTo(std::span(bytes).subspan(done, std::min(kPieceBytes, bytes.size() - done)));
    }
    return bytes;
}

// The profile the header points at, which the file holds (CheckProfile), wherever it lies.
void ReadProfile(ByteCursor& in, ImagePlan& plan)
{
    if (plan.profileSize == 0)
        return;
    std::vector<std::uint8_t>& profile = plan.record->colorProfile;
    try {
        profile.resize(plan.profileSize);
    } catch (const std::bad_alloc&) {
        NoMemory(in.FileName(), plan.profileSize);
    }
    in.Seek(plan.profileStart);
    in.SetSection(FileSection::InfoHeader); // what the header points at
    if (in.CopyTo(profile) != profile.size())
        throw in.CutOff(plan.profileStart + plan.profileSize);
}

PixelImage Decode(ByteCursor& in, const ReadLimits& limits)
{
    if (in.Size() == 0)
        return PixelImage {};
    ImagePlan plan = ReadHeaders(in, limits);
    CheckCancel(limits, in.FileName());
    PixelImage image = CreateImage(plan, in.FileName());
    if (plan.rle) {
        // Compressed data ends with its own end-of-bitmap code; the image size field is not
        // trusted to bound it (writers leave it 0 or get it wrong).
        std::vector<std::uint8_t> file = WholeFile(in, limits);
        std::vector<TColor> colors;
        for (const TableEntry& entry : plan.record->colorTable)
            colors.push_back(EntryColor(entry));
        DecodeRle(std::span<const std::uint8_t>(file).subspan(static_cast<std::size_t>(plan.pixelStart)),
            plan.record->bitsPerPixel, colors, image, in.FileName(), limits.cancel);
        plan.record->keptFileBytes = std::move(file);
    } else {
        in.Seek(plan.pixelStart);
        ReadRows(in, image, limits);
    }
    ReadProfile(in, plan);
    plan.record->rowsOffset = plan.pixelStart;
    plan.record->fileBytes = in.Size();
    image.SetOrigin(std::move(plan.record));
    return image;
}

} // namespace

const BmpFormat* BmpFormatOf(const PixelImage& image)
{
    return dynamic_cast<const BmpFormat*>(image.Origin().get());
}

std::uint32_t AlphaMaskOf(const BmpFormat& format)
{
    // extendedHeader holds the header from its byte 40 on.
    const std::size_t at = kAlphaMaskField - kInfoHeaderSize;
    const std::vector<std::uint8_t>& bytes = format.extendedHeader;
    if (bytes.size() < at + 4)
        return 0;
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16))
        | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

PixelImage DecodeBmp(std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(bytes, name, kBmp);
    return Decode(in, limits);
}

// The file reader refuses what is not a regular file (a FIFO, a device, a folder) before
// anything is read from it, without waiting on it.
void ReadBmpFile(PixelImage& image, const std::string& path, const ReadLimits& limits)
{
    FileReader file(path);
    PixelImage decoded = ReadBmpFile(file, path, limits);
    image = std::move(decoded);
}

PixelImage ReadBmpFile(FileReader& file, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(file, name, kBmp);
    return Decode(in, limits);
}

namespace {

BmpHeaderInfo HeaderInfo(ByteCursor& in, const ReadLimits& limits)
{
    BmpHeaderInfo info;
    if (in.Size() == 0)
        return info;
    const ImagePlan plan = ReadHeaders(in, limits);
    info.width = plan.width;
    info.height = plan.height;
    info.bitsPerPixel = plan.record->bitsPerPixel;
    info.compression = plan.record->compression;
    info.headerKind = plan.record->headerKind;
    info.storeBytes = plan.storeBytes;
    info.keptBytes = (plan.rle ? static_cast<std::int64_t>(in.Size()) : 0) + plan.profileSize;
    return info;
}

} // namespace

BmpHeaderInfo ReadBmpHeader(const std::string& path, const ReadLimits& limits)
{
    FileReader file(path);
    return ReadBmpHeader(file, path, limits);
}

BmpHeaderInfo ReadBmpHeader(FileReader& file, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(file, name, kBmp);
    return HeaderInfo(in, limits);
}

BmpHeaderInfo ReadBmpHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(bytes, name, kBmp);
    return HeaderInfo(in, limits);
}
