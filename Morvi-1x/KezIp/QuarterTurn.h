// Quarter turns of 1-bit, gray and colour pages, shared by the working
// image and the rotation stage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "KezIp/QuarterTurnKernels.h"

namespace Kez::Morvi {

// 1-bit quarter turn of a W x H page (rows sS bytes apart) into a
// zero-filled destination of W rows dS bytes apart, each at least
// (H + 7) / 8 bytes. Clockwise, result pixel (x', y') is page pixel
// (y', H - 1 - x'); anticlockwise it is (W - 1 - y', x'). Bits past the
// result's width stay 0.
void turnBits(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
              std::int64_t H, bool clockwise);

// 8-bit quarter turn of a W x H page of `bytes`-byte pixels (1: gray or one
// colour plane, 3: pixel-order colour) into a destination of W rows dS
// bytes apart, each at least H x bytes bytes. Clockwise, result pixel
// (x', y') is page pixel (y', H - 1 - x'); anticlockwise it is
// (W - 1 - y', x').
void turnBytes(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
               std::int64_t H, int bytes, bool clockwise);

// Quarter turn of B-byte pixels (the colour path of turnBytes), in 64 x 64
// tiles so that both images are walked in cache-sized pieces. Result row r
// is page column r (clockwise, read from the bottom up) or page column
// W - 1 - r (anticlockwise, read from the top down). Each result row's
// piece of a tile is written in rising addresses, 3-byte pixels moved as
// 4-byte words whose fourth byte the next pixel overwrites: all but the
// piece's last pixel, and none from the page's last column (its word would
// reach past the row). Colour pages take the vector path
// (KezIp/QuarterTurnKernels.h) where it runs: the same tiles, the same bytes.
template <int B, bool Clockwise>
void turnTiles(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
               std::int64_t H) {
    if constexpr (B == 3) {
        if (turnColourVector(d, dS, s, sS, W, H, Clockwise)) return;
    }
    constexpr std::int64_t T = 64;
    for (std::int64_t y0 = 0; y0 < H; y0 += T) {
        const std::int64_t y1 = std::min(y0 + T, H);
        for (std::int64_t x0 = 0; x0 < W; x0 += T) {
            const std::int64_t x1 = std::min(x0 + T, W);
            for (std::int64_t x = x0; x < x1; ++x) {
                std::uint8_t* row = d + (Clockwise ? x : W - 1 - x) * dS;
                // Page line of the piece's first result pixel and the step
                // to the next.
                const std::int64_t first = Clockwise ? y1 - 1 : y0;
                const std::int64_t step = Clockwise ? -sS : sS;
                const std::uint8_t* in = s + first * sS + x * B;
                std::uint8_t* out = row + (Clockwise ? H - 1 - first : first) * B;
                std::int64_t n = y1 - y0;
                if constexpr (B == 3) {
                    if (x + 1 < W) {
                        for (; n > 1; --n, in += step, out += 3) {
                            std::uint32_t v;
                            std::memcpy(&v, in, 4);
                            std::memcpy(out, &v, 4);
                        }
                    }
                }
                for (; n > 0; --n, in += step, out += B) {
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
    }
}

}  // namespace Kez::Morvi
