/*
 * Builds the PNG files this program writes beside a picture, the mask and the fringe preview, and
 * surveys a picture's colours for the preview. Rows come in through callbacks that fill a caller's
 * buffer one row at a time, so any picture class can feed them, and each function reuses one row
 * buffer across rows. A preview takes two passes over the rows: SurveyPreview picks the marking
 * colour, then the rows are encoded. CountColors lets a survey be rerun from colour counts alone,
 * through a hash table that gives up once the picture has more colours than the caller's limit.
 */
#include "imagefile/picture_mask.h"

#include "pngfile/png_file.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <utility>

std::int64_t MaskStoreBytes(std::int64_t width, std::int64_t height, MaskStorage storage, int depth)
{
    // Each row is its packed samples, or one or three bytes a pixel, plus PNG's filter byte: 48
    // pixels of 4-bit samples take (192 + 7) / 8 = 24 bytes, 25 with the filter byte, so 40 rows
    // make 1000.
    const std::int64_t rowBytes = storage == MaskStorage::SameSamples ? (width * depth + 7) / 8
        : storage == MaskStorage::Grey8                               ? width
                                                                      : 3 * width;
    return height * (rowBytes + 1);
}

std::vector<std::uint8_t> EncodeMask(
    int width, int height, const MaskShape& shape, const MaskRows& rows, TColor key)
{
    PngHeader header;
    header.width = width;
    header.height = height;
    // Only SameSamples keeps the picture's own depth; the grey and RGB forms are 8 bits a sample.
    header.bitDepth = shape.storage == MaskStorage::SameSamples ? shape.depth : 8;
    header.colorType = shape.storage == MaskStorage::SameSamples ? PngColorType::Indexed
        : shape.storage == MaskStorage::Grey8                    ? PngColorType::Grey
                                                                 : PngColorType::Rgb;
    auto shown = [key](TColor color) { return color == key ? kBlack : color; };
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    switch (shape.storage) {
    case MaskStorage::SameSamples: {
        std::vector<TColor> palette;
        palette.reserve(shape.sampleColors.size());
        // Mapping the palette rather than the samples leaves every stored sample as it was, so
        // rows.samples goes straight to the encoder.
        for (const TColor color : shape.sampleColors)
            palette.push_back(shown(color));
        return EncodeNewPng(header, palette, rows.samples, kMaskSoftware);
    }
    case MaskStorage::Grey8:
        return EncodeNewPng(
            header, {},
            [&](int y, std::uint8_t* out) {
                // The red channel of each pixel becomes its 8-bit grey.
                rows.colors(y, colors.data());
                for (const TColor color : colors)
                    *out++ = static_cast<std::uint8_t>(RedOf(shown(color)));
            },
            kMaskSoftware);
    case MaskStorage::Rgb8:
        break;
    }
    return EncodeNewPng(
        header, {},
        [&](int y, std::uint8_t* out) {
            rows.colors(y, colors.data());
            for (const TColor color : colors) {
                const TColor c = shown(color);
                *out++ = static_cast<std::uint8_t>(RedOf(c));
                *out++ = static_cast<std::uint8_t>(GreenOf(c));
                *out++ = static_cast<std::uint8_t>(BlueOf(c));
            }
        },
        kMaskSoftware);
}

bool IsOwnPicture(FileReader& file, const std::string& name, OwnPicture kind)
{
    return ReadPngText(file, name, "Software") == SoftwareOf(kind);
}

namespace {

// A preview's survey as pixels are added to it, one colour with its count at a time.
class PreviewTally {
public:
    explicit PreviewTally(const FringeWindow& window)
        : m_window(window)
        , m_key(window.Key())
    { }

    void Add(TColor color, std::int64_t pixels)
    {
        // Key pixels are shown black, so they neither count as marked nor weigh against any
        // candidate.
        if (color == m_key)
            return;
        if (m_window.ContainsColor(color)) {
            m_marked += pixels;
            return;
        }
        for (std::size_t i = 0; i < std::size(kCandidates); ++i) {
            const TColor c = kCandidates[i];
            // Each channel must differ by less than kNear (63 counts, 64 does not), and one colour
            // may be near several candidates at once.
            if (std::abs(RedOf(color) - RedOf(c)) < kNear && std::abs(GreenOf(color) - GreenOf(c)) < kNear
                && std::abs(BlueOf(color) - BlueOf(c)) < kNear)
                m_near[i] += pixels;
        }
    }

    PreviewSurvey Result() const
    {
        // std::min_element returns the first of equal minima, so ties go to the earlier candidate:
        // if every unmarked pixel is pure red, only red gets a count and green is chosen.
        return { kCandidates[std::min_element(std::begin(m_near), std::end(m_near)) - std::begin(m_near)],
            m_marked };
    }

private:
    static constexpr TColor kCandidates[]
        = { ComposeColor(255, 0, 0), ComposeColor(0, 255, 0), ComposeColor(0, 0, 255),
              ComposeColor(0, 255, 255), ComposeColor(255, 0, 255), ComposeColor(255, 255, 0) };
    static constexpr int kNear = 64;
    const FringeWindow& m_window;
    TColor m_key;
    std::int64_t m_near[std::size(kCandidates)] = {};
    std::int64_t m_marked = 0;
};

// The colours counted so far, in a table open to a few more: each colour in the first free slot
// from its hash on. A colour is 24 bits, so kFree is no colour.
class ColorTable {
public:
    explicit ColorTable(std::size_t limit)
        : m_limit(limit)
    {
        // A power of two, at least twice the colours it holds.
        Grow(std::min<std::size_t>(1024, std::bit_ceil(2 * std::max<std::size_t>(limit, 1))));
    }

    // Adds `pixels` to the count of `color`; false when it would be one colour past the limit.
    bool Add(TColor color, std::int64_t pixels)
    {
        std::size_t at = SlotOf(color);
        if (m_slots[at].color == kFree) {
            // A colour already counted is always accepted; only a new one past the limit fails,
            // and then nothing changes.
            if (m_used == m_limit)
                return false;
            // Keeps the table at most half full, so probing always reaches a free slot; the slot
            // is looked up again after a grow, as every colour moves.
            if (2 * (m_used + 1) > m_slots.size()) {
                Grow(2 * m_slots.size());
                at = SlotOf(color);
            }
            m_slots[at].color = color;
            ++m_used;
        }
        m_slots[at].pixels += pixels;
        return true;
    }

    std::vector<ColorCount> Counts() const
    {
        std::vector<ColorCount> counts;
        counts.reserve(m_used);
        for (const ColorCount& slot : m_slots) {
            if (slot.color != kFree)
                counts.push_back(slot);
        }
        return counts;
    }

private:
    static constexpr TColor kFree = 0xFFFFFFFF;

    std::size_t SlotOf(TColor color) const
    {
        const std::size_t mask = m_slots.size() - 1;
        // Multiplicative hashing masked to the power-of-two size, then linear probing to the
        // colour's slot or the first free one after it.
        std::size_t at = (color * 2654435761U) & mask;
        while (m_slots[at].color != kFree && m_slots[at].color != color)
            at = (at + 1) & mask;
        return at;
    }

    void Grow(std::size_t size)
    {
        std::vector<ColorCount> old = std::exchange(m_slots, std::vector<ColorCount>(size, { kFree, 0 }));
        for (const ColorCount& slot : old) {
            if (slot.color != kFree)
                m_slots[SlotOf(slot.color)] = slot;
        }
    }

    std::size_t m_limit;
    std::size_t m_used = 0;
    std::vector<ColorCount> m_slots;
};

} // namespace

PreviewSurvey SurveyPreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window)
{
    PreviewTally tally(window);
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        row(y, colors.data());
        for (const TColor color : colors)
            tally.Add(color, 1);
    }
    return tally.Result();
}

PreviewSurvey SurveyPreview(std::span<const ColorCount> colors, const FringeWindow& window)
{
    PreviewTally tally(window);
    for (const ColorCount& counted : colors)
        tally.Add(counted.color, counted.pixels);
    return tally.Result();
}

std::optional<std::vector<ColorCount>> CountColors(
    int width, int height, const std::function<void(int, TColor*)>& row, std::size_t limit)
{
    ColorTable table(limit);
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        row(y, colors.data());
        // A run of one colour, as a sheet's background is, is looked up once.
        for (std::size_t x = 0; x < colors.size();) {
            // A row A A A B adds A with 3 pixels and B with 1.
            std::size_t end = x + 1;
            while (end < colors.size() && colors[end] == colors[x])
                ++end;
            // The first colour past the limit ends the count at once, so the rest of the picture
            // is not read.
            if (!table.Add(colors[x], static_cast<std::int64_t>(end - x)))
                return std::nullopt;
            x = end;
        }
    }
    return table.Counts();
}

void PaintPreview(PixelImage& colors, const FringeWindow& window, TColor mark)
{
    if (colors.Format() != PixelFormat::TrueColor())
        throw std::invalid_argument("a preview is painted on a true-colour image");
    for (int y = 0; y < colors.Height(); ++y) {
        auto* row = reinterpret_cast<TColor*>(colors.StorageRowData(colors.StorageRow(y)));
        for (int x = 0; x < colors.Width(); ++x)
            row[x] = PreviewColor(row[x] & 0x00FFFFFF, window, mark);
    }
    colors.MarkPixelsChanged();
}

std::vector<std::uint8_t> EncodePreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window)
{
    // The survey reads every row to choose a mark that stands out; the encoding below reads them
    // all again, so `row` must give the same colours both times.
    const TColor marked = SurveyPreview(width, height, row, window).mark;
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    return EncodeRgbPng(
        width, height,
        [&](int y, std::uint8_t* out) {
            row(y, colors.data());
            for (const TColor color : colors) {
                const TColor c = PreviewColor(color, window, marked);
                *out++ = static_cast<std::uint8_t>(RedOf(c));
                *out++ = static_cast<std::uint8_t>(GreenOf(c));
                *out++ = static_cast<std::uint8_t>(BlueOf(c));
            }
        },
        kPreviewSoftware);
}
