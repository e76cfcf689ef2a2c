#include "core/clean_fringe.h"
#include "core/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Stands in for the main window: the zoom items, the image control's size, the mask
// button's caption and the display copy, created on first use as the window creates it.
class FakeHost : public ViewHost {
public:
    std::vector<int> checkedFactors { 1 };
    int controlWidth = 239;
    int controlHeight = 189;
    std::string caption = std::string(kMaskOffCaption);
    std::optional<PixelImage> display;
    int zoomReads = 0;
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
    PixelImage& DisplayCopy() override
    {
        if (!display)
            display.emplace();
        return *display;
    }
    PixelImage& DisplayCopyAtControlSize() override
    {
        if (!display) {
            // Growing an empty image makes every new pixel white.
            display.emplace();
            display->SetWidth(controlWidth);
            display->SetHeight(controlHeight);
        }
        return *display;
    }
    void SetMaskButtonCaption(std::string_view utf8Caption) override { caption = std::string(utf8Caption); }
    void DisplayCopyChanged() override { ++changes; }
};

// Restores the store limit whatever the test does.
class StoreLimitGuard {
public:
    explicit StoreLimitGuard(std::int64_t bytes) { PixelImage::SetStoreLimit(bytes); }
    ~StoreLimitGuard() { PixelImage::SetStoreLimit(m_saved); }
    StoreLimitGuard(const StoreLimitGuard&) = delete;
    StoreLimitGuard& operator=(const StoreLimitGuard&) = delete;

private:
    std::int64_t m_saved = PixelImage::StoreLimit();
};

TColor Distinct(int x, int y)
{
    return ComposeColor(10 + x * 40, 20 + y * 50, 7 * x + 3 * y);
}

PixelImage Image(int width, int height, TColor (*colorAt)(int, int) = Distinct,
    PixelFormat format = PixelFormat::TrueColor())
{
    PixelImage image = PixelImage::Create(width, height, std::move(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y, colorAt(x, y));
    return image;
}

// The state right after a successful open of `image`.
AppState Opened(PixelImage image)
{
    AppState state;
    state.ImageWidth = image.Width();
    state.ImageHeight = image.Height();
    state.WorkBitmap = std::move(image);
    return state;
}

std::vector<TColor> PixelsOf(const PixelImage& image)
{
    std::vector<TColor> pixels;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

// Every display pixel must hold the working pixel it enlarges.
void ExpectEnlarged(const PixelImage& display, const PixelImage& working, int scale)
{
    ASSERT_EQ(display.Width(), working.Width() * scale);
    ASSERT_EQ(display.Height(), working.Height() * scale);
    for (int y = 0; y < display.Height(); ++y)
        for (int x = 0; x < display.Width(); ++x)
            ASSERT_EQ(display.GetPixel(x, y), working.GetPixel(x / scale, y / scale))
                << "at " << x << "," << y;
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
        AppState state = Opened(Image(c.width, c.height));
        state.MaskOn = true;
        FakeHost host;
        host.caption = std::string(kMaskOnCaption);
        host.Check(c.factor);

        RefreshView(state, host);

        EXPECT_EQ(state.Scale, c.factor);
        EXPECT_EQ(host.controlWidth, c.width * c.factor);
        EXPECT_EQ(host.controlHeight, c.height * c.factor);
        ExpectEnlarged(*host.display, state.WorkBitmap, c.factor);
        EXPECT_EQ(host.display->Format(), PixelFormat::TrueColor());
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
        EXPECT_GE(host.changes, 1);
    }
}

TEST(RefreshView, ThreeByTwoAtTwoPutsTheCornerPixelsInTheirBlocks)
{
    AppState state = Opened(Image(3, 2));
    FakeHost host;
    host.Check(2);
    RefreshView(state, host);
    ASSERT_EQ(host.display->Width(), 6);
    ASSERT_EQ(host.display->Height(), 4);
    for (auto [x, y] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } })
        EXPECT_EQ(host.display->GetPixel(x, y), Distinct(0, 0)) << x << "," << y;
    EXPECT_EQ(host.display->GetPixel(5, 3), Distinct(2, 1));
    EXPECT_EQ(host.display->GetPixel(2, 0), Distinct(1, 0));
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
        AppState state = Opened(Image(2, 3));
        state.Scale = c.scaleBefore;
        FakeHost host;
        host.checkedFactors = c.checked;
        RefreshView(state, host);
        EXPECT_EQ(state.Scale, c.expectedScale);
        ExpectEnlarged(*host.display, state.WorkBitmap, c.expectedScale);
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
    EXPECT_EQ(host.controlWidth, 0);
    EXPECT_EQ(host.controlHeight, 0);
    ASSERT_TRUE(host.display.has_value());
    EXPECT_EQ(host.display->Width(), 0);
    EXPECT_EQ(host.display->Height(), 0);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);
}

TEST(RefreshView, RebuildsTheWholeDisplayCopyWhateverItHeldBefore)
{
    // A painted mask, a larger earlier picture and a smaller one must all leave no trace.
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
        AppState state
            = Opened(Image(4, 3, [](int x, int y) { return (x + y) % 2 ? kWhite : ComposeColor(9, 8, 7); }));
        FakeHost host;
        host.Check(c.factorBefore);
        RefreshView(state, host);
        if (c.maskPainted) {
            PaintMask(*host.display, 9, 8, 7);
            state.MaskOn = true;
            host.caption = std::string(kMaskOnCaption);
        }

        host.Check(c.factor);
        RefreshView(state, host);

        ExpectEnlarged(*host.display, state.WorkBitmap, c.factor);
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
    }
}

TEST(RefreshView, ShowsAWorkingImageInAReducedFormatInTheColoursItHolds)
{
    const std::vector<TColor> palette { kBlack, ComposeColor(254, 0, 255), ComposeColor(0, 128, 0), kWhite };
    // Colours the palette does not hold: each pixel keeps its nearest palette colour.
    AppState state = Opened(Image(
        5, 2, [](int x, int y) { return ComposeColor(x * 60, y * 120, 255 - x * 60); },
        PixelFormat::Indexed(4, palette, RowOrder::BottomUp)));
    FakeHost host;
    host.Check(2);
    RefreshView(state, host);
    ExpectEnlarged(*host.display, state.WorkBitmap, 2);
    for (TColor held : PixelsOf(*host.display))
        EXPECT_NE(std::find(palette.begin(), palette.end(), held), palette.end()) << std::hex << held;
}

TEST(RefreshView, AFailedResizeKeepsWhatWasDoneBeforeIt)
{
    // A 4x4 image shown at x1, then x8 chosen with room for 32 x 4 pixels but not 32 x 32
    // (or not even 32 x 4): the display copy stops at the size it reached.
    struct Case {
        const char* name;
        std::int64_t storeLimit;
        int reachedWidth, reachedHeight;
    };
    const Case cases[] = {
        { "height fails after the width grew", 32 * 4 * 4, 32, 4 },
        { "width fails", 32 * 4 * 4 - 1, 4, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = Opened(Image(4, 4));
        FakeHost host;
        RefreshView(state, host);
        PaintMask(*host.display, RedOf(Distinct(1, 1)), GreenOf(Distinct(1, 1)), BlueOf(Distinct(1, 1)));
        state.MaskOn = true;
        host.caption = std::string(kMaskOnCaption);
        const std::vector<TColor> before = PixelsOf(*host.display);
        host.changes = 0;

        host.Check(8);
        {
            StoreLimitGuard limit(c.storeLimit);
            EXPECT_THROW(RefreshView(state, host), OutOfResources);
        }

        EXPECT_EQ(state.Scale, 8);
        EXPECT_EQ(host.controlWidth, 32);
        EXPECT_EQ(host.controlHeight, 32);
        ASSERT_EQ(host.display->Width(), c.reachedWidth);
        ASSERT_EQ(host.display->Height(), c.reachedHeight);
        // The old picture, mask included, stays at the top left; the width it gained is white.
        for (int y = 0; y < c.reachedHeight; ++y)
            for (int x = 0; x < c.reachedWidth; ++x)
                ASSERT_EQ(host.display->GetPixel(x, y), x < 4 ? before[y * 4 + x] : kWhite) << x << "," << y;
        EXPECT_TRUE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOnCaption);
        EXPECT_EQ(host.changes > 0, c.reachedWidth != 4) << "the window is told when the copy's size changed";

        // A smaller factor afterwards rebuilds the display copy.
        host.Check(2);
        RefreshView(state, host);
        ExpectEnlarged(*host.display, state.WorkBitmap, 2);
        EXPECT_FALSE(state.MaskOn);
    }
}

TEST(RedrawView, CopiesAtTheStoredScaleOnlyInsideTheDisplayCopyWithoutResizing)
{
    // The display copy may be smaller than the destination (its last sizing failed) or
    // larger (created at the control's size); pixels outside the destination keep theirs.
    struct Case {
        const char* name;
        int displayWidth, displayHeight;
    };
    const Case cases[] = {
        { "smaller than the destination", 3, 3 },
        { "exactly the destination", 6, 4 },
        { "larger than the destination", 9, 7 },
        { "empty", 0, 0 },
    };
    const TColor kMarker = ComposeColor(1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = Opened(Image(3, 2));
        state.Scale = 2;
        state.MaskOn = true;
        FakeHost host;
        host.Check(8); // must not be read
        host.caption = std::string(kMaskOnCaption);
        host.display = Image(c.displayWidth, c.displayHeight, [](int, int) { return ComposeColor(1, 2, 3); });

        RedrawView(state, host);

        EXPECT_EQ(host.zoomReads, 0);
        EXPECT_EQ(host.controlResizes, 0);
        EXPECT_EQ(state.Scale, 2);
        ASSERT_EQ(host.display->Width(), c.displayWidth);
        ASSERT_EQ(host.display->Height(), c.displayHeight);
        for (int y = 0; y < c.displayHeight; ++y)
            for (int x = 0; x < c.displayWidth; ++x) {
                TColor expected = x < 6 && y < 4 ? Distinct(x / 2, y / 2) : kMarker;
                ASSERT_EQ(host.display->GetPixel(x, y), expected) << x << "," << y;
            }
        EXPECT_FALSE(state.MaskOn);
        EXPECT_EQ(host.caption, kMaskOffCaption);
    }
}

TEST(RedrawView, BeforeAnythingElseCreatesAWhiteCopyOfTheControlSizeAndCopiesNothing)
{
    AppState state;
    FakeHost host;
    RedrawView(state, host);
    ASSERT_TRUE(host.display.has_value());
    EXPECT_EQ(host.display->Width(), 239);
    EXPECT_EQ(host.display->Height(), 189);
    for (TColor held : PixelsOf(*host.display))
        ASSERT_EQ(held, kWhite);
    EXPECT_EQ(host.controlWidth, 239);
    EXPECT_EQ(host.controlHeight, 189);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);
}

TEST(RedrawView, AfterCleaningShowsTheCleanedImageWithTheMaskOff)
{
    const TColor key = ComposeColor(255, 0, 255);
    AppState state
        = Opened(Image(4, 2, [](int x, int) { return x % 2 ? ComposeColor(250, 3, 252) : Distinct(x, 0); }));
    FakeHost host;
    host.Check(4);
    RefreshView(state, host);
    PaintMask(*host.display, 255, 0, 255);
    state.MaskOn = true;
    host.caption = std::string(kMaskOnCaption);

    ASSERT_EQ(CleanFringe(state.WorkBitmap, 255, 0, 255, 10, 10, 10), 4);
    RedrawView(state, host);

    ExpectEnlarged(*host.display, state.WorkBitmap, 4);
    EXPECT_EQ(host.display->GetPixel(4, 0), key);
    EXPECT_FALSE(state.MaskOn);
    EXPECT_EQ(host.caption, kMaskOffCaption);
}

TEST(PaintMask, PaintsOnlyExactMatchesOfAllThreeChannels)
{
    struct Case {
        const char* name;
        TColor pixel;
        int keyRed, keyGreen, keyBlue;
        bool painted;
    };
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

TEST(PaintMask, BlacksOutWholeBlocksAtFourAndLeavesOtherBlocksAlone)
{
    const TColor key = ComposeColor(255, 0, 255);
    auto colorAt
        = [](int x, int y) { return (x + 2 * y) % 3 == 0 ? ComposeColor(255, 0, 255) : Distinct(x, y); };
    AppState state = Opened(Image(3, 2, colorAt));
    FakeHost host;
    host.Check(4);
    RefreshView(state, host);
    const PixelImage workingBefore = state.WorkBitmap;

    PaintMask(*host.display, 255, 0, 255);

    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            TColor working = colorAt(x / 4, y / 4);
            ASSERT_EQ(host.display->GetPixel(x, y), working == key ? kBlack : working) << x << "," << y;
        }
    EXPECT_EQ(PixelsOf(state.WorkBitmap), PixelsOf(workingBefore)) << "the working image is never painted";

    // The refresh that follows clears the mask.
    RefreshView(state, host);
    ExpectEnlarged(*host.display, state.WorkBitmap, 4);
}

TEST(PaintMask, MatchesThePlainPixelRuleOnRandomImagesInEveryLayout)
{
    // Few colours so that many pixels match; odd widths catch a loop that drops a tail.
    std::mt19937 random(5);
    const TColor colours[]
        = { ComposeColor(255, 0, 255), ComposeColor(254, 0, 255), kBlack, kWhite, ComposeColor(255, 0, 254) };
    const std::vector<TColor> palette(std::begin(colours), std::end(colours));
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
            display.SetPixel(width - 1, 4, colours[0]);
            std::vector<TColor> expected = PixelsOf(display);
            for (TColor& c : expected)
                if (SplitColor(c) == ChannelValues { 255, 0, 255 })
                    c = kBlack;

            PaintMask(display, 255, 0, 255);

            EXPECT_EQ(PixelsOf(display), expected);
        }
}

TEST(PaintMask, InAReducedFormatPaintsOnlyWhatTheFormatHolds)
{
    // The palette lacks the key (255, 0, 255): cleaning writes its nearest colour instead,
    // which the mask must not take for the key.
    const TColor nearKey = ComposeColor(254, 0, 255);
    const std::vector<TColor> palette { kWhite, nearKey, ComposeColor(0, 0, 200), ComposeColor(250, 5, 250) };
    AppState state = Opened(Image(
        4, 1, [](int x, int) { return x == 0 ? kWhite : ComposeColor(250, 5, 250); },
        PixelFormat::Indexed(8, palette, RowOrder::BottomUp)));
    ASSERT_EQ(CleanFringe(state.WorkBitmap, 255, 0, 255, 8, 8, 8), 3);
    FakeHost host;
    host.Check(2);
    RefreshView(state, host);
    ASSERT_EQ(host.display->GetPixel(2, 0), nearKey);

    PaintMask(*host.display, 255, 0, 255);
    ExpectEnlarged(*host.display, state.WorkBitmap, 2);

    PaintMask(*host.display, 254, 0, 255);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(host.display->GetPixel(x, 1), x < 2 ? kWhite : kBlack) << x;
}

TEST(PaintMask, AnEmptyDisplayCopyStaysEmpty)
{
    PixelImage display;
    PaintMask(display, 0, 0, 0);
    EXPECT_EQ(display.Width(), 0);
    EXPECT_FALSE(display.PixelsChanged());
}
