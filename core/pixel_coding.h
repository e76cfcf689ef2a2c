/*
 * Reads and writes single stored values in a pixel store's rows, works out where a mask's channel
 * lies, scales 8-bit channels down to a channel's width and decodes stored values into colours by
 * the format's encoding. Decoder holds a reference to the format, so the format must outlive it
 * and keep its encoding, masks and palette while it decodes. The mask layouts are worked out once,
 * in its constructor.
 */
#pragma once

// How stored values (indices and packed words) lie in a pixel store's rows and turn into
// colours: shared by the units of PixelImage, not part of its interface.

#include "core/pixel_image.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace pixel_coding {

struct ChannelLayout {
    int shift = 0;
    int bits = 0;
};

// The shift is the mask's lowest set bit and the width runs from there to its highest set bit:
// 0x7E0 gives shift 5, bits 6. A zero mask gives 0 bits.
inline ChannelLayout LayoutOf(std::uint32_t mask)
{
    if (mask == 0)
        return {};
    int shift = std::countr_zero(mask);
    return { shift, static_cast<int>(std::bit_width(mask >> shift)) };
}

// Rounds value times top divided by 255 to the nearest integer: value 128 at 5 bits gives (128 *
// 31 * 2 + 255) / 510 = 16. Zero or negative bits give 0.
inline int NarrowChannel(int value, int bits)
{
    if (bits <= 0)
        return 0;
    std::uint64_t top = (std::uint64_t { 1 } << bits) - 1;
    return static_cast<int>((static_cast<std::uint64_t>(value) * top * 2 + 255) / 510);
}

// Sub-byte depths hold the leftmost pixel in a byte's high bits, wider values are little-endian,
// and any depth other than 1, 4, 8, 16 or 24 reads four bytes.
inline std::uint32_t LoadValue(const std::uint8_t* row, int x, int bitsPerPixel)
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

// Keeps the other pixels that share a byte and stores only the bits the depth holds.
inline void StoreValue(std::uint8_t* row, int x, int bitsPerPixel, std::uint32_t value)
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

inline std::uint32_t MaskUnion(const ChannelMasks& m)
{
    return m.red | m.green | m.blue;
}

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
            // An index past the palette decodes as black instead of reading beyond it.
            return value < m_format.palette.size() ? m_format.palette[value] : kBlack;
        // The stored word has red in bits 16-23 and blue in bits 0-7, the reverse of TColor.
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
        // A channel with no mask reads as 0.
        if (layout.bits == 0)
            return 0;
        std::uint64_t top = (std::uint64_t { 1 } << layout.bits) - 1;
        return WidenChannel(static_cast<std::uint32_t>((value >> layout.shift) & top), layout.bits);
    }

    const PixelFormat& m_format;
    ChannelLayout m_red, m_green, m_blue;
};

// Throws std::invalid_argument when the bits per pixel do not fit the encoding.
void CheckFormat(const PixelFormat& format);
// An indexed table longer than its indices reach is cut to 2^bitsPerPixel entries.
void CutTableToIndexBits(PixelFormat& format);

} // namespace pixel_coding
