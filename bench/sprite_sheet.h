#pragma once

#include "core/pixel_image.h"

#include <cstdint>

// A sprite sheet as artists hand it in: a flat key-colour background, a round sprite in
// every 64 x 64 cell, and a ring of near-key fringe pixels around each sprite.
inline constexpr TColor kSheetKey = 0x00FF00FF;

inline TColor SheetPixel(int x, int y)
{
    int dx = (x & 63) - 32, dy = (y & 63) - 32;
    int distanceSquared = dx * dx + dy * dy;
    std::uint32_t hash = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    if (distanceSquared < 22 * 22)
        return ComposeColor(static_cast<int>(hash & 0x7F), static_cast<int>((hash >> 8) & 0xFF),
            static_cast<int>((hash >> 16) & 0x7F));
    if (distanceSquared < 25 * 25)
        return ComposeColor(255 - static_cast<int>(hash % 9), static_cast<int>(hash % 7),
            255 - static_cast<int>((hash >> 4) % 9));
    return kSheetKey;
}

inline PixelImage MakeSheet(int width, int height, PixelFormat format)
{
    PixelImage image = PixelImage::Create(width, height, std::move(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, SheetPixel(x, y));
    return image;
}
