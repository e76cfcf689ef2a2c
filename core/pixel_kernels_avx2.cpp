// Built with AVX2 code generation for this file alone; reached only through the kernel
// switch, after it has found AVX2 on the processor. See pixel_kernels_avx2.h for why nothing
// else is included.
#include "core/pixel_kernels_avx2.h"

#include <immintrin.h>

namespace {

// Bits 0, 3, ..., 45: the first byte of each of sixteen three-byte pixels.
constexpr std::uint64_t kPixelStarts = 0x249249249249ull;

std::int64_t HorizontalSum(__m256i sums)
{
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

} // namespace

// A pixel lies in the window when no byte is below its low bound or above its high one:
// saturating subtraction gives zero in exactly those bytes. Stores happen only where a
// matched pixel does not hold the replacement yet.
Avx2RowCounts CleanTrueColorRowAvx2(std::uint32_t* row, int width, const std::uint8_t lows[3],
    const std::uint8_t highs[3], std::uint32_t replacement)
{
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(lows[0] | (lows[1] << 8) | (lows[2] << 16)));
    // Bits 24-31 take any value: low 0, high 0xFF.
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(
        highs[0] | (highs[1] << 8) | (static_cast<std::uint32_t>(highs[2]) << 16) | 0xFF000000u));
    const __m256i rep = _mm256_set1_epi32(static_cast<int>(replacement));
    const __m256i zero = _mm256_setzero_si256();
    Avx2RowCounts counts { 0, 0, 0 };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        __m256i p = _mm256_loadu_si256(at);
        __m256i outside = _mm256_or_si256(_mm256_subs_epu8(lo, p), _mm256_subs_epu8(p, hi));
        __m256i match = _mm256_cmpeq_epi32(outside, zero);
        auto matchBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(match)));
        if (matchBits == 0)
            continue;
        auto sameBits
            = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(p, rep))));
        auto keyBits = matchBits & sameBits;
        counts.key += _mm_popcnt_u32(keyBits);
        if (keyBits != matchBits) {
            counts.changed += _mm_popcnt_u32(matchBits & ~sameBits);
            _mm256_storeu_si256(at, _mm256_blendv_epi8(p, rep, match));
        }
    }
    counts.done = x;
    return counts;
}

// Sixteen pixels are 48 bytes: three 16-byte vectors whose first byte is blue, red and green.
Avx2RowCounts CleanBgr24RowAvx2(std::uint8_t* row, int width, const std::uint8_t lows[3],
    const std::uint8_t highs[3], const std::uint8_t replacement[3])
{
    alignas(16) std::uint8_t loBytes[48], hiBytes[48], repBytes[48];
    for (int i = 0; i < 48; ++i) {
        loBytes[i] = lows[i % 3];
        hiBytes[i] = highs[i % 3];
        repBytes[i] = replacement[i % 3];
    }
    __m128i loV[3], hiV[3], repV[3];
    for (int c = 0; c < 3; ++c) {
        loV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(loBytes + 16 * c));
        hiV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(hiBytes + 16 * c));
        repV[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(repBytes + 16 * c));
    }
    const __m128i zero = _mm_setzero_si128();
    Avx2RowCounts counts { 0, 0, 0 };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* p = row + std::int64_t { x } * 3;
        std::uint64_t inside = 0, same = 0;
        for (int c = 0; c < 3; ++c) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
            __m128i outside = _mm_or_si128(_mm_subs_epu8(loV[c], v), _mm_subs_epu8(v, hiV[c]));
            inside |= static_cast<std::uint64_t>(
                          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero))))
                << (16 * c);
            same |= static_cast<std::uint64_t>(
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, repV[c]))))
                << (16 * c);
        }
        const std::uint64_t matched = inside & (inside >> 1) & (inside >> 2) & kPixelStarts;
        if (matched == 0)
            continue;
        const std::uint64_t already = matched & same & (same >> 1) & (same >> 2);
        std::uint64_t pending = matched & ~already;
        counts.key += _mm_popcnt_u64(already);
        counts.changed += _mm_popcnt_u64(pending);
        if (pending == 0)
            continue;
        if (matched == kPixelStarts) {
            for (int c = 0; c < 3; ++c)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * c), repV[c]);
            continue;
        }
        for (; pending != 0; pending &= pending - 1) {
            int at = __builtin_ctzll(pending);
            p[at] = replacement[0];
            p[at + 1] = replacement[1];
            p[at + 2] = replacement[2];
        }
    }
    counts.done = x;
    return counts;
}

// Set membership of a byte through two nibble lookups: the low nibble picks a byte of bits,
// one per high nibble (0-7 from one table, 8-15 from the other).
Avx2RowCounts CleanIndexed8RowAvx2(std::uint8_t* row, int width, const std::uint8_t lowHalf[16],
    const std::uint8_t highHalf[16], std::uint8_t target)
{
    alignas(16) std::uint8_t bitTable[16];
    for (int i = 0; i < 16; ++i)
        bitTable[i] = static_cast<std::uint8_t>(1u << (i & 7));
    const __m256i tLow
        = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowHalf)));
    const __m256i tHigh
        = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(highHalf)));
    const __m256i tBit
        = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bitTable)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i seven = _mm256_set1_epi8(7);
    const __m256i targetV = _mm256_set1_epi8(static_cast<char>(target));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    // Pixels left alone and matched pixels that already hold the target are counted per byte
    // lane, and the lanes summed before they can wrap.
    std::int64_t left = 0, key = 0;
    __m256i leftLanes = zero, keyLanes = zero;
    int lanesFor = 0;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        __m256i v = _mm256_loadu_si256(at);
        __m256i low = _mm256_and_si256(v, nibble);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        __m256i rows = _mm256_blendv_epi8(
            _mm256_shuffle_epi8(tLow, low), _mm256_shuffle_epi8(tHigh, low), _mm256_cmpgt_epi8(high, seven));
        __m256i noMatch = _mm256_cmpeq_epi8(_mm256_and_si256(rows, _mm256_shuffle_epi8(tBit, high)), zero);
        __m256i isTarget = _mm256_cmpeq_epi8(v, targetV);
        leftLanes = _mm256_sub_epi8(leftLanes, noMatch);
        keyLanes = _mm256_sub_epi8(keyLanes, _mm256_andnot_si256(noMatch, isTarget));
        if (++lanesFor == 255) {
            left += HorizontalSum(_mm256_sad_epu8(leftLanes, zero));
            key += HorizontalSum(_mm256_sad_epu8(keyLanes, zero));
            leftLanes = keyLanes = zero;
            lanesFor = 0;
        }
        // Store only when a matched byte does not hold the target yet.
        if (!_mm256_testc_si256(_mm256_or_si256(noMatch, isTarget), ones))
            _mm256_storeu_si256(at, _mm256_blendv_epi8(targetV, v, noMatch));
    }
    left += HorizontalSum(_mm256_sad_epu8(leftLanes, zero));
    key += HorizontalSum(_mm256_sad_epu8(keyLanes, zero));
    return { x - left - key, key, x };
}

// `dest` is 32-byte aligned and `bytes` a multiple of 32.
void StreamRowAvx2(std::uint8_t* dest, const std::uint8_t* source, std::size_t bytes)
{
    for (std::size_t at = 0; at < bytes; at += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dest + at),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at)));
}

void StreamFenceAvx2()
{
    _mm_sfence();
}

// Eight pixels at a time by a byte shuffle: stored bytes R, G, B, 0 become B, G, R, 255.
int SwapRedBlue32Avx2(const std::uint32_t* from, std::uint32_t* to, int count)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3,
        6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
        pixels = _mm256_or_si256(_mm256_shuffle_epi8(pixels, order), opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), pixels);
    }
    return x;
}
