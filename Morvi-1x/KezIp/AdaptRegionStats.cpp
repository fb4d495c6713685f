#include "KezIp/AdaptRegionStats.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"

namespace {

inline unsigned absDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }
// In bytes, so that the row loops run sixteen pixels a step.
inline std::uint8_t absDiff8(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::max(a, b) - std::min(a, b));
}

// Figures per pixel column of one row of cells (four pixel rows).
struct Columns {
    std::uint16_t* sum;   // the four pixels
    std::uint8_t* lo;     // their least
    std::uint8_t* hi;     // their greatest
    std::uint16_t* vert;  // the three vertical differences among them
    std::uint8_t* down;   // the difference from the fourth row to the row below
    std::uint16_t* horz;  // the four differences to the next column
};

// Figures per 4 x 4 cell of one row of cells.
struct Cells {
    std::uint16_t* sum;
    std::uint8_t* lo;
    std::uint8_t* hi;
    std::uint16_t* inner;  // the 24 neighbour differences inside the cell
    std::uint16_t* right;  // the 4 differences across its right edge
    std::uint16_t* down;   // the 4 differences across its bottom edge
};

// What a pass measures: sums for the step, differences for the activity,
// extremes for the mid-range.
struct Wanted {
    bool sums;
    bool diffs;
    bool ranges;
};

// The three vertical differences of each column of four rows, and the one
// from the fourth row to the row below.
void verticalDiffs(std::uint16_t* __restrict v, std::uint8_t* __restrict d, const std::uint8_t* __restrict r0,
                   const std::uint8_t* __restrict r1, const std::uint8_t* __restrict r2,
                   const std::uint8_t* __restrict r3, const std::uint8_t* __restrict r4, std::int64_t cols) {
    for (std::int64_t x = 0; x < cols; ++x) {
        v[x] = static_cast<std::uint16_t>(absDiff8(r0[x], r1[x]) + absDiff8(r1[x], r2[x]) + absDiff8(r2[x], r3[x]));
        d[x] = absDiff8(r3[x], r4[x]);
    }
}

// The differences of each column to the next, summed over four rows.
void horizontalDiffs(std::uint16_t* __restrict h, const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                     const std::uint8_t* __restrict r2, const std::uint8_t* __restrict r3, std::int64_t cols) {
    for (std::int64_t x = 0; x + 1 < cols; ++x) {
        h[x] = static_cast<std::uint16_t>(absDiff8(r0[x], r0[x + 1]) + absDiff8(r1[x], r1[x + 1]) +
                                          absDiff8(r2[x], r2[x + 1]) + absDiff8(r3[x], r3[x + 1]));
    }
}

// The column differences gathered per cell.
void cellDiffs(std::uint16_t* __restrict inner, std::uint16_t* __restrict right, std::uint16_t* __restrict down,
               const std::uint16_t* __restrict v, const std::uint16_t* __restrict h, const std::uint8_t* __restrict d,
               std::int64_t cells) {
    for (std::int64_t g = 0; g < cells; ++g) {
        inner[g] = static_cast<std::uint16_t>(v[4 * g] + v[4 * g + 1] + v[4 * g + 2] + v[4 * g + 3] + h[4 * g] +
                                              h[4 * g + 1] + h[4 * g + 2]);
        right[g] = h[4 * g + 3];
        down[g] = static_cast<std::uint16_t>(d[4 * g] + d[4 * g + 1] + d[4 * g + 2] + d[4 * g + 3]);
    }
}

// Measures `cells` cells whose top-left pixels are top + 4g; `below` is the
// pixel row under them (the cells' own last row when there is none: their
// bottom differences are then 0 and unused).
void measureCells(const std::uint8_t* top, std::int64_t sync, std::int64_t cells, const std::uint8_t* below,
                  Wanted want, const Columns& c, const Cells& out) {
    const std::int64_t cols = 4 * cells;
    const std::uint8_t* __restrict r0 = top;
    const std::uint8_t* __restrict r1 = r0 + sync;
    const std::uint8_t* __restrict r2 = r1 + sync;
    const std::uint8_t* __restrict r3 = r2 + sync;
    if (want.sums) {
        std::uint16_t* __restrict s = c.sum;
        for (std::int64_t x = 0; x < cols; ++x) s[x] = static_cast<std::uint16_t>(r0[x] + r1[x] + r2[x] + r3[x]);
        std::uint16_t* __restrict o = out.sum;
        for (std::int64_t g = 0; g < cells; ++g)
            o[g] = static_cast<std::uint16_t>(s[4 * g] + s[4 * g + 1] + s[4 * g + 2] + s[4 * g + 3]);
    }
    if (want.ranges) {
        std::uint8_t* __restrict lo = c.lo;
        std::uint8_t* __restrict hi = c.hi;
        for (std::int64_t x = 0; x < cols; ++x) {
            lo[x] = std::min(std::min(r0[x], r1[x]), std::min(r2[x], r3[x]));
            hi[x] = std::max(std::max(r0[x], r1[x]), std::max(r2[x], r3[x]));
        }
        std::uint8_t* __restrict olo = out.lo;
        std::uint8_t* __restrict ohi = out.hi;
        for (std::int64_t g = 0; g < cells; ++g) {
            olo[g] = std::min(std::min(lo[4 * g], lo[4 * g + 1]), std::min(lo[4 * g + 2], lo[4 * g + 3]));
            ohi[g] = std::max(std::max(hi[4 * g], hi[4 * g + 1]), std::max(hi[4 * g + 2], hi[4 * g + 3]));
        }
    }
    if (want.diffs) {
        verticalDiffs(c.vert, c.down, r0, r1, r2, r3, below, cols);
        horizontalDiffs(c.horz, r0, r1, r2, r3, cols);
        c.horz[cols - 1] = 0;  // the last cell's right edge is never used
        cellDiffs(out.inner, out.right, out.down, c.vert, c.horz, c.down, cells);
    }
}

// The statistics of n blocks from two rows of cells.
void combineBlocks(const Cells& top, const Cells& bottom, std::int64_t n, unsigned* S, unsigned* T, unsigned char* M) {
    if (S != nullptr) {
        const std::uint16_t* __restrict a = top.sum;
        const std::uint16_t* __restrict b = bottom.sum;
        unsigned* __restrict out = S;
        for (std::int64_t i = 0; i < n; ++i) {
            const unsigned upper = a[i] + a[i + 1], lower = b[i] + b[i + 1];
            const unsigned left = a[i] + b[i], right = a[i + 1] + b[i + 1];
            out[i] = absDiff(upper, lower) + absDiff(left, right);
        }
    }
    if (T != nullptr) {
        const std::uint16_t* __restrict ti = top.inner;
        const std::uint16_t* __restrict bi = bottom.inner;
        const std::uint16_t* __restrict tr = top.right;
        const std::uint16_t* __restrict br = bottom.right;
        const std::uint16_t* __restrict td = top.down;
        unsigned* __restrict out = T;
        for (std::int64_t i = 0; i < n; ++i) {
            out[i] = static_cast<unsigned>(ti[i]) + ti[i + 1] + bi[i] + bi[i + 1] + tr[i] + br[i] + td[i] + td[i + 1];
        }
    }
    if (M != nullptr) {
        const std::uint8_t* __restrict tl = top.lo;
        const std::uint8_t* __restrict bl = bottom.lo;
        const std::uint8_t* __restrict th = top.hi;
        const std::uint8_t* __restrict bh = bottom.hi;
        unsigned char* __restrict out = M;
        for (std::int64_t i = 0; i < n; ++i) {
            const unsigned lo = std::min(std::min(tl[i], tl[i + 1]), std::min(bl[i], bl[i + 1]));
            const unsigned hi = std::max(std::max(th[i], th[i + 1]), std::max(bh[i], bh[i + 1]));
            out[i] = static_cast<unsigned char>((lo + hi) >> 1);
        }
    }
}

// Blocks measured a pass of BlockStatsBand, whose scratch is on the stack.
constexpr std::int64_t kChunk = 256;
constexpr std::int64_t kChunkCells = kChunk + 1;
constexpr std::int64_t kChunkCols = 4 * kChunkCells;

template <std::int64_t N>
struct CellStore {
    std::uint16_t sum[N], inner[N], right[N], down[N];
    std::uint8_t lo[N], hi[N];
    Cells view() { return Cells{sum, lo, hi, inner, right, down}; }
};

// The row pitch of a block map of `width` entries of `bits` bits: whole
// 32-bit words.
std::int64_t mapPitch(std::int64_t width, std::int64_t bits) { return ((width * bits + 31) & ~std::int64_t{31}) / 8; }

// A zero-filled bw x bh block map of the source's resolutions; false, with
// the last error set, when it cannot be had.
bool createMap(CImageInfoPtr& map, std::int64_t bw, std::int64_t bh, std::int64_t bits, const CImageInfoPtr& src) {
    if (map.CreateImage(bw, mapPitch(bw, bits), bh, bits, 1, src.XResolution(), src.YResolution()) != 0) return true;
    IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
    return false;
}

bool isGray8(const CImageInfoPtr& img) {
    return !img.IsNull() && img->GetInfo() != nullptr && img.GetPtr() != nullptr && img.Bps() == 8 && img.Spp() == 1;
}

}  // namespace

// ---------------------------------------------------------------- block statistics

void IntegralGetBlockInfo(const unsigned char* block, int sync, unsigned& S, unsigned& T, unsigned& M) {
    unsigned q[2][2] = {{0, 0}, {0, 0}};
    unsigned lo = 255, hi = 0, t = 0;
    for (int r = 0; r < 8; ++r) {
        const unsigned char* row = block + static_cast<std::int64_t>(r) * sync;
        for (int c = 0; c < 8; ++c) {
            const unsigned p = row[c];
            q[r >> 2][c >> 2] += p;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
            if (c < 7) t += absDiff(row[c + 1], p);
            if (r < 7) t += absDiff(row[c + sync], p);
        }
    }
    S = absDiff(q[0][0] + q[0][1], q[1][0] + q[1][1]) + absDiff(q[0][0] + q[1][0], q[0][1] + q[1][1]);
    T = t;
    M = (lo + hi) >> 1;
}

void BlockStatsBand(const unsigned char* rows, std::int64_t sync, std::int64_t count, unsigned* S, unsigned* T,
                    unsigned char* M) {
    std::uint16_t sum[kChunkCols], vert[kChunkCols], horz[kChunkCols];
    std::uint8_t lo[kChunkCols], hi[kChunkCols], down[kChunkCols];
    const Columns columns{sum, lo, hi, vert, down, horz};
    CellStore<kChunkCells> top, bottom;
    const Wanted want{S != nullptr, T != nullptr, M != nullptr};
    for (std::int64_t i0 = 0; i0 < count; i0 += kChunk) {
        const std::int64_t n = std::min(kChunk, count - i0);
        const std::uint8_t* first = rows + 4 * i0;
        measureCells(first, sync, n + 1, first + 4 * sync, want, columns, top.view());
        measureCells(first + 4 * sync, sync, n + 1, first + 7 * sync, want, columns, bottom.view());
        combineBlocks(top.view(), bottom.view(), n, S != nullptr ? S + i0 : nullptr, T != nullptr ? T + i0 : nullptr,
                      M != nullptr ? M + i0 : nullptr);
    }
}

// ---------------------------------------------------------------- CBlockStats

CBlockStats::CBlockStats(const unsigned char* page, std::int64_t width, std::int64_t height, std::int64_t sync,
                         bool steps, bool activity, bool ranges)
    : m_pPage(page), m_lHeight(height), m_lSync(sync), m_lBlocks(BlockCount(width)),
      m_steps(steps), m_activity(activity), m_ranges(ranges) {
    if (m_lBlocks == 0 || BlockCount(height) == 0) return;
    const std::int64_t cells = m_lBlocks + 1, cols = 4 * cells;
    // Three 16-bit and three 8-bit figures a column; two rows of four
    // 16-bit and two 8-bit figures a cell.
    m_words.reset(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(3 * cols + 8 * cells)]);
    m_bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(3 * cols + 4 * cells)]);
}

bool CBlockStats::Ready() const { return m_words != nullptr && m_bytes != nullptr; }

void CBlockStats::Row(std::int64_t by, unsigned* S, unsigned* T, unsigned char* M) {
    const std::int64_t cells = m_lBlocks + 1, cols = 4 * cells;
    // Columns: sum, lo, hi, vert, down, horz; cells: sum, lo, hi, inner,
    // right, down.
    std::uint16_t* w = m_words.get();
    std::uint8_t* b = m_bytes.get();
    const Columns columns{w, b, b + cols, w + cols, b + 2 * cols, w + 2 * cols};
    w += 3 * cols;
    b += 3 * cols;
    // Two rows of cells, each four 16-bit and two 8-bit figures a cell. Laid
    // out without a loop: GCC 14.2's loop vectoriser at -O3 gets the 16-bit
    // pointers of a loop assigning these records wrong (they pointed past the
    // 8-bit block, and the cells were written outside the working rows).
    const auto cellRow = [&](std::int64_t r) {
        std::uint16_t* rw = w + 4 * cells * r;
        std::uint8_t* rb = b + 2 * cells * r;
        return Cells{rw, rb, rb + cells, rw + cells, rw + 2 * cells, rw + 3 * cells};
    };
    const Cells rows[2] = {cellRow(0), cellRow(1)};
    // Cell row g sits in rows[g & 1]; the row below the last cell row of
    // the page may be missing.
    const Wanted want{m_steps, m_activity, m_ranges};
    auto measure = [&](std::int64_t g) {
        const std::uint8_t* top = m_pPage + 4 * g * m_lSync;
        const std::uint8_t* below = 4 * g + 4 < m_lHeight ? top + 4 * m_lSync : top + 3 * m_lSync;
        measureCells(top, m_lSync, cells, below, want, columns, rows[g & 1]);
    };
    if (m_lMeasured != by) measure(by);
    measure(by + 1);
    m_lMeasured = by + 1;
    combineBlocks(rows[by & 1], rows[(by + 1) & 1], m_lBlocks, S, T, M);
}

void IntegralGetMaxMinBand(unsigned char* out, const unsigned char* rows, long count, long sync) {
    BlockStatsBand(rows, sync, count, nullptr, nullptr, out);
}

void CopyBlockImage(CImageInfoPtr& dst, CImageInfoPtr& src, int x0, int y0, int x1, int y1) {
    if (dst.IsNull() || src.IsNull() || dst.GetPtr() == nullptr || src.GetPtr() == nullptr) return;
    if (dst.Bps() * dst.Spp() != 8 || src.Bps() * src.Spp() != 8 || dst.Width() != src.Width() ||
        dst.Height() != src.Height())
        return;
    const std::int64_t left = std::max<std::int64_t>(x0, 0);
    const std::int64_t right = std::min<std::int64_t>(x1, src.Width() - 1);
    const std::int64_t first = std::max<std::int64_t>(y0, 0);
    const std::int64_t last = std::min<std::int64_t>(y1, src.Height() - 1);
    if (right < left) return;
    const auto n = static_cast<std::size_t>(right - left + 1);
    for (std::int64_t y = first; y <= last; ++y)
        std::memcpy(dst.GetPtr() + y * dst.Sync() + left, src.GetPtr() + y * src.Sync() + left, n);
}

// ---------------------------------------------------------------- classes and mid-ranges

int AdaptRegionBin::IpDetectEdgeInfoAndSlice(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& src,
                                             unsigned ulStrongEdge, unsigned ulWeakEdge, unsigned ulTextEdge,
                                             unsigned ulActivity) {
    if (!isGray8(src) || src.Width() < 8 || src.Height() < 8) return 0;
    const std::int64_t bw = BlockCount(src.Width()), bh = BlockCount(src.Height());
    if (!createMap(EdgeInfo, bw, bh, 4, src) || !createMap(EdgeSlice, bw, bh, 8, src)) return 0;
    CBlockStats stats(src.GetPtr(), src.Width(), src.Height(), src.Sync(), true, true, true);
    std::unique_ptr<unsigned[]> figures(new (std::nothrow) unsigned[static_cast<std::size_t>(2 * bw)]);
    if (!stats.Ready() || !figures) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return 0;
    }
    unsigned* S = figures.get();
    unsigned* T = S + bw;
    // The parameters scale by 8 in unsigned 32-bit arithmetic.
    const unsigned strong = 8u * ulStrongEdge, weak = 8u * ulWeakEdge, text = 8u * ulTextEdge,
                   busy = 8u * ulActivity;
    for (std::int64_t by = 0; by < bh; ++by) {
        std::uint8_t* classes = EdgeInfo.GetPtr() + by * EdgeInfo.Sync();
        stats.Row(by, S, T, EdgeSlice.GetPtr() + by * EdgeSlice.Sync());
        for (std::int64_t bx = 0; bx < bw; ++bx) {
            unsigned c = EDGE_FLAT;
            if (S[bx] > strong)
                c = EDGE_STRONG;
            else if (T[bx] > busy)
                c = S[bx] > text ? EDGE_TEXTSTEP : EDGE_TEXT;
            else if (S[bx] > weak)
                c = EDGE_WEAK;
            SetClass(classes, bx, c);
        }
    }
    return 1;
}

int AdaptRegionBin::IpDetectAveAndSlice(CImageInfoPtr& iAveMix, CImageInfoPtr& iAveMixSlice, CImageInfoPtr& src) {
    if (!isGray8(src)) return 0;
    if (CopyCImageInfo(iAveMix, src) == 0) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return 0;
    }
    if (Filter::FilterFunc(iAveMix) == 0) return 0;
    const std::int64_t W = iAveMix.Width(), H = iAveMix.Height();
    const std::int64_t bw = BlockCount(W), bh = BlockCount(H);
    if (bw == 0 || bh == 0) return 0;
    if (!createMap(iAveMixSlice, bw, bh, 8, src)) return 0;
    std::memset(iAveMixSlice.GetPtr(), 128, static_cast<std::size_t>(iAveMixSlice.Sync() * bh));
    CBlockStats stats(iAveMix.GetPtr(), W, H, iAveMix.Sync(), false, false, true);
    if (!stats.Ready()) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return 0;
    }
    for (std::int64_t by = 0; by < bh; ++by)
        stats.Row(by, nullptr, nullptr, iAveMixSlice.GetPtr() + by * iAveMixSlice.Sync());
    return 1;
}

// ---------------------------------------------------------------- smoothing

void Filter::IntegrityLine121Filter(unsigned short* sums, const unsigned char* row, long width) {
    if (width <= 0) return;
    if (width == 1) {
        sums[0] = static_cast<unsigned short>(4 * row[0]);
        return;
    }
    sums[0] = static_cast<unsigned short>(3 * row[0] + row[1]);
    for (long x = 1; x + 1 < width; ++x)
        sums[x] = static_cast<unsigned short>(row[x - 1] + 2 * row[x] + row[x + 1]);
    sums[width - 1] = static_cast<unsigned short>(row[width - 2] + 3 * row[width - 1]);
}

void Filter::IntegrityFilter121(unsigned char* out, const unsigned short* above, const unsigned short* centre,
                                const unsigned short* below, long width) {
    for (long x = 0; x < width; ++x)
        out[x] = static_cast<unsigned char>((above[x] + 2 * centre[x] + below[x]) >> 4);
}

int Filter::FilterFunc(CImageInfoPtr& img) {
    if (!isGray8(img)) return 0;
    const long w = static_cast<long>(img.Width());
    const std::int64_t H = img.Height();
    if (w <= 0 || H <= 0) return 1;
    std::unique_ptr<unsigned short[]> rows(new (std::nothrow) unsigned short[3 * static_cast<std::size_t>(w)]);
    if (!rows) {
        IpSetLastError(kBinErrSmoothRows);
        return 0;
    }
    // above, centre, below: the sums of rows y - 1, y and y + 1, each taken
    // before its row is overwritten; the edge rows repeat.
    unsigned short* above = rows.get();
    unsigned short* centre = above + w;
    unsigned short* below = centre + w;
    std::uint8_t* p = img.GetPtr();
    const std::int64_t sync = img.Sync();
    IntegrityLine121Filter(centre, p, w);
    for (std::int64_t y = 0; y < H; ++y) {
        std::uint8_t* row = p + y * sync;
        const unsigned short* up = y == 0 ? centre : above;
        const unsigned short* down = centre;
        if (y + 1 < H) {
            IntegrityLine121Filter(below, row + sync, w);
            down = below;
        }
        IntegrityFilter121(row, up, centre, down, w);
        unsigned short* spare = above;
        above = centre;
        centre = below;
        below = spare;
    }
    return 1;
}

// ---------------------------------------------------------------- mixing

void MixImage::MixtureSrc(CImageInfoPtr& iAveMix, CImageInfoPtr& src, CImageInfoPtr& iAveMixSlice,
                          CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, int ulFlatSlice, int ulTextSlice) {
    if (src.IsNull() || src.Height() < 8) return;
    const std::int64_t bw = EdgeInfo.Width(), bh = EdgeInfo.Height();
    const auto flat = static_cast<std::uint8_t>(ulFlatSlice);
    const auto text = static_cast<std::uint8_t>(ulTextSlice);
    for (std::int64_t by = 0; by < bh; ++by) {
        const std::uint8_t* classes = EdgeInfo.GetPtr() + by * EdgeInfo.Sync();
        const std::uint8_t* edge = EdgeSlice.GetPtr() + by * EdgeSlice.Sync();
        std::uint8_t* slice = iAveMixSlice.GetPtr() + by * iAveMixSlice.Sync();
        const int y0 = static_cast<int>(4 * by);
        // Cells to restore are copied a run of neighbouring blocks at a time.
        std::int64_t run = -1;
        for (std::int64_t bx = 0; bx <= bw; ++bx) {
            bool restore = false;
            if (bx < bw) {
                switch (GetClass(classes, bx)) {
                    case EDGE_FLAT:
                        slice[bx] = flat;
                        restore = true;
                        break;
                    case EDGE_WEAK:
                    case EDGE_FLATNEAR:
                    case EDGE_STRONG:
                        slice[bx] = edge[bx];
                        restore = true;
                        break;
                    case EDGE_TEXT:
                        slice[bx] = text;
                        break;
                    default:
                        break;
                }
            }
            if (restore && run < 0) run = bx;
            if (!restore && run >= 0) {
                CopyBlockImage(iAveMix, src, static_cast<int>(4 * run), y0, static_cast<int>(4 * bx - 1), y0 + 3);
                run = -1;
            }
        }
    }
}
