/*
 * Computes blank-page thresholds and keeps no state, so the calls may come in any order.
 * GetThresh() picks the image kind by depth, threshold() the set of lines by resolution, and
 * eval() the line by the parameter's range. The result is truncated once after the line and, at an
 * unlisted resolution, again after scaling.
 */
#include "Pavik_Morvi/BlankPageThreshold.h"

#include <cstdint>

#include "Core/Log.h"

namespace PavikBlank {
namespace {

struct Line {
    double a, b;
};
// One kind's lines for p <= 10, <= 20, <= 50 and above, at 150-400 dpi
// and at 100 dpi.
struct Kind {
    Line mid[4];
    Line low[4];
};

constexpr Kind kBinary{{{64, 0}, {68, -40}, {81, -300}, {1525, -72500}},
                       {{40, 0}, {44, -40}, {47, -100}, {855, -40500}}};
constexpr Kind kGray{{{8.4, 0}, {8.4, 0}, {9.8, -28}, {130.76, -6076}},
                     {{5, 0}, {4.6, 4}, {4.8, 0}, {75.2, -3520}}};
constexpr Kind kColour{{{26, 0}, {22.4, 36}, {30.066666666666666, -117.33333333333333}, {392.28, -18228}},
                       {{16, 0}, {12, 40}, {14.333333333333334, -6.666666666666667}, {245.8, -11580}}};

// Truncated toward zero; a value beyond 64 bits (a parameter no host
// sends) is held at the limit instead of overflowing.
std::int64_t truncated(double v) {
    // Lies just below 2^63, about 9.223e18, so a number that reaches the cast fits in 64 bits;
    // casting a larger double is undefined.
    constexpr double kLimit = 9.2e18;
    return v >= kLimit ? INT64_MAX : v <= -kLimit ? INT64_MIN : static_cast<std::int64_t>(v);
}

std::int64_t truncated(__int128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(v); }

std::int64_t eval(const Line (&lines)[4], long p) {
    const Line& l = p <= 10 ? lines[0] : p <= 20 ? lines[1] : p <= 50 ? lines[2] : lines[3];
    return truncated(l.a * static_cast<double>(p) + l.b);
}

std::int64_t threshold(const Kind& kind, long p, long xdpi) {
    switch (xdpi) {
    case 150: case 200: case 240: case 300: case 400:
        return eval(kind.mid, p);
    case 100:
        return eval(kind.low, p);
    default:
        // The product is taken in 128 bits because eval() may already be at the 64-bit limit.
        // Binary at p = 30 and 120 dpi: 81 * 30 - 300 = 2130, then 2130 * 120 / 600 = 426.
        return truncated(static_cast<__int128>(eval(kind.mid, p)) * xdpi / 600);
    }
}

}  // namespace

std::int64_t GetThreshBin(long param, long xdpi, long) { return threshold(kBinary, param, xdpi); }
std::int64_t GetThreshGray(long param, long xdpi, long) { return threshold(kGray, param, xdpi); }
std::int64_t GetThreshColor(long param, long xdpi, long) { return threshold(kColour, param, xdpi); }

std::int64_t GetThresh(long param, long bpp, long xdpi, long flag) {
    switch (bpp) {
    case 1: return GetThreshBin(param, xdpi, flag);
    case 8: return GetThreshGray(param, xdpi, flag);
    case 24: return GetThreshColor(param, xdpi, flag);
    default:
        WriteLog("Unknown bpp! : %d", static_cast<int>(bpp));
        return 0;
    }
}

std::int64_t GetThreshFrom2Point(double x1, double y1, double x2, double y2, double x) {
    // x1 and x2 must differ, as both divisions use their difference. (20, 1320) and (50, 3750)
    // give slope 81 and intercept -300, the third binary line.
    const double slope = (y1 - y2) / (x1 - x2);
    const double intercept = (y1 * x2 - x1 * y2) / (x2 - x1);
    return truncated(slope * x + intercept);
}

}  // namespace PavikBlank
