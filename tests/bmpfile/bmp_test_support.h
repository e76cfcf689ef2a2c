#pragma once

// What the BMP tests share beyond the byte builder: the plain-rule channel widening the
// decoded pixels are checked against, and reading an image's pixels out.
#include "bmpfile/bmp_file.h"
#include "tests/support/bmp_builder.h"

#include <cmath>
#include <string>
#include <vector>

namespace bmptest {

// round(v * 255 / (2^bits - 1)), computed the plain way.
inline int Widen(std::uint32_t v, int bits)
{
    if (bits == 0)
        return 0;
    double top = static_cast<double>((std::uint64_t { 1 } << bits) - 1);
    return static_cast<int>(std::lround(static_cast<double>(v) * 255.0 / top));
}

inline int ChannelFromMask(std::uint32_t word, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    int bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1))
        ++bits;
    return Widen((word & mask) >> shift, bits);
}

inline TColor MaskedColor(std::uint32_t word, const ChannelMasks& masks)
{
    return ComposeColor(ChannelFromMask(word, masks.red), ChannelFromMask(word, masks.green),
        ChannelFromMask(word, masks.blue));
}

inline std::vector<TColor> PixelsOf(const PixelImage& image)
{
    std::vector<TColor> pixels;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

inline PixelImage Decode(const Bytes& bytes, const std::string& name = "test.bmp")
{
    return DecodeBmp(bytes, name);
}

} // namespace bmptest
