/*
 * Tests RefreshView, RedrawView and PaintMask against a fake main window that records which zoom
 * item is checked, the image control's size, the mask button's caption and the display copy.
 * RefreshView is expected to take the scale from the last checked zoom item, size the control to
 * the enlarged picture, rebuild the whole display copy and turn the mask off. RedrawView redraws
 * at the stored scale without reading the zoom items or resizing, cutting off or leaving white
 * whatever does not match the copy's size. PaintMask blacks out display pixels of one key colour
 * and never touches the working picture. Most checks compare every display pixel with the working
 * pixel it enlarges.
 */
#include "app/view.h"
#include "bmpfile/bmp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Stands in for the main window: the zoom items, the image control's size, the mask
// button's caption and the display copy, created on first use as the window creates it.
class FakeHost : public ViewHost {
public:
    // The zoom items checked, in menu order; RefreshView takes the last of them.
    std::vector<int> checkedFactors { 1 };
    // The control's size before any open; RedrawView creates a display copy of this size when
    // there is none.
    int controlWidth = 239;
    int controlHeight = 189;
    std::string caption = std::string(kMaskOffCaption);
    DisplayView display;
    // Counts calls to ZoomItemChecked, so RedrawView can be shown never to read the zoom;
    // const_cast is needed because the override is const.
    int zoomReads = 0;
    // Counts resizes of the control, which RedrawView must not make.
    int controlResizes = 0;
    int changes = 0;

    void Check(int factor) { checkedFactors = { factor }; }

    bool ZoomItemChecked(int factor) const override
    {
        ++const_cast<FakeHost*>(this)->zoomReads;
        return std::find(checkedFactors.begin(), checkedFactors.end(), factor) != checkedFactors.end();
    }
    void SetImageControlWidth(int width) override
    {
        controlWidth = width;
        ++controlResizes;
    }
    void SetImageControlHeight(int height) override
    {
        controlHeight = height;
        ++controlResizes;
    }
    DisplayView& DisplayCopy() override
    {
        display.Create();
        return display;
    }
    DisplayView& DisplayCopyAtControlSize() override
    {
        display.CreateAtSize(controlWidth, controlHeight);
        return display;
    }
    void SetMaskButtonCaption(std::string_view utf8Caption) override { caption = std::string(utf8Caption); }
    void DisplayCopyChanged() override { ++changes; }
};

// Sets the pixel store limit for the test's time, whatever the test does.
class StoreLimitGuard {
public:
    // m_saved is initialised from its default member initialiser before this body runs, so the old
    // limit is saved before the new one is set.
    explicit StoreLimitGuard(std::int64_t bytes) { PixelImage::SetStoreLimit(bytes); }
    ~StoreLimitGuard() { PixelImage::SetStoreLimit(m_saved); }
    StoreLimitGuard(const StoreLimitGuard&) = delete;
    StoreLimitGuard& operator=(const StoreLimitGuard&) = delete;

private:
    std::int64_t m_saved = PixelImage::StoreLimit();
};

// Gives different colours to the pixels of the small pictures used here, so a pixel shown in the
// wrong block is caught; for example (2, 1) gives 90, 70, 17.
TColor Distinct(int x, int y)
{
    return ComposeColor(10 + x * 40, 20 + y * 50, 7 * x + 3 * y);
}

// A picture as a BMP file of these pixels reads: in the pixel format given.
ImageFile Picture(int width, int height, TColor (*colorAt)(int, int) = Distinct,
    PixelFormat format = PixelFormat::Bgr24(RowOrder::BottomUp))
{
    // Each pixel is converted into the given format when set, so an indexed format keeps only
    // colours its palette holds, as the reduced-format tests rely on.
    PixelImage image = PixelImage::Create(width, height, std::move(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, colorAt(x, y));
    return ImageFile::Decode(EncodeBmp(image), "picture.bmp");
}

// The state right after a successful open of `picture`.
AppState Opened(ImageFile picture)
{
    // Width and height are copied before the picture is moved into the state.
    AppState state;
    state.ImageWidth = picture.Width();
    state.ImageHeight = picture.Height();
    state.WorkBitmap = std::move(picture);
    return state;
}

std::vector<TColor> PixelsOf(const DisplayView& display)
{
    std::vector<TColor> pixels;
    for (int y = 0; y < display.Height(); ++y)
        for (int x = 0; x < display.Width(); ++x)
            pixels.push_back(display.GetPixel(x, y));
    return pixels;
}

// Every display pixel must show the working pixel it enlarges, read back both ways.
void ExpectEnlarged(const DisplayView& display, const ImageFile& working, int scale)
{
    ASSERT_EQ(display.Width(), working.Width() * scale);
    ASSERT_EQ(display.Height(), working.Height() * scale);
    std::vector<TColor> area(static_cast<std::size_t>(display.Width()) * display.Height());
    display.ReadArea(0, 0, display.Width(), display.Height(), area.data(), display.Width());
    for (int y = 0; y < display.Height(); ++y)
        for (int x = 0; x < display.Width(); ++x) {
            ASSERT_EQ(display.GetPixel(x, y), working.ColorAt(x / scale, y / scale))
                << "at " << x << "," << y;
            ASSERT_EQ(area[static_cast<std::size_t>(y) * display.Width() + x], display.GetPixel(x, y))
                << "at " << x << "," << y;
        }
}

} // namespace

TEST(RefreshView, EnlargesEachWorkingPixelIntoABlockOfTheCheckedFactor)
{
    struct Case {
        const char* name;
        int width, height;
        int factor;
    };
    const Case cases[] = {
        { "3x2 at x1 is an exact copy", 3, 2, 1 },
        { "3x2 at x2", 3, 2, 2 },
        { "3x2 at x4", 3, 2, 4 },
        { "1x1 at x8", 1, 1, 8 },
        { "odd 5x3 at x8", 5, 3, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is set on before the refresh, so the checks below show that the refresh turns
        // it off and resets the caption.
        AppState state = Opened(Picture(c.width, c.height));
        state.MaskOn = true;
        FakeHost host;
        host.caption = std::string(kMaskOnCaption);
        host.Check(c.factor);

        RefreshView(state, host);

        EXPECT_EQ(state.Scale, c.factor);
        EXPECT_EQ(host.controlWidth, c.width * c.factor);
        EXPECT_EQ(host.controlHeight, c.height * c.factor);
        ExpectEnlarged(host.display, state.WorkBitmap, c.factor);
        // One pixel past the right edge reads as kOutsideImage, so the display copy is no wider
        // than the enlarged picture.
        EXPECT_EQ(host.display.GetPixel(c.width * c.factor, 0), kOutsideImage);
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
        EXPECT_GE(host.changes, 1);
    }
}

TEST(RefreshView, ThreeByTwoAtTwoPutsTheCornerPixelsInTheirBlocks)
{
    AppState state = Opened(Picture(3, 2));
    FakeHost host;
    host.Check(2);
    // At factor 2 the 3 x 2 picture becomes 6 x 4, and working pixel (0, 0) fills the 2 x 2 block
    // from (0, 0) to (1, 1).
    RefreshView(state, host);
    ASSERT_EQ(host.display.Width(), 6);
    ASSERT_EQ(host.display.Height(), 4);
    for (auto [x, y] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } })
        EXPECT_EQ(host.display.GetPixel(x, y), Distinct(0, 0)) << x << "," << y;
    // (5, 3) halves to (2, 1), the bottom-right working pixel; (2, 0) halves to (1, 0).
    EXPECT_EQ(host.display.GetPixel(5, 3), Distinct(2, 1));
    EXPECT_EQ(host.display.GetPixel(2, 0), Distinct(1, 0));
}

TEST(RefreshView, TakesTheLastCheckedZoomItemAndKeepsScaleWhenNoneIsChecked)
{
    struct Case {
        const char* name;
        std::vector<int> checked;
        int scaleBefore;
        int expectedScale;
    };
    const Case cases[] = {
        { "x8 alone", { 8 }, 1, 8 },
        { "x1 alone after x4", { 1 }, 4, 1 },
        { "x2 and x4: the later item wins", { 2, 4 }, 1, 4 },
        { "nothing checked keeps x2", {}, 2, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = Opened(Picture(2, 3));
        state.Scale = c.scaleBefore;
        FakeHost host;
        host.checkedFactors = c.checked;
        RefreshView(state, host);
        EXPECT_EQ(state.Scale, c.expectedScale);
        ExpectEnlarged(host.display, state.WorkBitmap, c.expectedScale);
        // The picture is 2 wide, so the control is 2 times the scale.
        EXPECT_EQ(host.controlWidth, 2 * c.expectedScale);
    }
}

TEST(RefreshView, BeforeAnyOpenSizesEverythingZeroAndStillTakesTheFactor)
{
    AppState state;
    state.MaskOn = true;
    FakeHost host;
    host.caption = std::string(kMaskOnCaption);
    host.Check(4);

    RefreshView(state, host);

    EXPECT_EQ(state.Scale, 4);
    // With no picture open, the enlarged size is zero at any factor, yet the display copy is still
    // created.
    EXPECT_EQ(host.controlWidth, 0);
    EXPECT_EQ(host.controlHeight, 0);
    EXPECT_TRUE(host.display.Exists());
    EXPECT_EQ(host.display.Width(), 0);
    EXPECT_EQ(host.display.Height(), 0);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);
}

TEST(RefreshView, RebuildsTheWholeDisplayCopyWhateverItHeldBefore)
{
    // A painted mask, a larger earlier view and a smaller one must all leave no trace.
    struct Case {
        const char* name;
        int factorBefore;
        bool maskPainted;
        int factor;
    };
    const Case cases[] = {
        { "same item again clears a painted mask", 2, true, 2 },
        { "zooming out from x8", 8, false, 1 },
        { "zooming in from x1 with the mask on", 1, true, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = Opened(
            Picture(4, 3, [](int x, int y) { return (x + y) % 2 ? kWhite : ComposeColor(9, 8, 7); }));
        FakeHost host;
        host.Check(c.factorBefore);
        RefreshView(state, host);
        if (c.maskPainted) {
            // Paints on the display copy only; the refresh below must leave no black block behind.
            PaintMask(host.display, 9, 8, 7);
            state.MaskOn = true;
            host.caption = std::string(kMaskOnCaption);
        }

        host.Check(c.factor);
        RefreshView(state, host);

        ExpectEnlarged(host.display, state.WorkBitmap, c.factor);
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
    }
}

TEST(RefreshView, ShowsAWorkingImageInAReducedFormatInTheColoursItHolds)
{
    // Four palette colours; the picture's colours are mostly not among them, so it is stored in
    // the nearest ones.
    const std::vector<TColor> palette { kBlack, ComposeColor(254, 0, 255), ComposeColor(0, 128, 0), kWhite };
    // Colours the palette does not hold: each pixel keeps its nearest palette colour.
    AppState state = Opened(Picture(
        5, 2, [](int x, int y) { return ComposeColor(x * 60, y * 120, 255 - x * 60); },
        PixelFormat::Indexed(4, palette, RowOrder::BottomUp)));
    FakeHost host;
    host.Check(2);
    RefreshView(state, host);
    ExpectEnlarged(host.display, state.WorkBitmap, 2);
    for (TColor held : PixelsOf(host.display))
        EXPECT_NE(std::find(palette.begin(), palette.end(), held), palette.end()) << std::hex << held;
}

TEST(RefreshView, AtX8ALargeSheetTakesNoStoreForItsEnlargedView)
{
    // A 4096 x 4096 sheet at x8 is a view of 32768 x 32768 pixels, 4 GiB as a copy; with room
    // for no store at all, it is shown all the same, every pixel where it belongs.
    AppState state = Opened(Picture(4096, 4096, [](int x, int y) { return Distinct(x % 5, y % 3); }));
    FakeHost host;
    host.Check(8);
    {
        // Scoped so the limit goes back before the checks; a limit of 0 leaves room for no copy at
        // all.
        StoreLimitGuard limit(0);
        RefreshView(state, host);
    }
    EXPECT_EQ(state.Scale, 8);
    EXPECT_EQ(host.controlWidth, 32768);
    EXPECT_EQ(host.controlHeight, 32768);
    // The corners and an inner point; (12345, 23456) divides by 8 into (1543, 2932), giving
    // Distinct(3, 1).
    for (auto [x, y] : { std::pair { 0, 0 }, { 32767, 0 }, { 0, 32767 }, { 32767, 32767 }, { 12345, 23456 } })
        EXPECT_EQ(host.display.GetPixel(x, y), Distinct((x / 8) % 5, (y / 8) % 3)) << x << "," << y;
}

TEST(RedrawView, ShowsAtTheStoredScaleWithoutReadingTheZoomOrResizing)
{
    // The display copy may be larger than the enlarged picture (created at the control's size
    // before any open), where it stays white, or smaller, where the picture is cut off.
    struct Case {
        const char* name;
        int displayWidth, displayHeight;
    };
    const Case cases[] = {
        { "smaller than the enlarged picture", 3, 3 },
        { "exactly the enlarged picture", 6, 4 },
        { "larger than the enlarged picture", 9, 7 },
        { "empty", 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = Opened(Picture(3, 2));
        state.Scale = 2;
        state.MaskOn = true;
        FakeHost host;
        // RedrawView must use the stored scale 2, not this factor 8.
        host.Check(8); // must not be read
        host.caption = std::string(kMaskOnCaption);
        // A display copy of this case's size, made before the redraw, which must keep that size.
        host.display.CreateAtSize(c.displayWidth, c.displayHeight);

        RedrawView(state, host);

        EXPECT_EQ(host.zoomReads, 0);
        EXPECT_EQ(host.controlResizes, 0);
        EXPECT_EQ(state.Scale, 2);
        ASSERT_EQ(host.display.Width(), c.displayWidth);
        ASSERT_EQ(host.display.Height(), c.displayHeight);
        for (int y = 0; y < c.displayHeight; ++y)
            for (int x = 0; x < c.displayWidth; ++x) {
                // The picture enlarged at 2 covers 6 x 4; e.g. (5, 3) shows working (2, 1), while
                // (6, 0) in the 9 x 7 copy stays white.
                const TColor expected = x < 6 && y < 4 ? Distinct(x / 2, y / 2) : kWhite;
                ASSERT_EQ(host.display.GetPixel(x, y), expected) << x << "," << y;
            }
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
    }
}

TEST(RedrawView, BeforeAnythingElseCreatesAWhiteCopyOfTheControlSize)
{
    AppState state;
    FakeHost host;
    // Nothing was opened and no copy exists yet, so the redraw creates one at the control's 239 x
    // 189.
    RedrawView(state, host);
    EXPECT_TRUE(host.display.Exists());
    EXPECT_EQ(host.display.Width(), 239);
    EXPECT_EQ(host.display.Height(), 189);
    for (TColor held : PixelsOf(host.display))
        ASSERT_EQ(held, kWhite);
    EXPECT_EQ(host.controlWidth, 239);
    EXPECT_EQ(host.controlHeight, 189);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);

    // The mask paints what is shown: with a white key, the whole empty view.
    PaintMask(host.display, 255, 255, 255);
    for (TColor held : PixelsOf(host.display))
        ASSERT_EQ(held, kBlack);
}

TEST(RedrawView, AfterCleaningShowsTheCleanedImageWithTheMaskOff)
{
    const TColor key = ComposeColor(255, 0, 255);
    AppState state = Opened(
        Picture(4, 2, [](int x, int) { return x % 2 ? ComposeColor(250, 3, 252) : Distinct(x, 0); }));
    FakeHost host;
    host.Check(4);
    RefreshView(state, host);
    PaintMask(host.display, 255, 0, 255);
    state.MaskOn = true;
    host.caption = std::string(kMaskOnCaption);

    ASSERT_EQ(state.WorkBitmap.Clean({ 255, 0, 255, 10, 10, 10 }, CleaningRule::Window).counts.changed, 4);
    RedrawView(state, host);

    ExpectEnlarged(host.display, state.WorkBitmap, 4);
    // At scale 4, display (4, 0) shows working (1, 0), a pixel that cleaning turned into the key.
    EXPECT_EQ(host.display.GetPixel(4, 0), key);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);
}

TEST(PaintMask, BlacksOutWholeBlocksAtFourAndLeavesOtherBlocksAlone)
{
    const TColor key = ComposeColor(255, 0, 255);
    auto colorAt
        = [](int x, int y) { return (x + 2 * y) % 3 == 0 ? ComposeColor(255, 0, 255) : Distinct(x, y); };
    AppState state = Opened(Picture(3, 2, colorAt));
    FakeHost host;
    host.Check(4);
    RefreshView(state, host);
    // The encoded bytes before painting, compared afterwards to show the mask never reaches the
    // working picture.
    const std::vector<std::uint8_t> fileBefore = state.WorkBitmap.Encode().Joined();

    PaintMask(host.display, 255, 0, 255);

    // The display at factor 4 is 12 x 8; each 4 x 4 block is black only where its working pixel is
    // the key.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            TColor working = colorAt(x / 4, y / 4);
            ASSERT_EQ(host.display.GetPixel(x, y), working == key ? kBlack : working) << x << "," << y;
        }
    EXPECT_EQ(state.WorkBitmap.Encode().Joined(), fileBefore) << "the working picture is never painted";

    // The refresh that follows clears the mask.
    RefreshView(state, host);
    ExpectEnlarged(host.display, state.WorkBitmap, 4);
}

TEST(PaintMask, InAReducedFormatPaintsOnlyWhatTheFormatHolds)
{
    // The palette lacks the key (255, 0, 255): cleaning writes its nearest colour instead,
    // which the mask must not take for the key. A second painting adds its key to the first.
    const TColor nearKey = ComposeColor(254, 0, 255);
    const std::vector<TColor> palette { kWhite, nearKey, ComposeColor(0, 0, 200), ComposeColor(250, 5, 250) };
    AppState state = Opened(Picture(
        4, 1, [](int x, int) { return x == 0 ? kWhite : ComposeColor(250, 5, 250); },
        PixelFormat::Indexed(8, palette, RowOrder::BottomUp)));
    // The three (250, 5, 250) pixels fall within 8 of the key and are changed; the white one at x
    // = 0 is not.
    ASSERT_EQ(state.WorkBitmap.Clean({ 255, 0, 255, 8, 8, 8 }, CleaningRule::Window).counts.changed, 3);
    FakeHost host;
    host.Check(2);
    RefreshView(state, host);
    // The display at (2, 0) shows working (1, 0), which holds nearKey, the colour the palette
    // stores for the key.
    ASSERT_EQ(host.display.GetPixel(2, 0), nearKey);

    // Painting the exact key matches no pixel, because no pixel holds it, so the display is still
    // the plain enlargement.
    PaintMask(host.display, 255, 0, 255);
    ExpectEnlarged(host.display, state.WorkBitmap, 2);

    // Painting nearKey blacks every display column from 2 on in row 1; the white block at columns
    // 0 and 1 remains.
    PaintMask(host.display, 254, 0, 255);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(host.display.GetPixel(x, 1), x < 2 ? kWhite : kBlack) << x;
    // Painting white then blacks the first block as well; black painted before stays black.
    PaintMask(host.display, 255, 255, 255);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(host.display.GetPixel(x, 1), kBlack) << x;
}

TEST(PaintMask, AKeyChannelOutsideTheRangeMatchesNothing)
{
    AppState state = Opened(Picture(2, 1, [](int, int) { return ComposeColor(0, 255, 0); }));
    FakeHost host;
    // No zoom item is set by the test, so the fake's default factor 1 applies and the display is 2
    // x 1.
    RefreshView(state, host);
    PaintMask(host.display, 256, 255, 0); // 256 would wrap onto 0
    // A negative blue channel is also out of range and must match nothing.
    PaintMask(host.display, 0, 255, -256);
    EXPECT_EQ(host.display.GetPixel(0, 0), ComposeColor(0, 255, 0));
    EXPECT_EQ(host.display.GetPixel(1, 0), ComposeColor(0, 255, 0));
}
