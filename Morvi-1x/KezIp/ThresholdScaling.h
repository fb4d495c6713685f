// Smoothing and scaling of 8-bit gray images for the threshold-image
// binarisation: descriptor helpers, the 5x5 gaussian and halving and
// enlarging by two and four.
//
// Gaussian: weights w(i, j) = exp(-(i^2 + j^2) / v) x 65536 / (2 pi v),
// v = (width / 256)^2, truncated, then each divided by (sum / 256) in
// double and truncated again, so they need not add up to 256 (width 332:
// 0 2 4 2 0 / 2 14 26 14 2 / 4 26 48 26 4 / ..., sum 240; a sum of 0 keeps
// only the centre, 256). out = (sum of w x in) >> 8 in 32-bit integers,
// neighbours outside the image replaced by the nearest edge pixel.
//
// Halving averages 2x2 blocks ((a + b + c + d) >> 2; pairs >> 1 in an odd
// last column or row). Doubling is centre-aligned bilinear: output pixel n
// sits at source position (n - 0.5) / 2, clamped to the edge, weights
// 3:1 and 9:3:3:1 shifted right, truncating.
//
// No routine keeps state; none lets an exception out. Buffers handed to a
// caller's descriptor come from new[] and go back with DeleteImageInfo.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

extern "C" {

// Fills an empty descriptor (lpImage null) with a new width x height image
// of 24, 8 or 1 bits, every byte `fill`. False for a null descriptor, one
// that already has a buffer, other bits, a negative size, or no memory.
bool AllocateImageInfo(tagKEZIMAGEINFO* info, std::int32_t width, std::int32_t height, std::int32_t bits,
                       std::int32_t resolution, std::uint8_t fill);

// Releases the buffer (new[]) and clears every field but ulSize.
void DeleteImageInfo(tagKEZIMAGEINFO* info);

// Same width, height, lBps and lSpp and the same pixels (1-bit rows up to
// the width, the bits beyond it ignored). False for anything else,
// including rows that pass the end of a buffer.
bool ImageCompare(tagKEZIMAGEINFO* a, tagKEZIMAGEINFO* b);

// The 25 weights for `width` in 1/256 pixel, row-major from offset -2.
// Width 0 or less: the centre alone (256).
void build_5x5_table_for_gaussian(std::uint32_t* table, std::int32_t width);

// dst = the weighted 5x5 sum of src >> 8; both 8-bit, same size, checked
// by the caller.
void GaussianFilterCore(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, const std::uint32_t* table);

// The gaussian of `width` (0 or less: a copy). 0, IPERR_PARAM (missing
// image, sizes or depths that differ, rows outside a buffer) or
// IPERR_UNSUPPORTED (not 8-bit).
std::uint32_t GaussianFilter(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t width);

// dst (empty) becomes the 8-bit ((W + 1) / 2) x ((H + 1) / 2) average of
// src, owning a new buffer. 0, IPERR_PARAM, IPERR_UNSUPPORTED, IPERR_NOMEM.
std::uint32_t GetHalfImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);
// Two halvings.
std::uint32_t GetQuarterImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);

// Bilinear doubling into dst, whose size must halve (rounding up) to
// src's. 0 or IPERR_PARAM.
std::uint32_t GetDoubleImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);
// Two doublings; dst's size must quarter (rounding up) to src's.
std::uint32_t GetQuadrupleImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);

}  // extern "C"
