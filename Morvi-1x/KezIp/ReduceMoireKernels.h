// What the moire passes (the two-direction engine and the one-direction
// filters) share: the band check, the padding of a line and the mask kernels.
// The mask over L taps of a row of n bytes is
//   out[i] = clamp(((sum over t of coef[t] x tap[t][i]) x scale) >> 14, 0, 255)
// (the arithmetic shift and clamp give the same byte as truncation towards
// zero and clamp), fused in one pass for the built-in lengths 3 to 9 and tap
// by tap through an accumulator row for user masks (up to 255 taps). The
// kernels are compiled for the baseline processor and for AVX2 (see
// KernelClones.h); both give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"

namespace Kez::Morvi {

class CKezMask;

namespace MoireKernels {

// A descriptor whose lines hold `lWidth` pixels of 1 or 3 samples and whose
// buffer holds its lines (a size of 0 means the host did not give one).
bool linesFit(const tagKEZIMAGEINFO& d);

// Copies one line into `padded` with h copies of its first pixel before it
// and h copies of its last pixel after it.
void padLine(std::uint8_t* padded, const std::uint8_t* line, std::int64_t width, std::int64_t spp, std::int64_t h);

// The mask at each of `n` byte positions, tap t of position i being
// tap[t][i] (mask.length() taps). acc32 and acc64 hold n values each; only
// the one the mask's width needs is used, and only for lengths the fused
// pass does not take.
void maskTaps(std::uint8_t* out, const std::uint8_t* const* tap, std::int64_t n, const CKezMask& mask,
              std::int32_t* acc32, std::int64_t* acc64);

// The mask along a padded line at every one of `n` byte positions (tap t of
// position b is padded[b + t x step]); the accumulator rows grow as needed.
void maskRow(std::uint8_t* out, const std::uint8_t* padded, std::int64_t n, std::int64_t step, const CKezMask& mask,
             std::vector<std::int32_t>& acc32, std::vector<std::int64_t>& acc64);

}  // namespace MoireKernels
}  // namespace Kez::Morvi
