// The side-edge detector (DetectSideEdge.h): initialisation and feeding
// (the gray and colour line scans with the column pass), then Calc with its
// steps: narrow lines, slant, rectangle, four points.
#include "KezIp/DetectSideEdge.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/slant_fnc.h"

using namespace SizeDetector3;
using SizeDetector::firstDefined;
using SizeDetector::lastDefined;

namespace {

constexpr int kErrNoSlant = static_cast<int>(Kez::IPERR_SIZE);  // 0x80000008: no slant found
// Must match the 1024 by which the header sizes the block tables: 65,536 / 1024 gives 64 blocks a
// side.
constexpr long kBlockLines = 1024;

// Micrometres to pixels at a resolution, saturated for hostile lengths.
long microns(std::int64_t um, long res) { return clampLong(Wide{um} * res / 25400); }

}  // namespace

CDetectSlantAndSize_SideEdge::~CDetectSlantAndSize_SideEdge() = default;

void CDetectSlantAndSize_SideEdge::Release() {
    for (auto& b : m_ppLeftEdge) b.reset();
    for (auto& b : m_ppRightEdge) b.reset();
    m_pTop.clear();
    m_pRunLength.clear();
    m_pBottom.clear();
    m_lLineCount = 0;
    m_width = m_spp = m_xres = m_yres = 0;
    m_order = 0;
    m_bInitialized = false;
    m_ptSlant = {1, 0};
    m_rcDocument = {};
}

// Release comes before the format checks, so a refused format or a lack of memory leaves the
// detector uninitialised, and Image and Line then refuse to run. The option is copied over zeroes,
// so fields beyond the caller's cbsize read as 0. The 128 bytes kept end inside reserved4, after
// the last field the detector uses.
int CDetectSlantAndSize_SideEdge::Initialize(tagKEZIMAGEINFO* image, tagOPTION* option) {
    if (image == nullptr || option == nullptr) return kErrParam;
    Release();
    m_tOption = tagOPTION{};
    std::memcpy(&m_tOption, option, std::min<std::size_t>(option->cbsize, kKeptOption));
    m_tOption.cbsize = kKeptOption;
    const long maxRes = SizeDetector::kMaxWidth;
    if (image->lBps != 8 || image->lXResolution < 1 || image->lYResolution < 1 || image->lXResolution > maxRes ||
        image->lYResolution > maxRes || image->lWidth <= 0 || image->lWidth > SizeDetector::kMaxWidth ||
        image->lSpp <= 0 || (image->dwRGBOrder != Kez::PIXEL_ORDER && image->dwRGBOrder != Kez::LINE_ORDER))
        return kErrParam;
    m_width = image->lWidth;
    m_spp = image->lSpp;
    m_order = image->dwRGBOrder;
    m_xres = image->lXResolution;
    m_yres = image->lYResolution;
    // A negative margin would read before the line: none is taken.
    m_lMargin = std::max(0L, microns(m_tOption.lMarginMicrons, m_xres));
    // One entry for each pixel column of the page; ScanLine updates them line by line, and Calc
    // reads top and bottom as profiles indexed by column.
    try {
        m_pTop.assign(static_cast<std::size_t>(m_width), kUndefined);
        m_pRunLength.assign(static_cast<std::size_t>(m_width), 0);
        m_pBottom.assign(static_cast<std::size_t>(m_width), kUndefined);
    } catch (const std::bad_alloc&) {
        return kErrNoMem;
    }
    m_bInitialized = true;
    return 0;
}

// The copy overwrites cbsize with the kept 128, so the caller's own size is saved first and put
// back afterwards.
int CDetectSlantAndSize_SideEdge::GetInformation(tagOPTION* option) const {
    if (option == nullptr) return kErrParam;
    const std::uint32_t size = option->cbsize;
    std::memcpy(option, &m_tOption, std::min<std::size_t>(size, kKeptOption));
    option->cbsize = size;
    return 0;
}

int CDetectSlantAndSize_SideEdge::Image(tagKEZIMAGEINFO* strip) {
    if (strip == nullptr || strip->lBps != 8 || !m_bInitialized) return kErrParam;
    // An empty strip succeeds before its format is compared with the page's.
    if (strip->lHeight <= 0) return 0;
    if (strip->lWidth != m_width || strip->lSpp != m_spp || strip->dwRGBOrder != m_order ||
        !Kez::descriptorHoldsRows(strip))
        return kErrParam;
    // In pixel order the margin is skipped in whole pixels, so it counts lSpp samples each. In
    // line order the planes of one line follow each other lSync apart: with lSync 1000 and three
    // samples, the next line begins 3000 bytes on.
    const bool interleaved = m_order == Kez::PIXEL_ORDER;
    const long offset = interleaved ? m_lMargin * m_spp : m_lMargin;
    const long lineStep = interleaved ? strip->lSync : strip->lSync * m_spp;
    // The margin lies inside the line (the scan reads nothing when it
    // covers half the line or more).
    const long from = std::min(offset, interleaved ? m_width * m_spp : m_width);
    unsigned char* line = static_cast<unsigned char*>(strip->lpImage);
    for (long y = 0; y < strip->lHeight; ++y, line += lineStep)
        if (int rc = Line(line + from, strip->lSync); rc != 0) return rc;
    // A line that fails ends the strip, but the lines fed before it stay counted.
    return 0;
}

int CDetectSlantAndSize_SideEdge::prepareLine(long n) {
    if (n >= kMaxLines) return kErrParam;
    const std::size_t block = static_cast<std::size_t>(n / kBlockLines);
    if (!m_ppLeftEdge[block]) {
        m_ppLeftEdge[block].reset(new (std::nothrow) long[kBlockLines]);
        m_ppRightEdge[block].reset(new (std::nothrow) long[kBlockLines]);
        if (!m_ppLeftEdge[block] || !m_ppRightEdge[block]) {
            m_ppLeftEdge[block].reset();
            m_ppRightEdge[block].reset();
            return kErrNoMem;
        }
        std::fill_n(m_ppLeftEdge[block].get(), kBlockLines, kUndefined);
        std::fill_n(m_ppRightEdge[block].get(), kBlockLines, kUndefined);
    }
    return 0;
}

int CDetectSlantAndSize_SideEdge::ColorLine(unsigned char* pixels) {
    if (pixels == nullptr || !m_bInitialized || m_spp != 3 || m_order != Kez::PIXEL_ORDER) return kErrParam;
    const long n = m_lLineCount;
    if (int rc = prepareLine(n); rc != 0) return rc;
    const int T = m_tOption.iBlackLevel;
    // Passing false for colour selects the gray rules for run length and edge position, with the
    // strict comparison ScanGray also uses.
    ScanLine([pixels, T](long i) { return pixels[3 * i + 1] > T; }, n, false);
    ++m_lLineCount;
    return 0;
}

const CDetectSlantAndSize_SideEdge::Block* CDetectSlantAndSize_SideEdge::GetEdgePointCore(bool left) const {
    return left ? m_ppLeftEdge.data() : m_ppRightEdge.data();
}

// Relies on prepareLine having allocated the block of each counted line; the count rises only
// after that succeeded. The result is a copy, so Calc can alter it without touching the stored
// edges.
std::vector<long> CDetectSlantAndSize_SideEdge::CombineEdge(bool left) const {
    const Block* blocks = GetEdgePointCore(left);
    std::vector<long> edges(static_cast<std::size_t>(m_lLineCount));
    for (long y = 0; y < m_lLineCount; ++y)
        edges[static_cast<std::size_t>(y)] = blocks[static_cast<std::size_t>(y / kBlockLines)][y % kBlockLines];
    return edges;
}

long CDetectSlantAndSize_SideEdge::CompressLine(long* left, long* right) const {
    if (left == nullptr || right == nullptr) return static_cast<long>(Kez::IPERR_PARAM);
    const std::vector<long> l = CombineEdge(true), r = CombineEdge(false);
    std::copy(l.begin(), l.end(), left);
    std::copy(r.begin(), r.end(), right);
    return m_lLineCount;
}

// At 300 dpi a minimum of 10,000 micrometres is 118 pixels, so a line with edges 117 apart is
// dropped and one with 118 stays. An undefined left entry is skipped without looking at the right
// one, since ScanLine sets or clears both together.
void CDetectSlantAndSize_SideEdge::ReviseWorm(long* left, long* right, long count) const {
    const long R = microns(m_tOption.lMinRunMicrons, m_xres);
    for (long y = 0; y < count; ++y)
        if (left[y] != kUndefined && right[y] - left[y] < R) left[y] = right[y] = kUndefined;
}

std::vector<long> CDetectSlantAndSize_SideEdge::calc_outline(const std::vector<long>& v, long shrink, bool smaller) {
    Outline outline;
    const long f = firstDefined(v), l = lastDefined(v);
    if (f >= 0 && f < l) {
        // The ends are cut only if a range remains. With entries 100 to 200, a shrink of 40 leaves
        // 140 to 160; a shrink of 50 would leave nothing, so the full range is used.
        const bool shrunk = f + shrink < l - shrink;
        long extreme = 0;
        get_outline_ex(v.data(), shrunk ? f + shrink : f, shrunk ? l - shrink : l, outline, &extreme, smaller);
    }
    return outline;
}

// The stride matters only for line-order colour. The count goes up after the scan, so a refused
// line takes no place in the edge tables.
int CDetectSlantAndSize_SideEdge::Line(unsigned char* pixels, long planeStride) {
    if (pixels == nullptr || !m_bInitialized) return kErrParam;
    if (m_spp != 1 && m_spp != 3) return kErrParam;
    const long n = m_lLineCount;
    if (int rc = prepareLine(n); rc != 0) return rc;
    if (m_spp == 1)
        ScanGray(pixels, n);
    else if (m_order == Kez::PIXEL_ORDER)
        ScanColour(pixels, pixels + 1, pixels + 2, 3, n);
    else
        ScanColour(pixels, pixels + planeStride, pixels + 2 * planeStride, 1, n);
    ++m_lLineCount;
    return 0;
}

// One line: its left and right edges, then the column pass. Gray runs
// qualify past R + 1 bright pixels and give the run's own first and last
// pixel; colour runs at R + 1 and give the pixel just outside the run.
template <class Bright>
void CDetectSlantAndSize_SideEdge::ScanLine(Bright bright, long line, bool colour) {
    // These refer straight into the block tables, so prepareLine must have run for this line.
    long& left = m_ppLeftEdge[static_cast<std::size_t>(line / kBlockLines)][line % kBlockLines];
    long& right = m_ppRightEdge[static_cast<std::size_t>(line / kBlockLines)][line % kBlockLines];
    left = right = kUndefined;
    // Index 0 of the brightness test is column M, so M is added back to each position. When the
    // margins cover the line it stays undefined but is still counted.
    const long M = m_lMargin, N = m_width - 2 * M;
    if (N <= 0) return;
    const long R = microns(m_tOption.lMinRunMicrons, m_xres);
    const long Ry = microns(m_tOption.lMinRunMicrons, m_yres);
    // c holds the bright pixels before the current one. With R = 3 and a run starting at 10, gray
    // fires at 14 with c = 4 and gives M + 10; colour fires at 13 with c = 3 and gives M + 9.
    auto qualifies = [&](long c) { return colour ? c >= R : c > R; };

    long c = 0, at = -1;
    for (long i = 0; i < N; ++i) {
        if (!bright(i)) {
            c = 0;
            continue;
        }
        if (qualifies(c)) {
            at = i;
            left = colour ? std::max(0L, M + i - c - 1) : M + i - c;
            break;
        }
        ++c;
    }
    if (at < 0) return;
    if (at < N - 1) {
        c = 0;
        // The search from the right stops short of the pixel where the left run qualified, so the
        // two never share pixels. In gray with R = 3, a single run must therefore be 10 pixels
        // long: one from 10 to 19 fires at 14 and at 15, and gives 10 and 19.
        for (long k = N - 1; k > at; --k) {
            if (!bright(k)) {
                c = 0;
                continue;
            }
            if (qualifies(c)) {
                right = colour ? (M + k + 1 + c < N ? M + k + 1 + c : N - 1) : M + k + c;
                break;
            }
            ++c;
        }
    }
    // Also catches a left edge without a right one, since right is then still undefined. From here
    // on both edges of a line are set or neither is.
    if (right <= left) left = right = kUndefined;

    // Columns: the first and last long vertical bright runs. The rightmost
    // 2M examined columns are not counted.
    long* run = m_pRunLength.data();
    long* top = m_pTop.data();
    long* bottom = m_pBottom.data();
    for (long j = 0; j < N - 2 * M; ++j) {
        const long x = M + j;
        if (!bright(j)) {
            run[x] = 0;
            continue;
        }
        const long before = run[x]++;
        if (before >= Ry) {
            if (top[x] == kUndefined) top[x] = std::max(0L, line - run[x]);
            bottom[x] = line;
        }
    }
}

// A sample equal to the black level is dark here but bright in ScanColour.
void CDetectSlantAndSize_SideEdge::ScanGray(const unsigned char* p, long line) {
    const int T = m_tOption.iBlackLevel;
    ScanLine([p, T](long i) { return p[i] > T; }, line, false);
}

// One sample at the level is enough to make a pixel bright. The step is 3 for interleaved samples
// and 1 for separate planes.
void CDetectSlantAndSize_SideEdge::ScanColour(const unsigned char* p0, const unsigned char* p1,
                                              const unsigned char* p2, long step, long line) {
    const int T = m_tOption.iBlackLevel;
    ScanLine([=](long i) { return p0[i * step] >= T || p1[i * step] >= T || p2[i * step] >= T; }, line, true);
}

// The order matters: CalcSlant smooths the edge lists and the column profiles in place, CalcRect
// measures the smoothed ones, and CalcFourPoint needs both the slant and the rectangle. Before
// Initialize it returns 0 and calculates nothing.
int CDetectSlantAndSize_SideEdge::Calc(tagOPTION*) {
    if (!m_bInitialized) return 0;
    std::vector<long> left = CombineEdge(true), right = CombineEdge(false);
    // Narrow lines are no sheet.
    ReviseWorm(left.data(), right.data(), m_lLineCount);

    const int rc = CalcSlant(left, right);
    CalcRect(left, right);
    // Without a slant, or with one parallel to an axis, the corners are those of the rectangle.
    // CalcSlant leaves its start value (-1, 0) when it fails, so the slant is replaced here.
    if (rc != 0 || !CalcFourPoint(left, right)) {
        if (rc != 0) m_ptSlant = {1, 0};
        SetFourPointFromRect();
    }
    return 0;
}

// Null pointers are skipped; points needs room for four entries.
int CDetectSlantAndSize_SideEdge::GetResult(Kez::tagRECT* rect, Kez::tagPOINT* slant, Kez::tagPOINT* points) {
    if (rect != nullptr) *rect = m_rcDocument;
    if (slant != nullptr) *slant = m_ptSlant;
    if (points != nullptr) std::copy(m_ptFour, m_ptFour + 4, points);
    return 0;
}

// The top field holds the largest line, so the corners run from bottom left to bottom right, top
// right and top left.
void CDetectSlantAndSize_SideEdge::SetFourPointFromRect() {
    const Kez::tagRECT& r = m_rcDocument;  // left, bottom, right, top
    m_ptFour[0] = {r.left, r.top};
    m_ptFour[1] = {r.right, r.top};
    m_ptFour[2] = {r.right, r.bottom};
    m_ptFour[3] = {r.left, r.bottom};
}

// The first two steps are quarter turns, which keep the sheet's orientation: (-5, 100) becomes
// (100, 5). CalcSlant's vectors have a positive component along their own profile, so at most one
// coordinate is negative on entry.
Kez::tagPOINT CDetectSlantAndSize_SideEdge::NormaliseSlant(Kez::tagPOINT s) {
    if (s.x < 0) s = {s.y, -s.x};
    if (s.y < 0) s = {-s.y, s.x};
    if (s.x == 0) s = {s.y, 0};
    return s;
}

bool CDetectSlantAndSize_SideEdge::SelectSlantFromSquare(const Kez::tagPOINT q[4], Kez::tagPOINT* slant) {
    using U = unsigned __int128;
    auto dot = [](const Kez::tagPOINT& a, const Kez::tagPOINT& b) { return Wide{a.x} * b.x + Wide{a.y} * b.y; };
    auto len2 = [&](const Kez::tagPOINT& a) { return static_cast<U>(dot(a, a)); };
    // Pair k is vectors k and k + 1. These tables make each division take the top or bottom vector
    // first and the left or right one second, which fixes how the integer divisions round.
    const int firstOf[4] = {0, 2, 2, 0}, secondOf[4] = {1, 1, 3, 3};
    Wide dots[4];
    U value[4];
    // The value is the squared cosine times 2^20. For (1000, 0) and (100, 1000) the scalar product
    // is 100,000, which gives 10,381; that is below 28,156, so the pair counts as near a right
    // angle.
    for (int k = 0; k < 4; ++k) {
        dots[k] = dot(q[k], q[(k + 1) % 4]);
        const U d2 = static_cast<U>(absWide(dots[k])) * static_cast<U>(absWide(dots[k]));
        const U first = len2(q[firstOf[k]]), second = len2(q[secondOf[k]]);
        // A zero vector makes no right angle.
        value[k] = first == 0 || second == 0 ? U{~0ULL} : d2 * 1024 / first * 1024 / second;
    }
    value[0] = std::min<U>(value[0], 0x7fffffff);
    int best = 0;
    // Only a strictly smaller value wins, so on a tie the earlier pair is kept.
    for (int k = 1; k < 4; ++k)
        if (value[k] < value[best]) best = k;
    if (value[best] < THRESHOLD_VERTICAL_COSINE) {
        *slant = q[best];
        return true;
    }
    // The index wraps, so k = 3 compares the last pair with the first and gives vector 0.
    for (int k = 0; k < 4; ++k) {
        // Pairs k and k + 1 both at most a right angle: their shared vector.
        if (dots[k] >= 0 && dots[(k + 1) % 4] >= 0) {
            *slant = q[(k + 1) % 4];
            return true;
        }
    }
    return false;
}

// Each profile yields one vector, its longest outline step. These are brought to a common scale,
// and the slant is chosen among them.
int CDetectSlantAndSize_SideEdge::CalcSlant(std::vector<long>& left, std::vector<long>& right) {
    m_ptSlant = {-1, 0};
    if (m_lLineCount == 0) return kErrNoSlant;
    struct Profile {
        std::vector<long>* v;
        long window, shortRun, shrink;
        bool smaller;
    };
    // About 1 mm for the median, 10 mm for the filter and 5 mm for the shrink: 11, 118 and 59
    // pixels at 300 dpi. The shrink uses the resolution of the axis the profile is indexed by.
    const long xWindow = oddWindow(m_xres * 1000 / 25400), yWindow = oddWindow(m_yres * 1000 / 25400);
    Profile profiles[4] = {
        {&left, xWindow, m_xres * 10000 / 25400, m_yres * 10000 / 50800, true},
        {&right, xWindow, m_xres * 10000 / 25400, m_yres * 10000 / 50800, false},
        {&m_pTop, yWindow, m_yres * 10000 / 25400, m_xres * 10000 / 50800, true},
        {&m_pBottom, yWindow, m_yres * 10000 / 25400, m_xres * 10000 / 50800, false},
    };
    // A profile needs two defined entries. Filtering waits in a second loop until all four
    // profiles have passed.
    for (const Profile& p : profiles) {
        std::vector<long>& v = *p.v;
        const long f = firstDefined(v), l = lastDefined(v);
        if (f < 0 || f >= l) return kErrNoSlant;
        revise_median_ex(v.data() + f, l - f, p.window);
    }
    for (const Profile& p : profiles) filtering_edge_data(p.v->data(), static_cast<long>(p.v->size()), p.shortRun);

    Kez::tagPOINT side[4];  // left, right, top, bottom
    for (int s = 0; s < 4; ++s) {
        const std::vector<long>& v = *profiles[s].v;
        const Outline outline = calc_outline(v, profiles[s].shrink, profiles[s].smaller);
        if (outline.size() < 2) return kErrNoSlant;
        // Finds the widest gap between neighbouring outline points, the first one on a tie. Points
        // 100, 140, 900 and 1000 have gaps 40, 760 and 100, so the side runs from 140 to 900.
        std::size_t at = 0;
        for (std::size_t j = 1; j + 1 < outline.size(); ++j)
            if (outline[j + 1] - outline[j] > outline[at + 1] - outline[at]) at = j;
        const long a = outline[at], b = outline[at + 1];
        if (b - a <= 0) return kErrNoSlant;
        // Side profiles are indexed by line and hold columns, the other two the reverse; the swap
        // puts each vector into (x, y) order.
        side[s] = s < 2 ? Kez::tagPOINT{v[b] - v[a], b - a} : Kez::tagPOINT{b - a, v[b] - v[a]};
    }
    // The same length on both axes.
    for (auto& p : side) {
        // The coarser axis is stretched to the finer one, or the angles would be wrong. At 600 x
        // 300 dpi, (100, 50) becomes (100, 100). CalcFourPoint undoes this for its lines.
        if (m_xres > m_yres) p.y = clampLong(Wide{p.y} * m_xres / m_yres);
        if (m_yres > m_xres) p.x = clampLong(Wide{p.x} * m_yres / m_xres);
    }
    // Ordered around the sheet, so that consecutive vectors belong to sides that meet.
    const Kez::tagPOINT q[4] = {side[2], side[0], side[3], side[1]};  // top, left, bottom, right
    SelectSlantFromSquare(q, &m_ptSlant);
    // The start value still standing means that no pair was accepted.
    if (m_ptSlant.x == -1 || (m_ptSlant.x == 0 && m_ptSlant.y == 0)) {
        // The longest side.
        const Kez::tagPOINT& topLeft = side[0].y > side[2].x ? side[0] : side[2];
        const long topLeftValue = std::max(side[0].y, side[2].x);
        const Kez::tagPOINT& bottomRight = side[1].y > side[3].x ? side[1] : side[3];
        const long bottomRightValue = std::max(side[1].y, side[3].x);
        m_ptSlant = bottomRightValue > topLeftValue ? bottomRight : topLeft;
    }
    m_ptSlant = NormaliseSlant(m_ptSlant);
    return 0;
}

// Takes the extremes of the smoothed profiles, leaving out about 1 mm at both ends of each, where
// edges near the corners are least reliable.
void CDetectSlantAndSize_SideEdge::CalcRect(const std::vector<long>& left, const std::vector<long>& right) {
    const long ry = m_yres * 1000 / 25400, cx = m_xres * 1000 / 25400;
    // The limits start reversed, so a page without usable edges has a negative width and takes the
    // whole-image branch below.
    long l = m_width, bottom = 0, r = 0, top = m_lLineCount;
    const long fl = firstDefined(left), ll = lastDefined(left);
    if (fl >= 0)
        for (long y = std::max(0L, fl + ry); y < ll - ry; ++y)
            if (left[y] != kUndefined) {
                l = std::min(l, left[y]);
                r = std::max(r, right[y]);
            }
    const long ft = firstDefined(m_pTop), lt = lastDefined(m_pTop);
    if (ft >= 0)
        for (long x = std::max(0L, ft + cx); x < lt - cx; ++x)
            if (m_pTop[x] != kUndefined) {
                top = std::min(top, m_pTop[x]);
                bottom = std::max(bottom, m_pBottom[x]);
            }
    // At 300 dpi both ways, a rectangle of 118 pixels or less in either direction counts as no
    // sheet.
    if (r - l <= m_yres * 10000 / 25400 || bottom - top <= m_xres * 10000 / 25400) {
        l = 0;
        bottom = m_lLineCount;
        r = m_width;
        top = 0;
    }
    m_rcDocument = {l, bottom, r, top};  // left, bottom, right, top
}

bool CDetectSlantAndSize_SideEdge::CalcFourPoint(const std::vector<long>& left, const std::vector<long>& right) {
    const long a = m_ptSlant.x, b = m_ptSlant.y;
    // An axis-parallel slant would make one of the divisors below zero; Calc then uses the
    // rectangle.
    if (a == 0 || b == 0) return false;
    const long u = a >= 0 ? a : b, v = a >= 0 ? b : -a;
    // The top field holds the largest line and the bottom field the smallest, so the names are
    // crossed here on purpose.
    const long rl = m_rcDocument.left, rb = m_rcDocument.top, rr = m_rcDocument.right, rt = m_rcDocument.bottom;
    const long ry = m_yres * 1000 / 25400, cx = m_xres * 1000 / 25400;
    long y0 = rt + ry, y1 = rb - ry, x0 = rl + cx, x1 = rr - cx;
    // The inset of about 1 mm is dropped when it would leave no lines or no columns.
    if (y1 < y0 || x1 < x0) y0 = rt, y1 = rb, x0 = rl, x1 = rr;
    // (C, D) is the slant and (A, B) its perpendicular, both turned back into image pixels by
    // shrinking the coarser axis.
    Wide A, B, C, D;
    if (m_xres == m_yres) {
        A = -v, B = u, C = u, D = v;
    } else if (m_yres < m_xres) {
        A = -v, B = Wide{u} * m_yres / m_xres, C = u, D = Wide{v} * m_yres / m_xres;
    } else {
        A = Wide{-v} * m_xres / m_yres, B = u, C = Wide{u} * m_xres / m_yres, D = v;
    }
    // Scaling can round a small part to zero: a v of 1 at 600 x 300 dpi gives D = 0, and the
    // corners then come from the rectangle.
    if (A == 0 || B == 0 || C == 0 || D == 0) return false;
    Wide K1 = 0x7fffffff, K2 = 0x7fffffff, M1 = -0x80000000LL, M2 = -0x80000000LL;
    for (long y = std::max(0L, y0); y < std::min(y1, m_lLineCount); ++y) {
        if (left[y] != kUndefined) {
            K1 = std::min(K1, left[y] - Wide{y} * A / B);
            K2 = std::min(K2, left[y] - Wide{y} * C / D);
        }
        if (right[y] != kUndefined) {
            M1 = std::max(M1, right[y] - Wide{y} * A / B);
            M2 = std::max(M2, right[y] - Wide{y} * C / D);
        }
    }
    Wide N1 = 0x7fffffff, N2 = 0x7fffffff, N3 = -0x80000000LL, N4 = -0x80000000LL;
    // The same projection for the column profiles, where x is the index and the stored value is
    // the line.
    for (long x = std::max(0L, x0); x < std::min(x1, m_width); ++x) {
        if (m_pTop[x] != kUndefined) {
            N1 = std::min(N1, x - Wide{m_pTop[x]} * A / B);
            N2 = std::min(N2, x - Wide{m_pTop[x]} * C / D);
        }
        if (m_pBottom[x] != kUndefined) {
            N3 = std::max(N3, x - Wide{m_pBottom[x]} * A / B);
            N4 = std::max(N4, x - Wide{m_pBottom[x]} * C / D);
        }
    }
    // L1 and L3 bound the sheet along one direction, L2 and L4 along the other.
    const Wide L1 = std::min(K1, N1), L2 = std::min(K2, N2), L3 = std::max(M1, N3), L4 = std::max(M2, N4);
    const Wide CB = C * B, AD = A * D, E = D * B, den = CB - AD;
    if (den == 0) return false;
    // Solves x = li + y * A / B = lj + y * C / D, multiplying before dividing to keep precision.
    // With (A, B) = (-5, 100), (C, D) = (100, 5), li = 60 and lj = -3950, y is 4010 * 500 / 10025
    // = 200 and x is 50.
    auto point = [&](Wide li, Wide lj) {
        return Kez::tagPOINT{clampLong((lj * AD - li * CB) / (AD - CB)), clampLong((li - lj) * E / den)};
    };
    // Consecutive corners share one line, so the four go round the sheet. For a slant close to the
    // x axis they start at the bottom left, as in SetFourPointFromRect.
    m_ptFour[0] = point(L1, L2);
    m_ptFour[1] = point(L3, L2);
    m_ptFour[2] = point(L3, L4);
    m_ptFour[3] = point(L1, L4);
    return true;
}
