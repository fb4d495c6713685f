// Neighbourhood filters behind the threshold image, on 8-bit gray images;
// neighbours outside the image are the nearest edge pixel.
//
//   Sobel:     gx = (a[x+1] + 2c[x+1] + b[x+1]) - (a[x-1] + 2c[x-1] + b[x-1])
//              gy = (b[x-1] + 2b[x] + b[x+1]) - (a[x-1] + 2a[x] + a[x+1])
//              out = (|gx| + |gy|) / 8          (a, c, b: rows above, at, below)
//   box sums:  the n x n sum around each pixel, in 16-bit cells, rows of
//              exactly width cells (5x5 sums of bytes stay within 6375)
//   max / min: the len-wide running maximum and minimum along rows or
//              columns; mid-range = (min + max + 1) >> 1 over len x len
//   average:   dst = (src + dst + 1) >> 1
//
// Each filter is one pass of plain row loops; running minima and maxima
// take len comparisons a pixel. No routine keeps state; none lets an
// exception out.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

extern "C" {

// One output row of `width` Sobel magnitudes from rows[0] (above), rows[1]
// and rows[2] (below). 0.
std::uint32_t SobelLine(const std::uint8_t* const* rows, std::uint8_t* out, std::int64_t width);

// dst = Sobel magnitude of src, both 8-bit of one size. 0, IPERR_PARAM
// (missing image, sizes or depths that differ, rows outside a buffer),
// IPERR_UNSUPPORTED (not 8-bit).
std::uint32_t SobelImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);

// One row of n x n sums from n row pointers (rows y - n/2 .. y + n/2,
// already clamped), each advanced by `width` as the row is consumed.
// False only when n is 0 (or no memory for the row's column sums).
bool SobelBufferLine(std::uint16_t* out, const std::uint8_t** rows, std::int64_t width, std::int32_t n);

// A new width x height buffer (new[]) of n x n sums of img; null for an
// even n, n above 65535, an image that is not 8-bit or whose rows pass its
// buffer, or no memory.
std::uint16_t* GetSobelBuffer(tagKEZIMAGEINFO* img, std::int32_t n);

// Row-wise running maximum into maxImg and minimum into minImg, window len
// (odd). 0 or IPERR_PARAM (also for images of different heights).
std::uint32_t HorizontalMaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* maxImg, tagKEZIMAGEINFO* minImg,
                                    std::int32_t len);
// Column-wise running maximum (wantMax) or minimum into dst. 0 or
// IPERR_PARAM.
std::uint32_t VerticalMaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, bool wantMax, std::int32_t len);
// dst = (min + max + 1) >> 1 over the len x len window. 0, IPERR_PARAM or
// IPERR_NOMEM.
std::uint32_t MaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t len);

// dst = (src + dst + 1) >> 1 over each row's width x lSpp bytes.
// 0xFFFFFFFF for a missing descriptor, IPERR_PARAM for a missing buffer,
// sizes or depths that differ, a 1-bit src or rows outside a buffer.
std::uint32_t AverageImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);

}  // extern "C"
