// The per-pixel threshold image of the threshold-image binarisation, from
// the gradient statistics of the document area of a smoothed gray page.
//
// For every gray level k inside the document's four corners:
//   counts[k]  pixels of level k
//   totals[k]  sum of their 5x5 Sobel box sums
//   mean[k]    totals[k] / counts[k], or a spline through the levels that
//              have pixels (0 before the first and after the last)
// The page's peak a is the last local maximum of mean (strict on both
// sides) before the running count passes ratio/256 of the pixels; with
// D, C = counts and totals of the levels a-2 .. a+2 (none: declined),
//   page level P = clamp(a + lSlice - 128, lMinThreshold, lMaxThreshold)
//   edge level E = max(lMinEdgeLevel, 4 lEdgeSlice - 512 + C x ulEdgeRatio / (256 D))
// and T(x, y) = the 7x7 mid-range of the page where the box sum exceeds E,
// P elsewhere. Level statistics are double; every pixel step is integer.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

extern "C" {

// Fills T (8-bit, G's size) from G. 0, IPERR_DECLINED (no pixel near the
// peak level; T untouched), IPERR_PARAM, IPERR_UNSUPPORTED, IPERR_NOMEM.
// info: at least 112 bytes, corners already in G's pixels.
std::uint32_t CreateThresholdImageCore(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T, tagBINFUNC_ITHRESHOLD_INFO* info);

// Adds the pixels inside the corners (top-left, top-right, bottom-left,
// bottom-right; cut to the image) to counts and totals; answers how many.
// sums: G's width x height box sums.
std::uint32_t BuildHistgramGradientData(tagKEZIMAGEINFO* G, const std::uint16_t* sums,
                                        const Kez::tagPOINT* corners, std::uint32_t* counts, std::uint64_t* totals);

// x of the line through p and q at row y (64-bit, truncating, taken as 32
// bits); 0x7FFFFFFF for a horizontal line.
std::int32_t GetXValue_wz_2Point(Kez::tagPOINT p, Kez::tagPOINT q, std::int64_t y);

// counts[gray[i]] += 1 and rowSums[gray[i]] += sums[i] for n pixels.
void CountHistgramGradient(const std::uint8_t* gray, const std::uint16_t* sums, std::int64_t n,
                           std::uint32_t* counts, std::uint32_t* rowSums);

// totals[k] += rowSums[k] for the 256 levels.
void MargeGradientData(const std::uint32_t* rowSums, std::uint64_t* totals);

// The peak level (0-255) of the mean profile; total 0 means the sum of the
// counts.
std::uint32_t GetThresholdFromHistgrams(std::uint32_t total, const std::uint32_t* counts,
                                        const std::uint64_t* totals, std::uint32_t ratio);

// Replaces the entries equal to `marker`: those before the first and after
// the last other entry by 0, the rest by the natural cubic spline through
// the other entries.
void SplineInterpolation_for_Buffer(double* values, std::int32_t n, double marker);

// T = pageLevel, and mid where the box sum exceeds edgeLevel. 0 or
// IPERR_PARAM.
std::uint32_t CombineThresholdImage(tagKEZIMAGEINFO* T, tagKEZIMAGEINFO* mid, const std::uint16_t* sums,
                                    std::uint16_t edgeLevel, std::uint8_t pageLevel);

}  // extern "C"
