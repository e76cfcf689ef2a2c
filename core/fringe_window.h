#pragma once

#include "core/color.h"

#include <cstdint>

// The cleaning window: a colour lies in it when each of red, green and blue lies strictly
// inside key - deviation < value < key + deviation.
struct FringeWindow {
    int keyRed = 0, keyGreen = 0, keyBlue = 0;
    int deviationRed = 0, deviationGreen = 0, deviationBlue = 0;

    bool Contains(int red, int green, int blue) const
    {
        auto inside = [](int value, int key, int deviation) {
            return std::int64_t { key } - deviation < value && value < std::int64_t { key } + deviation;
        };
        return inside(red, keyRed, deviationRed) && inside(green, keyGreen, deviationGreen)
            && inside(blue, keyBlue, deviationBlue);
    }
    TColor Key() const { return ComposeColor(keyRed, keyGreen, keyBlue); }
};

struct CleanCounts {
    std::int64_t changed = 0; // pixels in the window whose stored value this call changed
    std::int64_t key = 0; // pixels in the window whose stored value already was the replacement
};
