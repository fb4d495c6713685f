#include "KezIp/QuarterTurnKernels.h"

#include <algorithm>
#include <cstring>

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_TURN_SSSE3 1
#endif

namespace Kez::Morvi {

namespace {

#if KEZ_TURN_SSSE3

struct Turn {
    std::uint8_t* d;
    std::int64_t dS;
    const std::uint8_t* s;
    std::int64_t sS;
    std::int64_t W, H;
};

// The tiles' side, as the plain path's.
constexpr std::int64_t kTile = 64;

// Result pixel of page pixel (x, y).
template <bool Clockwise>
inline std::uint8_t* target(const Turn& t, std::int64_t x, std::int64_t y) {
    return t.d + (Clockwise ? x : t.W - 1 - x) * t.dS + 3 * (Clockwise ? t.H - 1 - y : y);
}

template <bool Clockwise>
inline void copyPixel(const Turn& t, std::int64_t x, std::int64_t y) {
    const std::uint8_t* in = t.s + y * t.sS + 3 * x;
    std::uint8_t* out = target<Clockwise>(t, x, y);
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

// Page row of a block's k-th result pixel: turning clockwise the block's
// rows land in reverse order.
template <bool Clockwise>
inline const std::uint8_t* blockRow(const Turn& t, std::int64_t x, std::int64_t y, int rows, int k) {
    return t.s + (Clockwise ? y + rows - 1 - k : y + k) * t.sS + 3 * x;
}

// Page pixels x .. x + 3 of rows y .. y + 3: each row's four pixels spread
// to 32-bit lanes, the 4 x 4 lanes transposed, each column packed back to
// 12 bytes.
template <bool Clockwise>
__attribute__((target("ssse3"))) inline void block4(const Turn& t, std::int64_t x, std::int64_t y) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    __m128i r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blockRow<Clockwise>(t, x, y, 4, k))),
                                spread);
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; ++j) {
        const __m128i bytes = _mm_shuffle_epi8(cols[j], compact);
        std::uint8_t* out = target<Clockwise>(t, x + j, Clockwise ? y + 3 : y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const std::uint32_t tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(out + 8, &tail, 4);
    }
}

// Page pixels x .. x + 3 of rows y .. y + 7: result pixels 0-3 of the
// block in the low halves, 4-7 in the high halves, each half transposed as
// block4's register, and the two 12-byte halves of a column joined to the
// 24 bytes of its result row's piece.
template <bool Clockwise>
__attribute__((target("avx2"))) inline void block8(const Turn& t, std::int64_t x, std::int64_t y) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,  //
                                            0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    __m256i r[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blockRow<Clockwise>(t, x, y, 8, k)));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blockRow<Clockwise>(t, x, y, 8, k + 4)));
        r[k] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(r[0], r[1]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i cols[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                             _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; ++j) {
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(cols[j], compact), join);
        std::uint8_t* out = target<Clockwise>(t, x + j, Clockwise ? y + 7 : y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    }
}

// One strip of a tile: page pixels x .. x + 3 of rows y0 .. y1 - 1 in
// blocks; returns how many rows from y0 the blocks took.
template <bool Clockwise>
__attribute__((target("ssse3"))) std::int64_t strip4(Turn t, std::int64_t x, std::int64_t y0, std::int64_t y1) {
    std::int64_t y = y0;
    for (; y + 4 <= y1; y += 4) block4<Clockwise>(t, x, y);
    return y - y0;
}

template <bool Clockwise>
__attribute__((target("avx2"))) std::int64_t strip8(Turn t, std::int64_t x, std::int64_t y0, std::int64_t y1) {
    std::int64_t y = y0;
    for (; y + 8 <= y1; y += 8) block8<Clockwise>(t, x, y);
    if (y + 4 <= y1) {
        block4<Clockwise>(t, x, y);
        y += 4;
    }
    return y - y0;
}

// The rows of the next tile along are each on a page of their own, which
// the processor does not fetch ahead by itself: the first four strips of a
// tile ask for the next tile's cache lines (its 192 bytes of a row touch
// four at most), one line of each row a strip.
inline void fetchNextTile(const Turn& t, std::int64_t x0, std::int64_t strip, std::int64_t y0, std::int64_t y1) {
    const std::int64_t at = 3 * (x0 + kTile) + std::min<std::int64_t>(64 * strip, 3 * kTile - 1);
    if (strip >= 4 || at >= 3 * t.W) return;
    for (std::int64_t y = y0; y < y1; ++y) _mm_prefetch(reinterpret_cast<const char*>(t.s + y * t.sS + at), _MM_HINT_T0);
}

using Strip = std::int64_t (*)(Turn, std::int64_t, std::int64_t, std::int64_t);

// The tiles, in strips four pixels wide where the strips' loads stay
// inside the rows; the rows a strip's blocks leave and the page's last
// columns go pixel by pixel.
template <bool Clockwise, Strip strip>
void turnTilesInStrips(const Turn& t) {
    // Strips start left of this column: their 16-byte loads end inside the row.
    const std::int64_t stripEnd = t.W >= 6 ? (3 * t.W - 16) / 3 + 1 : 0;
    for (std::int64_t y0 = 0; y0 < t.H; y0 += kTile) {
        const std::int64_t y1 = std::min(y0 + kTile, t.H);
        for (std::int64_t x0 = 0; x0 < t.W; x0 += kTile) {
            const std::int64_t x1 = std::min(x0 + kTile, t.W);
            std::int64_t x = x0;
            for (; x + 4 <= x1 && x < stripEnd; x += 4) {
                fetchNextTile(t, x0, (x - x0) / 4, y0, y1);
                for (std::int64_t y = y0 + strip(t, x, y0, y1); y < y1; ++y)
                    for (std::int64_t k = 0; k < 4; ++k) copyPixel<Clockwise>(t, x + k, y);
            }
            for (; x < x1; ++x)
                for (std::int64_t y = y0; y < y1; ++y) copyPixel<Clockwise>(t, x, y);
        }
    }
}

template <bool Clockwise>
void turnColourTiles(const Turn& t) {
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2))
        turnTilesInStrips<Clockwise, strip8<Clockwise>>(t);
    else
        turnTilesInStrips<Clockwise, strip4<Clockwise>>(t);
}

#endif

}  // namespace

bool turnColourVector(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
                      std::int64_t H, bool clockwise) {
#if KEZ_TURN_SSSE3
    if (!Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) return false;
    const Turn t{d, dS, s, sS, W, H};
    if (clockwise)
        turnColourTiles<true>(t);
    else
        turnColourTiles<false>(t);
    return true;
#else
    (void)d, (void)dS, (void)s, (void)sS, (void)W, (void)H, (void)clockwise;
    return false;
#endif
}

}  // namespace Kez::Morvi
