/*
 * libdeflate_adler32 for the WebAssembly build, with WebAssembly SIMD: it takes the place of
 * libdeflate's lib/adler32.c there, whose portable loop adds one byte at a time. A PNG's
 * image data is checksummed whole when it is read and again when it is written, and for a
 * 4096 x 4096 sheet the portable loop took a sixth of the module's time. Same contract as
 * libdeflate's: a null buffer gives the initial value 1.
 *
 * Over n bytes b[0 .. n), Adler-32 sets s1 += sum b[i] and s2 += n * s1 + sum (n - i) * b[i],
 * both modulo 65521. Here blocks of 32 bytes are summed plain (into s1) and weighted 32 .. 1
 * (into s2) sixteen at a time, and each block adds 32 times the plain sum of the blocks before
 * it to s2; a run of blocks is short enough that no 32-bit lane overflows before the sums are
 * reduced.
 */
#include <stddef.h>
#include <stdint.h>
#include <wasm_simd128.h>

#include "libdeflate.h"

enum {
    kDivisor = 65521,
    kBlock = 32,
    /* 5536 bytes: below the 5552 after which s2 can pass 2^32 in 32 bits, in whole blocks */
    kRunBytes = 5552 / kBlock * kBlock,
};

static uint32_t LaneSum(v128_t lanes)
{
    return (uint32_t)wasm_i32x4_extract_lane(lanes, 0) + (uint32_t)wasm_i32x4_extract_lane(lanes, 1)
        + (uint32_t)wasm_i32x4_extract_lane(lanes, 2) + (uint32_t)wasm_i32x4_extract_lane(lanes, 3);
}

/* The plain sum of 16 bytes, four lanes of four. */
static v128_t ByteSums(v128_t bytes)
{
    return wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(bytes));
}

/* Each byte times its weight, four lanes of four products. */
static v128_t WeightedSums(v128_t bytes, v128_t lowWeights, v128_t highWeights)
{
    return wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(bytes), lowWeights),
        wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(bytes), highWeights));
}

uint32_t libdeflate_adler32(uint32_t adler, const void* buffer, size_t len)
{
    if (buffer == NULL)
        return 1;
    const uint8_t* p = (const uint8_t*)buffer;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const v128_t weights32 = wasm_i16x8_make(32, 31, 30, 29, 28, 27, 26, 25);
    const v128_t weights24 = wasm_i16x8_make(24, 23, 22, 21, 20, 19, 18, 17);
    const v128_t weights16 = wasm_i16x8_make(16, 15, 14, 13, 12, 11, 10, 9);
    const v128_t weights8 = wasm_i16x8_make(8, 7, 6, 5, 4, 3, 2, 1);

    while (len >= kBlock) {
        const size_t run = (len < kRunBytes ? len : kRunBytes) / kBlock * kBlock;
        v128_t plain = wasm_i32x4_splat(0); /* the bytes of this run so far */
        v128_t before = wasm_i32x4_splat(0); /* the sum over blocks of `plain` before each */
        v128_t weighted = wasm_i32x4_splat(0);
        for (const uint8_t* end = p + run; p != end; p += kBlock) {
            const v128_t first = wasm_v128_load(p);
            const v128_t second = wasm_v128_load(p + 16);
            before = wasm_i32x4_add(before, plain);
            plain = wasm_i32x4_add(plain, wasm_i32x4_add(ByteSums(first), ByteSums(second)));
            weighted = wasm_i32x4_add(weighted,
                wasm_i32x4_add(
                    WeightedSums(first, weights32, weights24), WeightedSums(second, weights16, weights8)));
        }
        const uint64_t newS2
            = s2 + (uint64_t)s1 * run + (uint64_t)kBlock * LaneSum(before) + LaneSum(weighted);
        s1 = (uint32_t)((s1 + (uint64_t)LaneSum(plain)) % kDivisor);
        s2 = (uint32_t)(newS2 % kDivisor);
        len -= run;
    }
    /* Fewer than 32 bytes: one at a time. */
    while (len--) {
        s1 += *p++;
        s2 += s1;
    }
    return ((s2 % kDivisor) << 16) | (s1 % kDivisor);
}
