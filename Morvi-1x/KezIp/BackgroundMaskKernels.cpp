// The row kernels of paper background painting (see BackgroundMaskKernels.h).
#include "KezIp/BackgroundMaskKernels.h"

#include <algorithm>

#include "Kez/VectorPaths.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/KernelClones.h"
#include "KezIp/TargetBlocks.h"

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

// The vector operations, on 16 bytes (SSSE3) or on two blocks of 16 side
// by side (AVX2, whose byte shifts and shuffles stay within each half).
// The blocks' template code (BackgroundMaskBlocks.h) runs with either,
// in a copy compiled for its instruction set, flattened into its routine.
#define KEZ_SSSE3 __attribute__((target("ssse3")))
#define KEZ_AVX2 __attribute__((target("avx2")))

struct Ssse3 {
    using V = __m128i;
    static constexpr int kPixels = 16;
    KEZ_SSSE3 static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // A block's 16 bytes from p (AVX2: the next block's from p + blockBytes
    // beside them).
    KEZ_SSSE3 static V loadBlocks(const std::uint8_t* p, std::int64_t) { return load(p); }
    KEZ_SSSE3 static V table(const std::uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }
    KEZ_SSSE3 static V splat(std::uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    KEZ_SSSE3 static V zero() { return _mm_setzero_si128(); }
    KEZ_SSSE3 static V orV(V a, V b) { return _mm_or_si128(a, b); }
    KEZ_SSSE3 static V xorV(V a, V b) { return _mm_xor_si128(a, b); }
    KEZ_SSSE3 static V subs(V a, V b) { return _mm_subs_epu8(a, b); }
    KEZ_SSSE3 static V adds(V a, V b) { return _mm_adds_epu8(a, b); }
    KEZ_SSSE3 static V maxV(V a, V b) { return _mm_max_epu8(a, b); }
    KEZ_SSSE3 static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    KEZ_SSSE3 static V shuffle(V a, V m) { return _mm_shuffle_epi8(a, m); }
    template <int N>
    KEZ_SSSE3 static V join(V high, V low) { return _mm_alignr_epi8(high, low, N); }
    template <int N>
    KEZ_SSSE3 static V down(V a) { return _mm_srli_si128(a, N); }
    // Each lane's left neighbour: lane 0 takes the last lane of `before`.
    KEZ_SSSE3 static V previous(V a, V before) { return _mm_alignr_epi8(a, before, 15); }
    KEZ_SSSE3 static std::uint32_t signs(V a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
    KEZ_SSSE3 static V lastLane(unsigned set) { return _mm_slli_si128(_mm_cvtsi32_si128(set ? 0xFF : 0), 15); }
};

struct Avx2 {
    using V = __m256i;
    static constexpr int kPixels = 32;
    KEZ_AVX2 static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    KEZ_AVX2 static V loadBlocks(const std::uint8_t* p, std::int64_t blockBytes) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + blockBytes)), 1);
    }
    KEZ_AVX2 static V table(const std::uint8_t* t) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
    }
    KEZ_AVX2 static V splat(std::uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    KEZ_AVX2 static V zero() { return _mm256_setzero_si256(); }
    KEZ_AVX2 static V orV(V a, V b) { return _mm256_or_si256(a, b); }
    KEZ_AVX2 static V xorV(V a, V b) { return _mm256_xor_si256(a, b); }
    KEZ_AVX2 static V subs(V a, V b) { return _mm256_subs_epu8(a, b); }
    KEZ_AVX2 static V adds(V a, V b) { return _mm256_adds_epu8(a, b); }
    KEZ_AVX2 static V maxV(V a, V b) { return _mm256_max_epu8(a, b); }
    KEZ_AVX2 static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    KEZ_AVX2 static V shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    template <int N>
    KEZ_AVX2 static V join(V high, V low) { return _mm256_alignr_epi8(high, low, N); }
    template <int N>
    KEZ_AVX2 static V down(V a) { return _mm256_srli_si256(a, N); }
    // The high half's lane 0 takes the low half's last lane.
    KEZ_AVX2 static V previous(V a, V before) {
        return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, before, 0x03), 15);
    }
    KEZ_AVX2 static std::uint32_t signs(V a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
};

// Each set's copy of the blocks (BackgroundMaskBlocks.h, KezIp/TargetBlocks.h).

namespace ssse3 {
KEZ_BLOCKS_BEGIN("ssse3")
#include "BackgroundMaskBlocks.h"
KEZ_BLOCKS_END
}  // namespace ssse3

namespace avx2 {
KEZ_BLOCKS_BEGIN("avx2")
#include "BackgroundMaskBlocks.h"
KEZ_BLOCKS_END
}  // namespace avx2

// The instruction sets' routines: AVX2's blocks of 32 pixels, then SSSE3's
// of 16 for what is left.
__attribute__((target("avx2"), flatten)) std::int64_t outsideAvx2(const std::uint8_t* row, std::int64_t width, int spp,
                                                                  const std::uint8_t* lo, const std::uint8_t* hi,
                                                                  std::uint8_t* mask) {
    return avx2::outsideBlocks<Avx2>(row, 0, width, spp, lo, hi, mask);
}

__attribute__((target("ssse3"), flatten)) std::int64_t outsideSsse3(const std::uint8_t* row, std::int64_t x,
                                                                    std::int64_t width, int spp, const std::uint8_t* lo,
                                                                    const std::uint8_t* hi, std::uint8_t* mask) {
    return ssse3::outsideBlocks<Ssse3>(row, x, width, spp, lo, hi, mask);
}

// Answers the pixels done; `carry` is the right pair flag of the last.
__attribute__((target("avx2"), flatten)) std::int64_t edgesAvx2(const std::uint8_t* p, const std::uint8_t* q,
                                                                std::int64_t n, int spp, std::uint16_t level,
                                                                std::uint8_t* maskP, std::uint8_t* maskQ,
                                                                unsigned& carry) {
    __m256i last = _mm256_setzero_si256();
    const std::int64_t k = avx2::edgeBlocks<Avx2>(p, q, 0, n, spp, level, maskP, maskQ, last);
    carry = static_cast<unsigned>(_mm256_movemask_epi8(last)) >> 31;
    return k;
}

__attribute__((target("ssse3"), flatten)) std::int64_t edgesSsse3(const std::uint8_t* p, const std::uint8_t* q,
                                                                  std::int64_t k, std::int64_t n, int spp,
                                                                  std::uint16_t level, std::uint8_t* maskP,
                                                                  std::uint8_t* maskQ, unsigned& carry) {
    __m128i last = Ssse3::lastLane(carry);
    k = ssse3::edgeBlocks<Ssse3>(p, q, k, n, spp, level, maskP, maskQ, last);
    carry = Ssse3::signs(last) >> 15;
    return k;
}

#undef KEZ_SSSE3
#undef KEZ_AVX2

#endif

}  // namespace

void outsideRow(const std::uint8_t* row, std::int64_t width, int spp, const std::uint8_t* lo, const std::uint8_t* hi,
                std::uint8_t* flags, std::uint8_t* mask) {
    std::int64_t x = 0;
#if KEZ_BACKGROUND_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) x = outsideAvx2(row, width, spp, lo, hi, mask);
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) x = outsideSsse3(row, x, width, spp, lo, hi, mask);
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
    if (level < 255 && Kez::vectorPathsAt(Kez::VectorLevel::AVX2))
        k = edgesAvx2(p, q, n, spp, level, maskP, maskQ, carry);
    if (level < 255 && Kez::vectorPathsAt(Kez::VectorLevel::SSSE3))
        k = edgesSsse3(p, q, k, n, spp, level, maskP, maskQ, carry);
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
