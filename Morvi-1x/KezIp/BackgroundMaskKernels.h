// The row kernels of paper background painting (ColorSaturation.h): its two
// masks, one bit a pixel, most significant bit leftmost, bits OR-ed into
// rows the caller has cleared. Pixels are 1 (gray) or 3 (colour) samples.
//
//   outside(x) = OR over the samples k of  v_k < lo_k  or  v_k > hi_k
//   below(x)   = sum_k |p_k(x) - q_k(x)|     > level   (p a row, q the next)
//   right(x)   = sum_k |p_k(x) - p_k(x + 1)| > level
//
// An edge pair sets both its pixels' bits: row p's bit x is below(x) |
// right(x) | right(x - 1), row q's bit x is below(x), for the x with a
// right neighbour; the last pixel of row p gets right(W - 2) alone.
//
// The vector paths take 32 pixels at a time (AVX2) or 16 (SSSE3), in
// blocks of 16 (48 colour bytes): the samples' tests
// byte by byte, a pixel's three bytes OR-ed (or added with saturation: a
// sum compared with a level below 255 compares the same clamped to 255)
// from the vector shifted by one and two bytes, the pixels' bytes gathered
// by a shuffle into one lane each and the lanes' signs taken as bits. They
// give the same bits as the plain loops (Kez/VectorPaths.h switches).
#pragma once

#include <cstdint>

namespace BackgroundMask {

// Marks in `mask` the pixels of `row` (width pixels of `spp` samples) with
// a sample outside its channel's [lo[k], hi[k]]; `flags` holds width bytes
// of scratch.
void outsideRow(const std::uint8_t* row, std::int64_t width, int spp, const std::uint8_t* lo, const std::uint8_t* hi,
                std::uint8_t* flags, std::uint8_t* mask);

// Marks the edge pairs of row p with its right neighbours and with the row
// q below it into maskP and maskQ. `level` is at most 765; below, right
// and here are width bytes of scratch, below and right cleared before a
// page's first row and left to these calls.
void edgeRows(const std::uint8_t* p, const std::uint8_t* q, std::int64_t width, int spp, std::uint16_t level,
              std::uint8_t* below, std::uint8_t* right, std::uint8_t* here, std::uint8_t* maskP, std::uint8_t* maskQ);

}  // namespace BackgroundMask
