/*
 * Reads colours out of a SampleImage's packed sample rows. LocateSample finds the pass that stores
 * a picture pixel and its index there. SampleColorAt and ReadSampleRow hand that stored row to
 * StoredColor, which reduces 16-bit samples, widens 1, 2 and 4-bit ones, repeats grey into three
 * channels and looks indices up in the palette, leaving alpha out. ReadSampleRow scatters each
 * pass's pixels to their picture columns.
 */
#include "core/sample_image.h"

#include <algorithm>

namespace {

TColor PaletteColor(const SampleImage& image, int index)
{
    // A negative index becomes a huge size_t, so it also falls to black.
    return static_cast<std::size_t>(index) < image.palette.size()
        ? image.palette[static_cast<std::size_t>(index)]
        : kBlack;
}

// The colour of pixel `index` (counted in pixels) of a stored row.
TColor StoredColor(const SampleImage& image, const std::uint8_t* row, std::int64_t index)
{
    const int depth = image.depth;
    // Samples are interleaved, so pixel 3 of an RGBA row starts at sample 12.
    const std::int64_t first = index * image.Channels();
    auto channel = [&](int c) {
        const int value = SampleAt(row, first + c, depth);
        // For example, a 2-bit value 2 widens to 170, and a 16-bit 65535 reduces to (65535 + 128)
        // / 257 = 255.
        return depth == 16 ? Reduce16(value) : WidenSample(value, depth);
    };
    switch (image.layout) {
    case SampleLayout::Indexed:
        // The index is used raw, never widened, so a 4-bit index 5 means palette entry 5.
        return PaletteColor(image, SampleAt(row, first, depth));
    case SampleLayout::Grey:
    case SampleLayout::GreyAlpha: {
        const int grey = channel(0);
        return ComposeColor(grey, grey, grey);
    }
    case SampleLayout::Rgb:
    case SampleLayout::Rgba:
        break;
    }
    // Channels 0 to 2 only: the alpha in channel 3 of Rgba is ignored.
    return ComposeColor(channel(0), channel(1), channel(2));
}

} // namespace

int ChannelsOf(SampleLayout layout)
{
    switch (layout) {
    case SampleLayout::Grey:
    case SampleLayout::Indexed:
        return 1;
    case SampleLayout::GreyAlpha:
        return 2;
    case SampleLayout::Rgb:
        return 3;
    case SampleLayout::Rgba:
        return 4;
    }
    return 1;
}

std::size_t SampleImage::AddressableEntries() const
{
    // For example, depth 4 with 20 entries gives 16; depth 16 caps at 256.
    return std::min(palette.size(), std::size_t { 1 } << std::min(depth, 8));
}

SampleLocation LocateSample(const SampleImage& image, int x, int y)
{
    for (const SamplePass& pass : image.passes) {
        // The first pass whose grid holds (x, y) wins; with x0 = 1 and dx = 2, x = 5 gives i = 2.
        if (x < pass.x0 || y < pass.y0 || (x - pass.x0) % pass.dx != 0 || (y - pass.y0) % pass.dy != 0)
            continue;
        return { &pass, (x - pass.x0) / pass.dx, (y - pass.y0) / pass.dy };
    }
    // A pixel in no pass gives a null pass, which SampleColorAt reports as kOutsideImage.
    return {};
}

TColor SampleColorAt(const SampleImage& image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return kOutsideImage;
    const SampleLocation at = LocateSample(image, x, y);
    if (at.pass == nullptr)
        return kOutsideImage;
    return StoredColor(image, image.Row(*at.pass, at.j), at.i);
}

void ReadSampleRow(const SampleImage& image, int y, TColor* out)
{
    // 8-bit red, green and blue, the sprite sheets' usual kind: the bytes are the colour.
    const bool rgb8
        = image.depth == 8 && (image.layout == SampleLayout::Rgb || image.layout == SampleLayout::Rgba);
    const int step = image.Channels();
    // Every pixel of the row lies in exactly one pass.
    for (const SamplePass& pass : image.passes) {
        if (y < pass.y0 || (y - pass.y0) % pass.dy != 0)
            continue;
        const std::uint8_t* row = image.Row(pass, (y - pass.y0) / pass.dy);
        if (rgb8) {
            for (int i = 0; i < pass.width; ++i, row += step)
                out[pass.x0 + i * pass.dx] = ComposeColor(row[0], row[1], row[2]);
            continue;
        }
        for (int i = 0; i < pass.width; ++i)
            out[pass.x0 + i * pass.dx] = StoredColor(image, row, i);
    }
}
