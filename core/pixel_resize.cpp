// Assigning Width and Height: kept pixels stay, new ones are white, the format stays.

#include "core/pixel_coding.h"
#include "core/pixel_store.h"

#include <algorithm>
#include <vector>

using namespace pixel_coding;

void PixelImage::SetWidth(int width)
{
    if (width != m_width)
        Resize(width, m_height);
}

void PixelImage::SetHeight(int height)
{
    if (height != m_height)
        Resize(m_width, height);
}

void PixelImage::Resize(int width, int height)
{
    std::int64_t stride = 0;
    PixelStore store = AllocateStore(width, height, m_format.bitsPerPixel, stride);
    const int bpp = m_format.bitsPerPixel;
    const std::uint32_t white = EncodeColor(kWhite);
    const int keepWidth = std::min(width, m_width);
    const int keepHeight = std::min(height, m_height);
    auto storageRow = [&](int y) { return m_format.rowOrder == RowOrder::BottomUp ? height - 1 - y : y; };

    // Build one white row, then lay it under every row and copy the kept pixels over it.
    std::vector<std::uint8_t> whiteRow(static_cast<std::size_t>(stride));
    if (bpp % 8 == 0) {
        int bytes = bpp / 8;
        std::uint8_t pattern[4];
        std::memcpy(pattern, &white, 4);
        for (int x = 0; x < width; ++x)
            std::memcpy(whiteRow.data() + x * bytes, pattern, bytes);
    } else {
        for (int x = 0; x < width; ++x)
            StoreValue(whiteRow.data(), x, bpp, white);
    }
    // A store of width 0 has no bytes (and may have no address): no row is copied to or from it.
    for (int y = 0; y < height && stride > 0; ++y) {
        std::uint8_t* row = store.data() + storageRow(y) * stride;
        std::memcpy(row, whiteRow.data(), static_cast<std::size_t>(stride));
        if (y >= keepHeight || keepWidth == 0)
            continue;
        const std::uint8_t* old = StorageRowData(StorageRow(y));
        if (bpp % 8 == 0) {
            std::memcpy(row, old, static_cast<std::size_t>(keepWidth) * (bpp / 8));
        } else {
            for (int x = 0; x < keepWidth; ++x)
                StoreValue(row, x, bpp, LoadValue(old, x, bpp));
        }
    }
    m_store = std::move(store);
    m_stride = stride;
    m_width = width;
    m_height = height;
    m_pixelsChanged = true;
}
