#include "KezIp/QuarterTurn.h"

#include <algorithm>
#include <cstring>

#include "Kez/VectorPaths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kez::Morvi {

namespace {

// Transposes an 8 x 8 bit block held as eight bytes, byte k (most
// significant first) being row k and bit 7 - j of it column j. Afterwards
// byte j holds column j, row 0 in its most significant bit.
inline std::uint64_t transpose8(std::uint64_t x) {
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// Byte rotation of B-byte pixels in tiles, so both images are walked in
// cache-sized pieces. Turning right, destination pixel (x', y') is source
// pixel (y', H - 1 - x'); turning left it is (W - 1 - y', x').
template <int B, bool Right>
void rotateTile(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
                std::int64_t H, std::int64_t by, std::int64_t ey, std::int64_t bx, std::int64_t ex) {
    for (std::int64_t y = by; y < ey; ++y) {
        const std::uint8_t* in = s + y * sS + bx * B;
        std::uint8_t* column = d + (Right ? H - 1 - y : y) * B;
        for (std::int64_t x = bx; x < ex; ++x, in += B) {
            std::uint8_t* out = column + (Right ? x : W - 1 - x) * dS;
            if constexpr (B == 1) {
                *out = *in;
            } else {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
    }
}

#if defined(__SSE2__)
// Turns the 8 x 8 byte block at source (x, y) into place.
template <bool Right>
inline void rotateBlock8(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
                         std::int64_t H, std::int64_t x, std::int64_t y) {
    // Turning right the block's rows land in reverse order.
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (y + (Right ? 7 - k : k)) * sS + x));
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i cols[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                             _mm_unpackhi_epi32(u1, u3)};
    const std::int64_t xd = Right ? H - 8 - y : y;
    for (int j = 0; j < 8; ++j) {
        const std::int64_t line = Right ? x + j : W - 1 - (x + j);
        const __m128i c = (j & 1) ? _mm_unpackhi_epi64(cols[j >> 1], cols[j >> 1]) : cols[j >> 1];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + line * dS + xd), c);
    }
}
#endif

// Gray pixels: 8 x 8 blocks where the processor has byte shuffles and the
// vector paths are on (Kez/VectorPaths.h), in 32 x 32 tiles.
template <int B, bool Right>
void rotateBytes(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
                 std::int64_t H) {
    constexpr std::int64_t T = 32;
    [[maybe_unused]] const bool vector = Kez::vectorPathsAt(Kez::VectorLevel::SSE2);
    for (std::int64_t by = 0; by < H; by += T) {
        const std::int64_t ey = std::min(by + T, H);
        for (std::int64_t bx = 0; bx < W; bx += T) {
            const std::int64_t ex = std::min(bx + T, W);
#if defined(__SSE2__)
            if constexpr (B == 1) {
                if (vector) {
                    // Whole 8 x 8 blocks with byte shuffles, the rest pixel by pixel.
                    const std::int64_t fy = by + (ey - by) / 8 * 8, fx = bx + (ex - bx) / 8 * 8;
                    for (std::int64_t y = by; y < fy; y += 8)
                        for (std::int64_t x = bx; x < fx; x += 8) rotateBlock8<Right>(d, dS, s, sS, W, H, x, y);
                    rotateTile<1, Right>(d, dS, s, sS, W, H, by, fy, fx, ex);
                    rotateTile<1, Right>(d, dS, s, sS, W, H, fy, ey, bx, ex);
                    continue;
                }
            }
#endif
            rotateTile<B, Right>(d, dS, s, sS, W, H, by, ey, bx, ex);
        }
    }
}


}  // namespace

void turnBits(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
              std::int64_t H, bool clockwise) {
    const std::int64_t srcCols = (W + 7) >> 3;
    for (std::int64_t bx = 0; bx * 8 < H; ++bx) {
        // Source lines that make destination bits 8bx .. 8bx + 7; lines past
        // the page read as 0.
        const std::uint8_t* rows[8];
        for (int k = 0; k < 8; ++k) {
            const std::int64_t line = clockwise ? H - 1 - (8 * bx + k) : 8 * bx + k;
            rows[k] = (line >= 0 && line < H) ? s + line * sS : nullptr;
        }
        for (std::int64_t bc = 0; bc < srcCols; ++bc) {
            std::uint64_t block = 0;
            for (int k = 0; k < 8; ++k)
                block |= static_cast<std::uint64_t>(rows[k] ? rows[k][bc] : 0) << (56 - 8 * k);
            if (block == 0) continue;  // the destination is already zero
            block = transpose8(block);
            for (int j = 0; j < 8; ++j) {
                const std::int64_t column = 8 * bc + j;
                if (column >= W) break;
                const std::int64_t line = clockwise ? column : W - 1 - column;
                d[line * dS + bx] = static_cast<std::uint8_t>(block >> (56 - 8 * j));
            }
        }
    }
}

void turnBytes(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
               std::int64_t H, int bytes, bool clockwise) {
    // Gray pixels turn fastest in byte-shuffled blocks, colour pixels in
    // larger tiles walked down the page's columns.
    if (bytes == 3) {
        if (clockwise)
            turnTiles<3, true>(d, dS, s, sS, W, H);
        else
            turnTiles<3, false>(d, dS, s, sS, W, H);
    } else {
        if (clockwise)
            rotateBytes<1, true>(d, dS, s, sS, W, H);
        else
            rotateBytes<1, false>(d, dS, s, sS, W, H);
    }
}

}  // namespace Kez::Morvi
