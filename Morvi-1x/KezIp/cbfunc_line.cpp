// The line binarisers of the handle interface (cbfunc_line.h). In this
// file, in order:
// - CBFuncED: error diffusion (type 1), its error rows and line step;
// - the colour binarisers: CBFuncToMonoChrome (type 4, through gray
//   tables) and CBFuncTarvon (type 6, all three samples), with the shared
//   eight-pixel packing;
// - CBFuncMedian (type 5), the local median threshold: its line window,
//   the 9 x 9 block median, the column histograms with their vector
//   helpers, and the line that compares each pixel with its median.
#include "KezIp/cbfunc_line.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"
#include "KezIp/BitTables.h"
#include "KezIp/GrayTables.h"

namespace {

constexpr std::int64_t kInitialEDWidth = 200;
constexpr std::int64_t kInitialMedianWindow = 400;

}  // namespace

// ---------------------------------------------------------------- CBFuncED

CBFuncED::CBFuncED() { AllocLineBuffer(kInitialEDWidth); }

void CBFuncED::AllocLineBuffer(std::int64_t n) {
    if (n <= m_lCapacity) return;
    // Both rows are zeroed by the value-initialising new; what the old rows
    // carry is kept, so a line wider than the page's first continues the
    // diffusion over the columns it shares with the lines before it.
    std::unique_ptr<std::int32_t[]> store(new std::int32_t[static_cast<std::size_t>(n + 4)]());
    std::unique_ptr<std::int32_t[]> work(new std::int32_t[static_cast<std::size_t>(n + 2)]());
    if (m_lCapacity > 0) {
        std::memcpy(store.get(), m_pErrorStore.get(), static_cast<std::size_t>(m_lCapacity + 4) * sizeof(std::int32_t));
        std::memcpy(work.get(), m_pWork.get(), static_cast<std::size_t>(m_lCapacity + 2) * sizeof(std::int32_t));
    }
    m_pErrorStore = std::move(store);
    m_pWork = std::move(work);
    m_pError = m_pErrorStore.get() + 2;
    m_lCapacity = n;
}

void CBFuncED::ClearRows() {
    std::memset(m_pErrorStore.get(), 0, static_cast<std::size_t>(m_lCapacity + 4) * sizeof(std::int32_t));
    std::memset(m_pWork.get(), 0, static_cast<std::size_t>(m_lCapacity + 2) * sizeof(std::int32_t));
}

int CBFuncED::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (info->lLineCount == 0) {
        AllocLineBuffer(std::max(dst->lWidth, src->lWidth));
        ClearRows();
    } else {
        AllocLineBuffer(src->lWidth);
    }
    return CBFunc::Start(dst, src, info);
}

bool CBFuncED::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const {
    // A line clears the whole destination row, padding included.
    if (src.lWidth < 0 || dst.lSync < (src.lWidth + 7) / 8) return false;
    return RowsFit(src, src.lWidth, lines) && RowsFit(dst, dst.lSync, lines);
}

void CBFuncED::Line() {
    const std::int64_t w = m_lWidth;
    if (w > m_lCapacity) AllocLineBuffer(w);  // the line entry on a wider line
    std::int32_t* const E = m_pError;
    std::int32_t* const W = m_pWork.get();
    const std::uint8_t* s = m_pSrc;
    for (std::int64_t x = 0; x < w; ++x) W[x] = s[x] + E[x];
    std::memset(m_pDst, 0, static_cast<std::size_t>(m_lDstSync));

    // The error spread along the line (into W[x + 1] and W[x + 2]) and the
    // four error cells a pixel touches (E[x - 2] .. E[x + 1]) travel in
    // registers: E[x - 2] is final once pixel x is done, E[x + 1] is first
    // touched by pixel x. W[w] and W[w + 1] would never be read.
    const std::int32_t T = m_nSlice;
    std::uint8_t* d = m_pDst;
    unsigned bits = 0;
    std::int32_t next = 0, after = 0;  // spread into W[x + 1] and W[x + 2]
    std::int32_t e2 = E[-2], e1 = E[-1], e0 = E[0], ep = E[1];
    for (std::int64_t x = 0; x < w; ++x) {
        const std::int32_t v = W[x] + next;
        const std::int32_t white = v > T;
        bits |= static_cast<unsigned>(1 - white) << (7 - (x & 7));
        const std::int32_t e = v - 255 * white;
        // |e| > 3: a quarter right and a quarter below (replacing E[x]); a
        // smaller error leaves E[x] as it is. |e| > 7: an eighth two to the
        // right and to three cells of the row below; the eighth of a smaller
        // error is 0, so it is added unconditionally.
        const std::int32_t q = e / 4;
        const std::int32_t r = e / 8;
        next = after + q;
        after = r;
        E[x - 2] = e2 + r;
        e2 = e1 + r;
        e1 = static_cast<std::uint32_t>(e + 3) > 6u ? q : e0;
        e0 = ep + r;
        ep = E[x + 2];
        if ((x & 7) == 7) {
            d[x >> 3] = static_cast<std::uint8_t>(bits);
            bits = 0;
        }
    }
    if (w > 0) {
        E[w - 2] = e2;
        E[w - 1] = e1;
        E[w] = e0;
    }
    if ((w & 7) != 0) d[w >> 3] = static_cast<std::uint8_t>(bits);

    m_pDst += m_lDstSync;
    m_pSrc += m_lSrcSync;
    ++m_nLineCount;
}

// ---------------------------------------------------------------- colour binarisers

namespace {

// Eight-pixel groups of a colour line into whole destination bytes (the
// last byte's bits past the width become 0). `black(r, g, b)` decides a pixel.
template <class Black>
void colourLine(std::uint8_t* d, const std::uint8_t* s, std::int64_t pitch, std::uint32_t order, std::int64_t w,
                Black black) {
    const std::int64_t bytes = (w + 7) / 8;
    if (order == 0) {
        for (std::int64_t k = 0; k < bytes; ++k) {
            const std::int64_t n = std::min<std::int64_t>(8, w - 8 * k);
            const std::uint8_t* p = s + 24 * k;
            unsigned b = 0;
            for (std::int64_t i = 0; i < n; ++i, p += 3) b |= static_cast<unsigned>(black(p[0], p[1], p[2])) << (7 - i);
            d[k] = static_cast<std::uint8_t>(b);
        }
    } else {
        const std::uint8_t* r = s;
        const std::uint8_t* g = s + pitch;
        const std::uint8_t* bl = s + 2 * pitch;
        for (std::int64_t k = 0; k < bytes; ++k) {
            const std::int64_t n = std::min<std::int64_t>(8, w - 8 * k);
            const std::int64_t o = 8 * k;
            unsigned b = 0;
            for (std::int64_t i = 0; i < n; ++i)
                b |= static_cast<unsigned>(black(r[o + i], g[o + i], bl[o + i])) << (7 - i);
            d[k] = static_cast<std::uint8_t>(b);
        }
    }
}

}  // namespace

bool CBFuncToMonoChrome::ColourFormats(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src) {
    return src.lBps == 8 && src.lSpp == 3 && dst.lBps == 1 && dst.lSpp == 1;
}

bool CBFuncToMonoChrome::ColourRowsFit(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) {
    // Images the binariser declines are not its to check.
    if (!ColourFormats(dst, src)) return true;
    if (src.lWidth < 0) return false;
    if (!RowsFit(dst, (src.lWidth + 7) / 8, lines)) return false;
    if (src.dwRGBOrder == 0) {
        std::int64_t bytes = 0;
        return !__builtin_mul_overflow(src.lWidth, 3, &bytes) && RowsFit(src, bytes, lines);
    }
    if (src.dwRGBOrder == 1) {
        std::int64_t rows = 0;
        return !__builtin_mul_overflow(lines, 3, &rows) && RowsFit(src, src.lWidth, rows);
    }
    return true;  // other orders read nothing
}

int CBFuncToMonoChrome::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    return ColourFormats(*dst, *src) ? CBFunc::Start(dst, src, info) : 0;
}

bool CBFuncToMonoChrome::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src,
                                    std::int64_t lines) const {
    return ColourRowsFit(dst, src, lines);
}

void CBFuncToMonoChrome::Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (!ColourFormats(*dst, *src)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return;
    }
    CBFunc::Line(dst, src, info);
}

void CBFuncTarvon::Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (!CBFuncToMonoChrome::ColourFormats(*dst, *src)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return;
    }
    CBFunc::Line(dst, src, info);
}

void CBFuncToMonoChrome::Line() {
    if (m_dwRGBOrder <= 1) {
        const std::int32_t T = m_nSlice;
        colourLine(m_pDst, m_pSrc, m_lSrcSync, m_dwRGBOrder, m_lWidth,
                   [T](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
                       using namespace Kez::Morvi;
                       return RedToGray[r] + GreenToGray[g] + BlueToGray[b] < T;
                   });
        m_pDst += m_lDstSync;
        m_pSrc += m_dwRGBOrder == 1 ? 3 * m_lSrcSync : m_lSrcSync;
    }
    ++m_nLineCount;
}

int CBFuncTarvon::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    return CBFuncToMonoChrome::ColourFormats(*dst, *src) ? CBFunc::Start(dst, src, info) : 0;
}

bool CBFuncTarvon::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const {
    return CBFuncToMonoChrome::ColourRowsFit(dst, src, lines);
}

void CBFuncTarvon::Line() {
    if (m_dwRGBOrder <= 1) {
        const std::int32_t T = m_nSlice;
        colourLine(m_pDst, m_pSrc, m_lSrcSync, m_dwRGBOrder, m_lWidth,
                   [T](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r < T && g < T && b < T; });
        m_pDst += m_lDstSync;
        m_pSrc += m_dwRGBOrder == 1 ? 3 * m_lSrcSync : m_lSrcSync;
    }
    ++m_nLineCount;
}

// ---------------------------------------------------------------- CBFuncMedian

CBFuncMedian::CBFuncMedian() noexcept {
    m_pWindow.reset(new (std::nothrow) std::uint8_t[kInitialMedianWindow]());
    if (m_pWindow) {
        m_lWindowSize = kInitialMedianWindow;
        m_lWindowStride = kInitialMedianWindow / kWindowRows;
    }
}

void CBFuncMedian::Sort(std::int64_t* values, std::int64_t n) {
    if (n > 1) std::sort(values, values + n);
}

int CBFuncMedian::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (info->lLineCount == 0) {
        // A page starts: a fresh, cleared window of eight rows and the row of
        // medians. A row keeps the line's pixels only (not the padding up to
        // the source pitch), so the window is sized by the width it is
        // filled with.
        m_pWindow.reset();
        m_lWindowSize = 0;
        m_lWindowStride = 0;
        const std::int64_t stride = std::max<std::int64_t>(src->lWidth, 1);
        std::int64_t size = 0;
        if (stride > 0 && !__builtin_mul_overflow(stride, static_cast<std::int64_t>(kWindowRows), &size)) {
            m_pWindow.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]());
        }
        if (!m_pWindow) {
            IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
            return 0;
        }
        m_lWindowSize = size;
        m_lWindowStride = stride;
        m_lHistWidth = 0;
    }
    return CBFunc::Start(dst, src, info);
}

void CBFuncMedian::GrowWindow(std::int64_t width) {
    if (width <= m_lWindowStride) return;
    std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[static_cast<std::size_t>(width * kWindowRows)]());
    for (int r = 0; r < kWindowLines && m_lWindowStride > 0; ++r)
        std::memcpy(window.get() + r * width, m_pWindow.get() + r * m_lWindowStride,
                    static_cast<std::size_t>(m_lWindowStride));
    m_pWindow = std::move(window);
    m_lWindowStride = width;
    m_lWindowSize = width * kWindowRows;
    m_lHistWidth = 0;
}

void CBFuncMedian::Line() {
    const std::int64_t w = m_lWidth;
    const std::int32_t c = m_nLineCount;
    if (w < kBlock) {
        // No 9 x 9 block fits the line: the plain threshold, line for line.
        CBFunc::Line();
        return;
    }
    GrowWindow(w);
    std::uint8_t* const row = m_pWindow.get() + static_cast<std::int64_t>(c & (kWindowLines - 1)) * m_lWindowStride;
    if (c <= 7) {
        // The window is being filled. The eighth line gets the plain
        // threshold like the seven before it, so every source line has a
        // destination line of its own and strips give the lines of the
        // whole page.
        m_lHistWidth = 0;
        std::memcpy(row, m_pSrc, static_cast<std::size_t>(w));
        CBFunc::Line();
        return;
    }
    MedianLine(m_pSrc);
    if (m_lHistWidth == w) {
        // The oldest line leaves the column histograms as it leaves the window.
        std::uint8_t* const fine = m_pColumnHist.get();
        std::uint8_t* const coarse = fine + 256 * m_lHistCapacity;
        for (std::int64_t x = 0; x < w; ++x) {
            --fine[256 * x + row[x]];
            --coarse[16 * x + (row[x] >> 4)];
        }
        m_lHistLine = c;
    }
    std::memcpy(row, m_pSrc, static_cast<std::size_t>(w));  // replaces the oldest line
    m_pDst += m_lDstSync;
    m_pSrc += m_lSrcSync;
    ++m_nLineCount;
}

namespace {

// The 41st smallest of the 9 x 9 block of `rows` around column c, by
// settling its bits from the highest: a level is kept when at most 40 values
// lie below it.
int blockMedian(const std::uint8_t* const* rows, std::int64_t c) {
    int cand = 0;
    for (int bit = 128; bit != 0; bit >>= 1) {
        const int trial = cand | bit;
        int below = 0;
        for (int r = 0; r < CBFuncMedian::kBlock; ++r)
            for (std::int64_t x = c - 4; x <= c + 4; ++x) below += rows[r][x] < trial;
        if (below <= 40) cand = trial;
    }
    return cand;
}

}  // namespace

bool CBFuncMedian::BuildColumnHist(std::int64_t w) {
    if (w > m_lHistCapacity) {
        m_pColumnHist.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w * (256 + 16))]);
        m_lHistCapacity = m_pColumnHist ? w : 0;
        if (!m_pColumnHist) return false;
    }
    std::uint8_t* const fine = m_pColumnHist.get();
    std::uint8_t* const coarse = fine + 256 * m_lHistCapacity;
    std::memset(fine, 0, static_cast<std::size_t>(256 * w));
    std::memset(coarse, 0, static_cast<std::size_t>(16 * w));
    for (int r = 0; r < kWindowLines; ++r) {
        const std::uint8_t* line = m_pWindow.get() + r * m_lWindowStride;
        for (std::int64_t x = 0; x < w; ++x) {
            ++fine[256 * x + line[x]];
            ++coarse[16 * x + (line[x] >> 4)];
        }
    }
    m_lHistWidth = w;
    return true;
}

namespace {

// The first of sixteen counts at which their running sum exceeds `rank`,
// and the sum of the counts before it. Vector and plain paths give the same
// answer (Kez/VectorPaths.h).
template <bool Vector>
inline int firstAbove(const std::uint8_t* counts, int rank, int* before) {
#if defined(__SSE2__)
    if constexpr (Vector) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 1));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 2));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 4));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 8));
        // Running sums stay at most 81, so the signed compare is exact.
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(p, _mm_set1_epi8(static_cast<char>(rank)))));
        const int i = __builtin_ctz(mask | 0x10000u);
        alignas(16) std::uint8_t sums[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), p);
        *before = i > 0 ? sums[i - 1] : 0;
        return i;
    }
#endif
    int sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (sum + counts[i] > rank) {
            *before = sum;
            return i;
        }
        sum += counts[i];
    }
    *before = sum;
    return 16;
}

// dst[i] += add[i] - sub[i] for sixteen counts.
template <bool Vector>
inline void slide16(std::uint8_t* dst, const std::uint8_t* add, const std::uint8_t* sub) {
#if defined(__SSE2__)
    if constexpr (Vector) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_sub_epi8(_mm_add_epi8(d, a), b));
        return;
    }
#endif
    for (int i = 0; i < 16; ++i) dst[i] = static_cast<std::uint8_t>(dst[i] + add[i] - sub[i]);
}

template <bool Vector>
inline void add16(std::uint8_t* dst, const std::uint8_t* add) {
#if defined(__SSE2__)
    if constexpr (Vector) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_add_epi8(d, a));
        return;
    }
#endif
    for (int i = 0; i < 16; ++i) dst[i] = static_cast<std::uint8_t>(dst[i] + add[i]);
}

// The medians of the block centres of a line from the column histograms
// (fine: 256 counts a column, coarse: 16).
template <bool Vector>
void columnMedians(const std::uint8_t* fine, const std::uint8_t* coarse, std::int64_t w, std::uint8_t* med) {
    constexpr std::int64_t kBlock = CBFuncMedian::kBlock;
    constexpr int kRank = (kBlock * kBlock) / 2;  // the median has 40 values below it
    constexpr int kHalf = kBlock / 2;
    // The block's coarse counts follow every centre; a group of sixteen
    // fine counts is brought up to the centre only when the median falls in
    // it, from the centre it was last brought to.
    alignas(16) std::uint8_t blockCoarse[16] = {};
    alignas(16) std::uint8_t blockFine[256] = {};
    std::int64_t fineAt[16];
    const std::int64_t first = kHalf, last = w - 1 - kHalf;
    for (std::int64_t j = 0; j < kBlock; ++j) {
        add16<Vector>(blockCoarse, coarse + 16 * j);
        for (int g = 0; g < 16; ++g) add16<Vector>(blockFine + 16 * g, fine + 256 * j + 16 * g);
    }
    for (int g = 0; g < 16; ++g) fineAt[g] = first;
    for (std::int64_t x = first; x <= last; ++x) {
        if (x > first) slide16<Vector>(blockCoarse, coarse + 16 * (x + kHalf), coarse + 16 * (x - kHalf - 1));
        int below = 0;
        const int g = firstAbove<Vector>(blockCoarse, kRank, &below);
        std::uint8_t* seg = blockFine + 16 * g;
        const std::int64_t at = fineAt[g];
        if (x - at <= kHalf) {
            for (std::int64_t t = at + 1; t <= x; ++t)
                slide16<Vector>(seg, fine + 256 * (t + kHalf) + 16 * g, fine + 256 * (t - kHalf - 1) + 16 * g);
        } else {
            std::memset(seg, 0, 16);
            for (std::int64_t j = x - kHalf; j <= x + kHalf; ++j) add16<Vector>(seg, fine + 256 * j + 16 * g);
        }
        fineAt[g] = x;
        int belowInGroup = 0;
        const int v = firstAbove<Vector>(seg, kRank - below, &belowInGroup);
        med[x] = static_cast<std::uint8_t>(16 * g + v);
    }
}

}  // namespace

void CBFuncMedian::ColumnHistMedians(const std::uint8_t* src, std::uint8_t* med) {
    const std::int64_t w = m_lWidth;
    std::uint8_t* const fine = m_pColumnHist.get();
    std::uint8_t* const coarse = fine + 256 * m_lHistCapacity;
    for (std::int64_t x = 0; x < w; ++x) {
        ++fine[256 * x + src[x]];
        ++coarse[16 * x + (src[x] >> 4)];
    }
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE2))
        columnMedians<true>(fine, coarse, w, med);
    else
        columnMedians<false>(fine, coarse, w, med);
}

void CBFuncMedian::BlockMedians(const std::uint8_t* const* rows, std::int64_t width, std::uint8_t* med) {
    const std::int64_t w = width;
    const std::int64_t lastCentre = w - 1 - kBlock / 2;
    std::int64_t c = kBlock / 2;
#if defined(__SSE2__)
    // Sixteen centres at once, each lane settling its own median.
    const __m128i forty = _mm_set1_epi8(40);
    const bool vector = Kez::vectorPathsAt(Kez::VectorLevel::SSE2);
    for (; vector && c + 15 <= lastCentre; c += 16) {
        __m128i cand = _mm_setzero_si128();
        for (int bit = 128; bit != 0; bit >>= 1) {
            const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
            const __m128i trial = _mm_or_si128(cand, bits);
            const __m128i limit = _mm_sub_epi8(trial, _mm_set1_epi8(1));  // v < trial <=> v <= trial - 1
            __m128i below = _mm_setzero_si128();
            for (int r = 0; r < kBlock; ++r) {
                const std::uint8_t* p = rows[r] + c - kBlock / 2;
                for (int dx = 0; dx < kBlock; ++dx) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + dx));
                    below = _mm_sub_epi8(below, _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v));
                }
            }
            const __m128i keep = _mm_cmpeq_epi8(_mm_min_epu8(below, forty), below);
            cand = _mm_or_si128(cand, _mm_and_si128(keep, bits));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(med + c), cand);
    }
#endif
    for (; c <= lastCentre; ++c) med[c] = static_cast<std::uint8_t>(blockMedian(rows, c));
}

void CBFuncMedian::MedianLine(const std::uint8_t* src) {
    const std::int64_t w = m_lWidth;
    std::uint8_t* const d = m_pDst;
    std::memset(d, 0, static_cast<std::size_t>((w + 7) / 8));

    // Medians of the block centres 4 .. w - 5; pixels before and after them
    // use the first and the last.
    std::uint8_t* const med = m_pWindow.get() + kWindowLines * m_lWindowStride;
    const std::int64_t firstCentre = kBlock / 2;
    const std::int64_t lastCentre = w - 1 - kBlock / 2;
    const bool histReady =
        (m_lHistWidth == w && m_lHistLine == m_nLineCount - 1) || BuildColumnHist(w);
    if (histReady) {
        ColumnHistMedians(src, med);
    } else {
        const std::uint8_t* rows[kBlock];
        for (int r = 0; r < kWindowLines; ++r) rows[r] = m_pWindow.get() + r * m_lWindowStride;
        rows[kWindowLines] = src;
        BlockMedians(rows, w, med);
    }

    // Pixels left of the first centre and right of the last use its median.
    std::memset(med, med[firstCentre], static_cast<std::size_t>(firstCentre));
    std::memset(med + lastCentre + 1, med[lastCentre], static_cast<std::size_t>(w - 1 - lastCentre));
    std::int64_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step: black where the pixel is below its median,
    // that is where max(pixel, median) is not the pixel.
    const bool vector = Kez::vectorPathsAt(Kez::VectorLevel::SSE2);
    for (; vector && x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(med + x));
        const unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t), v)));
        const unsigned black = ~white & 0xFFFFu;
        d[x >> 3] = byBitSwitch[black & 0xFF];
        d[(x >> 3) + 1] = byBitSwitch[black >> 8];
    }
#endif
    for (; x < w; ++x)
        if (src[x] < med[x]) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | bBitMask[x & 7]);
}
