#include "core/clean_fringe.h"

#include "core/kernel_choice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#    define HALOTRIM_X86_KERNELS 1
#    include <immintrin.h>
#endif

namespace {

// The values of one channel that lie strictly inside key - deviation .. key + deviation,
// cut to 0..255: lo .. lo + span, or nothing when `empty`.
struct ChannelWindow {
    std::uint32_t lo = 0;
    std::uint32_t span = 0;
    bool empty = true;

    ChannelWindow(int key, int deviation)
    {
        std::int64_t low = std::max<std::int64_t>(std::int64_t { key } - deviation + 1, 0);
        std::int64_t high = std::min<std::int64_t>(std::int64_t { key } + deviation - 1, 255);
        empty = low > high;
        if (!empty) {
            lo = static_cast<std::uint32_t>(low);
            span = static_cast<std::uint32_t>(high - low);
        }
    }

    bool Contains(std::uint32_t value) const { return value - lo <= span; }
    std::uint32_t Hi() const { return lo + span; }
};

struct Window {
    ChannelWindow red, green, blue;
    bool Empty() const { return red.empty || green.empty || blue.empty; }
    bool Contains(TColor c) const
    {
        return red.Contains(c & 0xFF) && green.Contains((c >> 8) & 0xFF) && blue.Contains((c >> 16) & 0xFF);
    }
};

std::int64_t CleanTrueColorSpan(TColor* row, int width, const Window& window, TColor replacement)
{
    const std::uint32_t rLo = window.red.lo, rSpan = window.red.span;
    const std::uint32_t gLo = window.green.lo, gSpan = window.green.span;
    const std::uint32_t bLo = window.blue.lo, bSpan = window.blue.span;
    std::int64_t count = 0;
    for (int x = 0; x < width; ++x) {
        TColor p = row[x];
        bool match = ((p & 0xFF) - rLo <= rSpan) & (((p >> 8) & 0xFF) - gLo <= gSpan)
            & (((p >> 16) & 0xFF) - bLo <= bSpan);
        count += match;
        row[x] = match ? replacement : p;
    }
    return count;
}

// Membership of each channel value in its window: one load each instead of two compares.
struct ChannelTables {
    std::array<std::uint8_t, 256> red {}, green {}, blue {};
    explicit ChannelTables(const Window& window)
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            red[v] = window.red.Contains(v);
            green[v] = window.green.Contains(v);
            blue[v] = window.blue.Contains(v);
        }
    }
};

std::int64_t CleanBgr24Span(std::uint8_t* p, int width, const ChannelTables& in, TColor replacement)
{
    const auto r = static_cast<std::uint8_t>(RedOf(replacement));
    const auto g = static_cast<std::uint8_t>(GreenOf(replacement));
    const auto b = static_cast<std::uint8_t>(BlueOf(replacement));
    std::int64_t count = 0;
    for (std::uint8_t* end = p + std::int64_t { width } * 3; p != end; p += 3) {
        if (in.blue[p[0]] & in.green[p[1]] & in.red[p[2]]) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            ++count;
        }
    }
    return count;
}

// Per stored index: whether its colour lies in the window (indices past the palette hold
// black), decided once for the whole image.
std::array<std::uint8_t, 256> IndexMatches(const PixelImage& image, const Window& window, bool& any)
{
    const auto& palette = image.Format().palette;
    std::array<std::uint8_t, 256> matches {};
    any = false;
    for (int i = 0; i < (1 << image.Format().bitsPerPixel); ++i) {
        TColor c = static_cast<std::size_t>(i) < palette.size() ? palette[i] : kBlack;
        matches[i] = window.Contains(c);
        any |= matches[i] != 0;
    }
    return matches;
}

std::int64_t CleanIndexed8Span(std::uint8_t* row, int width, const std::array<std::uint8_t, 256>& matches,
    std::uint8_t target)
{
    std::int64_t count = 0;
    for (int x = 0; x < width; ++x) {
        if (matches[row[x]]) {
            row[x] = target;
            ++count;
        }
    }
    return count;
}

std::int64_t CleanPackedIndicesRow(std::uint8_t* row, int width, int bpp,
    const std::array<std::uint8_t, 256>& matches, std::uint8_t target)
{
    std::int64_t count = 0;
    const int perByte = 8 / bpp;
    const auto valueMask = static_cast<std::uint8_t>((1 << bpp) - 1);
    for (int x = 0; x < width; ++x) {
        std::uint8_t& byte = row[x / perByte];
        int shift = 8 - bpp * (x % perByte + 1);
        if (matches[(byte >> shift) & valueMask]) {
            byte = static_cast<std::uint8_t>((byte & ~(valueMask << shift)) | (target << shift));
            ++count;
        }
    }
    return count;
}

#ifdef HALOTRIM_X86_KERNELS

// The AVX2 loops test whole vectors and store only where a matched pixel does not yet
// hold the replacement; a pixel that already does is left as it is, which is the same
// bytes as writing it again.

__attribute__((target("avx2,popcnt"))) std::int64_t CleanTrueColorRowAvx2(
    TColor* row, int width, const Window& window, TColor replacement)
{
    const __m256i lo = _mm256_set1_epi32(
        static_cast<int>(window.red.lo | (window.green.lo << 8) | (window.blue.lo << 16)));
    // Bits 24-31 take any value: lo 0, hi 0xFF.
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(
        window.red.Hi() | (window.green.Hi() << 8) | (window.blue.Hi() << 16) | 0xFF000000u));
    const __m256i rep = _mm256_set1_epi32(static_cast<int>(replacement));
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t count = 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        __m256i p = _mm256_loadu_si256(at);
        __m256i outside = _mm256_or_si256(_mm256_subs_epu8(lo, p), _mm256_subs_epu8(p, hi));
        __m256i match = _mm256_cmpeq_epi32(outside, zero);
        auto matchBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(match)));
        if (matchBits == 0)
            continue;
        count += _mm_popcnt_u32(matchBits);
        __m256i pending = _mm256_andnot_si256(_mm256_cmpeq_epi32(p, rep), match);
        if (!_mm256_testz_si256(pending, pending))
            _mm256_storeu_si256(at, _mm256_blendv_epi8(p, rep, match));
    }
    return count + CleanTrueColorSpan(row + x, width - x, window, replacement);
}

__attribute__((target("avx2,popcnt"))) std::int64_t CleanBgr24RowAvx2(
    std::uint8_t* row, int width, const Window& window, const ChannelTables& tables, TColor replacement)
{
    // Sixteen pixels are 48 bytes, three vectors whose first byte is blue, red and green.
    alignas(16) std::uint8_t loBytes[48], hiBytes[48], repBytes[48];
    const std::uint8_t lo[3] = { static_cast<std::uint8_t>(window.blue.lo), static_cast<std::uint8_t>(window.green.lo),
        static_cast<std::uint8_t>(window.red.lo) };
    const std::uint8_t hi[3] = { static_cast<std::uint8_t>(window.blue.Hi()),
        static_cast<std::uint8_t>(window.green.Hi()), static_cast<std::uint8_t>(window.red.Hi()) };
    const std::uint8_t rep[3] = { static_cast<std::uint8_t>(BlueOf(replacement)),
        static_cast<std::uint8_t>(GreenOf(replacement)), static_cast<std::uint8_t>(RedOf(replacement)) };
    for (int i = 0; i < 48; ++i) {
        loBytes[i] = lo[i % 3];
        hiBytes[i] = hi[i % 3];
        repBytes[i] = rep[i % 3];
    }
    __m128i loV[3], hiV[3], repV[3];
    for (int c = 0; c < 3; ++c) {
        loV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(loBytes + 16 * c));
        hiV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(hiBytes + 16 * c));
        repV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(repBytes + 16 * c));
    }
    constexpr std::uint64_t kPixelStarts = 0x249249249249ull; // bits 0, 3, ..., 45
    const __m128i zero = _mm_setzero_si128();
    std::int64_t count = 0;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + std::int64_t { x } * 3;
        std::uint64_t inside = 0, same = 0;
        for (int c = 0; c < 3; ++c) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
            __m128i outside = _mm_or_si128(_mm_subs_epu8(loV[c], v), _mm_subs_epu8(v, hiV[c]));
            inside |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero))))
                << (16 * c);
            same |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, repV[c]))))
                << (16 * c);
        }
        std::uint64_t matched = inside & (inside >> 1) & (inside >> 2) & kPixelStarts;
        if (matched == 0)
            continue;
        count += _mm_popcnt_u64(matched);
        std::uint64_t pending = matched & ~(same & (same >> 1) & (same >> 2));
        if (pending == 0)
            continue;
        if (matched == kPixelStarts) {
            for (int c = 0; c < 3; ++c)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * c), repV[c]);
            continue;
        }
        for (; pending != 0; pending &= pending - 1) {
            int at = std::countr_zero(pending);
            p[at] = rep[0];
            p[at + 1] = rep[1];
            p[at + 2] = rep[2];
        }
    }
    return count + CleanBgr24Span(row + std::int64_t { x } * 3, width - x, tables, replacement);
}

__attribute__((target("avx2"))) std::int64_t HorizontalSum(__m256i sums)
{
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

__attribute__((target("avx2,popcnt"))) std::int64_t CleanIndexed8RowAvx2(
    std::uint8_t* row, int width, const std::array<std::uint8_t, 256>& matches, std::uint8_t target)
{
    // Set membership of a byte through two nibble lookups: the low nibble picks a byte of
    // bits, one per high nibble (0-7 from one table, 8-15 from the other).
    alignas(16) std::uint8_t lowTable[16] {}, highTable[16] {}, bitTable[16] {};
    for (int low = 0; low < 16; ++low) {
        for (int high = 0; high < 16; ++high) {
            if (matches[high * 16 + low])
                (high < 8 ? lowTable : highTable)[low] |= static_cast<std::uint8_t>(1u << (high & 7));
        }
        bitTable[low] = static_cast<std::uint8_t>(1u << (low & 7));
    }
    const __m256i tLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lowTable)));
    const __m256i tHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(highTable)));
    const __m256i tBit = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bitTable)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i seven = _mm256_set1_epi8(7);
    const __m256i targetV = _mm256_set1_epi8(static_cast<char>(target));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    // Pixels left alone are counted per byte lane, and the lanes summed before they can wrap.
    std::int64_t left = 0;
    __m256i leftLanes = zero;
    int lanesFor = 0;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        __m256i v = _mm256_loadu_si256(at);
        __m256i low = _mm256_and_si256(v, nibble);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        __m256i rows = _mm256_blendv_epi8(_mm256_shuffle_epi8(tLow, low), _mm256_shuffle_epi8(tHigh, low),
            _mm256_cmpgt_epi8(high, seven));
        __m256i noMatch = _mm256_cmpeq_epi8(_mm256_and_si256(rows, _mm256_shuffle_epi8(tBit, high)), zero);
        leftLanes = _mm256_sub_epi8(leftLanes, noMatch);
        if (++lanesFor == 255) {
            left += HorizontalSum(_mm256_sad_epu8(leftLanes, zero));
            leftLanes = zero;
            lanesFor = 0;
        }
        // Store only when a matched byte does not hold the target yet.
        if (!_mm256_testc_si256(_mm256_or_si256(noMatch, _mm256_cmpeq_epi8(v, targetV)), ones))
            _mm256_storeu_si256(at, _mm256_blendv_epi8(targetV, v, noMatch));
    }
    left += HorizontalSum(_mm256_sad_epu8(leftLanes, zero));
    std::int64_t count = x - left;
    return count + CleanIndexed8Span(row + x, width - x, matches, target);
}

#endif

std::int64_t CleanTrueColor(PixelImage& image, const Window& window, TColor replacement)
{
    std::int64_t count = 0;
    const bool avx2 = UsingAvx2Kernels();
    for (int y = 0; y < image.Height(); ++y) {
        auto* row = reinterpret_cast<TColor*>(image.StorageRowData(y));
#ifdef HALOTRIM_X86_KERNELS
        if (avx2) {
            count += CleanTrueColorRowAvx2(row, image.Width(), window, replacement);
            continue;
        }
#endif
        count += CleanTrueColorSpan(row, image.Width(), window, replacement);
    }
    (void)avx2;
    return count;
}

std::int64_t CleanBgr24(PixelImage& image, const Window& window, TColor replacement)
{
    const ChannelTables tables(window);
    std::int64_t count = 0;
    const bool avx2 = UsingAvx2Kernels();
    for (int y = 0; y < image.Height(); ++y) {
        std::uint8_t* row = image.StorageRowData(y);
#ifdef HALOTRIM_X86_KERNELS
        if (avx2) {
            count += CleanBgr24RowAvx2(row, image.Width(), window, tables, replacement);
            continue;
        }
#endif
        count += CleanBgr24Span(row, image.Width(), tables, replacement);
    }
    (void)avx2;
    return count;
}

std::int64_t CleanIndexed(PixelImage& image, const Window& window, TColor replacement)
{
    bool any = false;
    const auto matches = IndexMatches(image, window, any);
    if (!any)
        return 0;
    const auto target = static_cast<std::uint8_t>(image.EncodeColor(replacement));
    const int bpp = image.Format().bitsPerPixel;
    const bool avx2 = UsingAvx2Kernels();
    std::int64_t count = 0;
    for (int y = 0; y < image.Height(); ++y) {
        std::uint8_t* row = image.StorageRowData(y);
        if (bpp != 8) {
            count += CleanPackedIndicesRow(row, image.Width(), bpp, matches, target);
            continue;
        }
#ifdef HALOTRIM_X86_KERNELS
        if (avx2) {
            count += CleanIndexed8RowAvx2(row, image.Width(), matches, target);
            continue;
        }
#endif
        count += CleanIndexed8Span(row, image.Width(), matches, target);
    }
    (void)avx2;
    return count;
}

std::int64_t CleanGeneric(PixelImage& image, const Window& window, TColor replacement)
{
    std::int64_t count = 0;
    const int width = image.Width();
    std::vector<TColor> row(static_cast<std::size_t>(width));
    const std::uint32_t value = image.EncodeColor(replacement);
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRow(y, row.data());
        for (int x = 0; x < width; ++x) {
            if (window.Contains(row[x])) {
                image.SetEncodedPixel(x, y, value);
                ++count;
            }
        }
    }
    return count;
}

} // namespace

std::int64_t CleanFringe(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue)
{
    Window window { { keyRed, deviationRed }, { keyGreen, deviationGreen }, { keyBlue, deviationBlue } };
    if (window.Empty() || image.IsEmpty())
        return 0;
    const TColor replacement = ComposeColor(keyRed, keyGreen, keyBlue);
    std::int64_t count = 0;
    switch (image.Format().encoding) {
    case PixelEncoding::TrueColor:
        count = CleanTrueColor(image, window, replacement);
        break;
    case PixelEncoding::Bgr24:
        count = CleanBgr24(image, window, replacement);
        break;
    case PixelEncoding::Indexed:
        count = CleanIndexed(image, window, replacement);
        break;
    case PixelEncoding::Masked16:
    case PixelEncoding::Masked32:
        count = CleanGeneric(image, window, replacement);
        break;
    }
    if (count > 0)
        image.MarkPixelsChanged();
    return count;
}
