// Row kernels of the edge filters. Each output byte is
//   clamp(p + L[r], 0, 255)
// where p is the byte and r its kernel response:
//   4-neighbour:  r = k*p - (sum of the existing neighbours left, right, above, below),
//                 k their number (4 inside, 3 on a border, 2 in a corner);
//                 pixel-order colour takes the neighbours of the same channel,
//                 `step` = 3 bytes away; softening filters index L by -r;
//   3x5:          r = sum of weight x pixel over the lines above, centre, below
//                 and the columns x-2 .. x+2, weights by line and column
//                 position (kWideWeights in the .cpp; every case sums to 0).
// A missing line above or below is passed as the centre line: k*p less the
// neighbours is then the same sum as with the missing one left out.
// The vector paths give the same bytes as the plain loops; they run only
// where the level table has an exact vector form (EdgeFuncLevels.h).
#pragma once

#include <cstdint>

#include "KezIp/EdgeFuncLevels.h"

namespace EdgeKernels {

// clamp(i - 255, 0, 255) for i = 0 .. 1023.
extern const std::uint8_t to0_255_data[1024];

// One output line of `bytes` bytes (width x step); width at least 2.
// `above` and `below` are the centre line where the page has none.
void FourNeighbourLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                       const std::uint8_t* below, std::int64_t bytes, int step, const EdgeLevels::CLevelTable& levels,
                       bool negate);

enum tagLINEKIND : int { LINE_MIDDLE = 0, LINE_FIRST = 1, LINE_LAST = 2 };

// One output line of the 3x5 kernel; width at least 4. The first line
// reads no `above`, the last no `below` (either may then be null).
void WideLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
              std::int64_t width, tagLINEKIND kind, const EdgeLevels::CLevelTable& levels);

// Whether this processor has the vector paths: 16 bytes a step (SSE2), and
// 32 where it has AVX2 (Kez/VectorPaths.h switches them off or caps them at
// SSE2 for the whole library; tests compare them with the plain loops).
bool VectorPathAvailable();

}  // namespace EdgeKernels
