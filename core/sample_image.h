#pragma once

#include "core/color.h"
#include "core/pixel_image.h"

#include <cstdint>
#include <vector>

// A picture stored as rows of interleaved samples of 1, 2, 4, 8 or 16 bits, packed most
// significant first (16-bit samples big-endian): grey, grey with alpha, red-green-blue with or
// without alpha, or an index into a palette. The rows may be split into passes that each hold
// every dx-th pixel of every dy-th row (an interlaced picture).
enum class SampleLayout : std::uint8_t {
    Grey,
    Rgb,
    Indexed,
    GreyAlpha,
    Rgba,
};

int ChannelsOf(SampleLayout layout);

// One sub-image of the stored rows: the whole picture, or one pass of an interlaced one.
// Pixel (i, j) of the pass is pixel (x0 + i * dx, y0 + j * dy) of the picture; its row j
// starts at byte offset + j * stride of the store and holds rowBytes bytes of samples.
struct SamplePass {
    int width = 0;
    int height = 0;
    int x0 = 0, y0 = 0, dx = 1, dy = 1;
    std::int64_t offset = 0;
    std::int64_t stride = 0;
    std::int64_t rowBytes = 0;
};

// What transparency the picture declares besides an alpha channel: for indexed pictures an
// alpha per palette entry (entries past the list are opaque); for grey and RGB pictures one
// stored value that is fully transparent.
struct SampleTransparency {
    std::vector<std::uint8_t> paletteAlpha;
    bool hasKeyValue = false;
    int keyValue[3] = { 0, 0, 0 }; // grey in [0]; red, green, blue for RGB; as stored
};

struct SampleImage {
    int width = 0;
    int height = 0;
    int depth = 8; // bits per sample
    SampleLayout layout = SampleLayout::Rgb;
    std::vector<TColor> palette; // Indexed: the colours of the entries, as many as were given
    SampleTransparency transparency;
    std::vector<SamplePass> passes; // non-empty passes only
    PixelStore rows;

    int Channels() const { return ChannelsOf(layout); }
    std::uint8_t* Row(const SamplePass& pass, int j) { return rows.data() + pass.offset + j * pass.stride; }
    const std::uint8_t* Row(const SamplePass& pass, int j) const
    {
        return rows.data() + pass.offset + j * pass.stride;
    }
    // The palette entries a stored index can reach: at most 2^depth.
    std::size_t AddressableEntries() const;
};

// The sample at `index` (counted in samples from the row's start) of a stored row.
inline int SampleAt(const std::uint8_t* row, std::int64_t index, int depth)
{
    switch (depth) {
    case 16:
        return (row[2 * index] << 8) | row[2 * index + 1];
    case 8:
        return row[index];
    default: {
        const std::int64_t bit = index * depth;
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        return (row[bit / 8] >> shift) & ((1 << depth) - 1);
    }
    }
}

inline void SetSample(std::uint8_t* row, std::int64_t index, int depth, int value)
{
    switch (depth) {
    case 16:
        row[2 * index] = static_cast<std::uint8_t>(value >> 8);
        row[2 * index + 1] = static_cast<std::uint8_t>(value);
        return;
    case 8:
        row[index] = static_cast<std::uint8_t>(value);
        return;
    default: {
        const std::int64_t bit = index * depth;
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        const int mask = ((1 << depth) - 1) << shift;
        row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | (value << shift));
        return;
    }
    }
}

// A 16-bit sample as the 8-bit value it is compared and shown as: round(v / 257).
constexpr int Reduce16(int value)
{
    return (value + 128) / 257;
}

// A sample of 1, 2 or 4 bits widened to 0..255; 8-bit samples as they are.
constexpr int WidenSample(int value, int depth)
{
    switch (depth) {
    case 1:
        return value * 255;
    case 2:
        return value * 85;
    case 4:
        return value * 17;
    default:
        return value;
    }
}

// The colour of a pixel as the cleaning compares it and the windows show it: 8 bits per
// channel (16-bit samples as round(v / 257), grey g as (g, g, g)), alpha left out; indices past
// the palette are black. kOutsideImage outside the picture.
TColor SampleColorAt(const SampleImage& image, int x, int y);
// The same for the whole row y into out[0 .. width).
void ReadSampleRow(const SampleImage& image, int y, TColor* out);
// Where pixel (x, y) of the picture is stored: its pass and its index in that pass's row.
struct SampleLocation {
    const SamplePass* pass = nullptr;
    int i = 0;
    int j = 0;
};
SampleLocation LocateSample(const SampleImage& image, int x, int y);
