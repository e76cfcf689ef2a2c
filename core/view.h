#pragma once

#include "core/pixel_image.h"

#include <algorithm>
#include <optional>
#include <vector>

// The enlarged view of a picture, as the main window shows it: each picture pixel becomes a
// square of scale x scale view pixels from the top-left corner, the view past the picture is
// white, and with the mask on every view pixel of a key colour painted is black. Nothing enlarged is
// stored: a view pixel is worked out from the picture when it is drawn or asked for, so a view
// at x8 costs what one at x1 does.
struct ZoomedView {
    int width = 0; // the view's size, in view pixels
    int height = 0;
    int pictureWidth = 0; // the part that shows the picture, in picture pixels
    int pictureHeight = 0;
    int scale = 1;
    // With the mask on: the colours painted black, in the order they were painted. Painting
    // black over a picture leaves exactly the pixels of any of them black (black itself stays).
    std::vector<TColor> maskKeys;

    // Whether view pixel (x, y) lies on the picture.
    bool OnPicture(int x, int y) const
    {
        return x >= 0 && y >= 0 && x / scale < pictureWidth && y / scale < pictureHeight;
    }
    // What view pixel (x, y) shows, given the colour of the picture pixel under it (not read
    // past the picture).
    TColor Shown(int x, int y, TColor pictureColor) const
    {
        const TColor color = OnPicture(x, y) ? pictureColor & 0x00FFFFFF : kWhite;
        return std::find(maskKeys.begin(), maskKeys.end(), color) != maskKeys.end() ? kBlack : color;
    }
};

// The picture pixel that view coordinate `v` shows at `scale`: v div scale.
constexpr int PictureCoordinate(int v, int scale)
{
    return v / scale;
}

// A picture's size times the zoom, saturating rather than overflowing.
int ScaledSize(int size, int scale);

// The view pixels x0 .. x0 + count - 1 of view row y, in `out`. `pictureRow` holds the whole
// picture row that view row y shows (PictureCoordinate(y, scale)); it is not read when that row
// lies past the picture.
void RenderViewRow(const ZoomedView& view, int y, const TColor* pictureRow, int x0, int count, TColor* out);

// Paints black every pixel of `image` that equals the key colour exactly; a key channel
// outside 0..255 matches nothing.
void PaintMask(PixelImage& image, int keyRed, int keyGreen, int keyBlue);

// The mask's key colour for the three key channels, or none when a channel lies outside 0..255
// (no pixel can hold it).
std::optional<TColor> MaskKeyOf(int keyRed, int keyGreen, int keyBlue);
