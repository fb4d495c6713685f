// Row kernels of colour and gray detection, written as plain loops over
// bytes that the compiler vectorises:
//   colour pixel      max(R, G, B) - min(R, G, B) > T[max(R, G, B)]
//   dark pixel        R, G and B all below the dark level
//   luminance         Y = (307 R + 604 G + 113 B) >> 10
//   area average      each output sample = (sum of its block) / (pixels in it)
// The area average adds whole input rows into 32-bit column sums first and
// folds each column run into an output pixel once per output row, which
// gives the same integer averages as summing block by block. The
// luminance, a stride-3 read the compiler leaves to table look-ups, also
// has a hand-written vector path.
#pragma once

#include <cstdint>

namespace DetectColorKernels {

inline bool IsColorPixel(const std::uint8_t* p, const std::uint8_t* table) {
    std::uint8_t hi = p[0], lo = p[0];
    if (p[1] > hi) hi = p[1];
    if (p[2] > hi) hi = p[2];
    if (p[1] < lo) lo = p[1];
    if (p[2] < lo) lo = p[2];
    return hi - lo > table[hi];
}

// acc[i] += row[i] for n samples.
void AddRow(std::uint32_t* acc, const std::uint8_t* row, std::int64_t n);

// One output row of `runs` pixels from the column sums of `lines` input
// rows: pixel j averages the input pixels [runEnd[j - 1], runEnd[j])
// (runEnd[-1] taken as 0) over all lines; three samples a pixel.
void FoldRow(std::uint8_t* out, const std::uint32_t* acc, const std::int64_t* runEnd, std::int64_t runs,
             std::uint32_t lines);

// Paints with `fringe` (three samples) every colour pixel of `row` whose
// pixel in `above` or in `below` is dark; `width` pixels of three samples.
void PaintFringeRow(std::uint8_t* row, const std::uint8_t* above, const std::uint8_t* below, std::int64_t width,
                    const std::uint8_t* table, std::uint8_t darkLevel, const std::uint8_t* fringe);

// Luminance of `width` interleaved R, G, B pixels. The SSSE3 path weighs
// sixteen pixels a step with 16-bit multiply-adds into 32-bit sums and
// gives the same bytes as the plain loop, LumaRowPlain.
void LumaRow(std::uint8_t* out, const std::uint8_t* rgb, std::int64_t width);
void LumaRowPlain(std::uint8_t* out, const std::uint8_t* rgb, std::int64_t width);

}  // namespace DetectColorKernels
