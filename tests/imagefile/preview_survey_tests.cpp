// What a fringe preview marks, surveyed from a picture's pixels and from its colour counts (the
// page surveys a picture it has counted once for every new window): both against the plain rule,
// on random pictures and windows.
#include "imagefile/picture_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr TColor kMarks[] = { ComposeColor(255, 0, 0), ComposeColor(0, 255, 0), ComposeColor(0, 0, 255),
    ComposeColor(0, 255, 255), ComposeColor(255, 0, 255), ComposeColor(255, 255, 0) };

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;

    std::function<void(int, TColor*)> Rows() const
    {
        return [this](int y, TColor* out) {
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, out);
        };
    }
};

// A sprite sheet's kind of picture: runs of a background, colours near it, and colours near
// one saturated colour or another, so that the mark chosen varies from picture to picture.
Picture RandomPicture(std::mt19937& random, int width, int height, TColor background)
{
    std::uniform_int_distribution<int> kind(0, 9), offset(-40, 40), byte(0, 255), mark(0, 5), run(1, 12);
    auto near = [&](TColor c) {
        return ComposeColor(std::clamp(RedOf(c) + offset(random), 0, 255),
            std::clamp(GreenOf(c) + offset(random), 0, 255), std::clamp(BlueOf(c) + offset(random), 0, 255));
    };
    Picture picture { width, height, {} };
    while (picture.pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        const int k = kind(random);
        const TColor color = k < 4 ? background
            : k < 6                ? near(background)
            : k < 9                ? near(kMarks[static_cast<std::size_t>(mark(random))])
                                   : ComposeColor(byte(random), byte(random), byte(random));
        picture.pixels.insert(picture.pixels.end(), static_cast<std::size_t>(run(random)), color);
    }
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return picture;
}

// The plain rule: the pixels inside the window that are not the key are marked, in the first
// of the six colours with the fewest of the other pixels (not the key) near it, every channel
// within 64.
PreviewSurvey PlainSurvey(const Picture& picture, const FringeWindow& window)
{
    PreviewSurvey survey;
    std::int64_t near[std::size(kMarks)] = {};
    for (const TColor c : picture.pixels) {
        if (c == window.Key())
            continue;
        if (window.ContainsColor(c)) {
            ++survey.marked;
            continue;
        }
        for (std::size_t i = 0; i < std::size(kMarks); ++i) {
            near[i] += std::abs(RedOf(c) - RedOf(kMarks[i])) < 64
                && std::abs(GreenOf(c) - GreenOf(kMarks[i])) < 64
                && std::abs(BlueOf(c) - BlueOf(kMarks[i])) < 64;
        }
    }
    survey.mark = kMarks[std::min_element(std::begin(near), std::end(near)) - std::begin(near)];
    return survey;
}

} // namespace

TEST(PreviewSurvey, FromPixelsAndFromColourCountsAsThePlainRule)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255), deviation(0, 70), side(1, 40);
    std::map<TColor, int> marksSeen;
    for (int round = 0; round < 300; ++round) {
        const TColor background = round % 3 == 0 ? ComposeColor(255, 0, 255)
                                                 : ComposeColor(byte(random), byte(random), byte(random));
        const Picture picture = RandomPicture(random, side(random), side(random), background);
        // The key the background or a colour near it; the deviation 0 on a channel now and then.
        const TColor key = round % 2 == 0 ? background : picture.pixels[picture.pixels.size() / 2];
        const FringeWindow window { RedOf(key), GreenOf(key), BlueOf(key), deviation(random),
            deviation(random), deviation(random) };
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(picture.width) + " x "
            + std::to_string(picture.height));

        const PreviewSurvey expected = PlainSurvey(picture, window);
        const PreviewSurvey fromPixels = SurveyPreview(picture.width, picture.height, picture.Rows(), window);
        EXPECT_EQ(fromPixels.marked, expected.marked);
        EXPECT_EQ(fromPixels.mark, expected.mark);
        const auto counts = CountColors(picture.width, picture.height, picture.Rows(), picture.pixels.size());
        ASSERT_TRUE(counts);
        const PreviewSurvey fromCounts = SurveyPreview(*counts, window);
        EXPECT_EQ(fromCounts.marked, expected.marked);
        EXPECT_EQ(fromCounts.mark, expected.mark);
        ++marksSeen[expected.mark];
    }
    // The pictures are such that the choice of the mark is put to the test.
    EXPECT_GE(marksSeen.size(), 3U);
}

// Every colour once, with its pixels, however the runs fall across rows; none past the limit.
TEST(PreviewSurvey, ColourCountsHoldEveryColourUpToTheLimit)
{
    struct Case {
        const char* name;
        Picture picture;
        std::size_t limit;
        bool counted;
    };
    std::mt19937 random(7);
    const Picture noise = [&] {
        Picture picture { 97, 61, {} };
        std::uniform_int_distribution<TColor> color(0, 0x00FFFFFF);
        for (int i = 0; i < 97 * 61; ++i)
            picture.pixels.push_back(i % 5 == 0 ? 0x00FF00FF : color(random));
        return picture;
    }();
    const std::size_t noiseColors = [&] {
        std::vector<TColor> colors = noise.pixels;
        std::sort(colors.begin(), colors.end());
        return static_cast<std::size_t>(std::unique(colors.begin(), colors.end()) - colors.begin());
    }();
    const Case cases[] = {
        { "one colour, runs across rows", { 7, 5, std::vector<TColor>(35, 0x00123456) }, 1, true },
        { "a sheet", RandomPicture(random, 33, 29, 0x00FF00FF), 4096, true },
        { "noise at its number of colours", noise, noiseColors, true },
        { "noise one colour past the limit", noise, noiseColors - 1, false },
        { "two colours, limit one", { 3, 1, { 1, 1, 2 } }, 1, false },
        { "black, the table's own zero", { 4, 1, { 0, 0, 0x00FFFFFF, 0 } }, 2, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto counts
            = CountColors(test.picture.width, test.picture.height, test.picture.Rows(), test.limit);
        ASSERT_EQ(counts.has_value(), test.counted);
        if (!counts)
            continue;
        std::map<TColor, std::int64_t> expected;
        for (const TColor c : test.picture.pixels)
            ++expected[c];
        std::map<TColor, std::int64_t> found;
        for (const ColorCount& counted : *counts)
            EXPECT_TRUE(found.emplace(counted.color, counted.pixels).second) << std::hex << counted.color;
        EXPECT_EQ(found, expected);
    }
}
