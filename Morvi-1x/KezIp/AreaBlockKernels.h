// Exact 2:1 and 4:1 area reduction: output sample k of a line is the
// truncated mean of an F x F block,
//   out[k] = (sum over rows r < F, columns i < F of row_r[F k + i]) >> (2 log2 F)
// per channel, F = 2 or 4, on gray or pixel-order colour lines. The area
// engine (KezIp/AreaResolution.h) takes these for every block whose runs
// are exactly F x F; its general path gives the same bytes. The vector
// paths (SSSE3 byte shuffles and pair sums) give the same bytes as the
// plain loop. Beside them, the means of runs of up to four samples over up
// to three lines, which the engine's phased averaging takes for ratios with
// such runs; their vector paths are SSE2 and AVX2. And the exact 3:2
// reduction, whose runs alternate one and two samples long: it computes only
// the outputs kept, straight from the lines.
#pragma once

#include <cstdint>

namespace Kez::Morvi::AreaBlocks {

// `count` output pixels of `spp` samples (1 or 3) from the F lines
// rows[0 .. F-1], each holding at least count x F x spp bytes.
void reduce2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp);
void reduce4(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp);

// Means of short runs over a few lines, every start at once:
//   out[i] = (sum over rows r < R, t < L of rows[r][i + t step]) / (R L)
// truncated, for i < n, R = 1 .. 3 lines and runs of L = 1 .. 4 samples
// `step` bytes apart (1 for gray, 3 for colour). Row r is read at
// [0, n + (L - 1) step). The vector paths (SSE2 and AVX2) sum in 16 bits
// and divide by a reciprocal multiply, (s x ceil(2^16 / d)) >> 16, which is
// exact while s x (the reciprocal's excess) stays below 2^16: for d <= 12,
// s <= 255 d, the excess below d, at most 33660. False for other R and L.
bool runMeans(std::uint8_t* out, const std::uint8_t* const* rows, int nRows, int len, std::int64_t n,
              std::int64_t step);

// Exact 3:2 reduction of `groups` groups of three pixels over R = 1 or 2
// lines: group j, pixels a = 3j, b = 3j + 1, c = 3j + 2, makes
//   out[2j]     = (sum over rows r < R of row_r[a]) / R
//   out[2j + 1] = (sum over rows r < R of row_r[b] + row_r[c]) / 2R
// truncated, per channel, `spp` samples (1 or 3) a pixel. Row r is read at
// [0, 3 x groups x spp). The vector paths (SSSE3 and AVX2) put each pixel
// beside its partner, a beside itself, sum the pairs of each line in 16
// bits and shift the sum of 2R samples: (2 x sum of a) / 2R is the mean of
// a. False for other R.
bool reduce3to2(std::uint8_t* out, const std::uint8_t* const* rows, int nRows, std::int64_t groups, int spp);

// Whether this processor has the vector paths (they run unless the library's
// switch, Kez/VectorPaths.h, selects the plain ones; tests compare both).
bool VectorPathAvailable();

}  // namespace Kez::Morvi::AreaBlocks
