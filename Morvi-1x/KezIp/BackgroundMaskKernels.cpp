// The row kernels of paper background painting (see BackgroundMaskKernels.h).
#include "KezIp/BackgroundMaskKernels.h"

#include <algorithm>

#include "Kez/VectorPaths.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/KernelClones.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_BACKGROUND_SSSE3 1
#endif

namespace BackgroundMask {

namespace {

// One flag a pixel of a row: 1 where a sample lies outside its channel's
// range [lo, hi].
KEZ_KERNEL_CLONES void colourOutside(const std::uint8_t* __restrict row, std::int64_t width, std::uint8_t lo0,
                                     std::uint8_t hi0, std::uint8_t lo1, std::uint8_t hi1, std::uint8_t lo2,
                                     std::uint8_t hi2, std::uint8_t* __restrict flags) {
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        flags[x] = static_cast<std::uint8_t>((r < lo0) | (r > hi0) | (g < lo1) | (g > hi1) | (b < lo2) | (b > hi2));
    }
}

KEZ_KERNEL_CLONES void grayOutside(const std::uint8_t* __restrict row, std::int64_t width, std::uint8_t lo,
                                   std::uint8_t hi, std::uint8_t* __restrict flags) {
    for (std::int64_t x = 0; x < width; ++x) flags[x] = static_cast<std::uint8_t>((row[x] < lo) | (row[x] > hi));
}

std::uint8_t byteDifference(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::max(a, b) - std::min(a, b));
}

// The pair flags of one row of pixels p over its first n pixels (those
// with a right neighbour), q the row below: below[k] when pixel k and the
// one under it differ by more than the level, right[k + 1] when pixel k and
// the one on its right do. The summed difference of S samples is at most
// 765, so it is kept in 16 bits.
template <int S>
[[gnu::always_inline]] inline void pairFlags(const std::uint8_t* __restrict p, const std::uint8_t* __restrict q,
                                             std::int64_t n, std::uint16_t level, std::uint8_t* __restrict below,
                                             std::uint8_t* __restrict right) {
    for (std::int64_t k = 0; k < n; ++k) {
        std::uint16_t dv = 0, dh = 0;
        for (int s = 0; s < S; ++s) {
            dv = static_cast<std::uint16_t>(dv + byteDifference(p[S * k + s], q[S * k + s]));
            dh = static_cast<std::uint16_t>(dh + byteDifference(p[S * k + s], p[S * k + S + s]));
        }
        below[k] = dv > level;
        right[k + 1] = dh > level;
    }
}

KEZ_KERNEL_CLONES void grayPairFlags(const std::uint8_t* p, const std::uint8_t* q, std::int64_t n,
                                     std::uint16_t level, std::uint8_t* below, std::uint8_t* right) {
    pairFlags<1>(p, q, n, level, below, right);
}

KEZ_KERNEL_CLONES void colourPairFlags(const std::uint8_t* p, const std::uint8_t* q, std::int64_t n,
                                       std::uint16_t level, std::uint8_t* below, std::uint8_t* right) {
    pairFlags<3>(p, q, n, level, below, right);
}

#if KEZ_BACKGROUND_SSSE3

// The shuffles that gather 16 colour pixels, one a lane, from the three
// vectors of their 48 bytes once each pixel's value sits in its first
// byte: pixels 0-5 from the first vector (bytes 0, 3, .. 15), 6-10 from
// the second (2, 5, .. 14), 11-15 from the third (1, 4, .. 13); 0x80
// clears the other lanes. Lane j takes pixel j, or in mask order pixel
// (j & 8) | (7 - (j & 7)), so that the lanes' signs are two mask bytes;
// kMaskOrder takes a vector from pixel order to mask order.
struct Gathers {
    alignas(16) std::uint8_t from[3][16];
    constexpr explicit Gathers(bool maskOrder) : from{} {
        for (int lane = 0; lane < 16; ++lane) {
            const int j = maskOrder ? (lane & 8) | (7 - (lane & 7)) : lane;
            const int v = j < 6 ? 0 : j < 11 ? 1 : 2;
            const int at = j < 6 ? 3 * j : j < 11 ? 3 * (j - 6) + 2 : 3 * (j - 11) + 1;
            for (int w = 0; w < 3; ++w) from[w][lane] = static_cast<std::uint8_t>(w == v ? at : 0x80);
        }
    }
};
constexpr Gathers kPixelOrder{false}, kMaskOrderGathers{true};
alignas(16) constexpr std::uint8_t kMaskOrder[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

__attribute__((target("ssse3"))) inline __m128i loadBytes(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline __m128i absoluteDifference(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// The 16 pixels of the byte tests t0, t1, t2 (48 bytes), one a lane: each
// pixel's three bytes OR-ed (sum false) or added with saturation.
__attribute__((target("ssse3"))) inline __m128i gatherPixels(__m128i t0, __m128i t1, __m128i t2, bool sum,
                                                             const Gathers& order) {
    const auto join = [sum](__m128i a, __m128i b) { return sum ? _mm_adds_epu8(a, b) : _mm_or_si128(a, b); };
    const __m128i a = join(join(t0, _mm_alignr_epi8(t1, t0, 1)), _mm_alignr_epi8(t1, t0, 2));
    const __m128i b = join(join(t1, _mm_alignr_epi8(t2, t1, 1)), _mm_alignr_epi8(t2, t1, 2));
    const __m128i c = join(join(t2, _mm_srli_si128(t2, 1)), _mm_srli_si128(t2, 2));
    const auto from = [&order](int w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(order.from[w])); };
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, from(0)), _mm_shuffle_epi8(b, from(1))),
                        _mm_shuffle_epi8(c, from(2)));
}

// All ones in the lanes at least `least`.
__attribute__((target("ssse3"))) inline __m128i atLeast(__m128i v, __m128i least) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, least), v);
}

// ORs the signs of 16 lanes in mask order into two mask bytes.
__attribute__((target("ssse3"))) inline void orSigns(std::uint8_t* mask, __m128i v) {
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(v));
    mask[0] |= static_cast<std::uint8_t>(bits);
    mask[1] |= static_cast<std::uint8_t>(bits >> 8);
}

// The whole blocks of 16 pixels; answers the pixels done.
__attribute__((target("ssse3"))) std::int64_t outsideSsse3(const std::uint8_t* row, std::int64_t width, int spp,
                                                           const std::uint8_t* lo, const std::uint8_t* hi,
                                                           std::uint8_t* mask) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi8(zero, zero);
    const __m128i maskOrder = _mm_load_si128(reinterpret_cast<const __m128i*>(kMaskOrder));
    std::int64_t x = 0;
    if (spp == 3) {
        alignas(16) std::uint8_t l[3][16], h[3][16];
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 16; ++i) {
                l[f][i] = lo[(i + f) % 3];
                h[f][i] = hi[(i + f) % 3];
            }
        __m128i vl[3], vh[3];
        for (int f = 0; f < 3; ++f) {
            vl[f] = _mm_load_si128(reinterpret_cast<const __m128i*>(l[f]));
            vh[f] = _mm_load_si128(reinterpret_cast<const __m128i*>(h[f]));
        }
        for (; x + 16 <= width; x += 16) {
            __m128i t[3];
            for (int f = 0; f < 3; ++f) {
                const __m128i v = loadBytes(row + 3 * x + 16 * f);
                t[f] = _mm_or_si128(_mm_subs_epu8(vl[f], v), _mm_subs_epu8(v, vh[f]));
            }
            const __m128i any = gatherPixels(t[0], t[1], t[2], false, kMaskOrderGathers);
            orSigns(mask + x / 8, _mm_xor_si128(_mm_cmpeq_epi8(any, zero), ones));
        }
    } else {
        const __m128i vl = _mm_set1_epi8(static_cast<char>(lo[0])), vh = _mm_set1_epi8(static_cast<char>(hi[0]));
        for (; x + 16 <= width; x += 16) {
            const __m128i v = loadBytes(row + x);
            const __m128i any = _mm_or_si128(_mm_subs_epu8(vl, v), _mm_subs_epu8(v, vh));
            orSigns(mask + x / 8, _mm_shuffle_epi8(_mm_xor_si128(_mm_cmpeq_epi8(any, zero), ones), maskOrder));
        }
    }
    return x;
}

// The whole blocks of 16 pixels among the n pixels with a right neighbour,
// for a level below 255; answers the pixels done and leaves in `carry`
// the right pair flag of the last one. Lane j of the right pairs, shifted
// by one lane, is the pair (j - 1, j).
__attribute__((target("ssse3"))) std::int64_t edgesSsse3(const std::uint8_t* p, const std::uint8_t* q, std::int64_t n,
                                                         int spp, std::uint16_t level, std::uint8_t* maskP,
                                                         std::uint8_t* maskQ, unsigned& carry) {
    const __m128i least = _mm_set1_epi8(static_cast<char>(level + 1));
    const __m128i maskOrder = _mm_load_si128(reinterpret_cast<const __m128i*>(kMaskOrder));
    __m128i last = _mm_setzero_si128();  // the block before's right pairs
    std::int64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m128i dv, dh;
        if (spp == 3) {
            const std::uint8_t *a = p + 3 * k, *b = q + 3 * k;
            __m128i v[3], h[3];
            for (int f = 0; f < 3; ++f) {
                const __m128i here = loadBytes(a + 16 * f);
                v[f] = absoluteDifference(here, loadBytes(b + 16 * f));
                h[f] = absoluteDifference(here, loadBytes(a + 16 * f + 3));
            }
            dv = gatherPixels(v[0], v[1], v[2], true, kPixelOrder);
            dh = gatherPixels(h[0], h[1], h[2], true, kPixelOrder);
        } else {
            const __m128i here = loadBytes(p + k);
            dv = absoluteDifference(here, loadBytes(q + k));
            dh = absoluteDifference(here, loadBytes(p + k + 1));
        }
        const __m128i below = atLeast(dv, least), right = atLeast(dh, least);
        const __m128i here = _mm_or_si128(_mm_or_si128(below, right), _mm_alignr_epi8(right, last, 15));
        orSigns(maskP + k / 8, _mm_shuffle_epi8(here, maskOrder));
        orSigns(maskQ + k / 8, _mm_shuffle_epi8(below, maskOrder));
        last = right;
    }
    carry = static_cast<unsigned>(_mm_movemask_epi8(last)) >> 15;
    return k;
}

#endif

}  // namespace

void outsideRow(const std::uint8_t* row, std::int64_t width, int spp, const std::uint8_t* lo, const std::uint8_t* hi,
                std::uint8_t* flags, std::uint8_t* mask) {
    std::int64_t x = 0;
#if KEZ_BACKGROUND_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) x = outsideSsse3(row, width, spp, lo, hi, mask);
#endif
    if (x == width) return;
    if (spp == 3)
        colourOutside(row + 3 * x, width - x, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], flags);
    else
        grayOutside(row + x, width - x, lo[0], hi[0], flags);
    COLOR_SATURATION_FUNC::PackFlags(flags, width - x, mask + x / 8);
}

// For the pairs of row p, with n = W - 1 pixels that have a right
// neighbour, below[k] the pair with the pixel under k and right[k] the
// pair (k - 1, k); row p marks k where below[k], right[k] or right[k + 1]
// is set, row q where below[k] is: the bits the pairs set one by one. The
// vector path's blocks come first; the plain loop takes the rest from the
// last block's right pair.
void edgeRows(const std::uint8_t* p, const std::uint8_t* q, std::int64_t width, int spp, std::uint16_t level,
              std::uint8_t* below, std::uint8_t* right, std::uint8_t* here, std::uint8_t* maskP, std::uint8_t* maskQ) {
    if (width < 2) return;
    const std::int64_t n = width - 1;
    std::int64_t k = 0;
    unsigned carry = 0;
#if KEZ_BACKGROUND_SSSE3
    if (level < 255 && Kez::vectorPathsAt(Kez::VectorLevel::SSSE3))
        k = edgesSsse3(p, q, n, spp, level, maskP, maskQ, carry);
#endif
    if (spp == 3)
        colourPairFlags(p + 3 * k, q + 3 * k, n - k, level, below + k, right + k);
    else
        grayPairFlags(p + k, q + k, n - k, level, below + k, right + k);
    right[k] = static_cast<std::uint8_t>(carry);
    for (std::int64_t x = k; x < n; ++x) here[x] = static_cast<std::uint8_t>(below[x] | right[x] | right[x + 1]);
    here[n] = right[n];  // below[n] stays 0: the last pixel has no pair of its own
    COLOR_SATURATION_FUNC::PackFlags(here + k, width - k, maskP + k / 8);
    COLOR_SATURATION_FUNC::PackFlags(below + k, width - k, maskQ + k / 8);
}

}  // namespace BackgroundMask
