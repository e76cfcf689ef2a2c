#pragma once

#include <cstdint>

// A colour value laid out 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23.
// Every colour the program writes keeps bits 24-31 zero; 0xFFFFFFFF is what a read
// outside an image returns and is not a colour.
using TColor = std::uint32_t;

constexpr TColor kBlack = 0x00000000;
constexpr TColor kWhite = 0x00FFFFFF;
constexpr TColor kOutsideImage = 0xFFFFFFFF;

struct ChannelValues {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const ChannelValues&, const ChannelValues&) = default;
};

// Splits c taken as a signed 32-bit value; every channel lands in 0..255.
constexpr ChannelValues SplitColor(TColor c)
{
    auto value = static_cast<std::int32_t>(c);
    return { value & 0xFF, (value & 0xFFFF) >> 8, (value >> 16) & 0xFF };
}

// Channels outside 0..255 contribute their low 8 bits: 256 gives 0, -1 gives 255.
constexpr TColor ComposeColor(int red, int green, int blue)
{
    return static_cast<TColor>(red & 0xFF) | (static_cast<TColor>(green & 0xFF) << 8)
        | (static_cast<TColor>(blue & 0xFF) << 16);
}

constexpr int RedOf(TColor c)
{
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(TColor c)
{
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(TColor c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}
