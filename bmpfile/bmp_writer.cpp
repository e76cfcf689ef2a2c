#include "bmpfile/bmp_file.h"

#include "bmpfile/bmp_layout.h"

#include <algorithm>
#include <limits>
#include <span>

using namespace bmplayout;

namespace {

using TableEntry = std::array<std::uint8_t, 4>;

TableEntry EntryOf(TColor c)
{
    return { static_cast<std::uint8_t>(BlueOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
        static_cast<std::uint8_t>(RedOf(c)), 0 };
}

// Sets a little-endian field among bytes already placed: a header kept whole.
void PutU32(std::span<std::uint8_t> field, std::uint32_t value)
{
    for (std::uint8_t& byte : field) {
        byte = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// What a save writes, decided from the pixels' own format and the record of the file read.
struct Layout {
    BmpHeaderKind headerKind = BmpHeaderKind::Info;
    int bitsPerPixel = 24;
    BmpCompression compression = BmpCompression::None;
    ChannelMasks masks {};
    std::vector<TableEntry> table;
    RowOrder rowOrder = RowOrder::BottomUp;
    bool convertTrueColor = false; // rows are built from TColor pixels, not copied
    std::int32_t xPixelsPerMeter = 0;
    std::int32_t yPixelsPerMeter = 0;
    std::uint32_t importantColors = 0;
    // A longer header kept whole: its bytes from 40 on, the masks in them as this save writes
    // them, and the profile it points at, written after the rows.
    std::vector<std::uint8_t> extendedHeader;
    std::span<const std::uint8_t> profile;
    std::uint32_t profileOffset = 0; // from the start of the info header
};

std::vector<TableEntry> IndexedTable(const PixelFormat& pixels, const BmpFormat* origin)
{
    const std::size_t reachable = std::size_t { 1 } << pixels.bitsPerPixel;
    // The table as read, reserved bytes and unreachable entries included, while the
    // palette still is its beginning.
    if (origin) {
        const auto& read = origin->colorTable;
        bool same = std::min(read.size(), reachable) == pixels.palette.size();
        for (std::size_t i = 0; same && i < pixels.palette.size(); ++i)
            same = ComposeColor(read[i][2], read[i][1], read[i][0]) == pixels.palette[i];
        if (same && !read.empty())
            return read;
    }
    std::vector<TableEntry> table;
    table.reserve(pixels.palette.size());
    for (TColor c : pixels.palette)
        table.push_back(EntryOf(c));
    // An empty table would read back as a full one taken from the pixel bytes; indices past
    // the palette are black, so a table of black entries keeps every pixel's colour.
    if (table.empty())
        table.assign(reachable, TableEntry {});
    return table;
}

// A header kept whole is written with every field as read from byte 40 on. Its masks are
// the ones read while the rows are stored as read; rows stored otherwise (a changed RLE file,
// written as 24 bits) get the masks of what is written, none without bit fields.
void KeepExtendedHeader(Layout& layout, const BmpFormat& origin)
{
    if (origin.extendedHeader.empty() || layout.headerKind != BmpHeaderKind::Info)
        return;
    layout.extendedHeader = origin.extendedHeader;
    layout.profile = origin.colorProfile;
    const bool storedAsRead = layout.bitsPerPixel == origin.bitsPerPixel
        && layout.compression == origin.compression && layout.masks == origin.masks;
    if (!storedAsRead) {
        const std::span<std::uint8_t> masks(layout.extendedHeader);
        PutU32(masks.subspan(0, 4), layout.masks.red);
        PutU32(masks.subspan(4, 4), layout.masks.green);
        PutU32(masks.subspan(8, 4), layout.masks.blue);
    }
}

Layout LayoutOf(const PixelImage& image)
{
    const PixelFormat& pixels = image.Format();
    const BmpFormat* origin = BmpFormatOf(image);
    Layout layout;
    layout.bitsPerPixel = pixels.bitsPerPixel;
    layout.rowOrder = pixels.rowOrder;
    switch (pixels.encoding) {
    case PixelEncoding::TrueColor:
        layout.bitsPerPixel = 24;
        layout.convertTrueColor = true;
        layout.rowOrder = origin ? origin->rowOrder : RowOrder::BottomUp;
        break;
    case PixelEncoding::Bgr24:
        break;
    case PixelEncoding::Indexed:
        layout.table = IndexedTable(pixels, origin);
        break;
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32: {
        const ChannelMasks& plain = PlainMasks(pixels.bitsPerPixel);
        const bool readAsBitFields = origin && origin->compression == BmpCompression::BitFields;
        if (pixels.masks != plain || readAsBitFields) {
            layout.compression = BmpCompression::BitFields;
            layout.masks = pixels.masks;
        }
        break;
    }
    }
    if (pixels.encoding != PixelEncoding::Indexed && origin)
        layout.table = origin->colorTable; // the optional table of a true-colour file

    if (origin) {
        const bool coreFits = image.Width() <= std::numeric_limits<std::uint16_t>::max()
            && image.Height() <= std::numeric_limits<std::uint16_t>::max();
        if (origin->headerKind == BmpHeaderKind::Core && coreFits
            && layout.compression == BmpCompression::None && layout.rowOrder == RowOrder::BottomUp) {
            layout.headerKind = BmpHeaderKind::Core;
            // A core header has no count: it always holds 2^bits entries, and none for more bits.
            layout.table.resize(layout.bitsPerPixel <= 8 ? std::size_t { 1 } << layout.bitsPerPixel : 0);
        }
        layout.xPixelsPerMeter = origin->xPixelsPerMeter;
        layout.yPixelsPerMeter = origin->yPixelsPerMeter;
        if (!image.PixelsChanged() && layout.headerKind == BmpHeaderKind::Info)
            layout.importantColors = origin->importantColors;
        KeepExtendedHeader(layout, *origin);
    }
    return layout;
}

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    { }
    void U8(std::uint32_t v) { m_out.push_back(static_cast<std::uint8_t>(v)); }
    void U16(std::uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(std::uint32_t v)
    {
        U16(v);
        U16(v >> 16);
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }

private:
    std::vector<std::uint8_t>& m_out;
};

std::uint32_t InfoHeaderSize(const Layout& layout)
{
    return kInfoHeaderSize + static_cast<std::uint32_t>(layout.extendedHeader.size());
}

// Masks follow a 40-byte header; a longer one holds them.
bool MasksAfterHeader(const Layout& layout)
{
    return layout.compression == BmpCompression::BitFields && layout.extendedHeader.empty();
}

std::uint32_t PixelOffset(const Layout& layout)
{
    const bool core = layout.headerKind == BmpHeaderKind::Core;
    const std::uint32_t entrySize = core ? kCoreEntrySize : kInfoEntrySize;
    return kFileHeaderSize + (core ? kCoreHeaderSize : InfoHeaderSize(layout))
        + (MasksAfterHeader(layout) ? kMasksSize : 0)
        + entrySize * static_cast<std::uint32_t>(layout.table.size());
}

// A kept profile goes straight after the rows, as files place it. Rows that end past 4 GiB
// leave no offset to point at it: it is then left out, and the header says there is none.
void PlaceProfile(Layout& layout, std::int64_t rowBytes)
{
    if (layout.profile.empty())
        return;
    const std::int64_t offset = std::int64_t { PixelOffset(layout) } + rowBytes - kFileHeaderSize;
    if (offset <= std::numeric_limits<std::uint32_t>::max()) {
        layout.profileOffset = static_cast<std::uint32_t>(offset);
        return;
    }
    layout.profile = {};
    const auto fields = layout.extendedHeader.begin() + (kProfileOffsetField - kInfoHeaderSize);
    std::fill(fields, fields + 8, std::uint8_t { 0 });
}

// The bytes in front of the pixel rows: file header, image header, masks and colour table.
std::vector<std::uint8_t> HeadBytes(const PixelImage& image, const Layout& layout, std::int64_t rowBytes)
{
    const bool core = layout.headerKind == BmpHeaderKind::Core;
    const std::uint32_t pixelOffset = PixelOffset(layout);
    // Sizes are capped by the image store limit and kMaxImageSide; a file past 4 GiB can
    // still not state its size, and says 0 rather than a wrapped value.
    const std::int64_t fileSize = pixelOffset + rowBytes + static_cast<std::int64_t>(layout.profile.size());
    const auto field = [](std::int64_t value) {
        return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0u;
    };

    std::vector<std::uint8_t> head;
    head.reserve(pixelOffset);
    ByteWriter out(head);
    // The file header, then the core or info header: field by field as bmp_layout.h lists them.
    out.U8('B');
    out.U8('M');
    out.U32(field(fileSize));
    out.U16(0);
    out.U16(0);
    out.U32(pixelOffset);
    if (core) {
        out.U32(kCoreHeaderSize);
        out.U16(static_cast<std::uint32_t>(image.Width()));
        out.U16(static_cast<std::uint32_t>(image.Height()));
        out.U16(1);
        out.U16(static_cast<std::uint32_t>(layout.bitsPerPixel));
    } else {
        out.U32(InfoHeaderSize(layout));
        out.I32(image.Width());
        out.I32(layout.rowOrder == RowOrder::TopDown ? -image.Height() : image.Height());
        out.U16(1);
        out.U16(static_cast<std::uint32_t>(layout.bitsPerPixel));
        out.U32(static_cast<std::uint32_t>(layout.compression));
        out.U32(field(rowBytes));
        out.I32(layout.xPixelsPerMeter);
        out.I32(layout.yPixelsPerMeter);
        out.U32(static_cast<std::uint32_t>(layout.table.size()));
        out.U32(layout.importantColors);
        if (MasksAfterHeader(layout)) {
            out.U32(layout.masks.red);
            out.U32(layout.masks.green);
            out.U32(layout.masks.blue);
        }
        const std::size_t profileField = head.size() + (kProfileOffsetField - kInfoHeaderSize);
        head.insert(head.end(), layout.extendedHeader.begin(), layout.extendedHeader.end());
        if (!layout.profile.empty())
            PutU32(std::span(head).subspan(profileField, 4), layout.profileOffset);
    }
    for (const TableEntry& entry : layout.table) {
        out.U8(entry[0]);
        out.U8(entry[1]);
        out.U8(entry[2]);
        if (!core)
            out.U8(entry[3]);
    }
    return head;
}

// 24-bit rows of a true-colour image, in the layout's row order.
std::vector<std::uint8_t> ConvertedRows(const PixelImage& image, RowOrder order)
{
    const std::int64_t stride = RowStride(image.Width(), 24);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * image.Height()));
    std::vector<TColor> line(static_cast<std::size_t>(image.Width()));
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRow(y, line.data());
        std::int64_t storageRow = order == RowOrder::BottomUp ? image.Height() - 1 - y : y;
        std::uint8_t* out = rows.data() + storageRow * stride;
        for (TColor c : line) {
            *out++ = static_cast<std::uint8_t>(BlueOf(c));
            *out++ = static_cast<std::uint8_t>(GreenOf(c));
            *out++ = static_cast<std::uint8_t>(RedOf(c));
        }
    }
    return rows;
}

} // namespace

EncodedBmp EncodeBmpParts(const PixelImage& image)
{
    EncodedBmp encoded;
    const BmpFormat* origin = BmpFormatOf(image);
    if (origin && !origin->keptFileBytes.empty() && !image.PixelsChanged()) {
        encoded.body = origin->keptFileBytes;
        return encoded;
    }
    if (image.IsEmpty())
        return encoded;
    Layout layout = LayoutOf(image);
    if (layout.convertTrueColor) {
        encoded.ownedBody = ConvertedRows(image, layout.rowOrder);
        encoded.body = encoded.ownedBody;
    } else {
        encoded.body = image.StoreBytes();
    }
    const auto rowBytes = static_cast<std::int64_t>(encoded.body.size());
    PlaceProfile(layout, rowBytes);
    encoded.head = HeadBytes(image, layout, rowBytes);
    encoded.tail = layout.profile;
    return encoded;
}

std::vector<std::uint8_t> EncodeBmp(const PixelImage& image)
{
    EncodedBmp encoded = EncodeBmpParts(image);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(encoded.head.size() + encoded.body.size() + encoded.tail.size());
    bytes.insert(bytes.end(), encoded.head.begin(), encoded.head.end());
    bytes.insert(bytes.end(), encoded.body.begin(), encoded.body.end());
    bytes.insert(bytes.end(), encoded.tail.begin(), encoded.tail.end());
    return bytes;
}

void WriteBmpFile(const PixelImage& image, const std::string& path, SyncToDisk sync)
{
    ReplaceOptions options;
    options.sync = sync;
    WriteBmpFile(image, path, options);
}

void WriteBmpFile(const PixelImage& image, const std::string& path, const ReplaceOptions& options)
{
    EncodedBmp encoded = EncodeBmpParts(image);
    const std::span<const std::uint8_t> parts[] = { encoded.head, encoded.body, encoded.tail };
    ReplaceFileContent(path, parts, options);
}
