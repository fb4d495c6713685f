/*
 * Derives a threshold for each pixel of a gray page from how gray level and edge strength go
 * together. createCore runs the steps in order: Sobel image, 5x5 box sums, histogram inside the
 * corners, peak level, page and edge levels, then the final mix. Each step feeds on the arrays of
 * the one before, and those arrays live in the call or belong to the caller. The exported
 * functions either wrap these internals or offer one step on plain arrays.
 */
#include "KezIp/ThresholdImage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Kez/KezResult.h"
#include "KezIp/KernelClones.h"
#include "KezIp/ThresholdGradient.h"
#include "KezIp/ThresholdWork.h"

using namespace ThresholdWork;

namespace {

constexpr int kLevels = 256;

bool isGray(const tagKEZIMAGEINFO* d) { return depth(d) == 8; }

// Counting with four tables side by side, so that a run of one gray level
// does not wait on its own counter; the tables are added up per row for
// the sums and once at the end for the counts. Every addition is modulo
// 2^32, as one table's would be, so the totals are the same.
class LevelCounter {
public:
    // Sums go out to the 64-bit totals after each row, while counts stay in the tables until
    // addCounts. With box sums of at most 6375, a row of 65534 pixels adds up to 417779250 at
    // most, so a row's 32-bit sum has ample room where a whole page's might not.
    void row(const std::uint8_t* gray, const std::uint16_t* sums, std::int64_t n, std::uint64_t* totals) {
        std::int64_t i = 0;
        // Pixel i + t goes to table t. For n = 10 two groups of four are spread over the tables,
        // and pixels 8 and 9 fall to table 0 in the loop below.
        for (; i + 4 <= n; i += 4)
            for (int t = 0; t < 4; ++t) {
                ++m_counts[t][gray[i + t]];
                m_sums[t][gray[i + t]] += sums[i + t];
            }
        for (; i < n; ++i) {
            ++m_counts[0][gray[i]];
            m_sums[0][gray[i]] += sums[i];
        }
        for (int k = 0; k < kLevels; ++k) {
            totals[k] += static_cast<std::uint32_t>(m_sums[0][k] + m_sums[1][k] + m_sums[2][k] + m_sums[3][k]);
            // Cleared because the next row reuses these cells; left alone, this row's sums would
            // enter the totals again.
            m_sums[0][k] = m_sums[1][k] = m_sums[2][k] = m_sums[3][k] = 0;
        }
    }
    // Adds without clearing, so it belongs once after the last row; a second call would count the
    // same pixels twice.
    void addCounts(std::uint32_t* counts) const {
        for (int k = 0; k < kLevels; ++k) counts[k] += m_counts[0][k] + m_counts[1][k] + m_counts[2][k] + m_counts[3][k];
    }

private:
    std::uint32_t m_counts[4][kLevels] = {};
    std::uint32_t m_sums[4][kLevels] = {};
};

// One leg of a boundary: from a to b, valid while y < b.y on the first leg.
struct Boundary {
    // The row middle.y already belongs to the second leg. So for start.y <= y < end.y a horizontal
    // leg is never evaluated, and the 0x7FFFFFFF of GetXValue_wz_2Point does not turn up as a
    // boundary.
    Kez::tagPOINT start, middle, end;
    std::int32_t xAt(std::int64_t y) const {
        return y < middle.y ? GetXValue_wz_2Point(start, middle, y) : GetXValue_wz_2Point(middle, end, y);
    }
};

// Adds to counts and totals, so a caller wanting fresh statistics must zero them first. Corners
// come as top-left, top-right, bottom-left, bottom-right.
std::uint32_t buildHistogram(const tagKEZIMAGEINFO* G, const std::uint16_t* sums, const Kez::tagPOINT* p,
                             std::uint32_t* counts, std::uint64_t* totals) {
    const std::int64_t w = G->lWidth, h = G->lHeight;
    auto counter = std::make_unique<LevelCounter>();
    std::uint32_t counted = 0;
    // Both ends are inclusive: x0 = 3 and x1 = 7 give 5 pixels. A span that clipping has emptied
    // has x1 < x0 and is dropped here, before any pointer is formed.
    auto segment = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        if (x1 < x0) return;
        counter->row(row(G, y) + x0, sums + y * w + x0, x1 - x0 + 1, totals);
        counted += static_cast<std::uint32_t>(x1 - x0 + 1);
    };
    // A level top edge is taken as an upright rectangle: only p[0], p[1].x and p[2].y are used.
    // Its bottom row is counted, while the slanted case below stops one row before its bottom
    // corner.
    if (p[0].y == p[1].y) {
        const std::int64_t y0 = std::max<std::int64_t>(p[0].y, 0), y1 = std::min<std::int64_t>(p[2].y, h - 1);
        const std::int64_t x0 = std::max<std::int64_t>(p[0].x, 0), x1 = std::min<std::int64_t>(p[1].x, w - 1);
        for (std::int64_t y = y0; y <= y1; ++y) segment(y, x0, x1);
    } else {
        // The scan starts at the higher top corner and ends at the one diagonally opposite. With
        // corners (10,0), (110,10), (0,100), (100,110) the left boundary runs p[0], p[2], p[3] and
        // the right one p[0], p[1], p[3]; row 50 spans x = 5 to 106.
        const bool leftTop = p[0].y < p[1].y;
        const Boundary left = leftTop ? Boundary{p[0], p[2], p[3]} : Boundary{p[1], p[0], p[2]};
        const Boundary right = leftTop ? Boundary{p[0], p[1], p[3]} : Boundary{p[1], p[3], p[2]};
        const std::int64_t top = leftTop ? p[0].y : p[1].y;
        const std::int64_t bottom = leftTop ? p[3].y : p[2].y;
        const std::int64_t y1 = std::min<std::int64_t>(bottom, h);
        for (std::int64_t y = std::max<std::int64_t>(top, 0); y < y1; ++y) {
            const std::int32_t lx = left.xAt(y), rx = right.xAt(y);
            segment(y, std::max<std::int32_t>(lx, 0), std::min<std::int64_t>(rx, w - 1));
        }
    }
    counter->addCounts(counts);
    return counted;
}

// The peak level of a mean profile (step after the spline).
std::uint32_t peakLevel(const double* mean, const std::uint32_t* counts, std::uint32_t total, std::uint32_t ratio) {
    if (total == 0)
        for (int k = 0; k < kLevels; ++k) total += counts[k];
    // ratio is in 256ths: 1000 pixels at ratio 38 give a limit of 148.
    const std::uint32_t limit = (total * ratio) >> 8;
    std::uint32_t cum = counts[0];
    int last = -1;
    // Levels 0 and 255 cannot be peaks, as each lacks a neighbour on one side.
    for (int k = 1; k <= 254; ++k) {
        cum += counts[k];
        if (!(mean[k] > mean[k - 1] && mean[k] > mean[k + 1])) continue;
        // The limit is tested only at a peak, and cum already includes level k. With limit 148 and
        // peaks at 60 (cum 90) and 200 (cum 700), the answer is 60; without the peak at 60 it
        // would be 200.
        if (cum > limit) return static_cast<std::uint32_t>(last >= 0 ? last : k);
        last = k;
    }
    return static_cast<std::uint32_t>(last >= 0 ? last : 0);
}

// A double truncated toward zero into 32 bits; beyond them, the nearest
// end.
std::int32_t truncate32(double v) {
    // Written as a negated comparison so that NaN also lands here. Casting a double outside the
    // 32-bit range is undefined, hence both tests before the cast.
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (v >= 2147483648.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// The length of sums cannot be checked here; the caller must supply width x height cells.
bool combinable(const tagKEZIMAGEINFO* T, const tagKEZIMAGEINFO* mid, const std::uint16_t* sums) {
    return hasPixels(T) && hasPixels(mid) && sums != nullptr && T->lWidth == mid->lWidth &&
           T->lHeight == mid->lHeight && isGray(mid) && depth(T) == depth(mid) && grayRowsFit(T) && grayRowsFit(mid);
}

KEZ_KERNEL_CLONES void combineRow(std::uint8_t* __restrict t, const std::uint8_t* __restrict m,
                                  const std::uint16_t* __restrict s, std::uint16_t edge, std::uint8_t page,
                                  std::int64_t n) {
    // The comparison is strict: a box sum equal to edge still gets the page level.
    for (std::int64_t x = 0; x < n; ++x) t[x] = s[x] > edge ? m[x] : page;
}

void combine(tagKEZIMAGEINFO* T, const tagKEZIMAGEINFO* mid, const std::uint16_t* sums, std::uint16_t edge,
             std::uint8_t page) {
    const std::int64_t w = T->lWidth;
    for (std::int64_t y = 0; y < T->lHeight; ++y) combineRow(row(T, y), row(mid, y), sums + y * w, edge, page, w);
}

std::uint32_t createCore(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T, const tagBINFUNC_ITHRESHOLD_INFO* info) {
    if (!hasPixels(G) || !hasPixels(T) || G->lWidth != T->lWidth || G->lHeight != T->lHeight ||
        depth(G) != depth(T) || info == nullptr)
        return Kez::IPERR_PARAM;
    if (!isGray(G)) return Kez::IPERR_UNSUPPORTED;
    if (!grayRowsFit(G) || !grayRowsFit(T) || info->cbSize < kBinFuncIThresholdInfoSize) return Kez::IPERR_PARAM;
    const std::int64_t w = G->lWidth, h = G->lHeight;

    WorkImage gradient(w, h, G->lXResolution);
    if (const std::uint32_t r = SobelImage(G, gradient.desc()); r != Kez::IPERR_OK) return r;
    // The size 5 is odd and the gradient is 8-bit, so a null result is reported as lack of memory.
    // The buffer comes from new[], which the array form of unique_ptr matches.
    const std::unique_ptr<std::uint16_t[]> sums(GetSobelBuffer(gradient.desc(), 5));
    if (sums == nullptr) return Kez::IPERR_NOMEM;

    std::uint32_t counts[kLevels] = {};
    std::uint64_t totals[kLevels] = {};
    const std::uint32_t n = buildHistogram(G, sums.get(), info->ptFourPoint, counts, totals);
    // If no pixel lies inside the corners, the mean profile becomes all zero, the peak is 0 and
    // the d == 0 test below declines.
    const std::uint32_t a = GetThresholdFromHistgrams(n, counts, totals, info->ulDarkRatio);

    // The five-level window is cut at the ends of the scale: a = 1 gives 0 to 3, a = 254 gives 252
    // to 255.
    const std::uint32_t lo = a >= 2 ? a - 2 : 0, hi = std::min<std::uint32_t>(a + 2, 255);
    std::uint32_t d = 0;
    std::uint64_t c = 0;
    for (std::uint32_t k = lo; k <= hi; ++k) {
        d += counts[k];
        c += totals[k];
    }
    // The peak may sit in a gap the spline filled, where none of the five levels has pixels. The
    // division by d below relies on this return, and T has not been written yet.
    if (d == 0) return Kez::IPERR_DECLINED;

    // Levels as 32-bit sums that wrap, like the record's fields.
    const auto L = static_cast<std::int32_t>(a + static_cast<std::uint32_t>(info->lSlice) - 128u);
    // With a = 200 and lSlice = 118, L is 190. The minimum is tested first, so it wins if the two
    // limits cross.
    const std::int32_t P = L <= info->lMinThreshold ? info->lMinThreshold : std::min(L, info->lMaxThreshold);
    const auto e0 = static_cast<std::int32_t>(4u * static_cast<std::uint32_t>(info->lEdgeSlice) - 512u);
    // c / d is the mean box sum around the peak. With lEdgeSlice = 130, a mean of 800 and
    // ulEdgeRatio = 64, e = 8 + 200 = 208.
    const std::int32_t e = truncate32(static_cast<double>(e0) +
                                      static_cast<double>(c * info->ulEdgeRatio) / (static_cast<double>(d) * 256.0));
    const std::int32_t E = info->lMinEdgeLevel >= e ? info->lMinEdgeLevel : e;

    // The gradient image is reused for the mid-range, which is possible only because the box sums
    // were taken from it earlier.
    if (const std::uint32_t r = MaxMinImage(G, gradient.desc(), 7); r != Kez::IPERR_OK) return r;
    combine(T, gradient.desc(), sums.get(), static_cast<std::uint16_t>(E), static_cast<std::uint8_t>(P));
    return Kez::IPERR_OK;
}

}  // namespace

extern "C" std::uint32_t CreateThresholdImageCore(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T,
                                                  tagBINFUNC_ITHRESHOLD_INFO* info) {
    return Kez::guardEntry(kEntryFaults, [&] { return createCore(G, T, info); });
}

extern "C" std::uint32_t BuildHistgramGradientData(tagKEZIMAGEINFO* G, const std::uint16_t* sums,
                                                   const Kez::tagPOINT* corners, std::uint32_t* counts,
                                                   std::uint64_t* totals) {
    if (!hasPixels(G) || !isGray(G) || !grayRowsFit(G) || sums == nullptr || corners == nullptr ||
        counts == nullptr || totals == nullptr)
        return 0;
    // Kept outside the lambda because guardEntry's own result is a status. The histogram allocates
    // before it touches the arrays, so if that allocation throws, n stays 0 and counts and totals
    // are unchanged.
    std::uint32_t n = 0;
    Kez::guardEntry(kEntryFaults, [&] {
        n = buildHistogram(G, sums, corners, counts, totals);
        return Kez::IPERR_OK;
    });
    return n;
}

extern "C" std::int32_t GetXValue_wz_2Point(Kez::tagPOINT p, Kez::tagPOINT q, std::int64_t y) {
    // Also keeps the division below from dividing by zero.
    if (p.y == q.y) return 0x7FFFFFFF;
    // The products of far-off corners need more than 64 bits; the value
    // is the same wherever it fits.
    const __int128 x = static_cast<__int128>(p.x) + (static_cast<__int128>(y) - p.y) *
                                                        (static_cast<__int128>(q.x) - p.x) /
                                                        (static_cast<__int128>(q.y) - p.y);
    // Multiplying before dividing keeps the fraction until the end: from (10,0) to (0,100) at y =
    // 55 the offset is -550 / 100 = -5, so x is 5. The unsigned casts keep the low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(x)));
}

// The single-table counterpart of LevelCounter::row. rowSums is not cleared here or in
// MargeGradientData, so the caller must zero it between rows.
extern "C" void CountHistgramGradient(const std::uint8_t* gray, const std::uint16_t* sums, std::int64_t n,
                                      std::uint32_t* counts, std::uint32_t* rowSums) {
    if (gray == nullptr || sums == nullptr || counts == nullptr || rowSums == nullptr) return;
    for (std::int64_t i = 0; i < n; ++i) {
        ++counts[gray[i]];
        rowSums[gray[i]] += sums[i];
    }
}

extern "C" void MargeGradientData(const std::uint32_t* rowSums, std::uint64_t* totals) {
    if (rowSums == nullptr || totals == nullptr) return;
    for (int k = 0; k < kLevels; ++k) totals[k] += rowSums[k];
}

extern "C" std::uint32_t GetThresholdFromHistgrams(std::uint32_t total, const std::uint32_t* counts,
                                                   const std::uint64_t* totals, std::uint32_t ratio) {
    if (counts == nullptr || totals == nullptr) return 0;
    // Means are never negative, so -1 cannot be confused with a real one.
    constexpr double kNone = -1.0;
    double mean[kLevels];
    for (int k = 0; k < kLevels; ++k)
        mean[k] = counts[k] > 0 ? static_cast<double>(totals[k]) / static_cast<double>(counts[k]) : kNone;
    // Must come before the peak search: the -1 of an empty level would make its neighbours look
    // like peaks.
    SplineInterpolation_for_Buffer(mean, kLevels, kNone);
    return peakLevel(mean, counts, total, ratio);
}

extern "C" void SplineInterpolation_for_Buffer(double* values, std::int32_t n, double marker) {
    if (values == nullptr || n <= 0) return;
    std::int32_t first = 0, last = n - 1;
    while (first < n && values[first] == marker) ++first;
    while (last >= first && values[last] == marker) --last;
    for (std::int32_t i = 0; i < first; ++i) values[i] = 0.0;
    for (std::int32_t i = last + 1; i < n; ++i) values[i] = 0.0;
    if (first > last) return;
    // The knots are the entries not marked; a gap is filled once both its
    // knots' curvatures are known, and filling never reaches past the
    // gap's right knot, so the scan ahead still sees the original marks.
    auto nextKnot = [&](std::int32_t i) {
        // Needs i < last. The search stops at last at the latest, which is itself a knot.
        do ++i;
        while (i < last && values[i] == marker);
        return i;
    };
    auto slope = [&](std::int32_t a, std::int32_t b) { return (values[b] - values[a]) / (b - a); };
    std::int32_t k0 = first;
    double c0 = 0.0;
    while (k0 < last) {
        const std::int32_t k1 = nextKnot(k0);
        double c1 = 0.0;
        if (k1 < last) {
            const std::int32_t k2 = nextKnot(k1);
            // The curvature at a knot comes straight from the slopes on either side, with no
            // system of equations; end knots keep 0. For 0, -1, 4, -1, 4 with marker -1, the
            // curvature at index 2 is (0 - 2) / 4 = -0.5, and index 1 becomes 2.125 where a
            // straight line gives 2.
            c1 = (slope(k1, k2) - slope(k0, k1)) / (k2 - k0);
        }
        const std::int32_t h = k1 - k0;
        // Adjacent knots leave nothing to fill, but their curvature is still carried to the next
        // gap.
        if (h >= 2) {
            const double y0 = values[k0], y1 = values[k1];
            const double A = (c1 - c0) / (6.0 * h);
            const double B = c0 / 2.0;
            const double C = (2.0 * c0 + c1) * h / -6.0 + (y1 - y0) / h;
            for (std::int32_t u = 1; u < h; ++u) {
                const double du = u;
                values[k0 + u] = A * (du * du * du) + (B * (du * du) + (C * du + y0));
            }
        }
        k0 = k1;
        c0 = c1;
    }
}

extern "C" std::uint32_t CombineThresholdImage(tagKEZIMAGEINFO* T, tagKEZIMAGEINFO* mid, const std::uint16_t* sums,
                                               std::uint16_t edgeLevel, std::uint8_t pageLevel) {
    if (!combinable(T, mid, sums)) return Kez::IPERR_PARAM;
    combine(T, mid, sums, edgeLevel, pageLevel);
    return Kez::IPERR_OK;
}
