#pragma once

// BMP files built byte by byte for the tests, the fuzzer's seeds and the benchmarks: every
// field is set by hand, so a test can build both well-formed files and the odd ones that
// real writers produce, and no fixture depends on the writer under test.
#include "core/color.h"
#include "core/pixel_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace bmptest {

using Bytes = std::vector<std::uint8_t>;
using Entry = std::array<std::uint8_t, 4>; // blue, green, red, reserved

struct FileSpec {
    std::uint32_t headerSize = 40; // 12 for a core header
    std::int32_t width = 1;
    std::int32_t height = 1; // negative: top-down
    std::uint16_t planes = 1;
    std::uint16_t bitsPerPixel = 24;
    std::uint32_t compression = 0;
    std::optional<std::uint32_t> imageSize; // default: pixels.size()
    std::int32_t xPixelsPerMeter = 0;
    std::int32_t yPixelsPerMeter = 0;
    std::optional<std::uint32_t> colorsUsed; // default: table.size()
    std::uint32_t importantColors = 0;
    // Written after a 40-byte header, or into bytes 40-51 of a longer one.
    std::optional<ChannelMasks> masks;
    // The fields of a longer header past the masks, each written where the header reaches:
    // the alpha mask at 52, the colour-space type at 56, nine end points and three gammas from
    // 60, the rendering intent at 108, the profile's offset and size at 112 and 116.
    std::uint32_t alphaMask = 0;
    std::uint32_t colorSpace = 0;
    std::array<std::uint32_t, 12> endPointsAndGammas {};
    std::uint32_t intent = 0;
    Bytes profile; // after the pixels, or before them (after the gap)
    bool profileBeforePixels = false;
    std::optional<std::uint32_t> profileOffset; // default: where the profile is, from byte 14
    std::optional<std::uint32_t> profileSize; // default: profile.size()
    std::vector<Entry> table; // 3 bytes of each are written for a core header
    Bytes gap; // between the table and the pixels
    Bytes pixels;
    Bytes tail; // after the pixels
    std::optional<std::uint32_t> pixelOffset; // default: where the pixels start
    std::optional<std::uint32_t> fileSize; // default: the true size
};

inline void Put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

// A u32 at `at` of a header of `size` bytes, when the header reaches that far.
inline void Set32(Bytes& header, std::size_t at, std::uint32_t v, std::uint32_t size)
{
    if (at + 4 > size)
        return;
    for (std::size_t i = 0; i < 4; ++i)
        header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes BuildFile(const FileSpec& layout)
{
    const bool core = layout.headerSize == 12;
    Bytes header;
    Put32(header, layout.headerSize);
    if (core) {
        Put16(header, static_cast<std::uint32_t>(layout.width));
        Put16(header, static_cast<std::uint32_t>(layout.height));
        Put16(header, layout.planes);
        Put16(header, layout.bitsPerPixel);
    } else {
        Put32(header, static_cast<std::uint32_t>(layout.width));
        Put32(header, static_cast<std::uint32_t>(layout.height));
        Put16(header, layout.planes);
        Put16(header, layout.bitsPerPixel);
        Put32(header, layout.compression);
        Put32(header, layout.imageSize.value_or(static_cast<std::uint32_t>(layout.pixels.size())));
        Put32(header, static_cast<std::uint32_t>(layout.xPixelsPerMeter));
        Put32(header, static_cast<std::uint32_t>(layout.yPixelsPerMeter));
        Put32(header, layout.colorsUsed.value_or(static_cast<std::uint32_t>(layout.table.size())));
        Put32(header, layout.importantColors);
        if (layout.headerSize > 40 && layout.masks) {
            Put32(header, layout.masks->red);
            Put32(header, layout.masks->green);
            Put32(header, layout.masks->blue);
        }
        header.resize(std::max<std::size_t>(header.size(), layout.headerSize), 0);
        Set32(header, 52, layout.alphaMask, layout.headerSize);
        Set32(header, 56, layout.colorSpace, layout.headerSize);
        for (std::size_t i = 0; i < layout.endPointsAndGammas.size(); ++i)
            Set32(header, 60 + 4 * i, layout.endPointsAndGammas[i], layout.headerSize);
        Set32(header, 108, layout.intent, layout.headerSize);
        if (layout.headerSize == 40 && layout.masks) {
            Put32(header, layout.masks->red);
            Put32(header, layout.masks->green);
            Put32(header, layout.masks->blue);
        }
    }
    for (const Entry& e : layout.table)
        header.insert(header.end(), e.begin(), e.begin() + (core ? 3 : 4));
    header.insert(header.end(), layout.gap.begin(), layout.gap.end());
    // The profile's offset counts from the start of the info header, the start of `header`.
    const auto profileAt
        = static_cast<std::uint32_t>(header.size() + (layout.profileBeforePixels ? 0 : layout.pixels.size()));
    if (!core && (!layout.profile.empty() || layout.profileOffset || layout.profileSize)) {
        Set32(header, 112, layout.profileOffset.value_or(profileAt), layout.headerSize);
        Set32(header, 116, layout.profileSize.value_or(static_cast<std::uint32_t>(layout.profile.size())),
            layout.headerSize);
    }
    if (layout.profileBeforePixels)
        header.insert(header.end(), layout.profile.begin(), layout.profile.end());
    const auto start = static_cast<std::uint32_t>(14 + header.size());

    Bytes file { 'B', 'M' };
    const std::size_t after = layout.profileBeforePixels ? 0 : layout.profile.size();
    const auto total = static_cast<std::uint32_t>(start + layout.pixels.size() + after + layout.tail.size());
    Put32(file, layout.fileSize.value_or(total));
    Put32(file, 0);
    Put32(file, layout.pixelOffset.value_or(start));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
    if (!layout.profileBeforePixels)
        file.insert(file.end(), layout.profile.begin(), layout.profile.end());
    file.insert(file.end(), layout.tail.begin(), layout.tail.end());
    return file;
}

inline std::int64_t Stride(int width, int bits)
{
    return ((std::int64_t { width } * bits + 31) / 32) * 4;
}

// The stored value of a TColor in a 24-bit row: blue, green, red as a little-endian number.
inline std::uint32_t Stored24(TColor c)
{
    return static_cast<std::uint32_t>((RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c));
}

// Stored rows of `value(x, y)` (y from the top), packed most significant bits first, each
// padded to whole words, in bottom-up or top-down order.
inline Bytes PackRows(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& value,
    bool topDown = false)
{
    Bytes rows;
    for (int i = 0; i < height; ++i) {
        int y = topDown ? i : height - 1 - i;
        Bytes row(static_cast<std::size_t>(Stride(width, bits)), 0);
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = value(x, y);
            if (bits < 8) {
                int bit = x * bits;
                row[static_cast<std::size_t>(bit / 8)]
                    |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            } else {
                for (int b = 0; b < bits / 8; ++b)
                    row[static_cast<std::size_t>(x) * (bits / 8) + b]
                        = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// RLE8 data for `index(x, y)` (y from the top): runs of equal indices, an end of line after
// each row and an end of bitmap after the last, bottom row first.
inline Bytes Rle8Rows(int width, int height, const std::function<std::uint32_t(int, int)>& index)
{
    Bytes data;
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        for (int x = 0; x < width;) {
            const std::uint32_t v = index(x, y);
            int run = 1;
            while (x + run < width && run < 255 && index(x + run, y) == v)
                ++run;
            data.push_back(static_cast<std::uint8_t>(run));
            data.push_back(static_cast<std::uint8_t>(v));
            x += run;
        }
        data.push_back(0);
        data.push_back(row + 1 == height ? 1 : 0);
    }
    return data;
}

inline Entry EntryOf(TColor c)
{
    return { static_cast<std::uint8_t>(BlueOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
        static_cast<std::uint8_t>(RedOf(c)), 0 };
}

inline std::vector<Entry> TableOf(const std::vector<TColor>& palette)
{
    std::vector<Entry> table;
    table.reserve(palette.size());
    for (TColor c : palette)
        table.push_back(EntryOf(c));
    return table;
}

// A table whose entries are all different, reserved bytes included.
inline std::vector<Entry> DistinctTable(int entries)
{
    std::vector<Entry> table;
    table.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
        table.push_back({ static_cast<std::uint8_t>(i * 7 + 1), static_cast<std::uint8_t>(255 - i),
            static_cast<std::uint8_t>(i * 13 + 5), static_cast<std::uint8_t>(i % 3) });
    return table;
}

inline TColor ColorOf(const Entry& e)
{
    return ComposeColor(e[2], e[1], e[0]);
}

// Reads a little-endian field of a file.
inline std::uint32_t Field32(const Bytes& b, std::size_t at)
{
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16)
        | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
inline std::uint32_t Field16(const Bytes& b, std::size_t at)
{
    return b.at(at) | (b.at(at + 1) << 8);
}

} // namespace bmptest
