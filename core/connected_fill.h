#pragma once

// The joined cleaning's fill, shared by the units that clean a PixelImage and a picture of
// samples: not part of the core's interface. A Picture gives
//   int Width() const, int Height() const,
//   void ReadRow(int y, TColor* out) const   (the colours as the window compares them),
//   bool HoldsReplacement(int x, int y) const (the pixel already holds what a snap writes),
//   void Snap(int x, int y, CleanCounts& counts) (writes the replacement unless it is there).

#include "core/connected_clean.h"
#include "core/pixel_image.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <string>
#include <vector>

namespace connected_fill {

// One bit per pixel, rows padded to whole 64-bit words: set while a pixel lies in the window
// and has not been reached from a key pixel yet. Whether a pixel lies in the window at all is
// not kept: the image is not written until the fill is over, so its rows are decoded again
// when that is needed.
class OpenPixels {
public:
    OpenPixels(int width, int height)
        : m_width(width)
        , m_wordsPerRow((static_cast<std::size_t>(width) + 63) / 64)
    {
        const std::int64_t bytes = static_cast<std::int64_t>(m_wordsPerRow) * 8 * height;
        if (bytes > PixelImage::StoreLimit())
            throw OutOfResources("Joined cleaning of a " + std::to_string(width) + " x "
                + std::to_string(height) + " image needs " + std::to_string(bytes)
                + " bytes of work space, more than the limit of " + std::to_string(PixelImage::StoreLimit())
                + " bytes");
        try {
            m_words.assign(m_wordsPerRow * static_cast<std::size_t>(height), 0);
        } catch (const std::bad_alloc&) {
            throw OutOfResources("Not enough memory for the joined cleaning of a " + std::to_string(width)
                + " x " + std::to_string(height) + " image");
        }
    }

    std::size_t Bytes() const { return m_words.size() * sizeof(std::uint64_t); }
    int Width() const { return m_width; }

    // Opens the pixels of row y whose flag is set, closes the others.
    void SetRow(int y, const std::uint8_t* flags)
    {
        std::uint64_t* row = Row(y);
        for (std::size_t word = 0; word < m_wordsPerRow; ++word) {
            const int first = static_cast<int>(word * 64);
            const int count = std::min(64, m_width - first);
            std::uint64_t bits = 0;
            for (int i = 0; i < count; ++i)
                bits |= std::uint64_t { flags[first + i] } << i;
            row[word] = bits;
        }
    }
    bool IsOpen(int x, int y) const { return (Row(y)[x >> 6] >> (x & 63)) & 1u; }
    void Close(int x, int y) { Row(y)[x >> 6] &= ~(std::uint64_t { 1 } << (x & 63)); }

    // The first open pixel of row y in from .. to, or -1.
    int FirstOpen(int y, int from, int to) const
    {
        const std::uint64_t* row = Row(y);
        for (int x = from; x <= to;) {
            std::uint64_t word = row[x >> 6] >> (x & 63);
            if (word != 0) {
                int found = x + std::countr_zero(word);
                return found <= to ? found : -1;
            }
            x = (x | 63) + 1;
        }
        return -1;
    }

private:
    std::uint64_t* Row(int y) { return m_words.data() + static_cast<std::size_t>(y) * m_wordsPerRow; }
    const std::uint64_t* Row(int y) const
    {
        return m_words.data() + static_cast<std::size_t>(y) * m_wordsPerRow;
    }

    int m_width;
    std::size_t m_wordsPerRow;
    std::vector<std::uint64_t> m_words;
};

// A run of reached pixels whose neighbours in the rows above and below are still to search.
struct Run {
    int y;
    int left;
    int right; // inclusive
};

// Scanline flood fill over the open pixels, 8-connected. A run is closed the moment it is
// found, so no pixel is listed twice. The list of runs to visit is bounded (a checkerboard of
// fringe would otherwise list about one run for every two pixels); a run that finds the list
// full is dropped and marked missed, and a later sweep searches around every reached run
// again until one sweep misses nothing.
class Fill {
public:
    Fill(OpenPixels& open, int height, const std::atomic<bool>* cancel)
        : m_open(open)
        , m_height(height)
        , m_cancel(cancel)
    {
        // About a quarter of the bit map's size, and never less than a few thousand runs.
        m_capacity = std::max<std::size_t>(4096, open.Bytes() / 4 / sizeof(Run));
        m_runs.reserve(std::min<std::size_t>(m_capacity, 4096));
    }

    bool MissedSome() const { return m_missed; }
    void ClearMissed() { m_missed = false; }

    // Closes the open run through (x, y) and everything joined to it.
    void From(int x, int y)
    {
        Enter(ExtendAndClose(x, y));
        Drain();
    }

    // Searches around a run already reached, and everything joined to what it finds.
    void Around(int y, int left, int right)
    {
        Enter({ y, left, right });
        Drain();
    }

    void CheckCancel() const
    {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw CleanCancelled();
    }

private:
    Run ExtendAndClose(int x, int y)
    {
        int left = x;
        while (left > 0 && m_open.IsOpen(left - 1, y))
            --left;
        int right = x;
        while (right + 1 < m_open.Width() && m_open.IsOpen(right + 1, y))
            ++right;
        for (int i = left; i <= right; ++i)
            m_open.Close(i, y);
        return { y, left, right };
    }

    void Enter(const Run& run)
    {
        if (m_runs.size() < m_capacity)
            m_runs.push_back(run);
        else
            m_missed = true;
    }

    void Drain()
    {
        std::size_t visited = 0;
        while (!m_runs.empty()) {
            if (++visited % 1024 == 0)
                CheckCancel();
            const Run run = m_runs.back();
            m_runs.pop_back();
            // Corners count as joins: the rows above and below are searched one pixel wider
            // than the run on each side.
            const int from = std::max(run.left - 1, 0);
            const int to = std::min(run.right + 1, m_open.Width() - 1);
            for (int y : { run.y - 1, run.y + 1 }) {
                if (y < 0 || y >= m_height)
                    continue;
                for (int x = m_open.FirstOpen(y, from, to); x >= 0; x = m_open.FirstOpen(y, x, to)) {
                    Run found = ExtendAndClose(x, y);
                    Enter(found);
                    if (found.right >= to)
                        break;
                }
            }
        }
    }

    OpenPixels& m_open;
    int m_height;
    const std::atomic<bool>* m_cancel;
    std::vector<Run> m_runs;
    std::size_t m_capacity = 0;
    bool m_missed = false;
};

// Decodes row y and marks which of its pixels lie in the window.
template<class Picture> class RowReader {
public:
    // `window` must admit some colour.
    RowReader(const Picture& image, const FringeWindow& window)
        : m_image(image)
        , m_red(window.RedBounds())
        , m_green(window.GreenBounds())
        , m_blue(window.BlueBounds())
        , m_colors(static_cast<std::size_t>(image.Width()))
        , m_inside(static_cast<std::size_t>(image.Width()))
    { }

    void Read(int y)
    {
        m_image.ReadRow(y, m_colors.data());
        for (std::size_t x = 0; x < m_colors.size(); ++x) {
            const TColor c = m_colors[x];
            m_inside[x] = In(c & 0xFF, m_red) & In((c >> 8) & 0xFF, m_green) & In((c >> 16) & 0xFF, m_blue);
        }
    }
    TColor Color(int x) const { return m_colors[static_cast<std::size_t>(x)] & 0x00FFFFFF; }
    bool Inside(int x) const { return m_inside[static_cast<std::size_t>(x)] != 0; }
    const std::uint8_t* InsideFlags() const { return m_inside.data(); }

private:
    static unsigned In(std::uint32_t value, const ChannelBounds& bounds)
    {
        return value - static_cast<std::uint32_t>(bounds.low)
            <= static_cast<std::uint32_t>(bounds.high - bounds.low);
    }

    const Picture& m_image;
    ChannelBounds m_red, m_green, m_blue;
    std::vector<TColor> m_colors;
    std::vector<std::uint8_t> m_inside;
};

// The joined rule over any Picture: fills from every key pixel through in-window pixels, then
// snaps every pixel reached. Nothing is written until the fill is over, so a cancel leaves the
// picture untouched.
template<class Picture>
CleanCounts CleanJoined(Picture& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    const int width = image.Width();
    const int height = image.Height();
    if (window.MatchesNothing() || width == 0 || height == 0)
        return {};
    const TColor key = window.Key();
    RowReader<Picture> rows(image, window);
    auto isKeyPixel = [&](int x, int y) { return rows.Color(x) == key || image.HoldsReplacement(x, y); };

    // Every pixel in the window starts open.
    OpenPixels open(width, height);
    Fill fill(open, height, cancel);
    bool anyKey = false;
    for (int y = 0; y < height; ++y) {
        fill.CheckCancel();
        rows.Read(y);
        open.SetRow(y, rows.InsideFlags());
        for (int x = 0; x < width && !anyKey; ++x)
            anyKey = rows.Inside(x) && isKeyPixel(x, y);
    }
    if (!anyKey)
        return {};

    // Fill from every key pixel not reached yet.
    for (int y = 0; y < height; ++y) {
        fill.CheckCancel();
        rows.Read(y);
        for (int x = open.FirstOpen(y, 0, width - 1); x >= 0; x = open.FirstOpen(y, x + 1, width - 1)) {
            if (isKeyPixel(x, y))
                fill.From(x, y);
        }
    }
    // Runs dropped from a full list: search around every reached run (in the window, no
    // longer open) until a sweep drops none.
    while (fill.MissedSome()) {
        fill.ClearMissed();
        for (int y = 0; y < height; ++y) {
            fill.CheckCancel();
            rows.Read(y);
            for (int x = 0; x < width; ++x) {
                if (!rows.Inside(x) || open.IsOpen(x, y))
                    continue;
                int right = x;
                while (right + 1 < width && rows.Inside(right + 1) && !open.IsOpen(right + 1, y))
                    ++right;
                fill.Around(y, x, right);
                x = right;
            }
        }
    }

    // Write every reached pixel. Not cancelled: the image is either untouched or cleaned.
    CleanCounts counts;
    for (int y = 0; y < height; ++y) {
        rows.Read(y);
        for (int x = 0; x < width; ++x) {
            if (!rows.Inside(x) || open.IsOpen(x, y))
                continue;
            image.Snap(x, y, counts);
        }
    }
    return counts;
}

} // namespace connected_fill
