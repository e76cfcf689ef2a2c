#pragma once

#include "core/color.h"

#include <cstdint>
#include <functional>
#include <optional>

// The key a picture shows by itself: the colour that fills most of its border, the outermost
// row and column on each side, each border pixel counted once. Sprites are drawn on a plain
// background that reaches every edge, while a corner pixel alone may be fringe or sprite.
struct BorderColors {
    std::int64_t borderPixels = 0; // width * height when a side is 1 or 2, else 2w + 2h - 4
    TColor commonest = kBlack; // the colour on most border pixels; ties to the lowest R, then G, then B
    std::int64_t commonestPixels = 0;

    // The commonest colour when it fills at least half of the border; none for an empty picture.
    std::optional<TColor> Key() const
    {
        if (borderPixels == 0 || 2 * commonestPixels < borderPixels)
            return std::nullopt;
        return commonest;
    }
};

// Counts the colours of the border of a width x height picture whose pixel (x, y) is `colorAt`.
BorderColors CountBorderColors(int width, int height, const std::function<TColor(int x, int y)>& colorAt);
