// Edge-data functions shared by the size detectors.
//
// An edge array holds one signed position per column (or per line for a
// side edge): the line (or column) at which an edge was found, or -1 where
// none was found. Slope histograms are pairs of growable 16-bit arrays,
// the first for the stretch of a profile before its extreme point, the
// second for the stretch after it. An outline is a growable array of
// increasing indexes into an edge array. None of these functions keeps
// state or reports an error.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"

using SlopeHist = std::vector<short>;  // one histogram; a pair is SlopeHist[2]
using Outline = std::vector<long>;

// A double truncated toward zero; NaN gives 0 and values beyond the 64-bit
// range are clamped, so a degenerate geometry never converts undefined.
inline long trunc_to_long(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<long>(v);
}

// Foot of the perpendicular from the line through (0, e) of direction
// (-c, a) onto the line through (0, d) of direction (a, c).
Kez::tagPOINT cross(long a, long c, long d, long e);
// The same with the axes exchanged.
Kez::tagPOINT cross2(long a, long c, long d, long e);

// Index of the first (last) value other than -1; 0 (n - 1) when none.
long leftindex(const short* v, long n);
long rightindex(const short* v, long n);

// Erases every run of defined entries (!= -1) that is at most len long.
void filtering_edge_data(long* v, long n, long len);
// Keeps only the longest run of entries >= 0 (the first on equal lengths).
void filtering_edge_data(long* v, long n);
// Removes values above mean + a, keeping the order of the others.
void filtering_hist_data(SlopeHist& h, long a);

// Slope histograms of a profile with a maximum (mode 2 only).
void get_hist(const long* v, long n, long d, SlopeHist* pair, int mode);
// Slope histograms of a profile with a minimum (a top edge), filtered.
void get_hist2(const long* v, long n, long d, SlopeHist* pair, int mode);
// 16-bit form; out receives {first defined, first minimum, last minimum,
// last defined}.
void get_hist(const short* v, long n, short unused, long d, SlopeHist* pair, short* out);
// Slant vector from the longer histogram: (d*k, s) or (s, d*k); (1, 0)
// when nothing can be taken.
void get_slant(SlopeHist* pair, int unused, long d, long* x, long* y);

// The index whose value lies furthest beyond the chord from first to end:
// above it (smallest) for side 0, below it (largest) for side 1.
long GetContactPoint(const long* v, long first, long end, int side);
// Appends, in increasing order, the convex outline points strictly inside
// (first, end) on the given side; `extreme` receives the first contact
// point when `top` is set. Returns the number of points appended.
long EnumContactPoint(const long* v, long first, long end, int side, Outline& outline, long* extreme, bool top);
// The convex outline from first to end seen from above (a top edge).
void get_outline(const long* v, long first, long end, Outline& outline, long* extreme);
// As get_outline; seen from below (a bottom edge) when flag is false.
void get_outline_ex(const long* v, long first, long end, Outline& outline, long* extreme, bool flag);

// Median of the n values centred on p (p - n/2 .. p - n/2 + n - 1).
long get_median_value(const long* p, long n);
// Running median of odd width `range` in place, the ends padded with the
// first and last value.
void revise_median(long* v, long n, long range);

// Debug writers: one value per line.
void dump_hist(const SlopeHist& h, const char* path);
void dump_hist(const short* v, long n, const char* path);
