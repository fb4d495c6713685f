// The two-side detector's line buffers, edge arrays and shadow-edge
// filters (DetectSizeWithDuplex2.h).
//
// A filter looks at one line l per call. Its reaches say how many lines
// above (T) and below (Bt) it reads: the runner keeps them queued. Reaches
// grow with the resolution in steps of 150 dpi: fy = ceil(ydpi / 150).
// After the last line the edge is cleaned: runs of defined columns no
// wider than 5 mm are erased, each end loses the columns within the trim
// length that step away from the document, and a running median smooths
// the rest.
#include <algorithm>
#include <cstring>

#include "KezIp/DetectSize3Detail.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/Hist.h"
#include "KezIp/slant_fnc.h"

using namespace SizeDetector3;

using D2 = CDetectSizeWithDuplex2;

// ---- CImgLineBuffer ----

void D2::CImgLineBuffer::init(const CImg::tagIMGSET& set) {
    width = set.width;
    height = set.height;
    xdpi = set.xdpi;
    ydpi = set.ydpi;
    bpp = set.bpp;
    pixelorder = set.pixelorder;
    if (set.bpp == 24 && set.pixelorder == 1) {
        sync = set.width;
        m_step = 1;
    } else if (set.bpp == 24) {
        sync = set.sync != 0 ? set.sync : set.width * 3;
        m_step = 3;
    } else {
        sync = set.sync != 0 ? set.sync : set.width;
        m_step = 1;
    }
    m_lines.clear();
    m_dropped = 0;
    m_owned = 0;
}

void D2::CImgLineBuffer::pop_front() {
    if (m_lines.empty()) return;
    m_lines.pop_front();
    if (m_owned > 0) --m_owned;
    ++m_dropped;
}

void D2::CImgLineBuffer::stackRemainImg() {
    // Interleaved colour lines start at their first pixel's middle byte.
    const std::size_t length = static_cast<std::size_t>(m_step == 3 ? sync - 1 : sync);
    for (std::size_t i = static_cast<std::size_t>(m_owned); i < m_lines.size(); ++i) {
        auto copy = std::make_unique<unsigned char[]>(length);
        std::memcpy(copy.get(), m_lines[i].p, length);
        m_lines[i].p = copy.get();
        m_lines[i].own = std::move(copy);
    }
    m_owned = getQueLine();
}

// ---- CEdge ----

void D2::CEdge::init(const CImg::tagIMGSET& set) {
    m_edge.assign(static_cast<std::size_t>(set.width), kUndefined);
    m_count.assign(static_cast<std::size_t>(set.width), 0);
}

void D2::CEdge::normalize(long from, long to) {
    if (from == to || from <= 0 || to <= 0) return;
    const long n = size();
    const long resized = static_cast<long>(Wide{n} * to / from);
    if (resized <= n) {
        for (long i = 0; i < resized; ++i) m_edge[i] = m_edge[static_cast<long>(Wide{i} * from / to)];
        m_edge.resize(static_cast<std::size_t>(resized));
        return;
    }
    std::vector<long> grown(static_cast<std::size_t>(resized));
    for (long i = 0; i < resized; ++i) grown[i] = m_edge[static_cast<long>(Wide{i} * from / to)];
    m_edge.swap(grown);
}

long D2::CEdge::getLeftEdge() const {
    const long first = SizeDetector::firstDefined(m_edge);
    return first < 0 ? size() - 1 : first;
}

long D2::CEdge::getRightEdge() const { return std::max(0L, SizeDetector::lastDefined(m_edge)); }

// ---- CEdgeFlt ----

void D2::CEdgeFlt::init(const CImg::tagIMGSET& set) {
    CEdge::init(set);
    const long target = getFltTrgDPI();
    m_fx = (set.xdpi + target - 1) / target;
    m_fy = (set.ydpi + target - 1) / target;
    m_top = getFltTopTrgDPI() * m_fy;
    m_bottom = getFltBottomTrgDPI() * m_fy;
    m_left = getFltLeftTrgDPI() * m_fx;
    m_right = getFltRightTrgDPI() * m_fx;
}

void D2::CEdgeFlt::noizegate(long xdpi, long ydpi) {
    filtering_edge_data(m_edge.data(), size(), xdpi * 50 / 254);
}

void D2::CEdgeFlt::inverse(long c) {
    for (long& v : m_edge)
        if (v >= 0) v = c - v;
}

// ---- CEdgeFlt_ShadowEdge ----

void D2::CEdgeFlt_ShadowEdge::init(const CImg::tagIMGSET& set, long millimetres) {
    CEdgeFlt::init(set);
    m_trim = clampLong(Wide{millimetres} * set.ydpi * 10 / 254);
}

void D2::CEdgeFlt_ShadowEdge::trim(bool top) {
    const long t = m_trim, n = size();
    long* e = m_edge.data();
    const long first = getLeftEdge(), last = getRightEdge();
    // A step is taken as a 32-bit value; a top edge's walk stops where the
    // edge falls towards the page's top, a bottom edge's where it does not
    // rise (where it falls, when flat steps are held back on it). Flat steps are held back: they are erased with the next column
    // that steps away, and kept when the walk ends.
    const bool holdFlat = top || m_bHoldFlatBottom;
    auto stops = [top, holdFlat](long from, long to) {
        const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(to - from));
        return top ? d < 0 : (holdFlat ? d > 0 : d >= 0);
    };
    if (t > 0 && first >= 0 && first < n - t) {
        long held = -1;
        for (long i = first; i < first + t; ++i) {
            if (stops(e[i], e[i + 1])) break;
            if (static_cast<std::int32_t>(static_cast<std::uint32_t>(e[i + 1] - e[i])) == 0) {
                if (held < 0) held = i;
                continue;
            }
            std::fill(e + (held < 0 ? i : held), e + i + 1, kUndefined);
            held = -1;
        }
    }
    if (t > 0 && last - t >= 0 && last < n) {
        long held = -1;
        for (long i = last; i > last - t; --i) {
            if (stops(e[i], e[i - 1])) break;
            if (static_cast<std::int32_t>(static_cast<std::uint32_t>(e[i - 1] - e[i])) == 0) {
                if (held < 0) held = i;
                continue;
            }
            std::fill(e + i, e + (held < 0 ? i : held) + 1, kUndefined);
            held = -1;
        }
    }
}

void D2::CEdgeFlt_ShadowEdge::gateTrimMedian(long xdpi, long ydpi, bool top) {
    CEdgeFlt::noizegate(xdpi, ydpi);
    trim(top);
    const long first = getLeftEdge(), last = getRightEdge();
    if (0 <= first && first <= last && last <= size())
        revise_median_ex(m_edge.data() + first, last - first, get_median_range_ex(xdpi, m_medianMicrons));
}

// ---- the four filters ----

namespace {

// The lines a filter reads around line l, sampled at x * step.
struct Rows {
    const unsigned char* at;
    const unsigned char* next;   // l - 1 (top) or l + 1 (bottom)
    const unsigned char* reach;  // l - T or l + Bt
    long step;
    int mean(long x) const { return (at[x * step] + next[x * step]) / 2; }
    int single(long x) const { return at[x * step]; }
    int backing(long x) const { return reach[x * step]; }
};

Rows rows(const D2::CImgLineBuffer& buf, long l, long neighbour, long reach) {
    return {buf.line(l), buf.line(neighbour), buf.line(reach), buf.step()};
}

}  // namespace

void D2::CEdgeFlt_TopShadowEdge::filterLine(CImgLineBuffer& buf, long width, long l, long dark, long contrast) {
    const Rows r = rows(buf, l, l - 1, l - m_top);
    for (long x = 0; x < width; ++x) {
        if (m_edge[x] >= 0 && m_count[x] == 0) continue;
        const long m = r.mean(x);
        if (m < dark && r.backing(x) - m > contrast) {
            m_edge[x] = l + 1;
            ++m_count[x];
        } else {
            m_count[x] = 0;
        }
    }
}

void D2::CEdgeFlt_TopShadowEdge2::filterLine(CImgLineBuffer& buf, long width, long l, long dark, long contrast) {
    const Rows r = rows(buf, l, l, l - m_top);
    for (long x = 0; x < width; ++x) {
        if (m_count[x] < 0) continue;
        const long s = r.single(x);
        if (s < dark && r.backing(x) - s > contrast) {
            m_edge[x] = l + 1;
            ++m_count[x];
        } else if (m_count[x] != 0) {
            m_count[x] = -1;
        }
    }
}

// Bottom filters: the entry stays at the line before the run's first.
void D2::CEdgeFlt_BtmShadowEdge::filterLine(CImgLineBuffer& buf, long width, long l, long dark, long contrast) {
    const Rows r = rows(buf, l, l + 1, l + m_bottom);
    for (long x = 0; x < width; ++x) {
        const long m = r.mean(x);
        if (m < dark && r.backing(x) - m > contrast) {
            m_edge[x] = l - m_count[x] - 1;
            ++m_count[x];
        } else {
            m_count[x] = 0;
        }
    }
}

void D2::CEdgeFlt_BtmShadowEdge2::filterLine(CImgLineBuffer& buf, long width, long l, long dark, long contrast) {
    const Rows r = rows(buf, l, l, l + m_bottom);
    for (long x = 0; x < width; ++x) {
        const long s = r.single(x);
        if (s < dark && r.backing(x) - s > contrast) {
            m_edge[x] = l - m_count[x] - 1;
            ++m_count[x];
        } else {
            m_count[x] = 0;
        }
    }
}
