/*
 * Cleans a picture of samples, stored by layout and depth in one or more passes, by the window.
 * Each in-window pixel gets the grey, index or colour samples that ReplacementOf picks for the
 * key. CleanSamples chooses the route: the Connected rule goes through SamplePicture and
 * connected_fill::CleanJoined; otherwise grey and indexed samples of up to 8 bits use a table over
 * every value, 8-bit colour uses a table per channel, and the rest are tested pixel by pixel.
 * Every route counts changed and already-key pixels, and through TransparencyCheck how many
 * changed pixels would show a different transparency.
 */
#include "core/clean_samples.h"

#include "core/connected_clean.h"
#include "core/connected_fill.h"

#include <array>
#include <vector>

namespace {

// The grey level of `depth` nearest the key colour (squared distance in RGB, lowest level on
// a tie), as a stored value.
int NearestGreyLevel(TColor key, int depth)
{
    const auto [red, green, blue] = SplitColor(key);
    // 16-bit grey is searched over 256 levels, each standing for level * 257, which widens 8 bits
    // exactly (255 * 257 = 65535).
    const int levels = depth == 16 ? 256 : 1 << depth;
    int best = 0;
    std::int64_t bestDistance = -1;
    for (int level = 0; level < levels; ++level) {
        // Lower depths are widened to the 0..255 scale of the key for the comparison.
        const int g = depth == 16 ? level : WidenSample(level, depth);
        const std::int64_t distance = std::int64_t { g - red } * (g - red)
            + std::int64_t { g - green } * (g - green) + std::int64_t { g - blue } * (g - blue);
        // Strict less keeps the lowest level of a tie; key (10, 20, 30) at 16 bits gives grey 20
        // at distance 200 (19 and 21 give 203), stored as 5140.
        if (bestDistance < 0 || distance < bestDistance) {
            best = level;
            bestDistance = distance;
        }
    }
    return depth == 16 ? best * 257 : best;
}

TColor PaletteColor(const SampleImage& image, int index)
{
    // An index past the palette reads as black.
    return static_cast<std::size_t>(index) < image.palette.size()
        ? image.palette[static_cast<std::size_t>(index)]
        : kBlack;
}

// Whether giving a pixel the replacement changes how transparent it looks, through the
// picture's declared transparency. An alpha channel is never touched, so pictures with one
// never change.
class TransparencyCheck {
public:
    TransparencyCheck(const SampleImage& image, const SampleReplacement& replacement)
        : m_image(image)
    {
        const SampleTransparency& t = image.transparency;
        switch (image.layout) {
        case SampleLayout::Indexed:
            // Indexed transparency is per-entry alpha; an index past that table counts as opaque
            // (255).
            m_active = !t.paletteAlpha.empty();
            m_replacementTransparent = AlphaOf(replacement.samples[0]);
            break;
        case SampleLayout::Grey:
        case SampleLayout::Rgb:
            m_active = t.hasKeyValue;
            // Grey and RGB have one key value: a pixel equal to it is transparent (0), any other
            // opaque (255); the replacement's side is kept for comparison.
            m_replacementTransparent = IsKeyValue(replacement.samples) ? 0 : 255;
            break;
        case SampleLayout::GreyAlpha:
        case SampleLayout::Rgba:
            // Alpha layouts leave m_active false, so Changes always answers false for them.
            break;
        }
    }

    bool Active() const { return m_active; }
    // For a pixel whose first `count` samples are `samples`, about to get the replacement.
    bool Changes(const int* samples) const
    {
        if (!m_active)
            return false;
        if (m_image.layout == SampleLayout::Indexed)
            return AlphaOf(samples[0]) != m_replacementTransparent;
        return (IsKeyValue(samples) ? 0 : 255) != m_replacementTransparent;
    }

private:
    int AlphaOf(int index) const
    {
        const auto& alpha = m_image.transparency.paletteAlpha;
        return static_cast<std::size_t>(index) < alpha.size() ? alpha[static_cast<std::size_t>(index)] : 255;
    }
    bool IsKeyValue(const int* samples) const
    {
        // Grey compares one sample, RGB three; the indexed layout never reaches here.
        const int channels = m_image.layout == SampleLayout::Rgb ? 3 : 1;
        for (int c = 0; c < channels; ++c) {
            if (samples[c] != m_image.transparency.keyValue[c])
                return false;
        }
        return true;
    }

    const SampleImage& m_image;
    bool m_active = false;
    int m_replacementTransparent = 255;
};

template<class Visit> void ForEachRow(SampleImage& image, const std::atomic<bool>* cancel, Visit visit)
{
    // Every pass's rows in pass order; a picture of one pass is just its rows from the top.
    for (const SamplePass& pass : image.passes)
        for (int j = 0; j < pass.height; ++j) {
            // Checked before each row, the first included, so a flag set before the call throws
            // before anything changes.
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
                throw CleanCancelled();
            visit(image.Row(pass, j), pass.width);
        }
}

// One sample per pixel of up to 8 bits (grey and indexed): a table over every possible sample
// says which are in the window and which would change their transparency.
void CleanBySampleTable(SampleImage& image, const std::vector<bool>& inWindow,
    const SampleReplacement& replacement, const TransparencyCheck& transparency,
    const std::atomic<bool>* cancel, SampleCleanResult& result)
{
    const int depth = image.depth;
    // 256 entries fit every sample of up to 8 bits; only the first 2^depth are filled from
    // inWindow.
    std::array<std::uint8_t, 256> inside {};
    std::array<std::uint8_t, 256> flips {};
    for (std::size_t v = 0; v < inWindow.size(); ++v) {
        inside[v] = inWindow[v] ? 1 : 0;
        const int sample[3] = { static_cast<int>(v), 0, 0 };
        // Whether a value's transparency would change is decided once per value, not per pixel.
        flips[v] = transparency.Changes(sample) ? 1 : 0;
    }
    const int target = replacement.samples[0];
    CleanCounts& counts = result.counts;
    // 8-bit samples are whole bytes, read and written directly; lower depths go through SampleAt
    // and SetSample.
    if (depth == 8) {
        const auto value = static_cast<std::uint8_t>(target);
        ForEachRow(image, cancel, [&](std::uint8_t* row, int width) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t old = row[x];
                if (!inside[old])
                    continue;
                if (old == value) {
                    ++counts.key;
                    continue;
                }
                // Transparency changes are counted only for pixels actually rewritten.
                result.transparencyChanged += flips[old];
                row[x] = value;
                ++counts.changed;
            }
        });
        return;
    }
    ForEachRow(image, cancel, [&](std::uint8_t* row, int width) {
        for (int x = 0; x < width; ++x) {
            const int old = SampleAt(row, x, depth);
            if (!inside[static_cast<std::size_t>(old)])
                continue;
            if (old == target) {
                ++counts.key;
                continue;
            }
            result.transparencyChanged += flips[static_cast<std::size_t>(old)];
            SetSample(row, x, depth, target);
            ++counts.changed;
        }
    });
}

// The general case, pixel by pixel: `inside(samples)` decides on the first samples of a pixel
// (the grey or the three colour channels; alpha, if any, is left alone).
template<class Inside>
void CleanPixels(SampleImage& image, const SampleReplacement& replacement,
    const TransparencyCheck& transparency, const std::atomic<bool>* cancel, SampleCleanResult& result,
    Inside inside)
{
    const int depth = image.depth;
    const int channels = image.Channels();
    const int count = replacement.count;
    ForEachRow(image, cancel, [&](std::uint8_t* row, int width) {
        for (int x = 0; x < width; ++x) {
            // Index of the pixel's first sample, in 64 bits so that width * channels cannot
            // overflow an int.
            const std::int64_t first = std::int64_t { x } * channels;
            int samples[3] = { 0, 0, 0 };
            // Only the first `count` samples (grey, or red, green, blue) are read; alpha stays as
            // it is.
            for (int c = 0; c < count; ++c)
                samples[c] = SampleAt(row, first + c, depth);
            if (!inside(samples))
                continue;
            // A pixel equal to the replacement in every compared sample counts as key and is not
            // written.
            bool same = true;
            for (int c = 0; c < count; ++c)
                same = same && samples[c] == replacement.samples[c];
            if (same) {
                ++result.counts.key;
                continue;
            }
            result.transparencyChanged += transparency.Changes(samples) ? 1 : 0;
            for (int c = 0; c < count; ++c)
                SetSample(row, first + c, depth, replacement.samples[c]);
            ++result.counts.changed;
        }
    });
}

// Red, green and blue of 8 bits (with or without alpha): a table per channel from the window's
// bounds, then three lookups per pixel.
void CleanRgb8(SampleImage& image, const FringeWindow& window, const SampleReplacement& replacement,
    const TransparencyCheck& transparency, const std::atomic<bool>* cancel, SampleCleanResult& result)
{
    std::array<std::uint8_t, 256> red {}, green {}, blue {};
    const ChannelBounds redBounds = window.RedBounds();
    const ChannelBounds greenBounds = window.GreenBounds();
    const ChannelBounds blueBounds = window.BlueBounds();
    // Three table lookups per pixel in place of six bound comparisons.
    for (int v = 0; v < 256; ++v) {
        red[v] = redBounds.Contains(v);
        green[v] = greenBounds.Contains(v);
        blue[v] = blueBounds.Contains(v);
    }
    const auto r = static_cast<std::uint8_t>(replacement.samples[0]);
    const auto g = static_cast<std::uint8_t>(replacement.samples[1]);
    const auto b = static_cast<std::uint8_t>(replacement.samples[2]);
    // 3 for RGB, 4 for RGBA; the alpha byte p[3] is never written.
    const int step = image.Channels();
    CleanCounts& counts = result.counts;
    ForEachRow(image, cancel, [&](std::uint8_t* row, int width) {
        std::uint8_t* end = row + std::int64_t { width } * step;
        for (std::uint8_t* p = row; p != end; p += step) {
            // The three 0-or-1 entries are ANDed, so a pixel is in the window only when every
            // channel is.
            if ((red[p[0]] & green[p[1]] & blue[p[2]]) == 0)
                continue;
            if (p[0] == r && p[1] == g && p[2] == b) {
                ++counts.key;
                continue;
            }
            // Skips building the samples when the picture declares no transparency, since Changes
            // would answer false anyway.
            if (transparency.Active()) {
                const int samples[3] = { p[0], p[1], p[2] };
                result.transparencyChanged += transparency.Changes(samples) ? 1 : 0;
            }
            p[0] = r;
            p[1] = g;
            p[2] = b;
            ++counts.changed;
        }
    });
}

// The joined rule's view of a picture of samples.
class SamplePicture {
public:
    SamplePicture(SampleImage& image, const SampleReplacement& replacement,
        const TransparencyCheck& transparency, std::int64_t& transparencyChanged)
        : m_image(image)
        , m_replacement(replacement)
        , m_transparency(transparency)
        , m_transparencyChanged(transparencyChanged)
    { }
    int Width() const { return m_image.width; }
    int Height() const { return m_image.height; }
    void ReadRow(int y, TColor* out) const { ReadSampleRow(m_image, y, out); }
    bool HoldsReplacement(int x, int y) const
    {
        // LocateSample gives the pass, the row within it and the pixel within that row for picture
        // coordinates.
        const SampleLocation at = LocateSample(m_image, x, y);
        const std::uint8_t* row = m_image.Row(*at.pass, at.j);
        const std::int64_t first = std::int64_t { at.i } * m_image.Channels();
        for (int c = 0; c < m_replacement.count; ++c) {
            if (SampleAt(row, first + c, m_image.depth) != m_replacement.samples[c])
                return false;
        }
        return true;
    }
    // The per-pixel step of CleanPixels for one pixel the joined fill reached; transparency
    // changes go through the reference into the caller's result.
    void Snap(int x, int y, CleanCounts& counts)
    {
        const SampleLocation at = LocateSample(m_image, x, y);
        std::uint8_t* row = m_image.Row(*at.pass, at.j);
        const std::int64_t first = std::int64_t { at.i } * m_image.Channels();
        int samples[3] = { 0, 0, 0 };
        bool same = true;
        for (int c = 0; c < m_replacement.count; ++c) {
            samples[c] = SampleAt(row, first + c, m_image.depth);
            same = same && samples[c] == m_replacement.samples[c];
        }
        if (same) {
            ++counts.key;
            return;
        }
        m_transparencyChanged += m_transparency.Changes(samples) ? 1 : 0;
        for (int c = 0; c < m_replacement.count; ++c)
            SetSample(row, first + c, m_image.depth, m_replacement.samples[c]);
        ++counts.changed;
    }

private:
    SampleImage& m_image;
    const SampleReplacement& m_replacement;
    const TransparencyCheck& m_transparency;
    std::int64_t& m_transparencyChanged;
};

} // namespace

SampleReplacement ReplacementOf(const SampleImage& image, TColor key)
{
    SampleReplacement replacement;
    switch (image.layout) {
    case SampleLayout::Indexed: {
        // Only the entries a stored index can reach: a longer palette's others cannot be written.
        const std::vector<TColor> reachable(image.palette.begin(),
            image.palette.begin() + static_cast<std::ptrdiff_t>(image.AddressableEntries()));
        replacement.samples[0] = NearestPaletteIndex(reachable, key);
        return replacement;
    }
    case SampleLayout::Grey:
    case SampleLayout::GreyAlpha:
        replacement.samples[0] = NearestGreyLevel(key, image.depth);
        return replacement;
    case SampleLayout::Rgb:
    case SampleLayout::Rgba:
        break;
    }
    // 16-bit samples widen each 8-bit key channel by 257: 255 becomes 65535, 128 becomes 32896.
    const int scale = image.depth == 16 ? 257 : 1;
    replacement.samples[0] = RedOf(key) * scale;
    replacement.samples[1] = GreenOf(key) * scale;
    replacement.samples[2] = BlueOf(key) * scale;
    replacement.count = 3;
    return replacement;
}

SampleCleanResult CleanSamples(
    SampleImage& image, const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    SampleCleanResult result;
    const TColor key = window.Key();
    const SampleReplacement replacement = ReplacementOf(image, key);
    if (image.layout == SampleLayout::Indexed) {
        // Reported before any early return, so the caller learns the replacement index and whether
        // the palette holds the key exactly even when nothing is cleaned.
        result.replacementIndex = replacement.samples[0];
        result.replacementIsKey = PaletteColor(image, replacement.samples[0]) == key;
    }
    // An empty window or picture returns here with zero counts.
    if (window.MatchesNothing() || image.width == 0 || image.height == 0)
        return result;
    const TransparencyCheck transparency(image, replacement);
    // The joined rule works on colours through SamplePicture, whatever the layout or depth.
    if (rule == CleaningRule::Connected) {
        SamplePicture picture(image, replacement, transparency, result.transparencyChanged);
        result.counts = connected_fill::CleanJoined(picture, window, cancel);
        return result;
    }

    const int depth = image.depth;
    switch (image.layout) {
    case SampleLayout::Indexed: {
        // One entry per index the depth can hold; indices past the palette test black.
        std::vector<bool> inWindow(std::size_t { 1 } << depth);
        for (std::size_t v = 0; v < inWindow.size(); ++v)
            inWindow[v] = window.ContainsColor(PaletteColor(image, static_cast<int>(v)));
        CleanBySampleTable(image, inWindow, replacement, transparency, cancel, result);
        break;
    }
    case SampleLayout::Grey:
        // Grey of up to 8 bits tabulates every level; 16-bit grey falls through to the per-pixel
        // test.
        if (depth <= 8) {
            std::vector<bool> inWindow(std::size_t { 1 } << depth);
            for (std::size_t v = 0; v < inWindow.size(); ++v) {
                const int grey = WidenSample(static_cast<int>(v), depth);
                inWindow[v] = window.Contains(grey, grey, grey);
            }
            CleanBySampleTable(image, inWindow, replacement, transparency, cancel, result);
            break;
        }
        [[fallthrough]];
    case SampleLayout::GreyAlpha:
        CleanPixels(image, replacement, transparency, cancel, result, [&](const int* samples) {
            // 16-bit samples are reduced to 8 bits with Reduce16, lower depths widened, before the
            // window compares them.
            const int grey = depth == 16 ? Reduce16(samples[0]) : WidenSample(samples[0], depth);
            return window.Contains(grey, grey, grey);
        });
        break;
    case SampleLayout::Rgb:
    case SampleLayout::Rgba:
        // 8-bit colour takes the per-channel tables; 16-bit colour is reduced and tested pixel by
        // pixel.
        if (depth == 8) {
            CleanRgb8(image, window, replacement, transparency, cancel, result);
            break;
        }
        CleanPixels(image, replacement, transparency, cancel, result, [&](const int* samples) {
            return window.Contains(Reduce16(samples[0]), Reduce16(samples[1]), Reduce16(samples[2]));
        });
        break;
    }
    return result;
}
