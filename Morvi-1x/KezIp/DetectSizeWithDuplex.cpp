// The duplex size detector (DetectSizeWithDuplex.h): the runner's set-up
// and edge preparation, the band calls, and the steps of a side's result
// in order (slant, rectangle, corners, the result record with its revision
// and roll-back).
#include "KezIp/DetectSizeWithDuplex.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Kez/EntryGuard.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/slant_fnc.h"

using namespace SizeDetector3;
using SizeDetector::firstDefined;
using SizeDetector::inRange;
using SizeDetector::kMaxWidth;
using SizeDetector::lastDefined;

using DD = CDetectSizeWithDuplex;

namespace {

// Measures a sheet from two images of it that are fed in step, and answers for either side.
// Initialize checks the geometry and sets up the runner; first, mid and last pass band pairs
// through piece into it, where each image yields one shadow edge. The first result call finishes
// these edges and lends each to the other side, and later calls reuse them. resultCore then takes
// the slant, the extents and the corners in that order, since the corners need the other two, and
// make_result scales back to page pixels or falls back to the margins.
constexpr int kErrUnmatched = 13;

// An edge at the smaller of the two resolutions: columns resampled when
// the lines are coarser, line numbers scaled when the columns are.
void normalizeEdge(DD::CEdge& edge, const CImg::tagIMGSET& geo) {
    if (geo.ydpi < geo.xdpi) {
        edge.normalize(geo.xdpi, geo.ydpi);
    } else if (geo.xdpi < geo.ydpi) {
        for (long& v : edge.m_edge)
            if (v != kUndefined) v = v * geo.xdpi / geo.ydpi;
    }
}

bool hasTwoPoints(const DD::CEdge& edge) {
    const long first = firstDefined(edge.m_edge);
    return first >= 0 && first < lastDefined(edge.m_edge);
}

}  // namespace

// ---- CEdgeFltRunner ----

void DD::CEdgeFltRunner::init(const CImg::tagIMGSET& A, const CImg::tagIMGSET& B, const tagOPTION& option) {
    m_offset = option.lDuplexOffset;
    m_geoF = A;
    m_geoB = B;
    m_geoF.pImg = m_geoB.pImg = 0;
    m_geoF.sync = m_geoB.sync = 0;
    m_bufF.init(A);
    m_bufB.init(B);
    // These names resolve to this detector's own filter classes, whose constructors set
    // m_bHoldFlatBottom, and not to those the base runner uses.
    auto top = std::make_unique<CEdgeFlt_TopShadowEdge>();
    auto bottom = std::make_unique<CEdgeFlt_BtmShadowEdge>();
    top->init(B, option.lTrimLength);
    bottom->init(A, option.lTrimLength);
    m_fltB = std::move(top);
    m_fltF = std::move(bottom);
    m_edgeFtoB.init(B);
    m_edgeBtoF.init(A);
    m_W = std::max(m_fltF->m_top, m_fltB->m_top) + std::max(m_fltF->m_bottom, m_fltB->m_bottom) + 1;
    m_darkF = option.lBottomDarkLevel;
    m_contrastF = option.lBottomJump;
    m_darkB = option.lTopDarkLevel;
    m_contrastB = option.lTopJump;
    m_bFixed = false;
    m_bFIsTop = false;
}

// The flag lets the second side's result reuse the finished edges, which a repeat would scale
// again. Cleaning precedes lending so that the copies are clean too, and lending precedes
// normalizing because the duplex offset counts unscaled lines.
void DD::CEdgeFltRunner::fixEdge() {
    if (m_bFixed) return;
    m_bFixed = true;
    m_fltF->noizegate(m_geoF.xdpi, m_geoF.ydpi);
    m_fltB->noizegate(m_geoB.xdpi, m_geoB.ydpi);
    lendEdges();
    normalizeEdge(*m_fltF, m_geoF);
    normalizeEdge(*m_fltB, m_geoB);
    normalizeEdge(m_edgeBtoF, m_geoF);
    normalizeEdge(m_edgeFtoB, m_geoB);
}

// ---- band calls ----

DD::~CDetectSizeWithDuplex() = default;

int DD::Initialize(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB, tagOPTION& option, bool swap) {
    // Cleared first, so that after a failed call piece and result answer kErrParam until an
    // Initialize succeeds.
    m_bInitialized = false;
    if (option.cbSize != sizeof(tagOPTION) || imgF.xdpi < 1 || imgF.ydpi < 1 || imgB.xdpi < 1 || imgB.ydpi < 1)
        return kErrParam;
    if (!optionInRange(option) || !inRange(option.lTrimLength) || !inRange(option.lDuplexOffset) ||
        !sameGeometry(imgF, imgB) || imgF.width <= 0 || imgF.width > kMaxWidth || imgF.xdpi > kMaxWidth ||
        imgF.ydpi > kMaxWidth || (imgF.bpp != 8 && imgF.bpp != 24))
        return kErrParam;

    m_bSwap = swap;
    m_record[0] = m_record[1] = tagDETECTSIZEINFO{};
    m_option = option;
    auto byDefault = [](std::int64_t& v, std::int64_t d) {
        if (v < 0) v = d;
    };
    byDefault(m_option.lTrimLength, 5);
    byDefault(m_option.lTopDarkLevel, 100);
    byDefault(m_option.lTopJump, 40);
    byDefault(m_option.lBottomDarkLevel, 100);
    byDefault(m_option.lBottomJump, 40);
    const int rc = Kez::guardEntry(kDetectorFaults, [&] {
        // The runner's first image gets the bottom-shadow filter, so a swap exchanges the images
        // and not the filters. piece must exchange its bands the same way.
        m_runner.init(swap ? imgB : imgF, swap ? imgF : imgB, m_option);
        return 0;
    });
    if (rc != 0) return rc;
    m_geoF = imgF;
    m_geoF.pImg = 0;
    m_L5 = imgF.ydpi * 50 / 254;
    // Fixed here for the whole page: a margin passed to result later does not change it. The
    // default at 300 dpi is 300 * 10 / 254 = 11 columns.
    m_cornerMargin = option.lCornerMargin >= 0 ? option.lCornerMargin : imgF.xdpi * 10 / 254;
    m_bInitialized = true;
    return 0;
}

// A page may end without a further band, so two empty ones give 0. A lone band would put the sides
// out of step and is refused.
int DD::last(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB) {
    const bool f = hasLines(imgF), b = hasLines(imgB);
    if (f && b) return piece(imgF, imgB);
    if (!f && !b) return 0;
    return kErrUnmatched;
}

int DD::piece(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB) {
    long offset = 0, step = 1, sync = 0, syncB = 0;
    if (!m_bInitialized || !bandFits(imgF, m_geoF, offset, step, sync) || !bandFits(imgB, m_geoF, offset, step, syncB) ||
        sync != syncB || imgF.height != imgB.height || !sameGeometry(imgF, imgB))
        return kErrParam;
    return Kez::guardEntry(kDetectorFaults, [&] {
        m_runner.runBand(m_bSwap ? imgB : imgF, m_bSwap ? imgF : imgB, imgF.height, sync, offset, false);
        return 0;
    });
}

// ---- result ----

bool DD::lagging() const {
    // With offset 12, bFrontSide 0 gives true and bFrontSide 1 false; pageLength then turns 3300
    // fed lines into 3288 for the lagging side.
    const bool front = m_option.bFrontSide != 0;
    return (m_option.lDuplexOffset >= 1 && !front) || (m_option.lDuplexOffset < 0 && front);
}

long DD::pageLength() const {
    const long fed = m_runner.linesFed();
    return lagging() ? fed - std::labs(m_option.lDuplexOffset) : fed;
}

int DD::result(tagDETECTSIZEINFO& out, tagOPTION& option) {
    if (!m_bInitialized || !optionInRange(option)) return kErrParam;
    takePageFields(m_option, option);
    m_option.bFrontSide = option.bFrontSide;
    return Kez::guardEntry(kDetectorFaults, [&] { return resultCore(out); });
}

int DD::resultCore(tagDETECTSIZEINFO& out) {
    // bFrontSide names the first image given to Initialize, B unless swapped.
    const bool sideB = (m_option.bFrontSide != 0) == m_bSwap;
    // Without a swap, a set bFrontSide makes sideB false and selects A, and a cleared one selects
    // B. A swap reverses this.
    const CImg::tagIMGSET& geo = sideB ? m_runner.m_geoB : m_runner.m_geoF;
    m_runner.fixEdge();
    const CEdge* top = sideB ? static_cast<const CEdge*>(m_runner.m_fltB.get()) : &m_runner.m_edgeBtoF;
    const CEdge* bottom = sideB ? &m_runner.m_edgeFtoB : static_cast<const CEdge*>(m_runner.m_fltF.get());
    if (!hasTwoPoints(*top) || !hasTwoPoints(*bottom)) {
        roll_back_result(out, geo);
        return 0;
    }
    tagDETECTSIZEINFO* record = &m_record[sideB ? 1 : 0];
    calc_slant(record, top, geo);
    calc_rect(record, top, bottom);
    calc_points(record, top, bottom, geo);
    // Moving the corners is enough, because make_result takes the rectangle from them and not from
    // lTop and lBottom.
    if (lagging()) {
        const long offset = std::labs(m_option.lDuplexOffset);
        for (auto& p : record->ptCorner) p.y -= offset;
    }
    make_result(out, record, geo);
    return 0;
}

void DD::calc_slant(tagDETECTSIZEINFO* record, const CEdge* top, const CImg::tagIMGSET& geo) {
    record->slant = {1, 0};
    const long* v = top->m_edge.data();
    const long i = firstDefined(top->m_edge), n = lastDefined(top->m_edge);
    if (i < 0 || i >= n) return;
    long minLength = m_L5;
    if (geo.ydpi > 0 && geo.ydpi < geo.xdpi) minLength = minLength * geo.ydpi / geo.xdpi;
    record->slant = slantOfTopOutline(v, i, n, minLength);
}

void DD::calc_rect(tagDETECTSIZEINFO* record, const CEdge* top, const CEdge* bottom) {
    // The bottom edge sets the extent and the top edge can only widen it: bottom 120 to 2400 with
    // top 118 to 2390 gives 118 to 2400.
    const long firstBottom = firstDefined(bottom->m_edge), lastBottom = lastDefined(bottom->m_edge);
    if (firstBottom >= 0) {
        record->lLeft = firstBottom;
        record->lRight = lastBottom;
    }
    const long firstTop = firstDefined(top->m_edge), lastTop = lastDefined(top->m_edge);
    if (firstTop >= 0 && firstTop < record->lLeft) record->lLeft = firstTop;
    if (lastTop > record->lRight) record->lRight = lastTop;
    smallestEntry(top->m_edge, record->lTop);
    largestEntry(bottom->m_edge, record->lBottom);
}

void DD::calc_points(tagDETECTSIZEINFO* record, const CEdge* top, const CEdge* bottom, const CImg::tagIMGSET& geo) {
    long m = m_cornerMargin;
    if (geo.ydpi > 0 && geo.ydpi < geo.xdpi) m = m * geo.ydpi / geo.xdpi;
    const long sx = record->slant.x, sy = record->slant.y;
    Kez::tagPOINT* p = record->ptCorner;
    const long left = record->lLeft, right = record->lRight;
    // The formulas below divide by both components, so a level slant takes the rectangle itself.
    // Left 100, bottom 3300 and margin 11 put corner 0 at (105, 3289).
    if (sx == 0 || sy == 0) {
        p[0] = {left + m / 2, record->lBottom - m};
        p[1] = {right - m / 2, record->lBottom - m};
        p[2] = {right - m / 2, record->lTop + m};
        p[3] = {left + m / 2, record->lTop + m};
        return;
    }
    // Two pairs of parallel lines bound the edge points: along the slant
    // (intercepts s) and across it (intercepts q).
    Wide c = INT64_MIN, e = INT32_MAX, dmax = INT64_MIN, h = INT32_MAX;
    for (const CEdge* edge : {top, bottom}) {
        const long n = edge->size();
        for (long x = std::max(0L, left); x <= right && x < n; ++x) {
            const long y = edge->m_edge[x];
            if (y == kUndefined) continue;
            // Both values are where a line through the point meets column 0. For slant (100, 5)
            // and point (200, 60), s = (6000 - 1000) / 100 = 50 and q = (20000 + 300) / 5 = 4060.
            const Wide s = (Wide{sx} * y - Wide{sy} * x) / sx;
            const Wide q = (Wide{sx} * x + Wide{sy} * y) / sy;
            c = std::max(c, s);
            e = std::min(e, s);
            dmax = std::max(dmax, q);
            h = std::min(h, q);
        }
    }
    // With both slant components positive, the corners come out as leftmost, lowest, rightmost and
    // topmost, whether the slant is wide or tall. make_result relies on this order.
    p[0] = cross(sx, sy, clampLong(c), clampLong(h));
    p[1] = cross(sx, sy, clampLong(c), clampLong(dmax));
    p[2] = cross(sx, sy, clampLong(e), clampLong(dmax));
    p[3] = cross(sx, sy, clampLong(e), clampLong(h));

    // Inwards by m on every side: mx and my are m along the slant's x and y.
    const long f = std::max(1L, static_cast<long>(std::sqrt(static_cast<float>(Wide{sx} * sx + Wide{sy} * sy))));
    // Margin 11 and slant (100, 5) give f = 100, mx = 11 and my = 0, so corner 0 moves by (11,
    // -11), right and up into the page.
    const long mx = clampLong(Wide{m} * sx / f), my = clampLong(Wide{m} * sy / f);
    const long wide[4][2] = {{mx + my, -mx + my}, {-mx + my, -mx - my}, {-mx - my, mx - my}, {mx - my, mx + my}};
    const long tall[4][2] = {{mx + my, my + mx}, {-mx + my, -my + mx}, {-my - mx, -my + mx}, {mx - my, mx + my}};
    const auto& move = sx > sy ? wide : tall;
    for (int i = 0; i < 4; ++i) {
        p[i].x = clampLong(Wide{p[i].x} + move[i][0]);
        p[i].y = clampLong(Wide{p[i].y} + move[i][1]);
    }
}

void DD::revise_datas(tagDETECTSIZEINFO* side, const CImg::tagIMGSET& geo) {
    // Undoes normalizeEdge on the axis it reduced. The slant is stretched along with the corners:
    // at 600 x 300 dpi (100, 5) becomes (200, 5). The record is changed in place, which works
    // because resultCore recomputes both fields for each result.
    if (geo.ydpi < geo.xdpi) {
        for (auto& p : side->ptCorner) p.x = clampLong(Wide{p.x} * geo.xdpi / geo.ydpi);
        side->slant.x = clampLong(Wide{side->slant.x} * geo.xdpi / geo.ydpi);
    } else if (geo.xdpi < geo.ydpi) {
        for (auto& p : side->ptCorner) p.y = clampLong(Wide{p.y} * geo.ydpi / geo.xdpi);
        side->slant.y = clampLong(Wide{side->slant.y} * geo.ydpi / geo.xdpi);
    }
}

void DD::make_result(tagDETECTSIZEINFO& out, tagDETECTSIZEINFO* side, const CImg::tagIMGSET& geo) {
    revise_datas(side, geo);
    out.cbSize = sizeof(tagDETECTSIZEINFO);
    out.slant = side->slant;
    std::copy(side->ptCorner, side->ptCorner + 4, out.ptCorner);
    const long length = pageLength();
    out.lLeft = std::max<long>(0, side->ptCorner[0].x);
    out.lTop = std::max<long>(0, side->ptCorner[3].y);
    out.lRight = std::min<long>(geo.width, side->ptCorner[2].x);
    out.lBottom = std::min<long>(length, side->ptCorner[1].y);
    // A length of 0 switches the check off. With 3400 lines and a top margin of 120, 3280 are
    // left, too few for a paper of 3300.
    if (m_option.lPaperLength != 0 && length - m_option.lTopMargin < m_option.lPaperLength) {
        roll_back_result(out, geo);
        return;
    }
    revise_result(out, geo);
}

void DD::revise_result(tagDETECTSIZEINFO& out, const CImg::tagIMGSET& geo) {
    if (!cornersInOrder(out)) roll_back_result(out, geo);
}

void DD::roll_back_result(tagDETECTSIZEINFO& out, const CImg::tagIMGSET& geo) {
    out.cbSize = sizeof(tagDETECTSIZEINFO);
    out.slant = {1, 0};
    // The lower end is the page's last line; no bottom margin is taken off.
    out.lLeft = m_option.lLeftMargin;
    out.lTop = m_option.lTopMargin;
    out.lRight = geo.width - m_option.lRightMargin;
    out.lBottom = pageLength();
    cornersFromRectangle(out, geo.width);
}
