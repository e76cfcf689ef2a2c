#include "core/connected_clean.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Whether a channel value lies strictly inside key - deviation .. key + deviation; the same
// test as the plain cleaning, in 64 bits so that no key or deviation can overflow.
struct ChannelRange {
    std::int64_t low = 0;
    std::int64_t high = -1;

    ChannelRange(int key, int deviation)
        : low(std::int64_t { key } - deviation + 1)
        , high(std::int64_t { key } + deviation - 1)
    { }
    bool Empty() const { return low > high || high < 0 || low > 255; }
    bool Contains(int value) const { return value >= low && value <= high; }
};

// What the fill knows of each pixel.
enum PixelState : std::uint8_t {
    kOutsideWindow = 0,
    kInsideWindow = 1,
    kKeyColor = 2, // inside the window and exactly the key colour: where fills start
    kReached = 3, // joined to a key pixel; to be replaced
};

std::vector<std::uint8_t> AllocateStates(int width, int height)
{
    const std::int64_t count = std::int64_t { width } * height;
    if (count > PixelImage::StoreLimit())
        throw OutOfResources("Joined cleaning of a " + std::to_string(width) + " x " + std::to_string(height)
            + " image needs " + std::to_string(count) + " bytes of work space, more than the limit of "
            + std::to_string(PixelImage::StoreLimit()) + " bytes");
    try {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throw OutOfResources("Not enough memory for the joined cleaning of a " + std::to_string(width) + " x "
            + std::to_string(height) + " image");
    }
}

// Scanline flood fill from one key pixel over every fillable pixel 8-connected to it. The
// explicit stack holds one entry per run still to visit, so a sheet-sized background needs
// no deep call chain.
void Fill(std::vector<std::uint8_t>& states, int width, int height, int startX, int startY,
    std::vector<std::pair<int, int>>& stack)
{
    auto at = [&](int x, int y) -> std::uint8_t& { return states[std::size_t(y) * std::size_t(width) + x]; };
    auto fillable = [&](int x, int y) {
        std::uint8_t s = at(x, y);
        return s == kInsideWindow || s == kKeyColor;
    };
    stack.clear();
    stack.emplace_back(startX, startY);
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (!fillable(x, y))
            continue; // reached through another run since it was pushed
        int left = x;
        while (left > 0 && fillable(left - 1, y))
            --left;
        int right = x;
        while (right + 1 < width && fillable(right + 1, y))
            ++right;
        for (int i = left; i <= right; ++i)
            at(i, y) = kReached;
        // Corners count as joins, so the rows above and below are searched one pixel wider
        // than the run on each side.
        const int from = std::max(left - 1, 0);
        const int to = std::min(right + 1, width - 1);
        for (int ny : { y - 1, y + 1 }) {
            if (ny < 0 || ny >= height)
                continue;
            bool inRun = false;
            for (int i = from; i <= to; ++i) {
                bool open = fillable(i, ny);
                if (open && !inRun)
                    stack.emplace_back(i, ny);
                inRun = open;
            }
        }
    }
}

} // namespace

std::int64_t CleanFringeConnected(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue)
{
    const ChannelRange red { keyRed, deviationRed }, green { keyGreen, deviationGreen },
        blue { keyBlue, deviationBlue };
    const int width = image.Width();
    const int height = image.Height();
    if (red.Empty() || green.Empty() || blue.Empty() || width == 0 || height == 0)
        return 0;
    const TColor replacement = ComposeColor(keyRed, keyGreen, keyBlue);

    std::vector<std::uint8_t> states = AllocateStates(width, height);
    std::vector<TColor> row(static_cast<std::size_t>(width));
    bool anyKey = false;
    for (int y = 0; y < height; ++y) {
        image.ReadRow(y, row.data());
        std::uint8_t* rowStates = states.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            auto [r, g, b] = SplitColor(row[x] & 0x00FFFFFF);
            if (!red.Contains(r) || !green.Contains(g) || !blue.Contains(b))
                continue;
            bool isKey = (row[x] & 0x00FFFFFF) == replacement;
            rowStates[x] = isKey ? kKeyColor : kInsideWindow;
            anyKey |= isKey;
        }
    }
    if (!anyKey)
        return 0;

    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* rowStates = states.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            if (rowStates[x] == kKeyColor)
                Fill(states, width, height, x, y, stack);
        }
    }

    const std::uint32_t value = image.EncodeColor(replacement);
    std::int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* rowStates = states.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            if (rowStates[x] == kReached) {
                image.SetEncodedPixel(x, y, value);
                ++count;
            }
        }
    }
    if (count > 0)
        image.MarkPixelsChanged();
    return count;
}
