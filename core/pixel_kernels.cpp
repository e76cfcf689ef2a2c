/*
 * Dispatches the row loops for cleaning, copying and swapping red and blue, either to the portable
 * loops here or to AVX2 versions. When AVX2 kernels are compiled in and UsingAvx2Kernels() picks
 * them, the AVX2 routine handles whole vectors and reports in `done` how many pixels it finished.
 * The portable loop then does the remaining tail, and Finish adds both sets of counts. The
 * cleaning loops replace each pixel whose channels all lie within the window's bounds. A matched
 * pixel that already holds the replacement counts as key; any other matched pixel counts as
 * changed.
 */
#include "core/pixel_kernels.h"

#include "core/kernel_choice.h"

#include <cstring>

#if HALOTRIM_AVX2_KERNELS
#include "core/pixel_kernels_avx2.h"
#endif

RowWindow RowWindow::Of(const FringeWindow& window)
{
    auto byte = [](int value) { return static_cast<std::uint8_t>(value); };
    const ChannelBounds red = window.RedBounds(), green = window.GreenBounds(), blue = window.BlueBounds();
    return { byte(red.low), byte(red.high), byte(green.low), byte(green.high), byte(blue.low),
        byte(blue.high) };
}

namespace {

// 1 when value lies in low .. high, else 0, by one unsigned compare: an integer, so that the
// three channels' tests join with & into one branch.
unsigned InBounds(std::uint32_t value, std::uint8_t low, std::uint8_t high)
{
    // Unsigned wrap makes both tests one: with low 10 and high 20, value 5 gives 5 - 10 wrapped,
    // far above 10, so 0; value 15 gives 5 <= 10, so 1.
    return value - low <= static_cast<std::uint32_t>(high - low);
}

CleanCounts CleanTrueColorSpan(TColor* row, int width, const RowWindow& w, TColor replacement)
{
    CleanCounts counts;
    for (int x = 0; x < width; ++x) {
        const TColor p = row[x];
        const unsigned match = InBounds(p & 0xFF, w.redLow, w.redHigh)
            & InBounds((p >> 8) & 0xFF, w.greenLow, w.greenHigh)
            & InBounds((p >> 16) & 0xFF, w.blueLow, w.blueHigh);
        const bool same = p == replacement;
        // The match and same flags are combined with & and no branch, so only matched pixels are
        // counted.
        counts.key += match & unsigned { same };
        counts.changed += match & unsigned { !same };
        // The select keeps the pixel's own value outside the window.
        row[x] = match ? replacement : p;
    }
    return counts;
}

CleanCounts CleanBgr24Span(std::uint8_t* p, int width, const RowWindow& w, TColor replacement)
{
    // Stored bytes run blue, green, red, so p[0] is tested against the blue bounds and gets the
    // blue byte.
    const auto r = static_cast<std::uint8_t>(RedOf(replacement));
    const auto g = static_cast<std::uint8_t>(GreenOf(replacement));
    const auto b = static_cast<std::uint8_t>(BlueOf(replacement));
    CleanCounts counts;
    for (std::uint8_t* end = p + std::int64_t { width } * 3; p != end; p += 3) {
        if (!(InBounds(p[0], w.blueLow, w.blueHigh) & InBounds(p[1], w.greenLow, w.greenHigh)
                & InBounds(p[2], w.redLow, w.redHigh)))
            continue;
        if (p[0] == b && p[1] == g && p[2] == r) {
            ++counts.key;
            continue;
        }
        p[0] = b;
        p[1] = g;
        p[2] = r;
        ++counts.changed;
    }
    return counts;
}

CleanCounts CleanIndexed8Span(std::uint8_t* row, int width, const IndexMatches& matches, std::uint8_t target)
{
    CleanCounts counts;
    for (int x = 0; x < width; ++x) {
        if (!matches.byIndex[row[x]])
            continue;
        if (row[x] == target) {
            ++counts.key;
            continue;
        }
        row[x] = target;
        ++counts.changed;
    }
    return counts;
}

void SwapRedBluePortable(const std::uint32_t* __restrict from, std::uint32_t* __restrict to, int count)
{
    for (int x = 0; x < count; ++x) {
        const std::uint32_t word = from[x];
        // E.g. 0x00332211 (red 0x11, green 0x22, blue 0x33) becomes 0xFF112233.
        to[x] = 0xFF000000u | ((word & 0xFFu) << 16) | (word & 0xFF00u) | ((word >> 16) & 0xFFu);
    }
}

#if HALOTRIM_AVX2_KERNELS
CleanCounts Finish(const Avx2RowCounts& vector, const CleanCounts& tail)
{
    return { vector.changed + tail.changed, vector.key + tail.key };
}
#endif

} // namespace

CleanCounts CleanTrueColorRow(TColor* row, int width, const RowWindow& window, TColor replacement)
{
#if HALOTRIM_AVX2_KERNELS
    if (UsingAvx2Kernels()) {
        // Bounds are passed in stored byte order: red, green, blue for the 0x00BBGGRR word.
        const std::uint8_t lows[3] = { window.redLow, window.greenLow, window.blueLow };
        const std::uint8_t highs[3] = { window.redHigh, window.greenHigh, window.blueHigh };
        Avx2RowCounts done = CleanTrueColorRowAvx2(row, width, lows, highs, replacement);
        // Vectors of eight pixels leave a tail for the portable loop; e.g. width 21 leaves 5
        // pixels.
        return Finish(done, CleanTrueColorSpan(row + done.done, width - done.done, window, replacement));
    }
#endif
    return CleanTrueColorSpan(row, width, window, replacement);
}

CleanCounts CleanBgr24Row(std::uint8_t* row, int width, const RowWindow& window, TColor replacement)
{
#if HALOTRIM_AVX2_KERNELS
    if (UsingAvx2Kernels()) {
        // Bgr24 bytes are stored blue first, so bounds and replacement bytes go blue, green, red.
        const std::uint8_t lows[3] = { window.blueLow, window.greenLow, window.redLow };
        const std::uint8_t highs[3] = { window.blueHigh, window.greenHigh, window.redHigh };
        const std::uint8_t bytes[3] = { static_cast<std::uint8_t>(BlueOf(replacement)),
            static_cast<std::uint8_t>(GreenOf(replacement)), static_cast<std::uint8_t>(RedOf(replacement)) };
        Avx2RowCounts done = CleanBgr24RowAvx2(row, width, lows, highs, bytes);
        // done.done counts pixels, so the tail starts three times as many bytes in.
        return Finish(done,
            CleanBgr24Span(row + std::int64_t { done.done } * 3, width - done.done, window, replacement));
    }
#endif
    return CleanBgr24Span(row, width, window, replacement);
}

IndexMatches::IndexMatches(const std::array<std::uint8_t, 256>& matches)
    : byIndex(matches)
{
    // E.g. index 0x93 (high 9, low 3) sets bit 1 of highHalf[3].
    for (std::size_t high = 0; high < 16; ++high)
        for (std::size_t low = 0; low < 16; ++low)
            if (matches[high * 16 + low])
                (high < 8 ? lowHalf : highHalf)[low] |= static_cast<std::uint8_t>(1u << (high & 7));
}

CleanCounts CleanIndexed8Row(std::uint8_t* row, int width, const IndexMatches& matches, std::uint8_t target)
{
#if HALOTRIM_AVX2_KERNELS
    if (UsingAvx2Kernels()) {
        Avx2RowCounts done
            = CleanIndexed8RowAvx2(row, width, matches.lowHalf.data(), matches.highHalf.data(), target);
        return Finish(done, CleanIndexed8Span(row + done.done, width - done.done, matches, target));
    }
#endif
    return CleanIndexed8Span(row, width, matches, target);
}

bool StreamsIntoStore(std::size_t storeBytes)
{
#if HALOTRIM_AVX2_KERNELS
    // Streaming is chosen only with AVX2 and a store of at least kStreamingStoreBytes (32 MiB);
    // smaller stores use plain memcpy.
    return UsingAvx2Kernels() && storeBytes >= kStreamingStoreBytes;
#else
    (void)storeBytes;
    return false;
#endif
}

void CopyRowIntoLargeStore(std::uint8_t* dest, const std::uint8_t* source, std::size_t bytes)
{
#if HALOTRIM_AVX2_KERNELS
    if (UsingAvx2Kernels()) {
        // Plain copies up to the first 32-byte boundary of the destination and after the
        // last whole vector; streaming stores in between.
        std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(dest) % 32) % 32;
        // A row shorter than the head is copied whole here; middle and tail then come to zero.
        if (head > bytes)
            head = bytes;
        std::memcpy(dest, source, head);
        // Only whole 32-byte blocks are streamed, as StreamRowAvx2 requires; e.g. 100 bytes after
        // a 22-byte head give a middle of 64 and a tail of 14.
        const std::size_t middle = (bytes - head) / 32 * 32;
        StreamRowAvx2(dest + head, source + head, middle);
        std::memcpy(dest + head + middle, source + head + middle, bytes - head - middle);
        return;
    }
#endif
    std::memcpy(dest, source, bytes);
}

void FinishRowCopies()
{
#if HALOTRIM_AVX2_KERNELS
    // The fence orders the weakly ordered streaming stores before later accesses; the portable
    // path has nothing to finish.
    if (UsingAvx2Kernels())
        StreamFenceAvx2();
#endif
}

void SwapRedBlue32(const std::uint32_t* from, std::uint32_t* to, int count)
{
#if HALOTRIM_AVX2_KERNELS
    if (UsingAvx2Kernels()) {
        // The AVX2 routine converts groups of eight and returns how many pixels it did; the
        // portable loop does the rest.
        int done = SwapRedBlue32Avx2(from, to, count);
        SwapRedBluePortable(from + done, to + done, count - done);
        return;
    }
#endif
    SwapRedBluePortable(from, to, count);
}
