#include "core/clean_fringe.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The values of one channel that lie strictly inside key - deviation .. key + deviation,
// cut to 0..255: lo .. lo + span, or nothing when `empty`.
struct ChannelWindow {
    std::uint32_t lo = 0;
    std::uint32_t span = 0;
    bool empty = true;

    ChannelWindow(int key, int deviation)
    {
        std::int64_t low = std::max<std::int64_t>(std::int64_t { key } - deviation + 1, 0);
        std::int64_t high = std::min<std::int64_t>(std::int64_t { key } + deviation - 1, 255);
        empty = low > high;
        if (!empty) {
            lo = static_cast<std::uint32_t>(low);
            span = static_cast<std::uint32_t>(high - low);
        }
    }

    bool Contains(std::uint32_t value) const { return value - lo <= span; }
};

struct Window {
    ChannelWindow red, green, blue;
    bool Empty() const { return red.empty || green.empty || blue.empty; }
    bool Contains(TColor c) const
    {
        return red.Contains(c & 0xFF) && green.Contains((c >> 8) & 0xFF) && blue.Contains((c >> 16) & 0xFF);
    }
};

std::int64_t CleanTrueColor(PixelImage& image, const Window& window, TColor replacement)
{
    std::int64_t count = 0;
    const std::uint32_t rLo = window.red.lo, rSpan = window.red.span;
    const std::uint32_t gLo = window.green.lo, gSpan = window.green.span;
    const std::uint32_t bLo = window.blue.lo, bSpan = window.blue.span;
    for (int y = 0; y < image.Height(); ++y) {
        auto* row = reinterpret_cast<TColor*>(image.StorageRowData(y));
        const int width = image.Width();
        std::int64_t rowCount = 0;
        for (int x = 0; x < width; ++x) {
            TColor p = row[x];
            bool match = ((p & 0xFF) - rLo <= rSpan) & (((p >> 8) & 0xFF) - gLo <= gSpan)
                & (((p >> 16) & 0xFF) - bLo <= bSpan);
            rowCount += match;
            row[x] = match ? replacement : p;
        }
        count += rowCount;
    }
    return count;
}

std::int64_t CleanBgr24(PixelImage& image, const Window& window, TColor replacement)
{
    std::int64_t count = 0;
    const auto r = static_cast<std::uint8_t>(RedOf(replacement));
    const auto g = static_cast<std::uint8_t>(GreenOf(replacement));
    const auto b = static_cast<std::uint8_t>(BlueOf(replacement));
    // Per-channel membership tables: one load each instead of two compares.
    std::array<std::uint8_t, 256> inRed {}, inGreen {}, inBlue {};
    for (std::uint32_t v = 0; v < 256; ++v) {
        inRed[v] = window.red.Contains(v);
        inGreen[v] = window.green.Contains(v);
        inBlue[v] = window.blue.Contains(v);
    }
    for (int y = 0; y < image.Height(); ++y) {
        std::uint8_t* p = image.StorageRowData(y);
        std::uint8_t* end = p + std::int64_t { image.Width() } * 3;
        for (; p != end; p += 3) {
            if (inBlue[p[0]] & inGreen[p[1]] & inRed[p[2]]) {
                p[0] = b;
                p[1] = g;
                p[2] = r;
                ++count;
            }
        }
    }
    return count;
}

std::int64_t CleanIndexed(PixelImage& image, const Window& window, TColor replacement)
{
    const auto& palette = image.Format().palette;
    const auto target = static_cast<std::uint8_t>(image.EncodeColor(replacement));
    const int bpp = image.Format().bitsPerPixel;
    // Decide once per index; indices past the palette hold black.
    std::array<std::uint8_t, 256> matches {};
    bool any = false;
    for (int i = 0; i < (1 << bpp); ++i) {
        TColor c = static_cast<std::size_t>(i) < palette.size() ? palette[i] : kBlack;
        matches[i] = window.Contains(c);
        any |= matches[i] != 0;
    }
    if (!any)
        return 0;
    std::int64_t count = 0;
    const int width = image.Width();
    for (int y = 0; y < image.Height(); ++y) {
        std::uint8_t* row = image.StorageRowData(y);
        if (bpp == 8) {
            for (int x = 0; x < width; ++x) {
                if (matches[row[x]]) {
                    row[x] = target;
                    ++count;
                }
            }
        } else {
            const int perByte = 8 / bpp;
            const std::uint8_t valueMask = static_cast<std::uint8_t>((1 << bpp) - 1);
            for (int x = 0; x < width; ++x) {
                std::uint8_t& byte = row[x / perByte];
                int shift = 8 - bpp * (x % perByte + 1);
                if (matches[(byte >> shift) & valueMask]) {
                    byte = static_cast<std::uint8_t>((byte & ~(valueMask << shift)) | (target << shift));
                    ++count;
                }
            }
        }
    }
    return count;
}

std::int64_t CleanGeneric(PixelImage& image, const Window& window, TColor replacement)
{
    std::int64_t count = 0;
    const int width = image.Width();
    std::vector<TColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRow(y, row.data());
        for (int x = 0; x < width; ++x) {
            if (window.Contains(row[x])) {
                image.SetPixel(x, y, replacement);
                ++count;
            }
        }
    }
    return count;
}

} // namespace

std::int64_t CleanFringe(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue)
{
    Window window { { keyRed, deviationRed }, { keyGreen, deviationGreen }, { keyBlue, deviationBlue } };
    if (window.Empty() || image.IsEmpty())
        return 0;
    const TColor replacement = ComposeColor(keyRed, keyGreen, keyBlue);
    std::int64_t count = 0;
    switch (image.Format().encoding) {
    case PixelEncoding::TrueColor:
        count = CleanTrueColor(image, window, replacement);
        break;
    case PixelEncoding::Bgr24:
        count = CleanBgr24(image, window, replacement);
        break;
    case PixelEncoding::Indexed:
        count = CleanIndexed(image, window, replacement);
        break;
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32:
        count = CleanGeneric(image, window, replacement);
        break;
    }
    if (count > 0)
        image.MarkPixelsChanged();
    return count;
}
