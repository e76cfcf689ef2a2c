// Pixel formats: what each encoding holds, and the colour-table and channel-width rules.

#include "core/pixel_coding.h"

#include <string>

using namespace pixel_coding;

// An encoding value outside the five cases leaves fits false, so it throws as well.
void pixel_coding::CheckFormat(const PixelFormat& format)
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
        throw std::invalid_argument(
            std::to_string(bpp) + " bits per pixel do not fit the image's pixel encoding");
}

void pixel_coding::CutTableToIndexBits(PixelFormat& format)
{
    // Other encodings and depths outside 1..8 are left alone; the bound also keeps the shift below
    // in range.
    if (format.encoding != PixelEncoding::Indexed || format.bitsPerPixel < 1 || format.bitsPerPixel > 8)
        return;
    // E.g. 4 bits allow 16 entries, so a 20-entry table loses its last four; a shorter table is
    // kept as it is.
    const auto entries = std::size_t { 1 } << format.bitsPerPixel;
    if (format.palette.size() > entries)
        format.palette.resize(entries);
}

int WidenChannel(std::uint32_t value, int bits)
{
    // A channel with no bits reads as 0.
    if (bits <= 0)
        return 0;
    if (bits == 8)
        return static_cast<int>(value & 0xFF);
    std::uint64_t top = (std::uint64_t { 1 } << bits) - 1;
    // Integer rounding by adding half the divisor; 64 bits keep value * 510 from overflowing. For
    // 5 bits top is 31, so 16 gives (8160 + 31) / 62 = 132, round(131.6).
    return static_cast<int>((static_cast<std::uint64_t>(value) * 255 * 2 + top) / (2 * top));
}

int NearestPaletteIndex(const std::vector<TColor>& palette, TColor c)
{
    int best = 0;
    // With an empty palette the loop never runs and index 0 is returned.
    std::int64_t bestDistance = INT64_MAX;
    auto [r, g, b] = SplitColor(c);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        auto [pr, pg, pb] = SplitColor(palette[i]);
        std::int64_t distance = std::int64_t { pr - r } * (pr - r) + std::int64_t { pg - g } * (pg - g)
            + std::int64_t { pb - b } * (pb - b);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
            // An exact match cannot be beaten, so the search stops at the first one.
            if (distance == 0)
                break;
        }
    }
    return best;
}

PixelFormat PixelFormat::TrueColor()
{
    // The member defaults already give true colour, 32 bits, top-down, with no palette or masks.
    return {};
}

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
    // Any depth other than 16 is marked Masked32; CheckFormat then rejects it unless it is 32.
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
        // Fewer than 8 bits in any channel cannot keep all 256 levels of it.
        return LayoutOf(masks.red).bits >= 8 && LayoutOf(masks.green).bits >= 8
            && LayoutOf(masks.blue).bits >= 8;
    }
    return false;
}
