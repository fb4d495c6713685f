/*
 * Works on rows of three interleaved samples a pixel and keeps no state between calls beyond a
 * constant table of weighted samples. AddRow and FoldRow form a pair: the caller adds input rows
 * into one accumulator, folds it into averages once a block of rows is complete, and clears it
 * itself before the next block. PaintFringeRow edits a row in place, judging it against two
 * neighbour rows. LumaRow lets the SSSE3 code take whole groups of sixteen pixels where it may run
 * and LumaRowPlain finish the rest, so both must round alike.
 */
#include "KezIp/DetectColorKernels.h"

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_LUMA_SSSE3 1
#endif

namespace DetectColorKernels {

// A 32-bit column sum has room for 16843009 rows (UINT32_MAX / 255) even if every sample is 255;
// the caller has to fold and clear before going beyond that.
void AddRow(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] += row[i];
}

void FoldRow(std::uint8_t* __restrict out, const std::uint32_t* __restrict acc, const std::int64_t* runEnd,
             std::int64_t runs, std::uint32_t lines) {
    // x carries on from one run to the next, so the entries of runEnd must not decrease.
    std::int64_t x = 0;
    for (std::int64_t j = 0; j < runs; ++j) {
        const std::int64_t end = runEnd[j];
        std::uint64_t s0 = 0, s1 = 0, s2 = 0;
        for (; x < end; ++x) {
            s0 += acc[3 * x];
            s1 += acc[3 * x + 1];
            s2 += acc[3 * x + 2];
        }
        // Two columns over three lines give a count of 6, and a sum of 1000 then becomes 166, the
        // remainder dropped. An empty run or zero lines gives 0 and is skipped before the
        // division, which leaves that output pixel as it was.
        const std::uint64_t count = static_cast<std::uint64_t>(end - (j == 0 ? 0 : runEnd[j - 1])) * lines;
        if (count == 0) continue;
        if (count <= UINT32_MAX / 255) {
            // The sums fit 32 bits: the cheaper division.
            const auto c = static_cast<std::uint32_t>(count);
            out[3 * j] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s0) / c);
            out[3 * j + 1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s1) / c);
            out[3 * j + 2] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s2) / c);
            continue;
        }
        out[3 * j] = static_cast<std::uint8_t>(s0 / count);
        out[3 * j + 1] = static_cast<std::uint8_t>(s1 / count);
        out[3 * j + 2] = static_cast<std::uint8_t>(s2 / count);
    }
}

void PaintFringeRow(std::uint8_t* __restrict row, const std::uint8_t* above, const std::uint8_t* below,
                    std::int64_t width, const std::uint8_t* table, std::uint8_t darkLevel,
                    const std::uint8_t* fringe) {
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* a = above + 3 * x;
        const std::uint8_t* b = below + 3 * x;
        // All three samples of the same neighbour must lie below the level; a low red above and a
        // low green below do not combine.
        const bool darkNear = (a[0] < darkLevel && a[1] < darkLevel && a[2] < darkLevel) ||
                              (b[0] < darkLevel && b[1] < darkLevel && b[2] < darkLevel);
        std::uint8_t* p = row + 3 * x;
        if (darkNear && IsColorPixel(p, table)) {
            p[0] = fringe[0];
            p[1] = fringe[1];
            p[2] = fringe[2];
        }
    }
}

namespace {

// The three weighted samples of every level, so a pixel takes three
// look-ups and two additions.
struct LumaTables {
    std::uint32_t r[256], g[256], b[256];
    LumaTables() {
        for (std::uint32_t v = 0; v < 256; ++v) {
            // The weights add up to 1024, so the shift by 10 maps white back to 255. For (200,
            // 100, 50) the entries are 61400, 60400 and 5650, and 127450 >> 10 is 124.
            r[v] = 307 * v;
            g[v] = 604 * v;
            b[v] = 113 * v;
        }
    }
};

const LumaTables kLuma;

#if KEZ_LUMA_SSSE3

// Four pixels whose bytes start at `p` of `v`: (R, G) as 16-bit pairs
// weighted by (307, 604), B by (113, 0), added in 32 bits and shifted.
__attribute__((target("ssse3"))) inline __m128i lumaOfFour(__m128i v, int p) {
    const char z = -128;  // a shuffle index that gives 0
    const auto at = [p](int i) { return static_cast<char>(p + i); };
    // Each sample byte is followed by a zero byte and so becomes a 16-bit value of 0 to 255, which
    // the signed multiply-add cannot take for a negative one.
    const __m128i rg = _mm_setr_epi8(at(0), z, at(1), z, at(3), z, at(4), z, at(6), z, at(7), z, at(9), z, at(10), z);
    const __m128i b = _mm_setr_epi8(at(2), z, z, z, at(5), z, z, z, at(8), z, z, z, at(11), z, z, z);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, rg), _mm_setr_epi16(307, 604, 307, 604, 307, 604, 307, 604)),
                                      _mm_madd_epi16(_mm_shuffle_epi8(v, b), _mm_setr_epi16(113, 0, 113, 0, 113, 0, 113, 0)));
    return _mm_srli_epi32(sum, 10);
}

// Sixteen pixels a step from 48 bytes, read as four loads that end inside
// them (the last one from byte 32, its pixels from its fifth byte on).
__attribute__((target("ssse3"))) std::int64_t lumaSsse3(std::uint8_t* out, const std::uint8_t* rgb,
                                                          std::int64_t width) {
    std::int64_t x = 0;
    for (; x + 16 <= width; x += 16, rgb += 48) {
        const __m128i l0 = lumaOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)), 0);
        const __m128i l1 = lumaOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 12)), 0);
        const __m128i l2 = lumaOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 24)), 0);
        // A load at byte 36 would run to byte 51, past this step's 48; from byte 32 it ends at
        // byte 47.
        const __m128i l3 = lumaOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32)), 4);
        // The sums are at most 255 after the shift, so neither saturating pack alters them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm_packs_epi32(l0, l1), _mm_packs_epi32(l2, l3)));
    }
    return x;
}

#endif

}  // namespace

void LumaRowPlain(std::uint8_t* __restrict out, const std::uint8_t* __restrict rgb, std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x, rgb += 3)
        out[x] = static_cast<std::uint8_t>((kLuma.r[rgb[0]] + kLuma.g[rgb[1]] + kLuma.b[rgb[2]]) >> 10);
}

void LumaRow(std::uint8_t* __restrict out, const std::uint8_t* __restrict rgb, std::int64_t width) {
    std::int64_t done = 0;
#if KEZ_LUMA_SSSE3
    // Of 35 pixels the vector path does 32 and the plain loop the last 3.
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done = lumaSsse3(out, rgb, width);
#endif
    LumaRowPlain(out + done, rgb + 3 * done, width - done);
}

}  // namespace DetectColorKernels
