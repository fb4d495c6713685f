// Exact 2:1 and 4:1 area reduction: output sample k of a line is the
// truncated mean of an F x F block,
//   out[k] = (sum over rows r < F, columns i < F of row_r[F k + i]) >> (2 log2 F)
// per channel, F = 2 or 4, on gray or pixel-order colour lines. The area
// engine (KezIp/AreaResolution.h) takes these for every block whose runs
// are exactly F x F; its general path gives the same bytes. The vector
// paths (SSSE3 byte shuffles and pair sums) give the same bytes as the
// plain loop.
#pragma once

#include <cstdint>

namespace Kez::Morvi::AreaBlocks {

// `count` output pixels of `spp` samples (1 or 3) from the F lines
// rows[0 .. F-1], each holding at least count x F x spp bytes.
void reduce2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp);
void reduce4(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp);

// Whether this processor has the vector paths (they run unless the library's
// switch, Kez/VectorPaths.h, selects the plain ones; tests compare both).
bool VectorPathAvailable();

}  // namespace Kez::Morvi::AreaBlocks
