// The cleaning rule on a PNG's own samples, without turning them into another format:
//  - RGB and RGBA: red, green and blue are compared and replaced by the key; alpha stays.
//  - Indexed: the palette colour of each pixel is compared; a pixel in the window gets the
//    palette entry nearest the key. The palette itself never changes.
//  - Grey (with or without alpha): a grey g is compared as (g, g, g) and replaced by the grey
//    level nearest the key.
// 16-bit samples are compared as round(v / 257) and written as 257 times the 8-bit value;
// samples of lower depths are compared widened to 8 bits. Every sample that is not replaced
// keeps all its bits, and so does every pixel outside the window.
#include "pngfile/png_file.h"

#include "core/connected_clean.h"

#include <array>

namespace {

int Reduce16(int value)
{
    return (value + 128) / 257;
}

int Widen(int value, int depth)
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

// The grey level of `depth` nearest the key colour (squared distance in RGB, lowest level on
// a tie), as a stored value.
int NearestGreyLevel(TColor key, int depth)
{
    const auto [red, green, blue] = SplitColor(key);
    const int levels = depth == 16 ? 256 : 1 << depth;
    int best = 0;
    std::int64_t bestDistance = -1;
    for (int level = 0; level < levels; ++level) {
        const int g = depth == 16 ? level : Widen(level, depth);
        const std::int64_t distance = std::int64_t { g - red } * (g - red)
            + std::int64_t { g - green } * (g - green) + std::int64_t { g - blue } * (g - blue);
        if (bestDistance < 0 || distance < bestDistance) {
            best = level;
            bestDistance = distance;
        }
    }
    return depth == 16 ? best * 257 : best;
}

int SampleAt(const std::uint8_t* row, std::int64_t index, int depth)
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

void SetSample(std::uint8_t* row, std::int64_t index, int depth, int value)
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

// The cancellation flag of the cleaning under way, checked between rows.
thread_local const std::atomic<bool>* t_cancel = nullptr;

template<class Visit> void ForEachRow(PngImage& image, Visit visit)
{
    for (const PngPass& pass : image.passes)
        for (int y = 0; y < pass.height; ++y) {
            if (t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed))
                throw CleanCancelled();
            visit(image.rows.data() + pass.offset + std::int64_t { y } * (pass.rowBytes + 1) + 1, pass.width);
        }
}

// The first sample of each pixel (the index or the grey; alpha, if any, left alone) set to
// `replacement` wherever `inside` takes it, counted as changed or as already the replacement.
template<class Inside> CleanCounts CleanFirstSamples(PngImage& image, int replacement, Inside inside)
{
    CleanCounts counts;
    const int depth = image.header.bitDepth;
    const int channels = image.header.Channels();
    ForEachRow(image, [&](std::uint8_t* row, int width) {
        for (int x = 0; x < width; ++x) {
            const std::int64_t index = std::int64_t { x } * channels;
            const int value = SampleAt(row, index, depth);
            if (!inside(value))
                continue;
            if (value == replacement) {
                ++counts.key;
            } else {
                SetSample(row, index, depth, replacement);
                ++counts.changed;
            }
        }
    });
    return counts;
}

// Grey and indexed files of up to 8 bits: one sample per pixel, so a table over every
// possible sample says which are in the window.
CleanCounts CleanBySampleTable(PngImage& image, const std::vector<bool>& inWindow, int replacement)
{
    CleanCounts counts;
    const int depth = image.header.bitDepth;
    if (depth == 8) {
        std::array<std::uint8_t, 256> inside {};
        for (std::size_t v = 0; v < inWindow.size(); ++v)
            inside[v] = inWindow[v] ? 1 : 0;
        const auto target = static_cast<std::uint8_t>(replacement);
        ForEachRow(image, [&](std::uint8_t* row, int width) {
            for (int x = 0; x < width; ++x) {
                if (!inside[row[x]])
                    continue;
                if (row[x] == target) {
                    ++counts.key;
                } else {
                    row[x] = target;
                    ++counts.changed;
                }
            }
        });
        return counts;
    }
    return CleanFirstSamples(image, replacement,
        [&](int value) { return bool(inWindow[static_cast<std::size_t>(value)]); });
}

// Grey 16 and grey with alpha: the grey sample of each pixel, alpha (if any) left alone.
CleanCounts CleanGreySamples(PngImage& image, const FringeWindow& window, int replacement)
{
    const bool wide = image.header.bitDepth == 16;
    return CleanFirstSamples(image, replacement, [&](int value) {
        const int grey = wide ? Reduce16(value) : value;
        return window.Contains(grey, grey, grey);
    });
}

bool ChannelInside(int value, int key, int deviation)
{
    return std::int64_t { key } - deviation < value && value < std::int64_t { key } + deviation;
}

// RGB and RGBA, 8 bits: a table per channel, then three lookups per pixel.
CleanCounts CleanRgb8(PngImage& image, const FringeWindow& window)
{
    std::array<std::uint8_t, 256> red {}, green {}, blue {};
    for (int v = 0; v < 256; ++v) {
        red[v] = ChannelInside(v, window.keyRed, window.deviationRed);
        green[v] = ChannelInside(v, window.keyGreen, window.deviationGreen);
        blue[v] = ChannelInside(v, window.keyBlue, window.deviationBlue);
    }
    const auto [keyRed, keyGreen, keyBlue] = SplitColor(window.Key());
    const auto r = static_cast<std::uint8_t>(keyRed);
    const auto g = static_cast<std::uint8_t>(keyGreen);
    const auto b = static_cast<std::uint8_t>(keyBlue);
    const int step = image.header.Channels();
    CleanCounts counts;
    ForEachRow(image, [&](std::uint8_t* row, int width) {
        std::uint8_t* end = row + std::int64_t { width } * step;
        for (std::uint8_t* p = row; p != end; p += step) {
            if ((red[p[0]] & green[p[1]] & blue[p[2]]) == 0)
                continue;
            if (p[0] == r && p[1] == g && p[2] == b) {
                ++counts.key;
            } else {
                p[0] = r;
                p[1] = g;
                p[2] = b;
                ++counts.changed;
            }
        }
    });
    return counts;
}

// RGB and RGBA, 16 bits.
CleanCounts CleanRgb16(PngImage& image, const FringeWindow& window)
{
    const auto [keyRed, keyGreen, keyBlue] = SplitColor(window.Key());
    const int target[3] = { keyRed * 257, keyGreen * 257, keyBlue * 257 };
    const int channels = image.header.Channels();
    CleanCounts counts;
    ForEachRow(image, [&](std::uint8_t* row, int width) {
        for (int x = 0; x < width; ++x) {
            const std::int64_t index = std::int64_t { x } * channels;
            const int v0 = SampleAt(row, index, 16);
            const int v1 = SampleAt(row, index + 1, 16);
            const int v2 = SampleAt(row, index + 2, 16);
            if (!window.Contains(Reduce16(v0), Reduce16(v1), Reduce16(v2)))
                continue;
            if (v0 == target[0] && v1 == target[1] && v2 == target[2]) {
                ++counts.key;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                SetSample(row, index + c, 16, target[c]);
            ++counts.changed;
        }
    });
    return counts;
}

TColor PaletteColor(const std::vector<TColor>& palette, int index)
{
    return static_cast<std::size_t>(index) < palette.size() ? palette[static_cast<std::size_t>(index)]
                                                            : kBlack;
}

// Visits every pixel with its place in the picture: visit(row, sample index, x, y).
template<class Visit> void ForEachPixel(PngImage& image, Visit visit)
{
    const int channels = image.header.Channels();
    for (const PngPass& pass : image.passes)
        for (int j = 0; j < pass.height; ++j) {
            std::uint8_t* row
                = image.rows.data() + pass.offset + std::int64_t { j } * (pass.rowBytes + 1) + 1;
            for (int i = 0; i < pass.width; ++i)
                visit(row, std::int64_t { i } * channels, pass.x0 + i * pass.dx, pass.y0 + j * pass.dy);
        }
}

// The stored samples an in-window pixel is given, for every colour type.
std::vector<int> ReplacementSamples(const PngImage& image, const FringeWindow& window)
{
    const int depth = image.header.bitDepth;
    const TColor key = window.Key();
    switch (image.header.colorType) {
    case PngColorType::Indexed:
        return { NearestPaletteIndex(image.palette, key) };
    case PngColorType::Grey:
    case PngColorType::GreyAlpha:
        return { NearestGreyLevel(key, depth) };
    case PngColorType::Rgb:
    case PngColorType::Rgba:
        break;
    }
    const int scale = depth == 16 ? 257 : 1;
    return { RedOf(key) * scale, GreenOf(key) * scale, BlueOf(key) * scale };
}

} // namespace

PngCleanResult CleanPngConnected(PngImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    PngCleanResult result;
    if (image.header.colorType == PngColorType::Indexed) {
        result.replacementIndex = NearestPaletteIndex(image.palette, window.Key());
        result.replacementIsKey = PaletteColor(image.palette, result.replacementIndex) == window.Key();
    }
    const TColor key = window.Key();
    if (!window.Contains(RedOf(key), GreenOf(key), BlueOf(key)))
        return result; // an empty window on some channel: nothing is in it
    // The joined rule works on the colours as compared; a pixel it reaches ends up holding
    // the key there, and gets the colour type's replacement here.
    PixelImage colors = PixelImage::Create(image.header.width, image.header.height, PixelFormat::TrueColor());
    std::vector<TColor> row(static_cast<std::size_t>(image.header.width));
    for (int y = 0; y < image.header.height; ++y) {
        image.ReadRow(y, row.data());
        for (int x = 0; x < image.header.width; ++x)
            colors.SetPixel(x, y, row[static_cast<std::size_t>(x)]);
    }
    CleanFringeConnected(colors, window, cancel);

    const std::vector<int> replacement = ReplacementSamples(image, window);
    const int depth = image.header.bitDepth;
    ForEachPixel(image, [&](std::uint8_t* row, std::int64_t index, int x, int y) {
        if (colors.GetPixel(x, y) != key)
            return;
        bool same = true;
        for (std::size_t c = 0; c < replacement.size(); ++c) {
            const std::int64_t at = index + static_cast<std::int64_t>(c);
            if (SampleAt(row, at, depth) != replacement[c]) {
                same = false;
                SetSample(row, at, depth, replacement[c]);
            }
        }
        ++(same ? result.counts.key : result.counts.changed);
    });
    return result;
}

int PngHeader::Channels() const
{
    switch (colorType) {
    case PngColorType::Grey:
    case PngColorType::Indexed:
        return 1;
    case PngColorType::GreyAlpha:
        return 2;
    case PngColorType::Rgb:
        return 3;
    case PngColorType::Rgba:
        return 4;
    }
    return 1;
}

namespace {

// The colour of pixel `index` (counted in samples) of a stored row.
TColor StoredColor(const PngImage& image, const std::uint8_t* row, std::int64_t index)
{
    const int depth = image.header.bitDepth;
    auto channel = [&](int c) {
        const int value = SampleAt(row, index + c, depth);
        return depth == 16 ? Reduce16(value) : Widen(value, depth);
    };
    switch (image.header.colorType) {
    case PngColorType::Indexed:
        return PaletteColor(image.palette, SampleAt(row, index, depth));
    case PngColorType::Grey:
    case PngColorType::GreyAlpha:
        return ComposeColor(channel(0), channel(0), channel(0));
    case PngColorType::Rgb:
    case PngColorType::Rgba:
        break;
    }
    return ComposeColor(channel(0), channel(1), channel(2));
}

} // namespace

TColor PngImage::ColorAt(int x, int y) const
{
    for (const PngPass& pass : passes) {
        if (x < pass.x0 || y < pass.y0 || (x - pass.x0) % pass.dx != 0 || (y - pass.y0) % pass.dy != 0)
            continue;
        const std::uint8_t* row
            = rows.data() + pass.offset + std::int64_t { (y - pass.y0) / pass.dy } * (pass.rowBytes + 1) + 1;
        return StoredColor(*this, row, std::int64_t { (x - pass.x0) / pass.dx } * header.Channels());
    }
    return kOutsideImage;
}

void PngImage::ReadRow(int y, TColor* out) const
{
    // Every pixel of the row lies in exactly one pass.
    const int channels = header.Channels();
    for (const PngPass& pass : passes) {
        if (y < pass.y0 || (y - pass.y0) % pass.dy != 0)
            continue;
        const std::uint8_t* row
            = rows.data() + pass.offset + std::int64_t { (y - pass.y0) / pass.dy } * (pass.rowBytes + 1) + 1;
        for (int i = 0; i < pass.width; ++i)
            out[pass.x0 + i * pass.dx] = StoredColor(*this, row, std::int64_t { i } * channels);
    }
}

PngCleanResult CleanPng(PngImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    struct CancelScope {
        explicit CancelScope(const std::atomic<bool>* flag) { t_cancel = flag; }
        ~CancelScope() { t_cancel = nullptr; }
    } scope(cancel);
    PngCleanResult result;
    const int depth = image.header.bitDepth;
    switch (image.header.colorType) {
    case PngColorType::Indexed: {
        std::vector<bool> inWindow(std::size_t { 1 } << depth);
        for (std::size_t v = 0; v < inWindow.size(); ++v) {
            const auto [red, green, blue] = SplitColor(PaletteColor(image.palette, static_cast<int>(v)));
            inWindow[v] = window.Contains(red, green, blue);
        }
        const int replacement = NearestPaletteIndex(image.palette, window.Key());
        result.replacementIndex = replacement;
        result.replacementIsKey = PaletteColor(image.palette, replacement) == window.Key();
        result.counts = CleanBySampleTable(image, inWindow, replacement);
        break;
    }
    case PngColorType::Grey:
        if (depth <= 8) {
            std::vector<bool> inWindow(std::size_t { 1 } << depth);
            for (std::size_t v = 0; v < inWindow.size(); ++v) {
                const int grey = Widen(static_cast<int>(v), depth);
                inWindow[v] = window.Contains(grey, grey, grey);
            }
            result.counts = CleanBySampleTable(image, inWindow, NearestGreyLevel(window.Key(), depth));
            break;
        }
        [[fallthrough]];
    case PngColorType::GreyAlpha:
        result.counts = CleanGreySamples(image, window, NearestGreyLevel(window.Key(), depth));
        break;
    case PngColorType::Rgb:
    case PngColorType::Rgba:
        result.counts = depth == 8 ? CleanRgb8(image, window) : CleanRgb16(image, window);
        break;
    }
    return result;
}
