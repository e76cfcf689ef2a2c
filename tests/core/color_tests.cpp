/*
 * Checks that colours pack red in the low byte, green next and blue third, that composing
 * truncates each channel to eight bits, and that splitting ignores the top byte.
 */
#include "core/color.h"

#include <gtest/gtest.h>

TEST(Color, SplitAndComposeAreInverse)
{
    EXPECT_EQ(SplitColor(0x00123456), (ChannelValues { 0x56, 0x34, 0x12 }));
    EXPECT_EQ(ComposeColor(0x56, 0x34, 0x12), 0x00123456u);
    for (TColor c : { 0x00000000u, 0x00FFFFFFu, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00A1B2C3u }) {
        auto [r, g, b] = SplitColor(c);
        EXPECT_EQ(ComposeColor(r, g, b), c) << std::hex << c;
    }
}

TEST(Color, ComposeKeepsLowEightBitsOfEachChannel)
{
    // Red 256 keeps 0, green -1 keeps 0xFF, blue 511 keeps 0xFF.
    EXPECT_EQ(ComposeColor(256, -1, 511), 0x00FFFF00u);
    EXPECT_EQ(ComposeColor(300, 0, 0), 44u);
    EXPECT_EQ(ComposeColor(0, 0, -5), 251u << 16);
}

TEST(Color, SplitOfTheOutsideValueGivesWhiteChannels)
{
    EXPECT_EQ(SplitColor(kOutsideImage), (ChannelValues { 255, 255, 255 }));
    EXPECT_EQ(SplitColor(0xFF000000), (ChannelValues { 0, 0, 0 }));
}
