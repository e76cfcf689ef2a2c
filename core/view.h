#pragma once

#include "core/app_state.h"

#include <string_view>

inline constexpr std::string_view kMaskOnCaption = "Маска(вкл)";
inline constexpr std::string_view kMaskOffCaption = "Маска(выкл)";

// What the view operations need of the main window; the window implements it, tests fake it.
class ViewHost {
public:
    virtual ~ViewHost() = default;
    // Whether the zoom item for `factor` (1, 2, 4 or 8) is checked.
    virtual bool ZoomItemChecked(int factor) const = 0;
    virtual void SetImageControlWidth(int width) = 0;
    virtual void SetImageControlHeight(int height) = 0;
    // The display copy; created empty (0 x 0) when there is none yet.
    virtual PixelImage& DisplayCopy() = 0;
    // The display copy; created at the image control's current size, all white, when
    // there is none yet.
    virtual PixelImage& DisplayCopyAtControlSize() = 0;
    virtual void SetMaskButtonCaption(std::string_view utf8Caption) = 0;
    // The display copy's pixels changed: show it anew.
    virtual void DisplayCopyChanged() = 0;
};

// Takes Scale from the zoom items, sizes the image control and the display copy to the
// recorded image size times Scale, copies the working image onto it enlarged, and turns
// the mask preview off. When the display copy cannot be had, fails with OutOfResources
// after Scale and the control's size have been set.
void RefreshView(AppState& state, ViewHost& host);

// Copies the working image onto the display copy again at the Scale in force, without
// reading the zoom items or resizing anything, and turns the mask preview off.
void RedrawView(AppState& state, ViewHost& host);

// Paints black every pixel of the display copy that equals the key colour exactly.
void PaintMask(PixelImage& displayCopy, int keyRed, int keyGreen, int keyBlue);
