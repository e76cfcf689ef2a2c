/*
 * Works out each display pixel on demand from a ZoomedView layout and the shown picture. RowReader
 * keeps the last picture row it read, so that view rows showing the same row reuse it. RefreshView
 * and RedrawView rebuild the layout, tell the host to redraw, then set the mask caption to off.
 */
#include "app/view.h"

#include <vector>

void DisplayView::CreateAtSize(int width, int height)
{
    // An existing view keeps its picture, layout and mask keys; only the first creation sets a
    // blank one.
    if (m_exists)
        return;
    m_exists = true;
    // With no picture and a 0 x 0 picture area, every pixel inside the view starts as white.
    m_layout = ZoomedView { width, height, 0, 0, 1, {} };
    m_picture = nullptr;
}

void DisplayView::Show(
    const ImageFile& picture, int pictureWidth, int pictureHeight, int scale, int width, int height)
{
    m_exists = true;
    m_picture = &picture;
    // A newly built layout drops the mask keys PaintMask added, so the mask is off after each
    // Show.
    m_layout = ZoomedView { width, height, pictureWidth, pictureHeight, scale, {} };
}

void DisplayView::Redraw(const ImageFile& picture, int pictureWidth, int pictureHeight, int scale)
{
    // The current layout's width and height are kept even if the new scale would need another
    // size.
    Show(picture, pictureWidth, pictureHeight, scale, m_layout.width, m_layout.height);
}

TColor DisplayView::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_layout.width || y >= m_layout.height)
        return kOutsideImage;
    // View pixels beyond the picture area, or with no picture at all, start as white before Shown
    // applies the layout.
    const bool onPicture = m_picture != nullptr && m_layout.OnPicture(x, y);
    const TColor color = onPicture
        ? m_picture->ColorAt(PictureCoordinate(x, m_layout.scale), PictureCoordinate(y, m_layout.scale))
        : kWhite;
    return m_layout.Shown(x, y, color);
}

void DisplayView::ReadRow(int y, int x0, int count, TColor* out) const
{
    ReadArea(x0, y, count, 1, out, count);
}

void DisplayView::ReadArea(int x0, int y0, int width, int height, TColor* out, std::ptrdiff_t stride) const
{
    // A single reader serves the whole area, so each picture row is fetched once for all the view
    // rows that show it.
    RowReader reader(*this);
    for (int y = y0; y < y0 + height; ++y) {
        reader.Read(y, x0, width, out);
        out += stride;
    }
}

DisplayView::RowReader::RowReader(const DisplayView& view)
    : m_view(view)
{
    // With no picture or an empty area m_row stays empty, and Read then treats every row as off
    // the picture.
    if (view.m_picture != nullptr && view.m_layout.pictureWidth > 0)
        m_row.resize(static_cast<std::size_t>(view.m_picture->Width()));
}

void DisplayView::RowReader::Read(int y, int x0, int count, TColor* out)
{
    const ZoomedView& layout = m_view.m_layout;
    const int pictureY = PictureCoordinate(y, layout.scale);
    const bool onPicture = !m_row.empty() && pictureY < layout.pictureHeight;
    // m_rowRead starts at -1, so the first row on the picture is always read.
    if (onPicture && pictureY != m_rowRead) {
        m_view.m_picture->ReadRow(pictureY, m_row.data());
        m_rowRead = pictureY;
    }
    // Rows off the picture pass a null row.
    RenderViewRow(layout, y, onPicture ? m_row.data() : nullptr, x0, count, out);
}

namespace {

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

    const int width = ScaledSize(state.ImageWidth, state.Scale);
    const int height = ScaledSize(state.ImageHeight, state.Scale);
    host.SetImageControlWidth(width);
    host.SetImageControlHeight(height);
    host.DisplayCopy().Show(
        state.WorkBitmap, state.ImageWidth, state.ImageHeight, state.Scale, width, height);
    host.DisplayCopyChanged();
    // Show has just dropped the mask keys, so the caption is set to match.
    TurnMaskOff(state, host);
}

void RedrawView(AppState& state, ViewHost& host)
{
    // Unlike RefreshView, the copy is created at the control's size when missing, and its size is
    // kept.
    host.DisplayCopyAtControlSize().Redraw(
        state.WorkBitmap, state.ImageWidth, state.ImageHeight, state.Scale);
    host.DisplayCopyChanged();
    TurnMaskOff(state, host);
}

void PaintMask(DisplayView& displayCopy, int keyRed, int keyGreen, int keyBlue)
{
    if (const std::optional<TColor> key = MaskKeyOf(keyRed, keyGreen, keyBlue))
        displayCopy.PaintMask(*key);
}
