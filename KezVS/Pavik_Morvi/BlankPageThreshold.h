// The Pavik model's blank-page thresholds.
//
// With blank pages to be skipped the Pavik scanner counts the edge changes
// of each side in x and in y (READ 9Bh) instead of deciding by itself; a
// side with at most as many changes as the threshold is blank. The
// threshold is a line in the host's blank-page parameter p, chosen by the
// range of p (p <= 10, 10 < p <= 20, 20 < p <= 50, p > 50) and by the image
// kind (1-bit, 8-bit gray, 24-bit colour), evaluated in double precision as
// a * p + b and truncated toward zero. The lines' coefficients are the
// rounded doubles of the table below, used as they stand (colour at p = 35
// gives 934, not the exact line's 935). 150, 200, 240, 300 and 400 dpi take
// the first set, 100 dpi the second; any other resolution r scales the
// first set's value v as v * r / 600 in 64-bit integers (600 dpi gives v).
#pragma once

#include <cstdint>

namespace PavikBlank {

std::int64_t GetThreshBin(long param, long xdpi, long flag = 0);
std::int64_t GetThreshGray(long param, long xdpi, long flag = 0);
std::int64_t GetThreshColor(long param, long xdpi, long flag = 0);
// 1, 8 or 24 bits per pixel; any other depth logs "Unknown bpp! : %d" and
// gives 0.
std::int64_t GetThresh(long param, long bpp, long xdpi, long flag = 0);
// The line through (x1, y1) and (x2, y2) at x, truncated toward zero: the
// table's lines come from their corner points this way.
std::int64_t GetThreshFrom2Point(double x1, double y1, double x2, double y2, double x);

}  // namespace PavikBlank
