#include "core/view.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

int ScaledSize(int size, int scale)
{
    const std::int64_t scaled = std::int64_t { size } * scale;
    return scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

void RenderViewRow(const ZoomedView& view, int y, const TColor* pictureRow, int x0, int count, TColor* out)
{
    const bool rowOnPicture = y >= 0 && PictureCoordinate(y, view.scale) < view.pictureHeight;
    // The view pixels that lie on the picture, then white past it.
    int onPicture = 0;
    if (rowOnPicture && x0 >= 0) {
        const std::int64_t pictureEnd = std::int64_t { view.pictureWidth } * view.scale;
        onPicture = static_cast<int>(std::clamp<std::int64_t>(pictureEnd - x0, 0, count));
    }
    int i = 0;
    if (onPicture > 0) {
        // Whole squares at a time: each picture pixel fills up to `scale` view pixels.
        int x = x0;
        while (i < onPicture) {
            const TColor color = pictureRow[PictureCoordinate(x, view.scale)] & 0x00FFFFFF;
            const int run = std::min(view.scale - x % view.scale, onPicture - i);
            std::fill_n(out + i, run, color);
            i += run;
            x += run;
        }
    }
    std::fill(out + i, out + count, kWhite);
    for (const TColor key : view.maskKeys)
        std::replace(out, out + count, key, kBlack);
}

std::optional<TColor> MaskKeyOf(int keyRed, int keyGreen, int keyBlue)
{
    // Channels read from an image lie in 0..255, so a key channel outside that range never
    // matches (composing it would wrap it onto some real colour).
    auto inRange = [](int channel) { return channel >= 0 && channel <= 255; };
    if (!inRange(keyRed) || !inRange(keyGreen) || !inRange(keyBlue))
        return std::nullopt;
    return ComposeColor(keyRed, keyGreen, keyBlue);
}

void PaintMask(PixelImage& displayCopy, int keyRed, int keyGreen, int keyBlue)
{
    const std::optional<TColor> maskKey = MaskKeyOf(keyRed, keyGreen, keyBlue);
    if (!maskKey)
        return;
    const TColor key = *maskKey;
    const int width = displayCopy.Width();
    const int height = displayCopy.Height();
    if (width == 0 || height == 0)
        return;

    if (displayCopy.Format().encoding == PixelEncoding::TrueColor) {
        // True colour rows are whole 32-bit words with no padding, and each pixel is tested
        // on its own, so the store is one flat run of words whatever the row order. Every
        // word is written back (black or as it was) so the loop stays branch-free.
        std::span<std::uint8_t> store = displayCopy.StoreBytes();
        const std::size_t count = store.size() / sizeof(TColor);
        std::uint8_t* bytes = store.data();
        TColor anyMatch = 0;
        for (std::size_t i = 0; i < count; ++i) {
            TColor word;
            std::memcpy(&word, bytes + i * sizeof(TColor), sizeof(TColor));
            // All ones when the colour part equals the key, else zero.
            TColor match = TColor { 0 } - static_cast<TColor>((word & 0x00FFFFFF) == key);
            anyMatch |= match;
            word &= ~match;
            std::memcpy(bytes + i * sizeof(TColor), &word, sizeof(TColor));
        }
        if (anyMatch != 0)
            displayCopy.MarkPixelsChanged();
        return;
    }

    std::vector<TColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        displayCopy.ReadRow(y, row.data());
        for (int x = 0; x < width; ++x)
            if ((row[static_cast<std::size_t>(x)] & 0x00FFFFFF) == key)
                displayCopy.SetPixel(x, y, kBlack);
    }
}
