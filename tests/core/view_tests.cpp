/*
 * Tests the zoomed view renderer, the saturating size product and the mask painter against plain
 * per-pixel rules. Image builds a picture from a colour function and PixelsOf flattens one back
 * into a vector. PlainViewPixel restates the view rule on its own, so that RenderViewRow and
 * ZoomedView::Shown can each be compared with it pixel by pixel. PaintMask is checked on single
 * pixels chosen by hand, and on random few-colour images in four pixel layouts.
 */
#include "core/view.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a width by height image in the given format, which defaults to true colour, and sets each
// pixel to colorAt(x, y).
PixelImage Image(
    int width, int height, TColor (*colorAt)(int, int), PixelFormat format = PixelFormat::TrueColor())
{
    PixelImage image = PixelImage::Create(width, height, std::move(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, colorAt(x, y));
    return image;
}

// Reads the top row first and each row from left to right, so two images give equal vectors
// exactly when every pixel matches at the same place.
std::vector<TColor> PixelsOf(const PixelImage& image)
{
    std::vector<TColor> pixels;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

// The plain rule for one view pixel, written out on its own.
TColor PlainViewPixel(const ZoomedView& view, const PixelImage& picture, int x, int y)
{
    // Picture pixels cover only the top-left pictureWidth*scale by pictureHeight*scale area; with
    // a 5 by 3 picture at scale 4, view pixel (20, 0) lies past it and is white.
    const bool onPicture = x < view.pictureWidth * view.scale && y < view.pictureHeight * view.scale;
    const TColor shown = onPicture ? picture.GetPixel(x / view.scale, y / view.scale) : kWhite;
    // Keys are checked after the white margin is chosen, so a white key blacks the margin as well
    // as white picture pixels.
    for (TColor key : view.maskKeys)
        if (shown == key)
            return kBlack;
    return shown;
}

} // namespace

TEST(ZoomedView, EveryViewPixelIsThePicturePixelAtXDivSYDivSWhitePastItAndBlackForAKey)
{
    // Pictures of few colours, so that mask keys match; views larger than the enlarged picture
    // (white past it), equal to it, and smaller (cut off), read whole and in odd segments.
    std::mt19937 random(11);
    // The second colour is one red step from the first, so a near match can be told from an exact
    // one.
    const TColor colours[]
        = { ComposeColor(255, 0, 255), ComposeColor(254, 0, 255), kBlack, kWhite, ComposeColor(3, 200, 9) };
    struct Case {
        const char* name;
        int pictureWidth, pictureHeight, scale, extraWidth, extraHeight;
        std::vector<TColor> maskKeys;
    };
    const Case cases[] = {
        { "x1 exact", 7, 5, 1, 0, 0, {} },
        { "x2 exact, mask on the key", 9, 4, 2, 0, 0, { colours[0] } },
        { "x4 in a larger view, white key blacks the margin too", 5, 3, 4, 9, 5, { kWhite } },
        { "x8 cut by a smaller view, two keys painted", 33, 6, 8, -100, -20, { colours[0], colours[4] } },
        { "x8 one pixel", 1, 1, 8, 3, 0, { kBlack } },
        { "no picture: all white", 0, 0, 1, 12, 3, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage picture = PixelImage::Create(c.pictureWidth, c.pictureHeight, PixelFormat::TrueColor());
        for (int y = 0; y < c.pictureHeight; ++y)
            for (int x = 0; x < c.pictureWidth; ++x)
                picture.SetPixel(x, y, colours[random() % std::size(colours)]);
        ZoomedView view;
        view.pictureWidth = c.pictureWidth;
        view.pictureHeight = c.pictureHeight;
        view.scale = c.scale;
        // The view is the enlarged picture plus the extra, which may be negative; for the x8 cut
        // case that gives 33*8-100 = 164 by 6*8-20 = 28.
        view.width = c.pictureWidth * c.scale + c.extraWidth;
        view.height = c.pictureHeight * c.scale + c.extraHeight;
        view.maskKeys = c.maskKeys;
        std::vector<TColor> pictureRow(static_cast<std::size_t>(c.pictureWidth));
        for (int y = 0; y < view.height; ++y) {
            const int pictureY = PictureCoordinate(y, c.scale);
            if (pictureY < c.pictureHeight)
                picture.ReadRow(pictureY, pictureRow.data());
            // Rows below the picture are rendered from a null row, and the plain rule expects them
            // white, or black under a white key.
            const TColor* row = pictureY < c.pictureHeight ? pictureRow.data() : nullptr;
            // The whole row, and a segment that starts and ends inside squares.
            std::vector<TColor> whole(static_cast<std::size_t>(view.width));
            RenderViewRow(view, y, row, 0, view.width, whole.data());
            for (int x = 0; x < view.width; ++x) {
                ASSERT_EQ(whole[static_cast<std::size_t>(x)], PlainViewPixel(view, picture, x, y))
                    << x << "," << y;
                // Shown is given the picture colour, or 0 off the picture, and must agree with the
                // plain rule at every pixel.
                ASSERT_EQ(
                    view.Shown(x, y, view.OnPicture(x, y) ? picture.GetPixel(x / c.scale, y / c.scale) : 0),
                    PlainViewPixel(view, picture, x, y))
                    << x << "," << y;
            }
            if (view.width > 3) {
                // For a view 164 wide, x0 = 1 + 54 = 55 and count = 164 - 55 - 1 = 108; at scale 8
                // the segment starts at offset 7 inside a square and ends at offset 3 inside
                // another.
                const int x0 = 1 + view.width / 3;
                const int count = view.width - x0 - 1;
                std::vector<TColor> segment(static_cast<std::size_t>(count));
                RenderViewRow(view, y, row, x0, count, segment.data());
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(segment[static_cast<std::size_t>(i)], whole[static_cast<std::size_t>(x0 + i)])
                        << x0 + i << "," << y;
            }
        }
    }
}

TEST(ZoomedView, ASizeTimesTheZoomSaturatesInsteadOfOverflowing)
{
    EXPECT_EQ(ScaledSize(4096, 8), 32768);
    EXPECT_EQ(ScaledSize(0, 8), 0);
    EXPECT_EQ(ScaledSize(1 << 20, 8), 8 << 20);
    // INT_MAX / 2 times 4 is about twice INT_MAX, so the expected result is INT_MAX and not a
    // wrapped value.
    EXPECT_EQ(ScaledSize(INT_MAX / 2, 4), INT_MAX);
}

TEST(PaintMask, PaintsOnlyExactMatchesOfAllThreeChannels)
{
    struct Case {
        const char* name;
        TColor pixel;
        int keyRed, keyGreen, keyBlue;
        bool painted;
    };
    // Keys of 256 or -256 would equal 0 if taken modulo 256, yet no paint is expected, so
    // out-of-range keys must never match.
    const Case cases[] = {
        { "exact match", ComposeColor(0, 255, 0), 0, 255, 0, true },
        { "green one step away", ComposeColor(0, 254, 0), 0, 255, 0, false },
        { "red one step away", ComposeColor(1, 255, 0), 0, 255, 0, false },
        { "blue one step away", ComposeColor(0, 255, 1), 0, 255, 0, false },
        { "channels swapped", ComposeColor(0, 0, 255), 0, 255, 0, false },
        { "key red 256 wraps to 0 but never matches", ComposeColor(0, 255, 0), 256, 255, 0, false },
        { "key blue -256 wraps to 0 but never matches", ComposeColor(0, 255, 0), 0, 255, -256, false },
        { "white", kWhite, 255, 255, 255, true },
        { "key black leaves black black", kBlack, 0, 0, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The matching pixel sits among others so that neighbours are seen to stay.
        PixelImage display = Image(3, 1, [](int x, int) { return ComposeColor(100 + x, 50, 60); });
        display.SetPixel(1, 0, c.pixel);
        PaintMask(display, c.keyRed, c.keyGreen, c.keyBlue);
        EXPECT_EQ(display.GetPixel(1, 0), c.painted ? kBlack : c.pixel);
        EXPECT_EQ(display.GetPixel(0, 0), ComposeColor(100, 50, 60));
        EXPECT_EQ(display.GetPixel(2, 0), ComposeColor(102, 50, 60));
    }
}

TEST(PaintMask, MatchesThePlainPixelRuleOnRandomImagesInEveryLayout)
{
    // Few colours so that many pixels match; odd widths catch a loop that drops a tail.
    std::mt19937 random(5);
    // The second and last colours are one red or blue step from the key, giving near misses next
    // to exact matches.
    const TColor colours[]
        = { ComposeColor(255, 0, 255), ComposeColor(254, 0, 255), kBlack, kWhite, ComposeColor(255, 0, 254) };
    const std::vector<TColor> palette(std::begin(colours), std::end(colours));
    // The layouts are true colour, 24-bit bottom-up, 8-bit indexed over these five colours, and
    // 32-bit masked top-down. The palette holds every colour that is set, so each one is stored
    // exactly.
    const PixelFormat formats[] = {
        PixelFormat::TrueColor(),
        PixelFormat::Bgr24(RowOrder::BottomUp),
        PixelFormat::Indexed(8, palette, RowOrder::BottomUp),
        PixelFormat::Masked(32, { 0x00FF0000, 0x0000FF00, 0x000000FF }, RowOrder::TopDown),
    };
    for (const PixelFormat& format : formats)
        for (int width : { 1, 7, 9, 33, 67 }) {
            SCOPED_TRACE(
                testing::Message() << "encoding " << static_cast<int>(format.encoding) << " width " << width);
            PixelImage display = PixelImage::Create(width, 5, format);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < width; ++x)
                    display.SetPixel(x, y, colours[random() % std::size(colours)]);
            // Keys at both ends of the store, where a wide loop would start and stop.
            display.SetPixel(0, 0, colours[0]);
            // This is the last pixel of the bottom row.
            display.SetPixel(width - 1, 4, colours[0]);
            std::vector<TColor> expected = PixelsOf(display);
            // The expected image is worked out before painting, by splitting each colour and
            // comparing all three channels with the key.
            for (TColor& c : expected)
                if (SplitColor(c) == ChannelValues { 255, 0, 255 })
                    c = kBlack;

            PaintMask(display, 255, 0, 255);

            EXPECT_EQ(PixelsOf(display), expected);
        }
}

TEST(PaintMask, AnEmptyDisplayCopyStaysEmpty)
{
    // A default image has no pixels; PixelsChanged staying false shows that painting it marks
    // nothing.
    PixelImage display;
    PaintMask(display, 0, 0, 0);
    EXPECT_EQ(display.Width(), 0);
    EXPECT_FALSE(display.PixelsChanged());
}
