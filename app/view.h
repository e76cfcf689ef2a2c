#pragma once

#include "app/app_state.h"
#include "core/view.h"

#include <cstddef>
#include <string_view>
#include <vector>

inline constexpr std::string_view kMaskOnCaption = "Маска(вкл)";
inline constexpr std::string_view kMaskOffCaption = "Маска(выкл)";

// The display copy: the working picture as the image control shows it, enlarged by the zoom
// factor, with the mask painted on it when it is on. It is a view, not a copy: it holds the
// picture it shows and the zoom, and works each pixel out when it is drawn or asked for, so
// it takes no memory however large the zoom makes it, and showing it can never fail.
class DisplayView {
public:
    // Whether it has been created (the image control has shown anything yet).
    bool Exists() const { return m_exists; }
    // Created empty (0 x 0) when there is none yet.
    void Create() { m_exists = true; }
    // Created at `width` x `height`, all white, when there is none yet.
    void CreateAtSize(int width, int height);

    int Width() const { return m_layout.width; }
    int Height() const { return m_layout.height; }
    const ZoomedView& Layout() const { return m_layout; }

    // Shows `picture`'s area of `pictureWidth` x `pictureHeight` pixels enlarged `scale` times,
    // at `width` x `height`, with the mask off. The picture must outlive the view's use of it.
    void Show(
        const ImageFile& picture, int pictureWidth, int pictureHeight, int scale, int width, int height);
    // The same picture and area again at `scale`, keeping the view's size.
    void Redraw(const ImageFile& picture, int pictureWidth, int pictureHeight, int scale);
    // Paints black every view pixel of colour `key` (as the view shows it now).
    void PaintMask(TColor key) { m_layout.maskKeys.push_back(key); }

    // The colour of view pixel (x, y); kOutsideImage outside the view.
    TColor GetPixel(int x, int y) const;
    // The view pixels x0 .. x0 + count - 1 of view row y, which must lie inside the view.
    void ReadRow(int y, int x0, int count, TColor* out) const;
    // The view's rectangle from (x0, y0), width x height, inside the view, row after row into
    // `out` (`stride` pixels apart): each picture row is read once however many view rows show it.
    void ReadArea(int x0, int y0, int width, int height, TColor* out, std::ptrdiff_t stride) const;

    // Reads rows of a view one after the other, each picture row once however many view rows
    // in a row show it.
    class RowReader {
    public:
        explicit RowReader(const DisplayView& view);
        // The view pixels x0 .. x0 + count - 1 of view row y, which must lie inside the view.
        void Read(int y, int x0, int count, TColor* out);

    private:
        const DisplayView& m_view;
        std::vector<TColor> m_row;
        int m_rowRead = -1;
    };

private:
    bool m_exists = false;
    ZoomedView m_layout;
    const ImageFile* m_picture = nullptr;
};

// What the view operations need of the main window; the window implements it, tests fake it.
class ViewHost {
public:
    virtual ~ViewHost() = default;
    // Whether the zoom item for `factor` (1, 2, 4 or 8) is checked.
    virtual bool ZoomItemChecked(int factor) const = 0;
    virtual void SetImageControlWidth(int width) = 0;
    virtual void SetImageControlHeight(int height) = 0;
    // The display copy, created empty (0 x 0) when there is none yet.
    virtual DisplayView& DisplayCopy() = 0;
    // The display copy, created at the image control's current size, all white, when there is
    // none yet.
    virtual DisplayView& DisplayCopyAtControlSize() = 0;
    virtual void SetMaskButtonCaption(std::string_view utf8Caption) = 0;
    // The display copy's pixels changed: show it anew.
    virtual void DisplayCopyChanged() = 0;
};

// Takes Scale from the zoom items, sizes the image control and the display copy to the
// recorded image size times Scale, shows the working picture on it enlarged, and turns the mask
// preview off.
void RefreshView(AppState& state, ViewHost& host);

// Shows the working picture on the display copy again at the Scale in force, without reading
// the zoom items or resizing anything, and turns the mask preview off.
void RedrawView(AppState& state, ViewHost& host);

// Paints black every pixel of the display copy that equals the key colour exactly; a key
// channel outside 0..255 matches nothing.
void PaintMask(DisplayView& displayCopy, int keyRed, int keyGreen, int keyBlue);
