#include "core/border_key.h"

#include <tuple>
#include <unordered_map>

namespace {

// Whether `a` comes before `b` read as R,G,B (TColor keeps red in its lowest bits).
bool LowerAsRgb(TColor a, TColor b)
{
    return std::tuple { RedOf(a), GreenOf(a), BlueOf(a) } < std::tuple { RedOf(b), GreenOf(b), BlueOf(b) };
}

} // namespace

BorderColors CountBorderColors(int width, int height, const std::function<TColor(int x, int y)>& colorAt)
{
    BorderColors result;
    if (width <= 0 || height <= 0)
        return result;
    std::unordered_map<TColor, std::int64_t> counts;
    auto add = [&](int x, int y) {
        ++counts[colorAt(x, y)];
        ++result.borderPixels;
    };
    // The top and bottom rows whole, then the left and right columns between them; a picture
    // one pixel high or wide has one row or one column, counted once.
    for (int x = 0; x < width; ++x) {
        add(x, 0);
        if (height > 1)
            add(x, height - 1);
    }
    for (int y = 1; y + 1 < height; ++y) {
        add(0, y);
        if (width > 1)
            add(width - 1, y);
    }
    bool first = true;
    for (const auto& [color, pixels] : counts) {
        if (first || pixels > result.commonestPixels
            || (pixels == result.commonestPixels && LowerAsRgb(color, result.commonest))) {
            result.commonest = color;
            result.commonestPixels = pixels;
            first = false;
        }
    }
    return result;
}
