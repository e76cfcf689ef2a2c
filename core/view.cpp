#include "core/view.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The recorded image size times the zoom factor. Saturates rather than overflowing, so that
// an absurd size reaches the image's own size check and fails as OutOfResources.
int Scaled(int size, int scale)
{
    std::int64_t scaled = std::int64_t { size } * scale;
    return scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

void CopyWorkingImage(const AppState& state, PixelImage& displayCopy)
{
    Rect destRect { 0, 0, Scaled(state.ImageWidth, state.Scale), Scaled(state.ImageHeight, state.Scale) };
    Rect sourceRect { 0, 0, state.ImageWidth, state.ImageHeight };
    displayCopy.StretchCopy(destRect, state.WorkBitmap, sourceRect);
}

void TurnMaskOff(AppState& state, ViewHost& host)
{
    state.MaskOn = false;
    host.SetMaskButtonCaption(kMaskOffCaption);
}

} // namespace

void RefreshView(AppState& state, ViewHost& host)
{
    // Each checked item overrides the ones before it; with none checked Scale stays.
    for (int factor : { 1, 2, 4, 8 })
        if (host.ZoomItemChecked(factor))
            state.Scale = factor;

    const int width = Scaled(state.ImageWidth, state.Scale);
    const int height = Scaled(state.ImageHeight, state.Scale);
    host.SetImageControlWidth(width);
    host.SetImageControlHeight(height);

    // A failed resize leaves Scale and the control's size as set above, the display copy at
    // the size it reached, and the mask state untouched.
    PixelImage& displayCopy = host.DisplayCopy();
    const int oldWidth = displayCopy.Width();
    const int oldHeight = displayCopy.Height();
    try {
        displayCopy.SetWidth(width);
        displayCopy.SetHeight(height);
    } catch (...) {
        // The width may have changed before the height failed; the window must show what
        // the display copy now is.
        if (displayCopy.Width() != oldWidth || displayCopy.Height() != oldHeight)
            host.DisplayCopyChanged();
        throw;
    }

    CopyWorkingImage(state, displayCopy);
    host.DisplayCopyChanged();
    TurnMaskOff(state, host);
}

void RedrawView(AppState& state, ViewHost& host)
{
    PixelImage& displayCopy = host.DisplayCopyAtControlSize();
    CopyWorkingImage(state, displayCopy);
    host.DisplayCopyChanged();
    TurnMaskOff(state, host);
}

void PaintMask(PixelImage& displayCopy, int keyRed, int keyGreen, int keyBlue)
{
    // Channels read from an image lie in 0..255, so a key channel outside that range never
    // matches (composing it would wrap it onto some real colour).
    auto inRange = [](int channel) { return channel >= 0 && channel <= 255; };
    if (!inRange(keyRed) || !inRange(keyGreen) || !inRange(keyBlue))
        return;
    const TColor key = ComposeColor(keyRed, keyGreen, keyBlue);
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
