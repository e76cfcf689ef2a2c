#include "core/pixel_image.h"

#include "core/pixel_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

namespace {

std::atomic<std::int64_t> g_storeLimit { PixelImage::kDefaultStoreLimit };
std::atomic<PixelImage::FreshStoreHook> g_freshStoreHook { nullptr };

struct ChannelLayout {
    int shift = 0;
    int bits = 0;
};

ChannelLayout LayoutOf(std::uint32_t mask)
{
    if (mask == 0)
        return {};
    int shift = std::countr_zero(mask);
    return { shift, static_cast<int>(std::bit_width(mask >> shift)) };
}

int NarrowChannel(int value, int bits)
{
    if (bits <= 0)
        return 0;
    std::uint64_t top = (std::uint64_t { 1 } << bits) - 1;
    return static_cast<int>((static_cast<std::uint64_t>(value) * top * 2 + 255) / 510);
}

std::uint32_t LoadValue(const std::uint8_t* row, int x, int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    case 8:
        return row[x];
    case 16:
        return static_cast<std::uint32_t>(row[2 * x]) | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
    case 24: {
        const std::uint8_t* p = row + 3 * x;
        return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

void StoreValue(std::uint8_t* row, int x, int bitsPerPixel, std::uint32_t value)
{
    switch (bitsPerPixel) {
    case 1: {
        int shift = 7 - (x & 7);
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1u << shift)) | ((value & 1u) << shift));
        break;
    }
    case 4: {
        int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0xFu << shift)) | ((value & 0xFu) << shift));
        break;
    }
    case 8:
        row[x] = static_cast<std::uint8_t>(value);
        break;
    case 16:
        row[2 * x] = static_cast<std::uint8_t>(value);
        row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<std::uint8_t>(value);
        row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
        break;
    default:
        std::memcpy(row + 4 * x, &value, 4);
        break;
    }
}

std::uint32_t MaskUnion(const ChannelMasks& m) { return m.red | m.green | m.blue; }

// Turns a stored value (index or packed word) into its colour.
class Decoder {
public:
    explicit Decoder(const PixelFormat& format)
        : m_format(format)
    {
        if (format.encoding == PixelEncoding::Masked16 || format.encoding == PixelEncoding::Masked32) {
            m_red = LayoutOf(format.masks.red);
            m_green = LayoutOf(format.masks.green);
            m_blue = LayoutOf(format.masks.blue);
        }
    }

    TColor operator()(std::uint32_t value) const
    {
        switch (m_format.encoding) {
        case PixelEncoding::TrueColor:
            return value & 0x00FFFFFF;
        case PixelEncoding::Indexed:
            return value < m_format.palette.size() ? m_format.palette[value] : kBlack;
        case PixelEncoding::Bgr24:
            return ComposeColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF));
        case PixelEncoding::Masked16:
        case PixelEncoding::Masked32:
            return ComposeColor(Channel(value, m_red), Channel(value, m_green), Channel(value, m_blue));
        }
        return kBlack;
    }

private:
    static int Channel(std::uint32_t value, ChannelLayout layout)
    {
        if (layout.bits == 0)
            return 0;
        std::uint64_t top = (std::uint64_t { 1 } << layout.bits) - 1;
        return WidenChannel(static_cast<std::uint32_t>((value >> layout.shift) & top), layout.bits);
    }

    const PixelFormat& m_format;
    ChannelLayout m_red, m_green, m_blue;
};

void CheckSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("Image size must not be negative");
}

void CheckFormat(const PixelFormat& format)
{
    const int bpp = format.bitsPerPixel;
    bool fits = false;
    switch (format.encoding) {
    case PixelEncoding::TrueColor:
        fits = bpp == 32;
        break;
    case PixelEncoding::Indexed:
        fits = bpp == 1 || bpp == 4 || bpp == 8;
        break;
    case PixelEncoding::Bgr24:
        fits = bpp == 24;
        break;
    case PixelEncoding::Masked16:
        fits = bpp == 16;
        break;
    case PixelEncoding::Masked32:
        fits = bpp == 32;
        break;
    }
    if (!fits)
        throw std::invalid_argument(std::to_string(bpp) + " bits per pixel do not fit the image's pixel encoding");
}

void CutTableToIndexBits(PixelFormat& format)
{
    if (format.encoding != PixelEncoding::Indexed || format.bitsPerPixel < 1 || format.bitsPerPixel > 8)
        return;
    const auto entries = std::size_t { 1 } << format.bitsPerPixel;
    if (format.palette.size() > entries)
        format.palette.resize(entries);
}

} // namespace

int WidenChannel(std::uint32_t value, int bits)
{
    if (bits <= 0)
        return 0;
    if (bits == 8)
        return static_cast<int>(value & 0xFF);
    std::uint64_t top = (std::uint64_t { 1 } << bits) - 1;
    return static_cast<int>((static_cast<std::uint64_t>(value) * 255 * 2 + top) / (2 * top));
}

int NearestPaletteIndex(const std::vector<TColor>& palette, TColor c)
{
    int best = 0;
    std::int64_t bestDistance = INT64_MAX;
    auto [r, g, b] = SplitColor(c);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        auto [pr, pg, pb] = SplitColor(palette[i]);
        std::int64_t distance = std::int64_t { pr - r } * (pr - r) + std::int64_t { pg - g } * (pg - g)
            + std::int64_t { pb - b } * (pb - b);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
            if (distance == 0)
                break;
        }
    }
    return best;
}

PixelFormat PixelFormat::TrueColor() { return {}; }

PixelFormat PixelFormat::Indexed(int bitsPerPixel, std::vector<TColor> palette, RowOrder order)
{
    PixelFormat format;
    format.encoding = PixelEncoding::Indexed;
    format.bitsPerPixel = bitsPerPixel;
    format.palette = std::move(palette);
    format.rowOrder = order;
    CutTableToIndexBits(format);
    return format;
}

PixelFormat PixelFormat::Bgr24(RowOrder order)
{
    PixelFormat format;
    format.encoding = PixelEncoding::Bgr24;
    format.bitsPerPixel = 24;
    format.rowOrder = order;
    return format;
}

PixelFormat PixelFormat::Masked(int bitsPerPixel, ChannelMasks masks, RowOrder order)
{
    PixelFormat format;
    format.encoding = bitsPerPixel == 16 ? PixelEncoding::Masked16 : PixelEncoding::Masked32;
    format.bitsPerPixel = bitsPerPixel;
    format.masks = masks;
    format.rowOrder = order;
    return format;
}

bool PixelFormat::HoldsEveryColor() const
{
    switch (encoding) {
    case PixelEncoding::TrueColor:
    case PixelEncoding::Bgr24:
        return true;
    case PixelEncoding::Indexed:
        return false;
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32:
        return LayoutOf(masks.red).bits >= 8 && LayoutOf(masks.green).bits >= 8 && LayoutOf(masks.blue).bits >= 8;
    }
    return false;
}

std::int64_t PixelImage::StoreLimit() { return g_storeLimit.load(std::memory_order_relaxed); }

void PixelImage::SetStoreLimit(std::int64_t bytes) { g_storeLimit.store(bytes, std::memory_order_relaxed); }

void PixelImage::SetFreshStoreHook(FreshStoreHook hook) { g_freshStoreHook.store(hook, std::memory_order_relaxed); }

namespace {

PixelStore AllocateStore(int width, int height, int bitsPerPixel, std::int64_t& stride)
{
    CheckSize(width, height);
    if (width > PixelImage::kMaxDimension || height > PixelImage::kMaxDimension)
        throw OutOfResources("Image of " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels is larger than the limit of " + std::to_string(PixelImage::kMaxDimension)
            + " pixels a side");
    stride = RowStride(width, bitsPerPixel);
    std::int64_t bytes = stride * height; // at most 2^20 * 2^20 * 4 * 2: no overflow in 64 bits
    if (bytes > PixelImage::StoreLimit())
        throw OutOfResources("Image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs "
            + std::to_string(bytes) + " bytes, more than the limit of " + std::to_string(PixelImage::StoreLimit())
            + " bytes");
    try {
        PixelStore store(static_cast<std::size_t>(bytes));
        if (auto hook = g_freshStoreHook.load(std::memory_order_relaxed); hook && bytes >= PixelImage::kLargeStoreBytes)
            hook(store.data(), store.size());
        return store;
    } catch (const std::bad_alloc&) {
        throw OutOfResources("Not enough memory for an image of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels");
    }
}

} // namespace

PixelImage PixelImage::Create(int width, int height, PixelFormat format)
{
    CheckFormat(format);
    CutTableToIndexBits(format);
    PixelImage image;
    image.m_store = AllocateStore(width, height, format.bitsPerPixel, image.m_stride);
    image.m_width = width;
    image.m_height = height;
    image.m_format = std::move(format);
    return image;
}

void PixelImage::SetWidth(int width)
{
    if (width != m_width)
        Resize(width, m_height);
}

void PixelImage::SetHeight(int height)
{
    if (height != m_height)
        Resize(m_width, height);
}

void PixelImage::Resize(int width, int height)
{
    std::int64_t stride = 0;
    PixelStore store = AllocateStore(width, height, m_format.bitsPerPixel, stride);
    const int bpp = m_format.bitsPerPixel;
    const std::uint32_t white = EncodeColor(kWhite);
    const int keepWidth = std::min(width, m_width);
    const int keepHeight = std::min(height, m_height);
    auto storageRow = [&](int y) { return m_format.rowOrder == RowOrder::BottomUp ? height - 1 - y : y; };

    // Build one white row, then lay it under every row and copy the kept pixels over it.
    std::vector<std::uint8_t> whiteRow(static_cast<std::size_t>(stride));
    if (bpp % 8 == 0) {
        int bytes = bpp / 8;
        std::uint8_t pattern[4];
        std::memcpy(pattern, &white, 4);
        for (int x = 0; x < width; ++x)
            std::memcpy(whiteRow.data() + x * bytes, pattern, bytes);
    } else {
        for (int x = 0; x < width; ++x)
            StoreValue(whiteRow.data(), x, bpp, white);
    }
    // A store of width 0 has no bytes (and may have no address): no row is copied to or from it.
    for (int y = 0; y < height && stride > 0; ++y) {
        std::uint8_t* row = store.data() + storageRow(y) * stride;
        std::memcpy(row, whiteRow.data(), static_cast<std::size_t>(stride));
        if (y >= keepHeight || keepWidth == 0)
            continue;
        const std::uint8_t* old = StorageRowData(StorageRow(y));
        if (bpp % 8 == 0) {
            std::memcpy(row, old, static_cast<std::size_t>(keepWidth) * (bpp / 8));
        } else {
            for (int x = 0; x < keepWidth; ++x)
                StoreValue(row, x, bpp, LoadValue(old, x, bpp));
        }
    }
    m_store = std::move(store);
    m_stride = stride;
    m_width = width;
    m_height = height;
    m_pixelsChanged = true;
}

TColor PixelImage::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return kOutsideImage;
    return Decoder(m_format)(LoadValue(StorageRowData(StorageRow(y)), x, m_format.bitsPerPixel));
}

std::uint32_t PixelImage::EncodeColor(TColor c) const
{
    auto [r, g, b] = SplitColor(c);
    switch (m_format.encoding) {
    case PixelEncoding::TrueColor:
        return c & 0x00FFFFFF;
    case PixelEncoding::Indexed:
        return static_cast<std::uint32_t>(NearestPaletteIndex(m_format.palette, c));
    case PixelEncoding::Bgr24:
        return static_cast<std::uint32_t>(b) | (static_cast<std::uint32_t>(g) << 8)
            | (static_cast<std::uint32_t>(r) << 16);
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32: {
        auto put = [](int value, std::uint32_t mask) -> std::uint32_t {
            ChannelLayout layout = LayoutOf(mask);
            if (layout.bits == 0)
                return 0;
            return (static_cast<std::uint32_t>(NarrowChannel(value, layout.bits)) << layout.shift) & mask;
        };
        return put(r, m_format.masks.red) | put(g, m_format.masks.green) | put(b, m_format.masks.blue);
    }
    }
    return 0;
}

void PixelImage::SetPixel(int x, int y, TColor c)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    SetEncodedPixel(x, y, EncodeColor(c));
}

void PixelImage::SetEncodedPixel(int x, int y, std::uint32_t value)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    std::uint8_t* row = StorageRowData(StorageRow(y));
    if (m_format.encoding == PixelEncoding::Masked16 || m_format.encoding == PixelEncoding::Masked32) {
        // Bits outside the channel masks belong to the file and are carried unchanged.
        std::uint32_t carried = LoadValue(row, x, m_format.bitsPerPixel) & ~MaskUnion(m_format.masks);
        value |= carried;
    }
    StoreValue(row, x, m_format.bitsPerPixel, value);
    m_pixelsChanged = true;
}

std::uint32_t PixelImage::GetEncodedPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    std::uint32_t value = LoadValue(StorageRowData(StorageRow(y)), x, m_format.bitsPerPixel);
    if (m_format.encoding == PixelEncoding::Masked16 || m_format.encoding == PixelEncoding::Masked32)
        value &= MaskUnion(m_format.masks);
    return value;
}

void PixelImage::ReadRow(int y, TColor* out) const
{
    if (m_width == 0)
        return;
    const std::uint8_t* row = StorageRowData(StorageRow(y));
    switch (m_format.encoding) {
    case PixelEncoding::TrueColor:
        std::memcpy(out, row, static_cast<std::size_t>(m_width) * 4);
        return;
    case PixelEncoding::Bgr24:
        for (int x = 0; x < m_width; ++x, row += 3)
            out[x] = static_cast<TColor>(row[2]) | (static_cast<TColor>(row[1]) << 8) | (static_cast<TColor>(row[0]) << 16);
        return;
    case PixelEncoding::Indexed: {
        std::array<TColor, 256> lookup {};
        std::copy_n(m_format.palette.begin(), std::min<std::size_t>(m_format.palette.size(), 256), lookup.begin());
        for (int x = 0; x < m_width; ++x)
            out[x] = lookup[LoadValue(row, x, m_format.bitsPerPixel)];
        return;
    }
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32: {
        Decoder decode(m_format);
        for (int x = 0; x < m_width; ++x)
            out[x] = decode(LoadValue(row, x, m_format.bitsPerPixel));
        return;
    }
    }
}


void PixelImage::StretchCopy(Rect destRect, const PixelImage& source, Rect sourceRect)
{
    if (destRect.IsEmpty() || sourceRect.IsEmpty())
        return;
    const std::int64_t destWidth = destRect.Width();
    const std::int64_t destHeight = destRect.Height();
    const std::int64_t sourceWidth = sourceRect.Width();
    const std::int64_t sourceHeight = sourceRect.Height();
    const int x0 = std::max(destRect.left, 0);
    const int x1 = std::min(destRect.right, m_width);
    const int y0 = std::max(destRect.top, 0);
    const int y1 = std::min(destRect.bottom, m_height);
    if (x0 >= x1 || y0 >= y1)
        return;
    m_pixelsChanged = true;

    // Source column for each destination column, computed once.
    const auto span = static_cast<std::size_t>(x1 - x0);
    std::vector<int> sourceColumn(span);
    for (int x = x0; x < x1; ++x)
        sourceColumn[x - x0] = static_cast<int>(sourceRect.left + (x - destRect.left) * sourceWidth / destWidth);

    if (m_format.encoding != PixelEncoding::TrueColor) {
        for (int y = y0; y < y1; ++y) {
            int sy = static_cast<int>(sourceRect.top + (y - destRect.top) * sourceHeight / destHeight);
            for (int x = x0; x < x1; ++x)
                SetPixel(x, y, source.GetPixel(sourceColumn[x - x0], sy));
        }
        return;
    }

    // Enlarge each source row once into `line`, then lay it on every destination row it covers.
    const bool sourceInside = sourceRect.left >= 0 && sourceRect.top >= 0 && sourceRect.right <= source.m_width
        && sourceRect.bottom <= source.m_height;
    std::vector<TColor> sourceRow(sourceInside ? static_cast<std::size_t>(source.m_width) : 0);
    std::vector<TColor> line(span);
    const bool streaming = StreamsIntoStore(m_store.size());
    int previousSourceY = -1;
    for (int y = y0; y < y1; ++y) {
        int sy = static_cast<int>(sourceRect.top + (y - destRect.top) * sourceHeight / destHeight);
        if (sy != previousSourceY) {
            if (sourceInside) {
                source.ReadRow(sy, sourceRow.data());
                for (std::size_t i = 0; i < span; ++i)
                    line[i] = sourceRow[sourceColumn[i]];
            } else {
                for (std::size_t i = 0; i < span; ++i)
                    line[i] = source.GetPixel(sourceColumn[i], sy) & 0x00FFFFFF;
            }
            previousSourceY = sy;
        }
        std::uint8_t* row = StorageRowData(StorageRow(y)) + std::size_t(x0) * sizeof(TColor);
        const auto* from = reinterpret_cast<const std::uint8_t*>(line.data());
        if (streaming)
            CopyRowIntoLargeStore(row, from, span * sizeof(TColor));
        else
            std::memcpy(row, from, span * sizeof(TColor));
    }
    if (streaming)
        FinishRowCopies();
}
