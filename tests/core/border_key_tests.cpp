// The key found on a picture's border: each border pixel counted once, the commonest colour
// taken when it fills at least half of the border, ties to the lowest R,G,B.
#include "core/border_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr TColor kA = ComposeColor(255, 0, 255);
constexpr TColor kB = ComposeColor(0, 255, 0);
constexpr TColor kC = ComposeColor(0, 0, 255);
constexpr TColor kInside = ComposeColor(9, 9, 9);

// A picture given row by row, one letter a pixel: a, b, c for the three colours, '.' for the
// inside colour, which must never be counted.
struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::optional<TColor> key;
    std::int64_t borderPixels;
    TColor commonest;
    std::int64_t commonestPixels;
};

TColor ColorOf(char letter)
{
    switch (letter) {
    case 'a':
        return kA;
    case 'b':
        return kB;
    case 'c':
        return kC;
    default:
        return kInside;
    }
}

} // namespace

TEST(BorderKey, TakesTheColourOnAtLeastHalfTheBorder)
{
    const std::vector<Case> cases {
        { "one colour around an inside that outnumbers it", { "aaaaa", "a...a", "a...a", "a...a", "aaaaa" },
            kA, 16, kA, 16 },
        // 4 x 3: a border of 10 pixels, 6 of b and 4 of a.
        { "two colours 60/40", { "bbbb", "b..a", "aaab" }, kB, 10, kB, 6 },
        { "two colours 40/60 the other way", { "aaaa", "b..b", "bbbb" }, kB, 10, kB, 6 },
        // 4 of a, 3 of b, 3 of c: no colour on half of 10.
        { "no colour on half the border", { "aaac", "b..a", "bbcc" }, std::nullopt, 10, kA, 4 },
        // 5 and 5: b (0,255,0) is lower than a (255,0,255) read as R,G,B.
        { "a tie goes to the lowest R,G,B", { "aaaa", "b..b", "abbb" }, kB, 10, kB, 5 },
        { "a tie on blue alone", { "bbbb", "b..c", "cccc" }, kC, 10, kC, 5 },
        { "one pixel wide: every pixel once", { "a", "a", "b", "a", "b" }, kA, 5, kA, 3 },
        { "one pixel high", { "abbab" }, kB, 5, kB, 3 },
        { "two pixels wide: every pixel once", { "ab", "ab", "bb" }, kB, 6, kB, 4 },
        { "one pixel", { "c" }, kC, 1, kC, 1 },
        { "empty", {}, std::nullopt, 0, kBlack, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int height = static_cast<int>(c.rows.size());
        const int width = height == 0 ? 0 : static_cast<int>(c.rows[0].size());
        const BorderColors found = CountBorderColors(width, height, [&](int x, int y) {
            return ColorOf(c.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
        });
        EXPECT_EQ(found.Key(), c.key);
        EXPECT_EQ(found.borderPixels, c.borderPixels);
        EXPECT_EQ(found.commonest, c.commonest);
        EXPECT_EQ(found.commonestPixels, c.commonestPixels);
    }
}
