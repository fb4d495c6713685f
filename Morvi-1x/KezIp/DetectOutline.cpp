#include "KezIp/DetectOutline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectWidth.h"
#include "KezIp/ImgInf.h"
#include "KezIp/PixelRows.h"

using Kez::tagPOINT;

namespace {

constexpr std::int64_t kLongestRun = 0xFFFF;
// Resolutions beyond this are not a scanner's; the contour's scaled
// coordinates stay far inside 64 bits below it.
constexpr std::int64_t kMaxResolution = std::int64_t{1} << 20;
// Coordinates of a held outline are taken within this range, so that the
// mask's sums and products cannot overflow whatever a caller stored.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 40;

constexpr int kNoSheet = 0;

[[noreturn]] void fail(int code) { throw code; }

std::uint32_t copiedBytes(const tagDETOUTLINEINFO& info) {
    return std::min<std::uint32_t>(info.cbSize, kDetOutlineInfoSize);
}

// The first min(cbSize, 64) bytes of a record over zeros.
tagDETOUTLINEINFO recordCopy(const tagDETOUTLINEINFO& info) {
    tagDETOUTLINEINFO copy{};
    std::memcpy(&copy, &info, copiedBytes(info));
    return copy;
}

// The erase length in pixels: the larger of length * xres / 25400 for the
// two lengths, 0 standing for 2 micrometres.
long outlineEraseLength(const tagDETOUTLINEINFO& r, std::int64_t xres) {
    std::int64_t t = 0;
    for (const std::uint32_t raw : {r.ulEraseLength1, r.ulEraseLength2})
        t = std::max(t, (raw == 0 ? std::int64_t{2} : std::int64_t{raw}) * xres / 25400);
    return static_cast<long>(std::min(t, kLongestRun + 1));
}

bool resolutionInRange(std::int64_t res, bool positive) { return res >= (positive ? 1 : 0) && res <= kMaxResolution; }

// The outer chain of one edge: the first and last point and the contact
// points between them, found over an explicit stack in the order a
// recursive split would emit them.
struct ChordSplit {
    std::int64_t first;
    std::int64_t end;
    bool isPoint;
};

// The point after `first` up to `end` farthest outside the chord (smallest
// offset for side 0, largest for side 1; the first on ties, `first` itself
// when none beats it). The chord's ends lie on different lines.
std::int64_t GetContactPoint(const tagPOINT* p, std::int64_t first, std::int64_t end, int side) {
    const std::int64_t dy = p[end].y - p[first].y, dx = p[end].x - p[first].x;
    auto offset = [&](const tagPOINT& q) { return q.x - (q.y * dx + dy / 2) / dy; };
    std::int64_t best = first, bestKey = offset(p[first]);
    for (std::int64_t i = first + 1; i <= end; ++i) {
        const std::int64_t key = offset(p[i]);
        if (side == 0 ? key < bestKey : key > bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

void EnumContactPoint(const tagPOINT* p, std::int64_t first, std::int64_t end, int side,
                      std::vector<std::int64_t>& out) {
    std::vector<ChordSplit> stack{{first, end, false}};
    while (!stack.empty()) {
        const ChordSplit s = stack.back();
        stack.pop_back();
        if (s.isPoint) {
            out.push_back(s.first);
            continue;
        }
        if (p[s.first].y == p[s.end].y) continue;
        const std::int64_t c = GetContactPoint(p, s.first, s.end, side);
        if (c == s.first || c == s.end) continue;
        stack.push_back({c, s.end, false});
        stack.push_back({c, c, true});
        stack.push_back({s.first, c, false});
    }
}

// Keeps the listed entries (increasing indexes) of the buffer.
void keepPoints(CBuffer<tagPOINT>& points, const std::vector<std::int64_t>& keep) {
    for (std::size_t j = 0; j < keep.size(); ++j) points[static_cast<std::int64_t>(j)] = points[keep[j]];
    points.Resize(static_cast<std::int64_t>(keep.size()));
}

// The contour's distance scale (see the header).
struct ContourScale {
    std::int64_t s, xres, yres;
    tagPOINT operator()(const tagPOINT& p) const { return {p.x * s / xres, p.y * s / yres}; }
};

__int128 squaredDistance(const tagPOINT& a, const tagPOINT& b) {
    const __int128 dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

// The point farthest from points[from], scanning forward around the ring
// (the first one on ties).
std::int64_t FindFarestPoint(const std::vector<tagPOINT>& scaled, std::int64_t from) {
    const auto n = static_cast<std::int64_t>(scaled.size());
    std::int64_t best = from;
    __int128 bestDistance = -1;
    for (std::int64_t k = 1; k < n; ++k) {
        const std::int64_t i = (from + k) % n;
        const __int128 d = squaredDistance(scaled[static_cast<std::size_t>(from)], scaled[static_cast<std::size_t>(i)]);
        if (d > bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Douglas-Peucker from a to b going forward around the ring: the points it
// keeps are appended to `chosen` (in no particular order).
void TraceContourCore(const std::vector<tagPOINT>& scaled, std::int64_t a, std::int64_t b, long double tolerance,
                      std::vector<std::int64_t>& chosen) {
    const auto n = static_cast<std::int64_t>(scaled.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> stack{{a, b}};
    while (!stack.empty()) {
        const auto [from, to] = stack.back();
        stack.pop_back();
        const tagPOINT& pa = scaled[static_cast<std::size_t>(from)];
        const tagPOINT& pb = scaled[static_cast<std::size_t>(to)];
        const __int128 length2 = squaredDistance(pa, pb);
        std::int64_t best = -1;
        __int128 bestKey = -1;
        for (std::int64_t i = (from + 1) % n; i != to; i = (i + 1) % n) {
            const tagPOINT& p = scaled[static_cast<std::size_t>(i)];
            __int128 key = 0;
            if (length2 == 0) {
                key = squaredDistance(pa, p);
            } else {
                key = static_cast<__int128>(pb.x - pa.x) * (p.y - pa.y) - static_cast<__int128>(pb.y - pa.y) * (p.x - pa.x);
                if (key < 0) key = -key;
            }
            if (key > bestKey) {
                best = i;
                bestKey = key;
            }
        }
        if (best < 0) continue;
        const long double distance = length2 == 0 ? std::sqrt(static_cast<long double>(bestKey))
                                                  : static_cast<long double>(bestKey) /
                                                        std::sqrt(static_cast<long double>(length2));
        if (distance < tolerance) continue;
        chosen.push_back(best);
        stack.emplace_back(best, to);
        stack.emplace_back(from, best);
    }
}

// The left and the right edge's points.
struct EdgeLists {
    CBuffer<tagPOINT> left, right;
};

// Drops the points whose x is negative (lines without light); the count left.
std::int64_t PackOutline(CBuffer<tagPOINT>& points) {
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < points.Count(); ++i)
        if (points[i].x >= 0) points[k++] = points[i];
    points.Resize(k);
    return k;
}

// The traced lists of a checked 1-bit page (set pixels dark) into `rec`,
// which is a working copy; throws the failure's code.
void DetectOutlineBinCore(const tagKEZIMAGEINFO& page, tagDETOUTLINEINFO& rec, bool closed) {
    const auto w = static_cast<long>(page.lWidth), h = static_cast<long>(page.lHeight);
    const long erase = outlineEraseLength(rec, page.lXResolution);
    std::vector<tagBWT> runs(static_cast<std::size_t>(RunBufferPairs(std::max(w, h))));
    std::vector<unsigned char> lineFlags(static_cast<std::size_t>((h + 7) / 8), 0xFF);
    EdgeLists e;
    e.left.Resize(h);
    e.right.Resize(h);

    tagDETWAKUINFO m{};
    const auto* bits = static_cast<const unsigned char*>(page.lpImage);
    for (long y = 0; y < h; ++y) {
        DetectWidthBin(runs.data(), bits + y * page.lSync, w, &m, erase, erase);
        if (m.lWidth == 0) {
            e.left[y] = e.right[y] = {-1, -1};
            continue;
        }
        e.left[y] = {m.lLeft, y};
        e.right[y] = {m.lLeft + m.lWidth - 1, y};
        lineFlags[static_cast<std::size_t>(y >> 3)] &= static_cast<unsigned char>(~(0x80u >> (y & 7)));
    }
    DetectWidthBin(runs.data(), lineFlags.data(), h, &m, erase, erase);
    if (m.lWidth == 0) fail(kNoSheet);
    for (CBuffer<tagPOINT>* list : {&e.left, &e.right}) {
        list->Resize(m.lLeft + m.lWidth);
        list->Delete(0, m.lLeft);
        if (PackOutline(*list) == 0) fail(kNoSheet);
    }

    if (rec.bMedian & 1) {
        const auto width = static_cast<int>(std::max<std::int64_t>(3, (page.lXResolution * 600 + 12700) / 25400));
        MedianOutline(e.left, width);
        MedianOutline(e.right, width);
    }
    const std::int64_t xres = page.lXResolution, yres = page.lYResolution;
    if (closed) {
        const std::int64_t nl = e.left.Count(), nr = e.right.Count();
        e.left.Resize(nl + nr);
        for (std::int64_t i = 0; i < nr; ++i) e.left[nl + i] = e.right[nr - 1 - i];
        e.right.Resize(0);
        TraceContour(e.left, 0, xres, yres, rec.ulTolerance);
    } else {
        TraceOutline(e.left, 0, xres, yres, rec.ulTolerance);
        TraceOutline(e.right, 1, xres, yres, rec.ulTolerance);
    }
    rec.ulHasOutline = 1;
    rec.lLeftCount = e.left.Count();
    rec.pLeftPoints = e.left.Detach();
    rec.lRightCount = e.right.Count();
    rec.pRightPoints = e.right.Detach();
}

// Checks shared by every trace: the record, a page that is there.
void checkTraceRequest(const tagKEZIMAGEINFO* page, const tagDETOUTLINEINFO* info) {
    OnAssertThrow(info != nullptr && info->cbSize >= kDetOutlineInfoMinSize, Kez::GEOERR_PARAM);
    OnAssertThrow(info->ulHasOutline == 0, Kez::GEOERR_PARAM);
    OnAssertThrow(page != nullptr, Kez::GEOERR_PARAM);
}

// Checks of a page the core reads as it is or after binarising it: a
// buffer (8), lines and pixels (8), rows inside the buffer and sizes the
// run lists hold (87), resolutions in range (87; the contour needs them
// positive).
void checkTracePage(const tagKEZIMAGEINFO& page, bool closed) {
    OnAssertThrow(page.lpImage != nullptr, Kez::GEOERR_NOMEM);
    OnAssertThrow(page.lWidth != 0 && page.lHeight != 0, Kez::GEOERR_NOMEM);
    OnAssertThrow(pixelRowsFit(&page), Kez::GEOERR_PARAM);
    OnAssertThrow(page.lWidth <= kLongestRun && page.lHeight <= kLongestRun, Kez::GEOERR_PARAM);
    OnAssertThrow(resolutionInRange(page.lXResolution, closed) && resolutionInRange(page.lYResolution, closed),
                  Kez::GEOERR_PARAM);
}

// Traces into a copy of the record and writes the copy back on success.
void traceInto(const tagKEZIMAGEINFO& bin, tagDETOUTLINEINFO* info, bool closed) {
    tagDETOUTLINEINFO rec = recordCopy(*info);
    DetectOutlineBinCore(bin, rec, closed);
    std::memcpy(info, &rec, copiedBytes(rec));
}

int binaryTrace(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info, bool closed) {
    IpSetLastError(0);
    return Kez::guardCodeEntry<int>(-1, [&]() -> int {
        checkTraceRequest(page, info);
        OnAssertThrow(page->lBps == 1 && page->lSpp == 1, Kez::GEOERR_PARAM);
        checkTracePage(*page, closed);
        traceInto(*page, info, closed);
        return 0;
    });
}

// As binaryTrace; 8-bit gray and pixel-order colour pages are binarised
// first (dark pixels set), and a page or working image without buffer is
// answered with 8 directly.
int anyDepthTrace(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info, bool closed) {
    if (page != nullptr && page->lBps == 1 && page->lSpp == 1) return binaryTrace(page, info, closed);
    IpSetLastError(0);
    return Kez::guardCodeEntry<int>(-1, [&]() -> int {
        checkTraceRequest(page, info);
        const bool eightBit = page->lBps == 8 && (page->lSpp == 1 || (page->lSpp == 3 && page->dwRGBOrder == 0));
        OnAssertThrow(eightBit, Kez::GEOERR_PARAM);
        if (page->lpImage == nullptr) {
            IpSetLastError(Kez::GEOERR_NOMEM);
            return Kez::GEOERR_NOMEM;
        }
        checkTracePage(*page, closed);
        tagKEZIMAGEINFO view = *page;  // wrapped by a copy: the caller's descriptor stays as it is
        CImageInfo src(&view);
        CImageInfo work(page->lWidth, page->lHeight, 1, 1, 0);
        if (work.GetBuffer() == nullptr) {
            IpSetLastError(Kez::GEOERR_NOMEM);
            return Kez::GEOERR_NOMEM;
        }
        Binalise(work, src, 0, static_cast<int>(recordCopy(*info).ulThreshold));
        work.Reverse();
        tagKEZIMAGEINFO bin = *work.GetInfo();
        bin.lXResolution = page->lXResolution;
        bin.lYResolution = page->lYResolution;
        traceInto(bin, info, closed);
        return 0;
    });
}

// ---- The mask ----

// The page a mask paints: its rows, format and fill.
struct MaskPage {
    std::uint8_t* base;
    std::int64_t width, height, sync;
    int kind;  // 1: bits, 8: gray bytes, 24: interleaved colour, 3: three planes
};

// Sets (on) or clears `count` bits of a row from bit `first`.
void FillBits(std::uint8_t* row, std::int64_t first, std::int64_t count, bool on) {
    std::int64_t x = first;
    const std::int64_t end = first + count;
    for (; x < end && (x & 7) != 0; ++x)
        row[x >> 3] = on ? static_cast<std::uint8_t>(row[x >> 3] | (0x80u >> (x & 7)))
                         : static_cast<std::uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
    if (end - x >= 8) {
        std::memset(row + (x >> 3), on ? 0xFF : 0, static_cast<std::size_t>((end - x) >> 3));
        x += (end - x) & ~std::int64_t{7};
    }
    for (; x < end; ++x)
        row[x >> 3] = on ? static_cast<std::uint8_t>(row[x >> 3] | (0x80u >> (x & 7)))
                         : static_cast<std::uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
}

void fillRun(const MaskPage& pg, std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint8_t value) {
    const std::int64_t n = x1 - x0 + 1;
    switch (pg.kind) {
        case 1: FillBits(pg.base + y * pg.sync, x0, n, value != 0); break;
        case 8: std::memset(pg.base + y * pg.sync + x0, value, static_cast<std::size_t>(n)); break;
        case 24: std::memset(pg.base + y * pg.sync + 3 * x0, value, static_cast<std::size_t>(3 * n)); break;
        default:
            for (std::int64_t plane = 0; plane < 3; ++plane)
                std::memset(pg.base + (3 * y + plane) * pg.sync + x0, value, static_cast<std::size_t>(n));
            break;
    }
}

// The x of the edge p1-p2 at line y (truncated); the mean of the two x
// when both lie on one line.
std::int64_t GetMiddlePoint(const tagPOINT& p1, const tagPOINT& p2, std::int64_t y) {
    if (p1.y == p2.y) return (p1.x + p2.x) / 2;
    const __int128 x = p1.x + static_cast<__int128>(p2.x - p1.x) * (y - p1.y) / (p2.y - p1.y);
    return static_cast<std::int64_t>(std::clamp<__int128>(x, -kCoordLimit * 4, kCoordLimit * 4));
}

// Fills, line by line from the top corners' line to the bottom corners',
// from the left edge to the right edge, clipped to the page; nothing unless
// each pair of corners shares its line.
void FillTrapezoid(const MaskPage& pg, const tagPOINT& tl, const tagPOINT& tr, const tagPOINT& br, const tagPOINT& bl,
                   std::uint8_t value) {
    if (tl.y != tr.y || bl.y != br.y) return;
    const std::int64_t top = std::max<std::int64_t>(tl.y, 0), bottom = std::min(bl.y, pg.height - 1);
    for (std::int64_t y = top; y <= bottom; ++y) {
        const std::int64_t x0 = std::max<std::int64_t>(GetMiddlePoint(tl, bl, y), 0);
        const std::int64_t x1 = std::min(GetMiddlePoint(tr, br, y), pg.width - 1);
        if (x0 <= x1) fillRun(pg, y, x0, x1, value);
    }
}

std::int64_t roundShift(double v) {
    return std::llround(std::clamp(v, -4.0 * static_cast<double>(kCoordLimit), 4.0 * static_cast<double>(kCoordLimit)));
}

tagPOINT clampedPoint(const tagPOINT& p) {
    return {std::clamp(p.x, -kCoordLimit, kCoordLimit), std::clamp(p.y, -kCoordLimit, kCoordLimit)};
}

// The edge p0-p1 moved d pixels into the sheet (towards larger x for the
// left edge, smaller for the right): its top and bottom end.
std::pair<tagPOINT, tagPOINT> shiftedEdge(tagPOINT p0, tagPOINT p1, std::int64_t d, bool leftEdge) {
    const std::int64_t sign = leftEdge ? 1 : -1;
    if (p0.x == p1.x) return {{p0.x + sign * d, p0.y}, {p1.x + sign * d, p1.y}};
    const double dx = static_cast<double>(p1.x - p0.x), dy = static_cast<double>(p1.y - p0.y);
    const double length = std::sqrt(dx * dx + dy * dy);
    const auto dd = static_cast<double>(d);
    const std::int64_t b = roundShift(length * dd / std::fabs(dy));
    const std::int64_t a = roundShift(dd * std::fabs(dy) / length);
    const std::int64_t v = roundShift(dd * std::fabs(dx) / length);
    // The edge runs away from the sheet's side downwards: its lower end is pushed down.
    const bool outward = leftEdge ? p1.x < p0.x : p0.x < p1.x;
    if (outward) return {{p0.x + sign * b, p0.y}, {p1.x + sign * a, p1.y + v}};
    return {{p0.x + sign * a, p0.y - v}, {p1.x + sign * b, p1.y}};
}

void paintOutside(const MaskPage& pg, const tagDETOUTLINEINFO& rec, std::uint8_t value, std::int64_t d) {
    const std::int64_t lastCol = pg.width - 1;
    auto pointsOf = [](const tagPOINT* p, std::int64_t n) {
        std::vector<tagPOINT> v;
        if (p != nullptr && n > 0) v.reserve(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; p != nullptr && i < n; ++i) v.push_back(clampedPoint(p[i]));
        return v;
    };
    const std::vector<tagPOINT> left = pointsOf(rec.pLeftPoints, rec.lLeftCount);
    const std::vector<tagPOINT> right = pointsOf(rec.pRightPoints, rec.lRightCount);
    if (left.size() >= 2) {
        const std::int64_t yFirst = left.front().y, yLast = left.back().y;
        if (yFirst != 0) FillTrapezoid(pg, {0, 0}, {lastCol, 0}, {lastCol, yFirst + d - 1}, {0, yFirst + d - 1}, value);
        if (yLast != pg.height - 1)
            FillTrapezoid(pg, {0, yLast - d}, {lastCol, yLast - d}, {lastCol, pg.height - 1}, {0, pg.height - 1}, value);
        for (std::size_t i = 0; i + 1 < left.size(); ++i) {
            if (left[i].y == left[i + 1].y) continue;
            const auto [top, bottom] = shiftedEdge(left[i], left[i + 1], d, true);
            FillTrapezoid(pg, {0, top.y}, top, bottom, {0, bottom.y}, value);
        }
    }
    if (right.size() >= 2) {
        for (std::size_t i = 0; i + 1 < right.size(); ++i) {
            if (right[i].y == right[i + 1].y) continue;
            const auto [top, bottom] = shiftedEdge(right[i], right[i + 1], d, false);
            FillTrapezoid(pg, top, {lastCol, top.y}, {lastCol, bottom.y}, bottom, value);
        }
    }
}

// The mask's page kind, 0 for a format it does not paint.
int maskKind(const tagKEZIMAGEINFO& page) {
    if (page.lSpp == 1 && page.lBps == 1) return 1;
    if (page.lSpp == 1 && page.lBps == 8) return 8;
    if (page.lSpp == 3 && page.lBps == 8 && page.dwRGBOrder == Kez::PIXEL_ORDER) return 24;
    if (page.lSpp == 3 && page.lBps == 8 && page.dwRGBOrder == Kez::LINE_ORDER) return 3;
    return 0;
}

}  // namespace

template <class T>
void CBuffer<T>::Delete(std::int64_t index, std::int64_t n) {
    if (index < 0 || n <= 0 || index + n > m_count) return;
    std::copy(m_data.get() + index + n, m_data.get() + m_count, m_data.get() + index);
    m_count -= n;
}

template <class T>
void CBuffer<T>::Resize(std::int64_t n) {
    n = std::max<std::int64_t>(n, 0);
    if (n > m_capacity) {
        auto grown = std::make_unique<T[]>(static_cast<std::size_t>(n));  // zero-filled
        if (m_count > 0) std::copy(m_data.get(), m_data.get() + m_count, grown.get());
        m_data = std::move(grown);
        m_capacity = n;
    } else if (n > m_count) {
        std::fill(m_data.get() + m_count, m_data.get() + n, T{});
    }
    m_count = n;
}

template <class T>
T* CBuffer<T>::Detach() {
    T* p = m_count > 0 ? m_data.release() : nullptr;
    m_data.reset();
    m_count = m_capacity = 0;
    return p;
}

template class CBuffer<tagPOINT>;

std::int64_t TraceOutline(CBuffer<tagPOINT>& points, int side, std::int64_t, std::int64_t, std::uint32_t) {
    const std::int64_t n = points.Count();
    if (n < 3) return n;
    std::vector<std::int64_t> keep{0};
    EnumContactPoint(points.Get(), 0, n - 1, side, keep);
    keep.push_back(n - 1);
    keepPoints(points, keep);
    return points.Count();
}

std::int64_t TraceContour(CBuffer<tagPOINT>& points, int, std::int64_t xres, std::int64_t yres,
                          std::uint32_t tolerance) {
    const std::int64_t n = points.Count();
    if (n < 3) return n;
    OnAssertThrow(xres > 0 && yres > 0, Kez::GEOERR_PARAM);
    const ContourScale scale{std::max(xres, yres), xres, yres};
    std::vector<tagPOINT> scaled(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) scaled[static_cast<std::size_t>(i)] = scale(points[i]);
    const long double limit =
        static_cast<long double>((tolerance == 0 ? std::int64_t{1000} : std::int64_t{tolerance}) * scale.s / 25400);

    const std::int64_t q = FindFarestPoint(scaled, 0);
    const std::int64_t r = FindFarestPoint(scaled, q);
    std::vector<std::int64_t> chosen{q, r};
    TraceContourCore(scaled, q, r, limit, chosen);
    TraceContourCore(scaled, r, q, limit, chosen);
    std::sort(chosen.begin(), chosen.end());
    chosen.push_back(chosen.front());
    std::vector<tagPOINT> ring(chosen.size());
    for (std::size_t j = 0; j < chosen.size(); ++j) ring[j] = points[chosen[j]];
    points.Resize(static_cast<std::int64_t>(ring.size()));
    std::copy(ring.begin(), ring.end(), points.Get());
    return points.Count();
}

void MedianOutline(CBuffer<tagPOINT>& points, int width, bool) {
    const std::int64_t n = points.Count(), w = width;
    if (w <= 0 || n < w) return;
    const std::int64_t d = 2 * (n - w) / w;
    if (d <= 1) return;
    std::vector<tagPOINT> out, window(static_cast<std::size_t>(w));
    for (std::int64_t k = 0; k <= d; ++k) {
        const std::int64_t start = (n - w) * k / d;
        std::copy(points.Get() + start, points.Get() + start + w, window.begin());
        SortPointByX(window.data(), w);
        const tagPOINT& mid = window[static_cast<std::size_t>(w / 2)];
        if (out.empty() || mid.y > out.back().y) out.push_back(mid);
    }
    points.Resize(static_cast<std::int64_t>(out.size()));
    std::copy(out.begin(), out.end(), points.Get());
}

void SortPointByX(tagPOINT* points, std::int64_t count) {
    for (std::int64_t i = 1; i < count; ++i) {
        const tagPOINT p = points[i];
        std::int64_t j = i;
        for (; j > 0 && (points[j - 1].x > p.x || (points[j - 1].x == p.x && points[j - 1].y > p.y)); --j)
            points[j] = points[j - 1];
        points[j] = p;
    }
}

bool IsInside(const tagPOINT& p, std::int64_t width, std::int64_t height) {
    return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
}

extern "C" int DetectOutlineBin(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info) {
    return binaryTrace(page, info, false);
}

extern "C" int DetectOutline(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info) {
    return anyDepthTrace(page, info, false);
}

extern "C" int DetectContourBin(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info) {
    return binaryTrace(page, info, true);
}

extern "C" int _DetectContour(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info) {
    return anyDepthTrace(page, info, true);
}

extern "C" void ReleaseOutline(tagDETOUTLINEINFO* info) {
    if (info == nullptr || info->cbSize < kDetOutlineInfoMinSize) return;
    delete[] info->pLeftPoints;
    delete[] info->pRightPoints;
    info->ulHasOutline = 0;
    info->pLeftPoints = info->pRightPoints = nullptr;
    info->lLeftCount = info->lRightCount = 0;
}

extern "C" int ImageMask(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info) {
    IpSetLastError(0);
    tagDETOUTLINEINFO rec{};
    bool traced = false;
    const int result = Kez::guardCodeEntry<int>(-1, [&]() -> int {
        OnAssertThrow(info != nullptr && info->cbSize >= kDetOutlineInfoMinSize, Kez::GEOERR_PARAM);
        OnAssertThrow(page != nullptr, Kez::GEOERR_PARAM);
        const int kind = maskKind(*page);
        OnAssertThrow(kind != 0, Kez::GEOERR_PARAM);
        OnAssertThrow(page->lpImage != nullptr, Kez::GEOERR_NOMEM);
        // One-sample pages are painted row by row whatever their order word says.
        tagKEZIMAGEINFO rows = *page;
        rows.dwRGBOrder = kind == 3 ? Kez::LINE_ORDER : Kez::PIXEL_ORDER;
        rows.dwRGBOrderHigh = 0;
        OnAssertThrow(Kez::descriptorHoldsRows(&rows), Kez::GEOERR_PARAM);
        rec = recordCopy(*info);
        if (rec.ulHasOutline == 0) {
            const int r = DetectOutline(page, &rec);
            if (r != 0) return r;
            traced = true;
        }
        if (page->lWidth <= 0 || page->lHeight <= 0) return 0;
        const MaskPage pg{static_cast<std::uint8_t*>(page->lpImage), page->lWidth, page->lHeight, page->lSync, kind};
        const std::int64_t xres = std::clamp<std::int64_t>(page->lXResolution, 0, kMaxResolution);
        const std::int64_t d = std::max<std::int64_t>(-std::int64_t{rec.iMargin}, 0) * xres / 25400;
        paintOutside(pg, rec, kind == 1 ? 0 : 255, d);
        return 0;
    });
    if (traced) ReleaseOutline(&rec);
    return result;
}
