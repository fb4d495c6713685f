// The two-side size detector (DetectSizeWithDuplex2.h): the runner that
// feeds both sides' filters in step and lends the edges, the detector's
// band calls and result, the slant, corners and checks of one side, and
// the slant log. The filters are in ShadowEdgeFlt.cpp.
#include "KezIp/DetectSizeWithDuplex2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Kez/KezPaths.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/slant_fnc.h"

using namespace SizeDetector3;
using SizeDetector::inRange;
using SizeDetector::kMaxWidth;

using D2 = CDetectSizeWithDuplex2;

namespace {

// Feeds a front and a back image line by line through one shadow filter each, and derives slant,
// corners and rectangle for the side asked for. The runner knows only the roles F and B;
// m_bExchange decides which image plays which, and Initialize, piece and resultCore must agree on
// it. The first result finishes the edges and lends them across, so band feeding has to be
// complete by then. Each side is then measured into its own record, scaled back to page columns,
// and replaced by the margin rectangle when a check fails. The slant log is process-wide state
// beside this.
constexpr int kErrUnmatched = 13;

// ---- the slant log ----

// The log's stream, closed at exit.
struct SlantLog {
    std::FILE* file = nullptr;
    ~SlantLog() { close(); }
    void close() {
        if (file != nullptr) std::fclose(file);
        file = nullptr;
    }
};
SlantLog g_dsoutput;
bool g_IsInitialized = false;
bool g_IsFront = true;

}  // namespace

// The file is looked for once, and the answer holds until ResetSlantLog. A log file created later
// is therefore not noticed before a reset.
bool IsOutputSlantLog() {
    if (!g_IsInitialized) {
        g_IsInitialized = true;
        const std::string path = Kez::KezPaths::tmpRoot() + "detectslant.log";
        // Only an existing file of the current user, never through a link.
        if (Kez::KezPaths::exists(path.c_str()))
            g_dsoutput.file = Kez::KezPaths::openForWriting(path.c_str(), Kez::KezPaths::OpenMode::Append);
    }
    return g_dsoutput.file != nullptr;
}

void OutputSlantData_ForDebug(Kez::tagPOINT& slant) {
    if (!IsOutputSlantLog()) return;
    if (slant.x == 1 && slant.y == 0) {
        std::fputs("\r\nCannot detect!", g_dsoutput.file);
    } else {
        // A near-vertical vector is turned a quarter so that the angle is the tilt from level: (5,
        // 100) becomes (100, -5), about -2.86 degrees.
        const Kez::tagPOINT v = slant.y < slant.x ? slant : Kez::tagPOINT{slant.y, -slant.x};
        const double degrees = std::atan2(static_cast<double>(v.y), static_cast<double>(v.x)) * 180 / M_PI;
        std::fprintf(g_dsoutput.file, "%ld,%ld,%f", static_cast<long>(v.x), static_cast<long>(v.y), degrees);
    }
    std::fputs("\n", g_dsoutput.file);
    std::fflush(g_dsoutput.file);
}

// Logs every other call, starting with the first after a reset, so that two measured sides leave
// one entry.
void OutputSlantData_ForDebugDuplex(Kez::tagPOINT& slant) {
    if (g_IsFront) OutputSlantData_ForDebug(slant);
    g_IsFront = !g_IsFront;
}

void ResetSlantLog() {
    g_dsoutput.close();
    g_IsInitialized = false;
    g_IsFront = true;
}

// ---- CEdgeFltRunner ----

bool D2::CEdgeFltRunner::init(const CImg::tagIMGSET& F, const CImg::tagIMGSET& B, const tagOPTION& option) {
    m_offset = option.lDuplexOffset;
    m_geoF = F;
    m_geoB = B;
    m_bufF.init(F);
    m_bufB.init(B);
    m_fltF.reset();
    m_fltB.reset();
    const bool shortFilters = (option.dwFilterFlags & FILTER_SHORT) != 0;
    auto topFilter = [&]() -> std::unique_ptr<CEdgeFlt_ShadowEdge> {
        if (shortFilters) return std::make_unique<CEdgeFlt_TopShadowEdge2>();
        return std::make_unique<CEdgeFlt_TopShadowEdge>();
    };
    m_fltB = topFilter();
    // With bReverseF set, F is fed from the bottom up and its trailing edge arrives first, which
    // makes it a case for a top filter. fixEdge turns the line numbers round afterwards.
    m_bFIsTop = option.bReverseF != 0;
    if (m_bFIsTop)
        m_fltF = topFilter();
    else if (shortFilters)
        m_fltF = std::make_unique<CEdgeFlt_BtmShadowEdge2>();
    else
        m_fltF = std::make_unique<CEdgeFlt_BtmShadowEdge>();
    m_fltF->init(F, option.lTrimLength);
    m_edgeFtoB.init(B);
    m_edgeBtoF.init(F);
    m_fltB->init(B, option.lTrimLength);
    if (option.lMedianMicrons >= 1) m_fltF->m_medianMicrons = m_fltB->m_medianMicrons = option.lMedianMicrons;
    // One window serves both filters: the longest reach above, the longest reach below and the
    // line itself. Reaches of 4 and 2 above with 1 and 3 below would need 4 + 3 + 1 = 8 lines.
    m_W = std::max(m_fltF->m_top, m_fltB->m_top) + std::max(m_fltF->m_bottom, m_fltB->m_bottom) + 1;
    // Index 0 belongs to the runner's F and index 1 to its B. Initialize does not exchange the
    // thresholds with the images, so they follow the role.
    m_darkF = option.lBrTh[0];
    m_contrastF = option.lEdgeTh[0];
    m_darkB = option.lBrTh[1];
    m_contrastB = option.lEdgeTh[1];
    m_bFixed = false;
    return true;
}

void D2::CEdgeFltRunner::runLine(const CImg::tagIMGSET& lineF, const CImg::tagIMGSET& lineB) {
    m_bufF.push_back(lineF.pImg);
    m_bufB.push_back(lineB.pImg);
    if (m_bufF.getQueLine() < m_W) return;
    const long n = m_bufF.fed() - 1;
    m_fltB->filterLine(m_bufB, m_geoB.width, n - m_fltB->m_bottom, m_darkB, m_contrastB);
    m_fltF->filterLine(m_bufF, m_geoF.width, n - m_fltF->m_bottom, m_darkF, m_contrastF);
    m_bufF.pop_front();
    m_bufB.pop_front();
}

void D2::CEdgeFltRunner::stackRemainImg() {
    m_bufF.stackRemainImg();
    m_bufB.stackRemainImg();
}

void D2::CEdgeFltRunner::lendEdges() {
    const long w = std::min(m_fltF->size(), m_fltB->size());
    for (long i = 0; i < w; ++i) {
        if (const long v = m_fltB->m_edge[i]; v >= 0) m_edgeBtoF.m_edge[w - 1 - i] = v - m_offset;
        if (const long v = m_fltF->m_edge[i]; v >= 0) m_edgeFtoB.m_edge[w - 1 - i] = v + m_offset;
    }
}

void D2::CEdgeFltRunner::runBand(const CImg::tagIMGSET& bandF, const CImg::tagIMGSET& bandB, long h, long sync,
                                 long offset, bool reverseF) {
    // The views are one-line windows into the caller's bands. reverseF turns the lines round
    // within one band only, so F as a whole runs bottom to top only if its bands also arrive in
    // that order.
    CImg::tagIMGSET viewF = bandF, viewB = bandB;
    viewF.height = viewB.height = 1;
    for (long i = 0; i < h; ++i) {
        viewF.pImg = bandF.pImg + (reverseF ? h - 1 - i : i) * sync + offset;
        viewB.pImg = bandB.pImg + i * sync + offset;
        runLine(viewF, viewB);
    }
    // The lines still queued are copied, so that no band is read after its
    // call.
    stackRemainImg();
}

// inverse comes first, because cleaning and lending work on line numbers counted from the top.
// Lending precedes normalizing, as it adds an offset in lines and mirrors unscaled columns. The
// flag keeps a second result from repeating these steps on finished edges.
void D2::CEdgeFltRunner::fixEdge() {
    if (m_bFixed) return;
    m_bFixed = true;
    if (m_bFIsTop) m_fltF->inverse(m_bufF.fed() - 1);
    m_fltF->noizegate(m_geoF.xdpi, m_geoF.ydpi);
    m_fltB->noizegate(m_geoB.xdpi, m_geoB.ydpi);
    lendEdges();
    m_fltF->normalize(m_geoF.xdpi, m_geoF.ydpi);
    m_fltB->normalize(m_geoB.xdpi, m_geoB.ydpi);
    m_edgeBtoF.normalize(m_geoF.xdpi, m_geoF.ydpi);
    m_edgeFtoB.normalize(m_geoB.xdpi, m_geoB.ydpi);
}

// ---- CDetectSizeWithDuplex2 ----

D2::~CDetectSizeWithDuplex2() = default;

int D2::Initialize(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back, tagOPTION& option, bool exchange) {
    m_bInitialized = false;
    if (option.cbSize != sizeof(tagOPTION) || front.xdpi < 1 || front.ydpi < 1 || back.xdpi < 1 || back.ydpi < 1)
        return kErrParam;
    const auto lengthOk = [](std::int64_t v) { return inRange(v); };
    if (!optionInRange(option) || !lengthOk(option.lTrimLength) || !lengthOk(option.lDuplexOffset) ||
        !sameGeometry(front, back) || front.width <= 0 || front.width > kMaxWidth || front.xdpi > kMaxWidth ||
        front.ydpi > kMaxWidth || (front.bpp != 8 && front.bpp != 24))
        return kErrParam;
    // A median window wider than twice the widest page is no page's.
    if (option.lMedianMicrons >= 1 &&
        Wide{option.lMedianMicrons} * front.xdpi / 25400 > Wide{kMaxWidth})
        return kErrParam;
    // Edges are resampled to the line resolution: the result must stay
    // within the widest page.
    if (Wide{front.width} * front.ydpi / front.xdpi > Wide{kMaxWidth}) return kErrParam;

    m_bExchange = exchange;
    m_record[0] = m_record[1] = tagDETECTSIZEINFO{};
    m_option = option;
    if (m_option.lTrimLength < 0) m_option.lTrimLength = 5;
    for (int i = 0; i < 2; ++i) {
        if (m_option.lEdgeTh[i] < 0) m_option.lEdgeTh[i] = 40;
        if (m_option.lBrTh[i] < 0) m_option.lBrTh[i] = 100;
    }
    const int rc = Kez::guardEntry(kDetectorFaults, [&] {
        if (!exchange) {
            m_runner.init(front, back, m_option);
        } else {
            // The offset is given from front to back, so exchanged images need its sign turned.
            // m_option keeps the original sign, since shifted compares it with bFrontSide.
            tagOPTION swapped = m_option;
            swapped.lDuplexOffset = -swapped.lDuplexOffset;
            m_runner.init(back, front, swapped);
        }
        return 0;
    });
    if (rc != 0) return rc;
    m_geoFront = front;
    // 5 mm at the line resolution, because the edges are resampled to it: 300 dpi gives 59, 600
    // dpi gives 118.
    m_L5 = front.ydpi * 50 / 254;
    m_cornerMargin = option.lCornerMargin >= 0 ? option.lCornerMargin : front.xdpi * 10 / 254;
    m_bInitialized = true;
    return 0;
}

int D2::get_current_option(tagOPTION& option) const {
    option = m_option;
    return 0;
}

int D2::last(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back) {
    const bool f = hasLines(front), b = hasLines(back);
    if (f && b) return piece(front, back);
    if (!f && !b) return 0;
    return kErrUnmatched;
}

int D2::piece(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back) {
    long offset = 0, step = 1, sync = 0, syncBack = 0;
    if (!m_bInitialized || !bandFits(front, m_geoFront, offset, step, sync) ||
        !bandFits(back, m_geoFront, offset, step, syncBack) || sync != syncBack || front.height != back.height ||
        !sameGeometry(front, back))
        return kErrParam;
    const CImg::tagIMGSET& bandF = m_bExchange ? back : front;
    const CImg::tagIMGSET& bandB = m_bExchange ? front : back;
    const long h = front.height;
    return Kez::guardEntry(kDetectorFaults, [&] {
        m_runner.runBand(bandF, bandB, h, sync, offset, m_option.bReverseF != 0);
        return 0;
    });
}

bool D2::shifted() const {
    const bool front = m_option.bFrontSide != 0;
    return (m_option.lDuplexOffset > 0 && !front) || (m_option.lDuplexOffset < 0 && front);
}

int D2::result(tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (!m_bInitialized || !optionInRange(option)) return kErrParam;
    takePageFields(m_option, option);
    m_option.bFrontSide = option.bFrontSide;
    return Kez::guardEntry(kDetectorFaults, [&] { return resultCore(info); });
}

int D2::resultCore(tagDETECTSIZEINFO& info) {
    m_runner.fixEdge();
    const bool front = m_option.bFrontSide != 0;
    // Not exchanged, the front is the runner's F and the back its B; an exchange reverses this.
    // The records and bIsBaseBack are indexed by front and back instead.
    const bool sideB = front == m_bExchange;
    const CEdge& top = sideB ? static_cast<const CEdge&>(*m_runner.m_fltB) : m_runner.m_edgeBtoF;
    const CEdge& bottom = sideB ? m_runner.m_edgeFtoB : static_cast<const CEdge&>(*m_runner.m_fltF);
    const CImg::tagIMGSET& geo = sideB ? m_runner.m_geoB : m_runner.m_geoF;
    const bool preferBottom = m_option.bIsBaseBack[front ? 0 : 1] != 0;
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    auto defined = [](const CEdge& e) {
        return std::count_if(e.m_edge.begin(), e.m_edge.end(), [](long v) { return v != kUndefined; });
    };
    if (defined(top) < 2 || defined(bottom) < 2) {
        roll_back_result(info, geo);
        return 0;
    }
    tagDETECTSIZEINFO& record = m_record[front ? 0 : 1];
    record.cbSize = sizeof(tagDETECTSIZEINFO);
    calc_slant_and_rect(record, top, bottom, preferBottom);
    calc_points(record, top, bottom, geo);
    if (shifted()) {
        const long offset = std::labs(m_option.lDuplexOffset);
        for (auto& p : record.ptCorner) p.y -= offset;
    }
    make_result(info, record, geo, preferBottom);
    return 0;
}

void D2::calc_slant_and_rect(tagDETECTSIZEINFO& record, const CEdge& top, const CEdge& bottom, bool preferBottom) {
    // Leaves m_L5 columns out at each end, unless nothing would remain. With m_L5 59, 100 to 2400
    // becomes 159 to 2341, while 100 to 200 would become 159 to 141 and is used whole.
    auto span = [this](const CEdge& e, long& first, long& last, long& from, long& to) {
        first = e.getLeftEdge();
        last = e.getRightEdge();
        from = first + m_L5;
        to = last - m_L5;
        if (from >= to) from = first, to = last;
    };
    long firstTop, lastTop, fromTop, toTop, firstBottom, lastBottom, fromBottom, toBottom;
    span(top, firstTop, lastTop, fromTop, toTop);
    span(bottom, firstBottom, lastBottom, fromBottom, toBottom);
    Kez::tagPOINT a{1, 0}, b{1, 0};
    const bool topOk = calc_slant_core(top.m_edge.data(), 0, true, a, fromTop, toTop);
    const bool bottomOk = calc_slant_core(bottom.m_edge.data(), 0, false, b, fromBottom, toBottom);
    if (b.y != 0) std::swap(b.x, b.y);
    // cross / dot is the tangent of the angle between the two slants, and 108 / 1024 allows about
    // 6 degrees. For (100, 5) and (100, 3), 200 * 1024 = 204800 is below 10015 * 108 = 1081620 and
    // passes; (100, 20) in place of (100, 3) fails, and the side is treated as level.
    const Wide cross = absWide(Wide{a.x} * b.y - Wide{a.y} * b.x);
    const Wide dot = absWide(Wide{a.x} * b.x + Wide{a.y} * b.y);
    record.slant = topOk && bottomOk && cross * 1024 < dot * 108 ? (preferBottom ? b : a) : Kez::tagPOINT{1, 0};
    OutputSlantData_ForDebugDuplex(a);
    record.lLeft = std::min(firstTop, firstBottom);
    record.lRight = std::max(lastTop, lastBottom);
    long lTop = 0, lBottom = 0;
    smallestEntry(top.m_edge, lTop);
    largestEntry(bottom.m_edge, lBottom);
    record.lTop = lTop;
    record.lBottom = lBottom;
}

bool D2::calc_slant_core(const long* values, long, bool top, Kez::tagPOINT& slant, long from, long to) {
    if (from >= to) return false;
    return slantFromOutline(values, from, to, top, m_L5, FlatPart::kNoSlant, slant);
}

void D2::calc_points(tagDETECTSIZEINFO& record, const CEdge& top, const CEdge& bottom, const CImg::tagIMGSET& geo) {
    long m = m_cornerMargin;
    if (m != 0 && geo.ydpi > 0 && geo.ydpi < geo.xdpi) m = m * geo.ydpi / geo.xdpi;
    const long x = record.slant.x, y = record.slant.y;
    Kez::tagPOINT* c = record.ptCorner;
    if (x == 0 || y == 0) {
        c[0] = {record.lLeft + m / 2, record.lBottom - m};
        c[1] = {record.lRight - m / 2, record.lBottom - m};
        c[2] = {record.lRight - m / 2, record.lTop + m};
        c[3] = {record.lLeft + m / 2, record.lTop + m};
        return;
    }
    // (g, e): the direction of the document's near-vertical sides.
    const long g = x > y ? y : x;
    // For positive components, a wide slant such as (100, 5) is turned a quarter to (5, -100),
    // while a tall one such as (5, 100) is taken as it is. The sign of e later tells the cases
    // apart.
    const long e = x > y ? -x : y;
    Wide amin = INT64_MAX, amax = INT64_MIN, bmin = INT64_MAX, bmax = INT64_MIN;
    long bFrom = record.lLeft + m_L5, bTo = record.lRight - m_L5;
    if (bFrom >= bTo) bFrom = record.lLeft, bTo = record.lRight;
    for (const CEdge* edge : {&top, &bottom}) {
        const long n = edge->size();
        for (long j = std::max(0L, record.lLeft); j <= record.lRight && j < n; ++j) {
            const long v = edge->m_edge[j];
            if (v == kUndefined) continue;
            const Wide a = (Wide{g} * v - Wide{e} * j) / g;
            amin = std::min(amin, a);
            amax = std::max(amax, a);
            // Points near the left and right ends count for the sides only, so they cannot push
            // the top or bottom line outwards.
            if (j >= bFrom && j <= bTo) {
                const Wide b = (Wide{e} * v + Wide{g} * j) / e;
                bmin = std::min(bmin, b);
                bmax = std::max(bmax, b);
            }
        }
    }
    const long a0 = clampLong(amin), a1 = clampLong(amax), b0 = clampLong(bmin), b1 = clampLong(bmax);
    // For e > 0 the largest a lies on the left, for e < 0 on the right. The two assignments make
    // up for this, so that with g positive the corners run leftmost, lowest, rightmost, topmost.
    if (e > 0) {
        c[0] = cross(g, e, a1, b0);
        c[1] = cross(g, e, a1, b1);
        c[2] = cross(g, e, a0, b1);
        c[3] = cross(g, e, a0, b0);
    } else {
        c[0] = cross(g, e, a0, b1);
        c[1] = cross(g, e, a1, b1);
        c[2] = cross(g, e, a1, b0);
        c[3] = cross(g, e, a0, b0);
    }
    if (m == 0) return;
    const long s = std::max(1L, static_cast<long>(std::sqrt(static_cast<float>(Wide{g} * g + Wide{e} * e))));
    const long p = clampLong(Wide{m} * g / s), q = clampLong(Wide{m} * e / s);
    const long wide[4][2] = {{q + p, q - p}, {q - p, -p - q}, {-q - p, p - q}, {p - q, p + q}};
    const long tall[4][2] = {{p + q, q + p}, {q - p, p - q}, {-p - q, p - q}, {p - q, q + p}};
    const auto& move = x > y ? wide : tall;
    for (int i = 0; i < 4; ++i) {
        c[i].x = clampLong(Wide{c[i].x} + move[i][0]);
        c[i].y = clampLong(Wide{c[i].y} + move[i][1]);
    }
}

void D2::revise_datas(tagDETECTSIZEINFO& record, const CImg::tagIMGSET& geo) {
    // Columns go back from the line resolution to the image's own: at 600 x 300 dpi x doubles, at
    // 300 x 600 it halves. lLeft and lRight are included because make_result takes the rectangle
    // from them.
    if (geo.xdpi == geo.ydpi) return;
    auto scale = [&](std::int64_t& v) { v = clampLong(Wide{v} * geo.xdpi / geo.ydpi); };
    for (auto& p : record.ptCorner) scale(p.x);
    scale(record.slant.x);
    scale(record.lLeft);
    scale(record.lRight);
}

void D2::make_result(tagDETECTSIZEINFO& info, tagDETECTSIZEINFO& record, const CImg::tagIMGSET& geo,
                     bool preferBottom) {
    revise_datas(record, geo);
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = record.slant;
    std::copy(record.ptCorner, record.ptCorner + 4, info.ptCorner);
    long n = m_runner.linesFed();
    info.lLeft = std::max<long>(record.lLeft, 0);
    info.lTop = std::max<long>(record.lTop, 0);
    info.lRight = std::min<long>(record.lRight, geo.width);
    info.lBottom = std::min<long>(record.lBottom, n);
    // A side that lags loses |offset| lines: with offset 12 and 3300 lines fed, bottom 3290
    // becomes 3278 and the page length 3288. The limit of 0 keeps a small top from turning
    // negative.
    if (shifted()) {
        const long offset = std::labs(m_option.lDuplexOffset);
        info.lBottom = std::max(0L, static_cast<long>(info.lBottom) - offset);
        info.lTop = std::max(0L, static_cast<long>(info.lTop) - offset);
        n -= offset;
    }
    if ((m_option.dwFilterFlags & FILTER_NO_LENGTH_CHECK) == 0) {
        if (m_option.lPaperLength != 0 && m_option.lPaperLength > n - m_option.lTopMargin)
            roll_back_result(info, geo);
        // A result based on the bottom edge needs a bottom margin of at least 5 mm, 59 lines at
        // 300 dpi; with less the margin rectangle is given.
        if (preferBottom && m_option.lBottomMargin < geo.ydpi * 5000 / 25400) roll_back_result(info, geo);
    }
    revise_result(info, geo);
}

void D2::revise_result(tagDETECTSIZEINFO& info, const CImg::tagIMGSET& geo) {
    if (!cornersInOrder(info)) roll_back_result(info, geo);
}

void D2::roll_back_result(tagDETECTSIZEINFO& info, const CImg::tagIMGSET& geo) {
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = {1, 0};
    info.lLeft = m_option.lLeftMargin;
    info.lTop = m_option.lTopMargin;
    info.lRight = geo.width - m_option.lRightMargin;
    // The length is taken afresh from the lines fed, as resultCore can come here before
    // make_result has worked it out.
    long n = m_runner.linesFed();
    if (shifted()) n -= std::labs(m_option.lDuplexOffset);
    info.lBottom = n;
    cornersFromRectangle(info, geo.width);
}
