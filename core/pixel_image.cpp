// Reading and writing single pixels and whole decoded rows.

#include "core/pixel_image.h"

#include "core/pixel_coding.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace pixel_coding;

TColor PixelImage::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return kOutsideImage;
    // StorageRow maps y for bottom-up stores, and a Decoder for this format turns the raw value at
    // column x into a colour.
    return Decoder(m_format)(LoadValue(StorageRowData(StorageRow(y)), x, m_format.bitsPerPixel));
}

std::uint32_t PixelImage::EncodeColor(TColor c) const
{
    auto [r, g, b] = SplitColor(c);
    switch (m_format.encoding) {
    case PixelEncoding::TrueColor:
        // The top byte is cleared, so a stored true-colour word always has it zero.
        return c & 0x00FFFFFF;
    case PixelEncoding::Indexed:
        return static_cast<std::uint32_t>(NearestPaletteIndex(m_format.palette, c));
    case PixelEncoding::Bgr24:
        // E.g. red 0x12, green 0x34, blue 0x56 give 0x123456.
        return static_cast<std::uint32_t>(b) | (static_cast<std::uint32_t>(g) << 8)
            | (static_cast<std::uint32_t>(r) << 16);
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32: {
        auto put = [](int value, std::uint32_t mask) -> std::uint32_t {
            ChannelLayout layout = LayoutOf(mask);
            // A channel with no mask bits stores nothing.
            if (layout.bits == 0)
                return 0;
            // The channel is narrowed to the mask's width, shifted into place, and masked so it
            // cannot spill into a neighbouring channel.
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
    // Encoding runs only for positions inside; SetEncodedPixel checks the bounds again for direct
    // callers.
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
    // A zero-width image has no row to read; y itself is not checked and must lie in 0..Height().
    if (m_width == 0)
        return;
    const std::uint8_t* row = StorageRowData(StorageRow(y));
    switch (m_format.encoding) {
    case PixelEncoding::TrueColor:
        // True-colour storage already holds TColor words, so the row is copied as it is, 4 bytes
        // per pixel.
        std::memcpy(out, row, static_cast<std::size_t>(m_width) * 4);
        return;
    case PixelEncoding::Bgr24:
        // Stored bytes are blue, green, red; they are put back together with red in the low byte.
        for (int x = 0; x < m_width; ++x, row += 3)
            out[x] = static_cast<TColor>(row[2]) | (static_cast<TColor>(row[1]) << 8)
                | (static_cast<TColor>(row[0]) << 16);
        return;
    case PixelEncoding::Indexed: {
        // The table is zero past the palette, so an index beyond it reads as black instead of
        // reading past the vector; 8 bits index at most 255.
        std::array<TColor, 256> lookup {};
        std::copy_n(
            m_format.palette.begin(), std::min<std::size_t>(m_format.palette.size(), 256), lookup.begin());
        for (int x = 0; x < m_width; ++x)
            out[x] = lookup[LoadValue(row, x, m_format.bitsPerPixel)];
        return;
    }
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32: {
        // The decoder is built once for the row, not once per pixel as in GetPixel.
        Decoder decode(m_format);
        for (int x = 0; x < m_width; ++x)
            out[x] = decode(LoadValue(row, x, m_format.bitsPerPixel));
        return;
    }
    }
}
