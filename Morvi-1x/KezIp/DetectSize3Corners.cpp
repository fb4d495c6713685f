// The single-side size detector's corners, result record and checks
// (DetectSize3.h): the edge lines along and across the slant are
// intersected into four corners (two candidate sets, merged into the box
// that holds both), brought back to the page's resolution, and four checks
// (corner order, page length, paper sensors, the reference edge against
// its expected profile) may replace the result by the scan-area rectangle
// or drop its slant.
//
// Slant frame: with the slant (x, y), X = max(x, y) and Y = y when x >= y,
// else -x. A point (j, e) lies on the line along the slant with line
// intercept (X e - Y j) / X and on the line across it with column
// intercept (X j + Y e) / X; the two lines with intercepts b and c cross
// at (X (X c - Y b) / W, X (X b + Y c) / W), W = X^2 + Y^2. All of it is
// computed on 128-bit integers, so a hostile page cannot overflow it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSize3Detail.h"

using namespace SizeDetector;
using namespace SizeDetector3;

namespace {

// Turns the slant, bounds and edge profiles of a page into four corners and a result record, then
// checks that record. calc_points comes first and fills m_ptCorner and m_ptDocLine, through
// intercepts and crossings when both slant components are nonzero, else straight from the bounds.
// make_result then scales the members in place to the input resolution, fills the record from them
// and runs the checks in a fixed order. A check either lets the next one run or ends the chain,
// with or without rewriting the record. SlantFrame divides by X, so the larger slant component
// must not be zero.
struct SlantFrame {
    Wide X, Y, W;
    explicit SlantFrame(const Kez::tagPOINT& s)
        : X(std::max(s.x, s.y)), Y(s.x >= s.y ? s.y : -s.x), W(X * X + Y * Y) {}
    long lineIntercept(long j, long e) const { return clampLong((X * e - Y * j) / X); }
    long columnIntercept(long j, long e) const { return clampLong((X * j + Y * e) / X); }
    // Undoes the two intercepts. With slant (100, 5) the point (200, 300) has line intercept 290
    // and column intercept 215, and crossing(290, 215) gives (200, 300) again.
    Kez::tagPOINT crossing(long b, long c) const {
        return {clampLong(X * (X * c - Y * b) / W), clampLong(X * (X * b + Y * c) / W)};
    }
};

// The root is cut to a whole number: (40, 30) gives 50, (1, 1) gives 1. A zero vector gives 0, so
// callers guard their divisions.
long floorLength(long x, long y) {
    return static_cast<long>(std::sqrt(static_cast<float>(Wide{x} * x + Wide{y} * y)));
}

// v * m / l, truncating, saturated.
long scaled(long v, long m, long l) { return clampLong(Wide{v} * m / l); }

// The line at column x on the line through a and b; `flat` where the two
// share a column.
long lineAt(const Kez::tagPOINT& a, const Kez::tagPOINT& b, long x, long flat) {
    if (b.x == a.x) return flat;
    // Multiplies before dividing to keep the fraction: from (100, 50) to (900, 90), column 300
    // gives 50 + 40 * 200 / 800 = 60. Columns outside a and b are extrapolated.
    return clampLong(Wide{a.y} + Wide{b.y - a.y} * (x - a.x) / (b.x - a.x));
}

}  // namespace

void CDetectSize3::calc_points() {
    const long x = m_slant.x, y = m_slant.y;
    const long m = m_lCornerMargin;
    if (x != 0 && y != 0) {
        long out[6];
        calc_intercept(out);
        calc_4points_core(out);
        // m_ptDocLine was set from the corners before this margin is applied, so on a slanted page
        // the margin does not move it.
        if (m == 0) return;
        const long L = std::max(1L, floorLength(x, y));
        // For x > y, corners 0 and 1 move inward by m along the slant and 2m across it, corners 2
        // and 3 by m both ways. Slant (40, 30) with m = 10 has L = 50, and row 0 gives (100, -50),
        // a shift of (20, -10). kTall holds the same moves, one corner on, to match the order
        // calc_4points_core stores for a tall slant.
        static constexpr int kWide[4][4] = {{1, 2, -2, 1}, {-1, 2, -2, -1}, {-1, -1, 1, -1}, {1, -1, 1, 1}};
        static constexpr int kTall[4][4] = {{1, 1, -1, 1}, {-2, 1, -1, -2}, {-2, -1, 1, -2}, {1, -1, 1, 1}};
        // Each row: dx = a x + b y, dy = c x + d y.
        const auto& table = x > y ? kWide : kTall;
        for (int i = 0; i < 4; ++i) {
            const long dx = clampLong(Wide{table[i][0]} * x + Wide{table[i][1]} * y);
            const long dy = clampLong(Wide{table[i][2]} * x + Wide{table[i][3]} * y);
            m_ptCorner[i].x = clampLong(Wide{m_ptCorner[i].x} + scaled(dx, m, L));
            m_ptCorner[i].y = clampLong(Wide{m_ptCorner[i].y} + scaled(dy, m, L));
        }
        return;
    }
    long L = m_lLeft, R = m_lRight;
    if (m_bSlantConfirmed) {
        const auto& shadow = m_EdgePoints[kShadow];
        const long n = static_cast<long>(shadow.size());
        auto firstNonNegative = [&](long fallback) {
            for (long j = 0; j < n; ++j)
                if (shadow[j] >= 0) return j;
            return fallback;
        };
        auto lastNonNegative = [&](long fallback) {
            for (long j = n; j-- > 0;)
                if (shadow[j] >= 0) return j;
            return fallback;
        };
        // A bound at the image edge stays there; an inner one is replaced by the outermost column
        // that has a shadow entry.
        L = m_lLeft >= 1 ? firstNonNegative(0) : 0;
        R = m_lRight + 1 < n ? lastNonNegative(n - 1) : n - 1;
    }
    // Without a slant the inset is half the margin in columns and the full margin in lines: m = 10
    // moves corner 0 by (5, -10).
    m_ptCorner[0] = {L + m / 2, m_lBottom - m};
    m_ptCorner[1] = {R - m / 2, m_lBottom - m};
    m_ptCorner[2] = {R - m / 2, m_lTop + m};
    m_ptCorner[3] = {L + m / 2, m_lTop + m};
    m_ptDocLine[0] = m_ptCorner[0];
    m_ptDocLine[1] = m_bTopReference ? m_ptCorner[3] : m_ptCorner[1];
    m_ptDocLine[2] = m_ptCorner[2];
}

void CDetectSize3::calc_intercept(long out[6]) {
    const SlantFrame f(m_slant);
    // Maxima start at the lowest value and minima at the highest, so the first defined entry
    // replaces them. The slots are bottom line, right column, top line, left column, then right
    // and left columns with the border profile included.
    out[0] = out[1] = out[4] = LONG_MIN;
    out[2] = out[3] = out[5] = LONG_MAX;
    const auto& bottom = m_EdgePoints[bottomArray()];
    const auto& topSide = m_EdgePoints[m_option.bLeadingShadow ? kShadow : kFalling];
    const auto& shadow = m_EdgePoints[kShadow];
    const auto& border = m_EdgePoints[kBorder];
    const long n = static_cast<long>(shadow.size());
    // Column m_lRight itself is not visited, and the clamp to n keeps the index inside the
    // profiles.
    for (long j = std::max(0L, m_lLeft); j < std::min(m_lRight, n); ++j) {
        if (bottom[j] != kUndefined) out[0] = std::max(out[0], f.lineIntercept(j, bottom[j]));
        if (topSide[j] != kUndefined) out[2] = std::min(out[2], f.lineIntercept(j, topSide[j]));
        if (shadow[j] != kUndefined) {
            const long c = f.columnIntercept(j, shadow[j]);
            out[1] = std::max(out[1], c);
            out[3] = std::min(out[3], c);
            out[4] = std::max(out[4], c);
            out[5] = std::min(out[5], c);
        }
        if (border[j] != kUndefined) {
            const long c = f.columnIntercept(j, border[j]);
            out[4] = std::max(out[4], c);
            out[5] = std::min(out[5], c);
        }
    }
    // With an unconfirmed slant the shadow alone does not decide the sides. Both corner sets then
    // become identical.
    if (!m_bSlantConfirmed) {
        out[1] = out[4];
        out[3] = out[5];
        return;
    }
    // Where the document touches the image, the border edge counts too.
    const long D = m_calc.distance(), k = m_calc.count();
    const bool touches = m_lTop <= D + 1 || m_lBottom >= k - D - 1;
    // A side lying at the image edge takes the wider intercept even when top and bottom are clear
    // of it.
    if (touches || m_lRight + 1 >= n) out[1] = out[4];
    if (touches || m_lLeft <= 0) out[3] = out[5];
}

void CDetectSize3::calc_4points_core(long out[6]) {
    const SlantFrame f(m_slant);
    // Both sets run bottom left, bottom right, top right, top left in the slant frame;
    // compare_points_result relies on this order for its inward moves.
    const Kez::tagPOINT A[4] = {f.crossing(out[0], out[3]), f.crossing(out[0], out[1]), f.crossing(out[2], out[1]),
                                f.crossing(out[2], out[3])};
    const Kez::tagPOINT B[4] = {f.crossing(out[0], out[5]), f.crossing(out[0], out[4]), f.crossing(out[2], out[4]),
                                f.crossing(out[2], out[5])};
    Kez::tagPOINT dst[4] = {A[0], A[1], A[2], A[3]};
    // Without a merging distance (below 26 dpi) the first set stands.
    compare_points_result(A, B, m_geoWork.ydpi * 1000 / 25400, dst);
    // A tall slant turns the frame by a quarter, so the frame's first corner is stored as corner
    // 1. cornersInOrder expects the same shift.
    if (m_slant.y < m_slant.x) {
        std::copy(dst, dst + 4, m_ptCorner);
    } else {
        m_ptCorner[1] = dst[0];
        m_ptCorner[2] = dst[1];
        m_ptCorner[3] = dst[2];
        m_ptCorner[0] = dst[3];
    }
    m_ptDocLine[0] = m_ptCorner[0];
    m_ptDocLine[1] = m_bTopReference ? m_ptCorner[3] : m_ptCorner[1];
    m_ptDocLine[2] = m_ptCorner[2];
}

bool CDetectSize3::compare_points_result(const Kez::tagPOINT* A, const Kez::tagPOINT* B, long len,
                                         Kez::tagPOINT* dst) {
    // On a false return dst is left as the caller filled it, which is why calc_4points_core copies
    // the first set in beforehand.
    if (A == nullptr || B == nullptr || dst == nullptr || len == 0 || m_slant.x == 0 || m_slant.y == 0) return false;
    const SlantFrame f(m_slant);
    const long s = floorLength(m_slant.x, m_slant.y);
    if (s < 1) return false;
    const long X = static_cast<long>(f.X), Y = static_cast<long>(f.Y);
    // B moved inward by len.
    const long moves[4][2] = {{X + Y, Y - X}, {Y - X, -(X + Y)}, {-(X + Y), X - Y}, {X - Y, X + Y}};
    // The box is gathered in intercepts, u for columns and v for lines. As B was first moved
    // inward, it widens the box only where it sticks out by more than about len: on a nearly flat
    // page with len 7, a right side at 805 against 800 changes nothing, while 820 widens it to
    // about 813.
    Wide umin = 0, umax = 0, vmin = 0, vmax = 0;
    for (int i = 0; i < 8; ++i) {
        Kez::tagPOINT p = i < 4 ? A[i] : B[i - 4];
        if (i >= 4) {
            p.x = clampLong(Wide{p.x} + scaled(moves[i - 4][0], len, s));
            p.y = clampLong(Wide{p.y} + scaled(moves[i - 4][1], len, s));
        }
        const Wide u = (f.X * p.x + f.Y * p.y) / f.X;
        const Wide v = (f.X * p.y - f.Y * p.x) / f.X;
        if (i == 0 || u < umin) umin = u;
        if (i == 0 || u > umax) umax = u;
        if (i == 0 || v < vmin) vmin = v;
        if (i == 0 || v > vmax) vmax = v;
    }
    auto back = [&](Wide u, Wide v) {
        return Kez::tagPOINT{clampLong(f.X * (f.X * u - f.Y * v) / f.W), clampLong(f.X * (f.Y * u + f.X * v) / f.W)};
    };
    dst[0] = back(umin, vmax);
    dst[1] = back(umax, vmax);
    dst[2] = back(umax, vmin);
    dst[3] = back(umin, vmin);
    return true;
}

void CDetectSize3::revise_datas() {
    const long xdpi = m_geoIn.xdpi, ydpi = m_geoIn.ydpi;
    // The axis with the higher resolution is stretched: at 600 by 300 dpi column 1000 becomes 2000
    // and lines stay. The slant component scales too, or its direction would no longer fit the
    // corners. m_ptDocLine and the edge profiles both stay unscaled, so they remain comparable.
    if (ydpi < xdpi) {
        for (auto& p : m_ptCorner) p.x = scaled(p.x, xdpi, ydpi);
        m_slant.x = scaled(m_slant.x, xdpi, ydpi);
        m_lLeft = scaled(m_lLeft, xdpi, ydpi);
        m_lRight = scaled(m_lRight, xdpi, ydpi);
    } else if (xdpi < ydpi) {
        for (auto& p : m_ptCorner) p.y = scaled(p.y, ydpi, xdpi);
        m_slant.y = scaled(m_slant.y, ydpi, xdpi);
        m_lBottom = scaled(m_lBottom, ydpi, xdpi);
        m_lTop = scaled(m_lTop, ydpi, xdpi);
    }
    m_geoWork = m_geoIn;
}

void CDetectSize3::make_result(tagDETECTSIZEINFO& info) {
    // Scales the members in place, so it must run once for each calculated set of corners.
    revise_datas();
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = m_slant;
    std::copy(m_ptCorner, m_ptCorner + 4, info.ptCorner);
    const long mm = m_geoIn.xdpi * 1000 / 25400;
    const long D = m_calc.distance(), k = m_calc.count();
    // The left side lies at most one millimetre inside the measured bound. At 300 dpi mm is 11:
    // with a bound of 100, a corner at 130 gives 111 and one at 90 gives 90.
    info.lLeft = std::max(0L, std::min(m_ptCorner[0].x, m_lLeft + mm));
    info.lRight = std::min(static_cast<long>(m_geoIn.width), std::max(m_ptCorner[2].x, m_lRight - mm));
    // Near the end of the scan the corner decides, capped at k. With D = 10, k = 3000 and a corner
    // at 2995 the bottom is 2995, but without a leading shadow a measured bottom of 2970 wins,
    // since 2970 + 20 < 3000.
    if (Wide{k} < Wide{D} + m_ptCorner[1].y) {
        info.lBottom = std::min(m_ptCorner[1].y, k);
        if (!m_option.bLeadingShadow && m_lBottom + 2 * D < k) info.lBottom = m_lBottom;
    } else {
        info.lBottom = m_lBottom;
    }
    if (m_ptCorner[3].y < D) {
        info.lTop = std::max(m_ptCorner[3].y, 0L);
        if (m_option.bLeadingShadow && 2 * D + m_lTop > 0) info.lTop = m_lTop;
    } else {
        info.lTop = m_lTop;
    }
    runChecks(info);
}

void CDetectSize3::runChecks(tagDETECTSIZEINFO& info) {
    // The order matters: a false return stops the chain, so later checks do not judge a record
    // that was just rolled back.
    check_inner_error(info) && check_image_length(info) && check_sensor_pos(info) && check_document_line(info);
}

// Repeats the checks without make_result's scaling, which would otherwise be applied twice.
void CDetectSize3::revise_result(tagDETECTSIZEINFO& info) { runChecks(info); }

bool CDetectSize3::check_inner_error(tagDETECTSIZEINFO& info) {
    if (cornersInOrder(info)) return true;
    roll_back_result(info);
    return false;
}

bool CDetectSize3::check_image_length(tagDETECTSIZEINFO& info) {
    const long ydpi = m_geoIn.ydpi;
    const long D = m_calc.distance(), k = m_calc.count();
    const long scanned = k - m_option.lTopMargin - D;
    // A paper length of 0 turns this test off.
    if (m_option.lPaperLength != 0 && scanned < m_option.lPaperLength) {
        roll_back_result(info);
        return false;
    }
    // A page clearly shorter than the scan is accepted as it stands, and false here merely skips
    // the remaining checks. With scanned = 3500, a bottom margin of 100 and 300 dpi the limit is
    // 3500 - 100 - 118 = 3282 lines.
    if (Wide{info.lBottom} - info.lTop < Wide{scanned} - m_option.lBottomMargin - ydpi * 10000 / 25400) return false;
    if (!m_bTopReference && m_option.lBottomMargin < ydpi * 5000 / 25400) {
        roll_back_result(info);
        return false;
    }
    return true;
}

bool CDetectSize3::check_sensor_pos(tagDETECTSIZEINFO& info) {
    const Kez::tagPOINT* sensor = m_option.sensorPos;
    // One negative coordinate in either sensor disables the check.
    if (sensor[0].x < 0 || sensor[0].y < 0 || sensor[1].x < 0 || sensor[1].y < 0) return true;
    const Kez::tagPOINT* p = info.ptCorner;
    for (int s = 0; s < 2; ++s) {
        const long sx = sensor[s].x;
        // Left of corner 3 the edge runs from corner 0 to corner 3, beyond it from corner 3 to
        // corner 2. One sensor close enough to it is sufficient.
        const long line = sx <= p[3].x ? lineAt(p[0], p[3], sx, p[3].y) : lineAt(p[3], p[2], sx, p[3].y);
        if (absWide(Wide{sensor[s].y} - line) <= m_lLen10mm) return true;
    }
    if (m_option.bLeadingShadow)
        roll_back_result(info);
    else
        roll_back_slant_result(info);
    return false;
}

bool CDetectSize3::check_document_line(tagDETECTSIZEINFO& info) {
    const int index = m_bTopReference ? topArray() : bottomArray();
    const auto& E = m_EdgePoints[index];
    const long first = firstDefined(E), last = lastDefined(E);
    // At least two defined columns are needed; otherwise the check fails.
    bool ok = first >= 0 && first < last;
    if (ok) {
        const Kez::tagPOINT *P = m_ptDocLine;
        long deviating = 0;
        for (long j = first; j < last; ++j) {
            const long g = j == P[1].x ? P[1].y : (j < P[1].x ? lineAt(P[0], P[1], j, P[1].y) : lineAt(P[1], P[2], j, P[1].y));
            // Undefined entries between first and last are not skipped: they enter the comparison
            // as line -1.
            if (absWide(Wide{g} - E[j]) > m_lLen10mm) ++deviating;
        }
        // Fewer than half the columns may deviate: of 100, 49 pass and 50 fail.
        ok = deviating < (last - first) / 2;
    }
    if (ok) return true;
    if (index == kBorder)
        roll_back_slant_result(info);
    else
        roll_back_result(info);
    return false;
}

void CDetectSize3::roll_back_result(tagDETECTSIZEINFO& info) {
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = {1, 0};
    info.lLeft = m_option.lLeftMargin;
    info.lTop = m_option.lTopMargin;
    info.lRight = m_geoIn.width - m_option.lRightMargin;
    // The bottom goes to the full line count; the bottom margin is not subtracted.
    info.lBottom = m_calc.count();
    cornersFromRectangle(info, m_geoIn.width);
}

// Keeps the left and right sides and moves only the reference edge outward, then rebuilds the
// corners so that they agree with the flat slant.
void CDetectSize3::roll_back_slant_result(tagDETECTSIZEINFO& info) {
    info.slant = {1, 0};
    if (m_bTopReference)
        info.lTop = std::min<long>(info.lTop, m_option.lTopMargin);
    else
        info.lBottom = std::max(info.lBottom, m_calc.count());
    cornersFromRectangle(info, m_geoIn.width);
}
