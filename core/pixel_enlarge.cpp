// The enlarging copy that builds the display copy.

#include "core/pixel_image.h"
#include "core/pixel_kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Nearest-pixel scaling: each destination position takes the source position at the same
// proportional offset, rounded down. The destination rectangle is clipped to this image, and the
// source column for each destination column is worked out once. Destinations that are not true
// colour go pixel by pixel through GetPixel and SetPixel, which encode into the format.
// True-colour destinations decode each needed source row once, enlarge it into `line`, and copy
// that onto every destination row it covers.
void PixelImage::StretchCopy(Rect destRect, const PixelImage& source, Rect sourceRect)
{
    if (destRect.IsEmpty() || sourceRect.IsEmpty())
        return;
    const std::int64_t destWidth = destRect.Width();
    const std::int64_t destHeight = destRect.Height();
    const std::int64_t sourceWidth = sourceRect.Width();
    const std::int64_t sourceHeight = sourceRect.Height();
    // Clipping leaves the mapping measured from destRect's own corner, so a rectangle hanging off
    // the image is cut, not shifted.
    const int x0 = std::max(destRect.left, 0);
    const int x1 = std::min(destRect.right, m_width);
    const int y0 = std::max(destRect.top, 0);
    const int y1 = std::min(destRect.bottom, m_height);
    if (x0 >= x1 || y0 >= y1)
        return;
    m_pixelsChanged = true;

    // Source column for each destination column, computed once.
    const auto span = static_cast<std::size_t>(x1 - x0);
    std::vector<int> sourceColumn(span);
    // E.g. destRect.left 0, destWidth 6, sourceRect.left 0 and sourceWidth 3 give columns
    // 0,0,1,1,2,2; the 64-bit product cannot overflow.
    for (int x = x0; x < x1; ++x)
        sourceColumn[x - x0]
            = static_cast<int>(sourceRect.left + (x - destRect.left) * sourceWidth / destWidth);

    if (m_format.encoding != PixelEncoding::TrueColor) {
        for (int y = y0; y < y1; ++y) {
            int sy = static_cast<int>(sourceRect.top + (y - destRect.top) * sourceHeight / destHeight);
            for (int x = x0; x < x1; ++x)
                SetPixel(x, y, source.GetPixel(sourceColumn[x - x0], sy));
        }
        return;
    }

    // Enlarge each source row once into `line`, then lay it on every destination row it covers.
    const bool sourceInside = sourceRect.left >= 0 && sourceRect.top >= 0
        && sourceRect.right <= source.m_width && sourceRect.bottom <= source.m_height;
    std::vector<TColor> sourceRow(sourceInside ? static_cast<std::size_t>(source.m_width) : 0);
    std::vector<TColor> line(span);
    const bool streaming = StreamsIntoStore(m_store.size());
    int previousSourceY = -1;
    for (int y = y0; y < y1; ++y) {
        int sy = static_cast<int>(sourceRect.top + (y - destRect.top) * sourceHeight / destHeight);
        // Destination rows that map to the same source row reuse `line`, so a twofold enlargement
        // decodes each source row once for two rows.
        if (sy != previousSourceY) {
            // ReadRow decodes a whole row, but only when the source rectangle lies inside the
            // source; otherwise GetPixel fetches each pixel.
            if (sourceInside) {
                source.ReadRow(sy, sourceRow.data());
                for (std::size_t i = 0; i < span; ++i)
                    line[i] = sourceRow[sourceColumn[i]];
            } else {
                for (std::size_t i = 0; i < span; ++i)
                    line[i] = source.GetPixel(sourceColumn[i], sy) & 0x00FFFFFF;
            }
            previousSourceY = sy;
        }
        std::uint8_t* row = StorageRowData(StorageRow(y)) + std::size_t(x0) * sizeof(TColor);
        const auto* from = reinterpret_cast<const std::uint8_t*>(line.data());
        if (streaming)
            CopyRowIntoLargeStore(row, from, span * sizeof(TColor));
        else
            std::memcpy(row, from, span * sizeof(TColor));
    }
    // Streaming stores need one fence after the last row.
    if (streaming)
        FinishRowCopies();
}
