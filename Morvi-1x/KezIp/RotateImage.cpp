// The rotation engine (RotateImage.h). In this file, in order:
// - helpers: pixel size, point and row checks, vector lengths, the run and
//   lead-in lengths of a drawn row, and the drawing loops (bilinear pixel
//   by pixel, bilinear spans, nearest);
// - construction and release of the line window;
// - preparation: fitting the four points to the destination, Initialize
//   and Prepare;
// - the paper size of the corners;
// - one call: painting, Rotate, the cut-out of an axis-parallel page,
//   RotateMain, and the line window (skipping, dropping and reserving
//   lines, the row ends, PieceLine and LastPiece);
// - the six drawing routines.
#include "KezIp/RotateImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/RotateImageKernels.h"

namespace {

constexpr std::int64_t kOne = 4096;  // one pixel in 12-bit fixed point
constexpr int kShift = 12;
constexpr std::int64_t kMask = 4095;

constexpr int kOk = 0;
const int kUnsupported = static_cast<int>(Kez::IPERR_UNSUPPORTED);
const int kNoMem = static_cast<int>(Kez::IPERR_NOMEM);
const int kParam = static_cast<int>(Kez::IPERR_PARAM);

// Corners further out than this are not a page of any scanner; refusing
// them keeps every fixed-point product far inside 64 bits.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 30;
// A line window larger than this cannot be a real page either.
constexpr std::int64_t kWindowLimit = std::int64_t{1} << 28;
// Widths and heights beyond any page.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;

std::int64_t pixelBits(const tagKEZIMAGEINFO* img) {
    return static_cast<std::int32_t>(img->lSpp * img->lBps);
}

bool pointInRange(const Kez::tagPOINT& p) {
    return p.x > -kCoordLimit && p.x < kCoordLimit && p.y > -kCoordLimit && p.y < kCoordLimit;
}

// Integer part of the square root of s (s < 2^31 here, so double is exact
// enough; the corrections make it exact).
std::int64_t isqrt(std::int64_t s) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(s)));
    while (r > 0 && r * r > s) --r;
    while ((r + 1) * (r + 1) <= s) ++r;
    return r;
}

// Length of the top edge: the sum is brought below 2^31 by shifting by two
// bits at a time, and the root shifted back by one bit for each step.
std::int64_t get_vector_length(std::int64_t dx, std::int64_t dy) {
    std::int64_t s = dx * dx + dy * dy;
    int k = 0;
    while (s >= (std::int64_t{1} << 31)) {
        s >>= 2;
        ++k;
    }
    return isqrt(s) << k;
}

// A descriptor whose rows can be read or written: `bytes` per row inside
// lSync, a buffer whenever there are rows, and all rows inside tImageSize.
bool rowsUsable(const tagKEZIMAGEINFO* img, std::int64_t bytes) {
    if (img->lHeight < 0 || img->lWidth < 0 || img->lSync < 0) return false;
    // The engine's bands always carry their size: 0 is an empty buffer.
    return Kez::rowsFit(*img, {.rowBytes = bytes, .rows = img->lHeight, .zeroSize = Kez::ZeroSize::Refuse});
}

// Pixels of a run that stay on the row pair of the first one.
inline long runLength(long pos_y, long vy, long rest) {
    long run = rest;
    const long f = pos_y & kMask;
    if (vy > 0) {
        run = (4095 - f) / vy + 1;
    } else if (vy < 0) {
        run = f / -vy + 1;
    }
    return std::min(run, rest);
}

// Pixels at the left end of an output row whose source positions lie left
// of or above the source.
inline std::int64_t leadOutside(std::int64_t xL, std::int64_t yL, std::int64_t vx, std::int64_t vy) {
    std::int64_t lead = 0;
    if (xL < 0) lead = (-xL - 1 + vx) / vx;
    if (yL < 0) lead = std::max(lead, (-yL - 1 + vy) / vy);
    return lead;
}

// Pixels at the right end of an output row whose source positions lie right
// of or above the source.
inline std::int64_t trailOutside(std::int64_t xR, std::int64_t yR, std::int64_t vx, std::int64_t vy,
                                 std::int64_t srcWidth) {
    std::int64_t trail = 0;
    if (xR > kOne * (srcWidth - 1)) trail = (xR - kOne * srcWidth + 4095 + vx) / vx;
    if (yR < 0) trail = std::max(trail, (-yR - 1 - vy) / -vy);
    return trail;
}

// Bilinear pixels one by one, each fetching its own row pair.
template <int Inc>
void drawBilinear(unsigned char* dst, const unsigned char* const* rows, long pos_x, long pos_y, long vx, long vy,
                  long rest) {
    for (long i = 0; i < rest; ++i) {
        const long iy = pos_y >> kShift;
        RotateKernels::BilinearPixel<Inc>(dst + Inc * i, rows[iy], rows[iy + 1], pos_x, pos_y);
        pos_x += vx;
        pos_y += vy;
    }
}

// Nearest pixels; the row is fetched once for each run of pixels on the
// same row, and the run goes to the vector kernel (blocks picked from one
// load by a byte shuffle). What it leaves: colour pixels move as 4-byte
// words wherever the word stays inside the source row (`lineBytes`) and
// the destination byte after the pixel is the next pixel's, overwritten
// next; byte-wise copies, each load waiting on the stores before it, took
// twice the time of the bilinear path.
template <int Inc>
void drawNearest(unsigned char* dst, const unsigned char* const* rows, long pos_x, long pos_y, long vx, long vy,
                 long rest, std::int64_t lineBytes) {
    // The last column whose word fits the row; none on rows below 4 bytes.
    const long wordLimit = lineBytes >= 4 ? static_cast<long>((lineBytes - 4) / 3) : -1;
    while (rest > 0) {
        const long run = runLength(pos_y, vy, rest);
        const unsigned char* P = rows[pos_y >> kShift];
        // The last pixel drawn has no next pixel to overwrite its fourth byte.
        const long words = Inc == 3 && run == rest ? run - 1 : run;
        long i = RotateKernels::NearestRunVector(dst, P, pos_x, vx, run, lineBytes, Inc);
        pos_x += i * vx;
        if constexpr (Inc == 3) {
            for (; i < words; ++i) {
                const long ix = pos_x >> kShift;
                if (ix > wordLimit) break;
                std::uint32_t v;
                std::memcpy(&v, P + ix * 3, 4);
                std::memcpy(dst + 3 * i, &v, 4);
                pos_x += vx;
            }
        }
        for (; i < run; ++i) {
            const unsigned char* p = P + (pos_x >> kShift) * Inc;
            unsigned char* d = dst + Inc * i;
            for (int c = 0; c < Inc; ++c) d[c] = p[c];
            pos_x += vx;
        }
        pos_y += run * vy;
        dst += Inc * run;
        rest -= run;
    }
}

}  // namespace

// ---- construction and release ---------------------------------------------

CRotateImage::CRotateImage()
    : m_ppSrc(nullptr),
      m_ppOwn(nullptr),
      m_lAllocateLine(0),
      m_lKeepLine(0),
      m_lLineBytes(0),
      m_nSrcWidth(0),
      m_nDstWidth(0),
      m_nDstHeight(0),
      m_lDoneLines(0),
      m_lCountLines(0),
      m_lSkipTo(0),
      m_vec{},
      m_step{},
      m_ptTopLeft{},
      m_ptBottomLeft{},
      m_ptTopRight{},
      m_ptBottomRight{},
      m_rcBound{},
      m_bNearest(false),
      m_bParallel(false),
      m_bAlignRight(false),
      m_bPaint(false),
      m_bDetect(false),
      m_bFinish(false),
      m_bBroken(false),
      m_dwColor(0),
      m_lReach(1),
      m_pOverride(nullptr),
      m_pBand(nullptr),
      m_lBandSync(0) {}

CRotateImage::~CRotateImage() { Release(); }

void CRotateImage::Release() { FreeWindow(); }

void CRotateImage::FreeWindow() {
    if (m_ppOwn != nullptr) {
        for (std::int64_t i = 0; i < m_lAllocateLine; ++i) delete[] m_ppOwn[i];
    }
    delete[] m_ppOwn;
    delete[] m_ppSrc;
    m_ppOwn = nullptr;
    m_ppSrc = nullptr;
    m_lKeepLine = 0;
}

// ---- preparation ----------------------------------------------------------

bool CRotateImage::SetRect(Kez::tagRECT& rect) {
    rect.left = std::min(m_ptTopLeft.x, m_ptBottomLeft.x);
    rect.top = std::min(m_ptTopLeft.y, m_ptTopRight.y);
    rect.right = std::max(m_ptTopRight.x, m_ptBottomRight.x);
    rect.bottom = std::max(m_ptBottomLeft.y, m_ptBottomRight.y);
    return m_ptTopRight.x >= m_ptTopLeft.x && m_ptBottomRight.x >= m_ptBottomLeft.x &&
           m_ptBottomLeft.y >= m_ptTopLeft.y && m_ptBottomRight.y >= m_ptTopRight.y && rect.left < rect.right &&
           rect.top < rect.bottom;
}

void CRotateImage::FitFourPointtoDstImage() {
    const std::int64_t w = m_nDstWidth;
    const std::int64_t hx = (w * m_vec.x + 4095) / 4096;
    const std::int64_t v = m_vec.y >= 0 ? (w * m_vec.y + 4095) / 4096 : -((4095 - w * m_vec.y) / 4096);
    if (m_bAlignRight) {
        m_ptTopLeft = {m_ptTopRight.x - hx, m_ptTopRight.y - v};
        m_ptBottomLeft = {m_ptBottomRight.x - hx, m_ptBottomRight.y - v};
    } else {
        m_ptTopRight = {m_ptTopLeft.x + hx, m_ptTopLeft.y + v};
        m_ptBottomRight = {m_ptBottomLeft.x + hx, m_ptBottomLeft.y + v};
    }
}

int CRotateImage::Initialize(tagROTATEINFO* rec) {
    // An engine whose preparation failed refuses every band: its vector
    // and window are not fit to draw with.
    const int r = Prepare(rec);
    m_bBroken = r != kOk;
    return r;
}

int CRotateImage::Prepare(tagROTATEINFO* rec) {
    if (rec == nullptr) return kParam;
    FreeWindow();
    if (rec->ulSize != kRotateInfoSize || rec->nBitCount < 8) return kParam;

    m_ptTopLeft = rec->ptTopLeft;
    m_ptBottomLeft = rec->ptBottomLeft;
    m_ptTopRight = rec->ptTopRight;
    m_ptBottomRight = rec->ptBottomRight;
    if (!pointInRange(m_ptTopLeft) || !pointInRange(m_ptBottomLeft) || !pointInRange(m_ptTopRight) ||
        !pointInRange(m_ptBottomRight)) {
        return kParam;
    }
    if (!SetRect(m_rcBound)) return kParam;

    m_nSrcWidth = rec->nSrcWidth;
    m_nDstWidth = rec->nDstWidth;
    m_nDstHeight = rec->nDstHeight;
    // Negative sizes are refused as well: they would size rows and windows
    // from garbage.
    if (m_nSrcWidth <= 0 || m_nDstWidth <= 0 || m_nDstHeight <= 0) return kParam;
    // Sizes beyond any page would size the line window from garbage.
    if (m_nSrcWidth > kMaxSide || m_nDstWidth > kMaxSide || m_nDstHeight > kMaxSide) return kParam;
    m_lLineBytes = rec->nBitCount == 24 ? m_nSrcWidth * 3 : m_nSrcWidth;

    m_bAlignRight = rec->bAlignRight != 0;
    m_bNearest = rec->bInterpolate != 1;
    m_bPaint = false;
    m_bDetect = false;
    if (rec->lBackground != ROTATE_BACKGROUND_NONE) {
        m_bPaint = true;
        m_dwColor = rec->dwBackgroundColor;
        m_bDetect = rec->lBackground == ROTATE_BACKGROUND_DETECT;
    }
    m_bFinish = false;
    m_vec = {kOne, 0};
    m_step = {0, kOne};
    m_lDoneLines = 0;
    m_lCountLines = 0;
    m_lKeepLine = 0;
    m_lSkipTo = 0;
    m_bParallel = false;

    if (m_rcBound.right < 0 || m_rcBound.bottom < 0 || m_rcBound.left >= m_nSrcWidth) {
        m_bFinish = true;  // nothing of the page lies in the source
        return kOk;
    }

    const std::int64_t dx = m_ptTopRight.x - m_ptTopLeft.x;
    const std::int64_t dy = m_ptTopRight.y - m_ptTopLeft.y;
    const std::int64_t len = get_vector_length(dx, dy);
    if (len == 0) {
        m_bFinish = true;
        return kOk;
    }
    m_vec = {dx * kOne / len, dy * kOne / len};
    m_step = {-m_vec.y, m_vec.x};
    if (m_vec.y != 0 && m_vec.x == 0) return kUnsupported;
    m_bParallel = m_vec.y == 0;

    FitFourPointtoDstImage();

    const std::int64_t hx = (m_nDstWidth * m_vec.x + 4095) / 4096;
    double lines = 1.0;
    if (hx != 0) {
        lines = static_cast<double>(m_ptTopRight.y - m_ptTopLeft.y) *
                static_cast<double>(std::max(hx, m_nSrcWidth)) / static_cast<double>(hx);
    }
    const double window = std::ceil(std::fabs(lines)) + 4.0;
    if (!(window < static_cast<double>(kWindowLimit))) return kNoMem;
    m_lAllocateLine = static_cast<std::int64_t>(window);
    rec->lAllocateLine = m_lAllocateLine;

    // One slot more than the window: see LastPiece.
    m_ppSrc = new (std::nothrow) const unsigned char*[static_cast<std::size_t>(m_lAllocateLine) + 1]();
    m_ppOwn = new (std::nothrow) unsigned char*[static_cast<std::size_t>(m_lAllocateLine)]();
    if (m_ppSrc == nullptr || m_ppOwn == nullptr) {
        delete[] m_ppSrc;
        delete[] m_ppOwn;
        m_ppSrc = nullptr;
        m_ppOwn = nullptr;
        return kNoMem;
    }
    return kOk;
}

// ---- paper size -----------------------------------------------------------

std::int64_t CRotateImage::EdgeLength(const Kez::tagPOINT& a, const Kez::tagPOINT& b) {
    // Corners of a hostile record lie up to 2^64 apart: the differences are
    // formed wide, and a slanted edge longer than 64 bits saturates.
    const __int128 dx = static_cast<__int128>(b.x) - a.x;
    const __int128 dy = static_cast<__int128>(b.y) - a.y;
    if (dx == 0 || dy == 0) {
        const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(dx + dy));
        return sum < 0 ? -static_cast<std::int64_t>(sum) : sum;
    }
    const long double fx = static_cast<long double>(dx);
    const long double fy = static_cast<long double>(dy);
    const long double length = std::sqrt(fx * fx + fy * fy);
    return length < 0x1p63L ? static_cast<std::int64_t>(length) : INT64_MAX;
}

void CRotateImage::GetPaperSize(Kez::tagPOINT& tl, Kez::tagPOINT& bl, Kez::tagPOINT& tr, Kez::tagPOINT& /*br*/,
                                Kez::tagSIZE& size) {
    size.cx = EdgeLength(tl, tr);
    size.cy = EdgeLength(tl, bl);
}

int CRotateImage::GetPaperSize(tagROTATEINFO* rec) {
    if (rec == nullptr) return kParam;
    // Corners whose differences would overflow 64 bits are refused.
    constexpr std::int64_t kLimit = std::int64_t{1} << 61;
    auto fits = [](const Kez::tagPOINT& p) { return p.x > -kLimit && p.x < kLimit && p.y > -kLimit && p.y < kLimit; };
    if (!fits(rec->ptTopLeft) || !fits(rec->ptBottomLeft) || !fits(rec->ptTopRight)) return kParam;
    Kez::tagSIZE size{};
    GetPaperSize(rec->ptTopLeft, rec->ptBottomLeft, rec->ptTopRight, rec->ptBottomRight, size);
    rec->nDstWidth = static_cast<std::int32_t>(static_cast<std::uint32_t>(size.cx));
    rec->nDstHeight = static_cast<std::int32_t>(static_cast<std::uint32_t>(size.cy));
    return kOk;
}

// ---- one call -------------------------------------------------------------

// A painted band is written once: the drawing notes the span of each row it
// draws, and only the pixels outside it are painted afterwards (drawn and
// painted pixels never overlap, so the order does not matter).
void CRotateImage::NoteSpan(const unsigned char* row, std::int64_t left, std::int64_t right) {
    if (m_spans.empty()) return;
    const std::int64_t index = m_lBandSync > 0 ? (row - m_pBand) / m_lBandSync : 0;
    if (index >= 0 && index < static_cast<std::int64_t>(m_spans.size())) m_spans[static_cast<std::size_t>(index)] = {left, right};
}

void CRotateImage::PaintAround(tagKEZIMAGEINFO* dst) {
    const std::int64_t width = dst->lWidth;
    const std::int64_t inc = pixelBits(dst) == 24 ? 3 : 1;
    auto* base = static_cast<unsigned char*>(dst->lpImage);
    if (width > 0 && dst->lHeight > 0) {
        const auto rowBytes = static_cast<std::size_t>(width * inc);
        m_paintRow.resize(rowBytes);
        for (std::size_t i = 0; i < rowBytes; ++i) m_paintRow[i] = (m_dwColor >> (8 * (i % inc))) & 0xFF;
        const unsigned char* pattern = m_paintRow.data();
        for (std::int64_t y = 0; y < dst->lHeight; ++y) {
            unsigned char* row = base + y * dst->lSync;
            const auto [first, second] = m_spans[static_cast<std::size_t>(y)];
            const std::int64_t left = std::clamp<std::int64_t>(first, 0, width);
            const std::int64_t right = std::clamp<std::int64_t>(second, left, width);
            if (left == right) {
                std::memcpy(row, pattern, rowBytes);
                continue;
            }
            std::memcpy(row, pattern, static_cast<std::size_t>(left * inc));
            std::memcpy(row + right * inc, pattern, static_cast<std::size_t>((width - right) * inc));
        }
    }
    m_spans.clear();
    m_pBand = nullptr;
}

int CRotateImage::Rotate(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    if (src == nullptr || dst == nullptr || rec == nullptr) return kParam;
    const std::int64_t bits = pixelBits(src);
    if (bits != 8 && bits != 24) return kParam;
    if (m_bBroken) return kParam;
    const int inc = bits == 24 ? 3 : 1;

    // The images must match what the engine was prepared for, or rows would
    // be read or copied past their ends.
    if (pixelBits(dst) != bits) return kParam;
    if (src->lWidth < 0 || src->lWidth > kMaxSide || dst->lWidth < 0 || dst->lWidth > kMaxSide) return kParam;
    if (!rowsUsable(src, src->lWidth * inc) || !rowsUsable(dst, dst->lWidth * inc)) return kParam;

    if (m_bDetect) {
        if (rec->bLastBand != 1) return kParam;
        DetectBackGround(src);  // its own result does not matter here
    }
    if (!m_bPaint) return DrawBand(src, dst, rec);
    m_spans.assign(static_cast<std::size_t>(dst->lHeight), {0, 0});
    m_pBand = static_cast<const unsigned char*>(dst->lpImage);
    m_lBandSync = dst->lSync;
    const int r = DrawBand(src, dst, rec);
    PaintAround(dst);
    return r;
}

int CRotateImage::DrawBand(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    const int inc = pixelBits(src) == 24 ? 3 : 1;
    if (m_bFinish) {
        rec->lDstLines = 0;
        m_lDoneLines += dst->lHeight;
        rec->lSrcLines = src->lHeight;
        return kOk;
    }
    if (m_bParallel) return CutOutProc(src, dst, rec);

    if (m_lLineBytes != m_nSrcWidth * inc || src->lSync < m_lLineBytes || src->lWidth < m_nSrcWidth) {
        return kParam;
    }
    const int r = RotateMain(src, dst, rec);
    if (r == kParam) m_bBroken = true;
    return r;
}

int CRotateImage::CutOutProc(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    const int inc = pixelBits(src) == 24 ? 3 : 1;
    const std::int64_t T = std::min(m_ptTopLeft.y, m_ptTopRight.y);
    const std::int64_t L = std::min(m_ptTopLeft.x, m_ptBottomLeft.x);
    const std::int64_t R = std::max(m_ptTopRight.x, m_ptBottomRight.x);
    const std::int64_t Bt = std::max(m_ptBottomLeft.y, m_ptBottomRight.y);
    std::int64_t h = m_lDoneLines;
    const std::int64_t c = m_lCountLines;
    std::int64_t n = dst->lHeight;
    const std::int64_t srcW = src->lWidth;
    const std::int64_t srcH = src->lHeight;
    const std::int64_t dstW = dst->lWidth;

    std::int64_t k = 0;
    if (T + h < 0) {
        k = std::min(-(T + h), n);
        h += k;
        m_lDoneLines += k;
        n -= k;
        if (T + h < 0) {
            rec->lDstLines = k;
            rec->lSrcLines = 0;
            return kOk;
        }
    }
    if (m_lDoneLines >= m_nDstHeight) {
        // The output is complete (the page lay above the source): the band
        // is consumed, as on the rotated path.
        m_bFinish = true;
        rec->lDstLines = k;
        rec->lSrcLines = srcH;
        return kOk;
    }
    const std::int64_t A = std::min(m_nDstHeight - h, n);
    if (A <= 0) {
        rec->lDstLines = k;
        rec->lSrcLines = 0;
        return kOk;
    }
    const std::int64_t D = std::clamp<std::int64_t>(T + h - c, 0, srcH);
    const std::int64_t E = std::min({D + A, srcH, Bt - c});
    const std::int64_t X0 = std::clamp<std::int64_t>(L, 0, srcW);
    const std::int64_t ox = std::clamp<std::int64_t>(std::max<std::int64_t>(X0 - L, 0), 0, srcW);
    const std::int64_t right = std::min(R, srcW);
    const std::int64_t dstRight = std::min(R - L + ox, dstW);
    const std::int64_t w = std::min(right - X0, dstRight - ox);
    if (right < 0 || E < 0 || E < D || E - D > n || ox > dstW || dstRight < 0) return kParam;

    if (w > 0) {
        const auto* s = static_cast<const unsigned char*>(src->lpImage) + X0 * inc;
        auto* d = static_cast<unsigned char*>(dst->lpImage) + k * dst->lSync + ox * inc;
        for (std::int64_t y = D; y < E; ++y) {
            std::memcpy(d + (y - D) * dst->lSync, s + y * src->lSync, static_cast<std::size_t>(w * inc));
            NoteSpan(d - ox * inc + (y - D) * dst->lSync, ox, ox + w);
        }
    }
    rec->lDstLines = k + (E - D);
    rec->lSrcLines = E;
    m_lDoneLines = h + (E - D);
    m_lCountLines = c + E;
    if (rec->bLastBand == 1 && E >= srcH) {
        // The source has run out below the page: the output rows it cannot
        // fill keep the paint and count as done, so that a streaming caller
        // reaches the end of its destination.
        const std::int64_t rest = std::min(n - (E - D), m_nDstHeight - m_lDoneLines);
        if (rest > 0) {
            rec->lDstLines += rest;
            m_lDoneLines += rest;
        }
    }
    if (m_lDoneLines >= m_nDstHeight) m_bFinish = true;
    return kOk;
}

CRotateImage::DrawFunc CRotateImage::SelectDrawFunc(int inc) const {
    if (m_pOverride != nullptr) return m_pOverride;
    if (m_bNearest) return inc == 3 ? &CRotateImage::DrawLineHighSpeed_Color : &CRotateImage::DrawLineHighSpeed_Gray;
    if (m_vec.y >= 1024) return inc == 3 ? &CRotateImage::DrawLine_Color : &CRotateImage::DrawLine_Gray;
    return inc == 3 ? &CRotateImage::DrawLine_Color2 : &CRotateImage::DrawLine_Gray2;
}

int CRotateImage::RotateMain(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) {
    const int inc = pixelBits(src) == 24 ? 3 : 1;
    const DrawFunc draw = SelectDrawFunc(inc);
    // Bilinear pixels also read the next column and the next row.
    m_lReach = draw == &CRotateImage::DrawLineHighSpeed_Gray || draw == &CRotateImage::DrawLineHighSpeed_Color ? 0 : 1;
    if (m_ppSrc == nullptr || m_ppOwn == nullptr) return kParam;

    std::int64_t m = std::min(m_nDstHeight - m_lDoneLines, dst->lHeight);
    rec->lDstLines = 0;
    rec->lSrcLines = 0;
    const std::int64_t rows = static_cast<std::int32_t>(src->lHeight);
    const std::int64_t top = std::min(m_ptTopLeft.y, m_ptTopRight.y);
    auto* dstRow = static_cast<unsigned char*>(dst->lpImage);
    const auto* srcRows = static_cast<const unsigned char*>(src->lpImage);

    for (std::int64_t i = 0; i < rows; ++i) {
        if (m_lDoneLines < m_lSkipTo) {
            // A skip of rows above the source that an earlier call had to
            // cut short goes on first, taking no source row, so that the
            // window holds what it would hold in one whole-page call.
            const std::int64_t k = std::min(m_lSkipTo - m_lDoneLines, m);
            m_lDoneLines += k;
            rec->lDstLines += k;
            dstRow += k * dst->lSync;
            m -= k;
            if (m <= 0) break;
        }
        ++m_lCountLines;
        std::int64_t k = 0;
        if (m_lCountLines >= top) {
            if (m_lKeepLine >= m_lAllocateLine) return kParam;  // the window would overflow
            m_ppSrc[m_lKeepLine++] = srcRows + i * src->lSync;
            k = PieceLine(dstRow, dst->lSync, dst->lWidth, m, inc, draw);
            if (k < 0) return kParam;
        }
        rec->lDstLines += k;
        rec->lSrcLines += 1;
        dstRow += k * dst->lSync;
        m -= k;
        if (m <= 0) break;
    }

    if (m_lDoneLines >= m_nDstHeight) {
        rec->lSrcLines = src->lHeight;
        FreeWindow();
        m_bFinish = true;
        return kOk;
    }
    if (rec->bLastBand == 1) {
        const std::int64_t k = LastPiece(dstRow, dst->lSync, dst->lWidth, m, inc, draw);
        if (k < 0) return kParam;
        rec->lDstLines += k;
        if (m_lDoneLines >= m_nDstHeight) {
            FreeWindow();
            m_bFinish = true;
            return kOk;
        }
    }
    // The window still refers to the caller's band: keep copies of its rows
    // for the next call.
    return ReserveLine();
}

// Output rows that lie wholly above the window's first row (both ends
// negative) are skipped, as many as the left end needs to come down to the
// window. The count is kept, so that a skip cut short by a full destination
// band goes on in the next call exactly as in one whole-page call.
std::int64_t CRotateImage::SkipAbove(std::int64_t yL, std::int64_t yR, std::int64_t rowsLeft) {
    if (m_lDoneLines >= m_lSkipTo) {
        if (yL >= 0 || yR >= 0) return 0;
        m_lSkipTo = m_lDoneLines + (-std::min(yL, yR)) / m_vec.x;
    }
    const std::int64_t k = std::min(m_lSkipTo - m_lDoneLines, rowsLeft);
    if (k > 0) m_lDoneLines += k;
    return std::max<std::int64_t>(k, 0);
}

void CRotateImage::DropLines(std::int64_t d) {
    std::memmove(m_ppSrc, m_ppSrc + d, static_cast<std::size_t>(m_lKeepLine - d) * sizeof(*m_ppSrc));
    std::fill(m_ppSrc + (m_lKeepLine - d), m_ppSrc + m_lKeepLine, nullptr);
    m_lKeepLine -= d;
}

// Both ends of output row m_lDoneLines in source positions (12-bit fixed
// point), y relative to the window's first row.
void CRotateImage::RowEnds(std::int64_t& xL, std::int64_t& yL, std::int64_t& xR, std::int64_t& yR) const {
    const std::int64_t h = m_lDoneLines;
    const std::int64_t base = kOne * (m_lCountLines - m_lKeepLine + 1);
    xL = m_ptTopLeft.x * kOne - h * m_vec.y;
    yL = m_ptTopLeft.y * kOne + h * m_vec.x - base;
    xR = m_ptTopRight.x * kOne - h * m_vec.y;
    yR = m_ptTopRight.y * kOne + h * m_vec.x - base;
}

// Drops the window rows that both ends of the row have passed and moves the
// ends up by as many rows; false when that would empty the window.
bool CRotateImage::DropPassedLines(std::int64_t& yL, std::int64_t& yR) {
    if (const std::int64_t low = std::min(yL, yR); low >= kOne) {
        const std::int64_t d = low >> kShift;
        if (d >= m_lKeepLine) return false;
        DropLines(d);
        yL -= kOne * d;
        yR -= kOne * d;
    }
    return true;
}

// True when every pixel of the span reads rows and columns that exist: both
// rows of a bilinear pixel in the window, both columns in the row.
bool CRotateImage::SpanInWindow(long pos_x, long pos_y, long rest, bool onLastRow) const {
    if (rest <= 0) return true;
    const std::int64_t lastX = pos_x + (rest - 1) * m_vec.x;
    const std::int64_t lastY = pos_y + (rest - 1) * m_vec.y;
    const std::int64_t minX = std::min<std::int64_t>(pos_x, lastX);
    const std::int64_t maxX = std::max<std::int64_t>(pos_x, lastX);
    const std::int64_t minY = std::min<std::int64_t>(pos_y, lastY);
    const std::int64_t maxY = std::max<std::int64_t>(pos_y, lastY);
    if (minX < 0 || minY < 0) return false;
    const std::int64_t rows = m_lKeepLine + (onLastRow ? 1 : 0);
    return (maxX >> kShift) + m_lReach < m_nSrcWidth && (maxY >> kShift) + m_lReach < rows;
}

std::int64_t CRotateImage::PieceLine(unsigned char* dst, std::int64_t dstSync, std::int64_t dstWidth,
                                     std::int64_t rowsLeft, int inc, DrawFunc draw) {
    const std::int64_t vx = m_vec.x;
    const std::int64_t vy = m_vec.y;
    std::int64_t xL, yL, xR, yR;
    RowEnds(xL, yL, xR, yR);

    if (const std::int64_t k = SkipAbove(yL, yR, rowsLeft); k > 0) return k;
    if (!DropPassedLines(yL, yR)) return -1;

    std::int64_t drawn = 0;
    while (drawn < rowsLeft) {
        std::int64_t lead = leadOutside(xL, yL, vx, vy);
        std::int64_t trail = trailOutside(xR, yR, vx, vy, m_nSrcWidth);
        const std::int64_t count = m_nDstWidth - lead - trail;
        lead = std::min(lead, dstWidth);
        const std::int64_t rest = std::min(dstWidth - lead, count);
        const std::int64_t sx = xL + lead * vx;
        const std::int64_t sy = yL + lead * vy;
        if (sy + (vy > 0 ? rest * vy : 0) >= kOne * (m_lKeepLine - 2)) break;  // window too short yet
        if (rest > 0) {
            if (!SpanInWindow(sx, sy, rest)) return -1;
            (this->*draw)(dst + lead * inc, sx, sy, rest);
            NoteSpan(dst, lead, lead + rest);
        }
        ++drawn;
        dst += dstSync;
        yL += vx;
        yR += vx;
        if (!DropPassedLines(yL, yR)) return -1;
        xL -= vy;
        xR -= vy;
    }
    m_lDoneLines += drawn;
    return drawn;
}

std::int64_t CRotateImage::LastPiece(unsigned char* dst, std::int64_t dstSync, std::int64_t dstWidth,
                                     std::int64_t rowsLeft, int inc, DrawFunc draw) {
    const std::int64_t doneAtEntry = m_lDoneLines;
    const std::int64_t reportAll = std::min(rowsLeft, m_nDstHeight - doneAtEntry);
    if (m_lKeepLine <= 1) {
        m_lDoneLines += reportAll;
        return reportAll;
    }
    const std::int64_t vx = m_vec.x;
    const std::int64_t vy = m_vec.y;
    std::int64_t xL, yL, xR, yR;
    RowEnds(xL, yL, xR, yR);

    std::int64_t skipped = SkipAbove(yL, yR, rowsLeft);
    if (skipped > 0) {
        // Rows above the source are left as painted; the rows after them
        // are still drawn from what the window holds.
        rowsLeft -= skipped;
        if (rowsLeft == 0) return skipped;
        dst += skipped * dstSync;
        xL -= skipped * vy;
        xR -= skipped * vy;
        yL += skipped * vx;
        yR += skipped * vx;
    }
    if (!DropPassedLines(yL, yR)) return -1;

    std::int64_t drawn = 0;
    while (drawn < rowsLeft) {
        const std::int64_t Lb = kOne * (m_lKeepLine - 1);
        std::int64_t lead = leadOutside(xL, yL, vx, vy);
        if (yL > Lb) lead = std::max(lead, (Lb - yL + vy) / vy);
        std::int64_t trail = trailOutside(xR, yR, vx, vy, m_nSrcWidth);
        if (yR > Lb) trail = std::max(trail, (yR - Lb + vy) / vy);
        const std::int64_t count = m_nDstWidth - lead - trail;
        lead = std::min(lead, dstWidth);
        const std::int64_t rest = std::min(dstWidth - lead, count);
        const std::int64_t sx = xL + lead * vx;
        const std::int64_t sy = yL + lead * vy;
        if (rest > 0) {
            // A pixel exactly on the window's last row (fy = 0) also names
            // the row below it, with weight 0: any row gives the same value,
            // so the slot past the window briefly repeats the last row.
            const std::int64_t maxY = std::max(sy, sy + (rest - 1) * vy);
            const bool onLastRow = maxY == Lb && m_lReach == 1;
            if (!SpanInWindow(sx, sy, rest, onLastRow)) return -1;
            if (onLastRow) m_ppSrc[m_lKeepLine] = m_ppSrc[m_lKeepLine - 1];
            (this->*draw)(dst + lead * inc, sx, sy, rest);
            NoteSpan(dst, lead, lead + rest);
            if (onLastRow) m_ppSrc[m_lKeepLine] = nullptr;
        }
        ++drawn;
        dst += dstSync;
        yL += vx;
        yR += vx;
        if (const std::int64_t low = std::min(yL, yR); low >= kOne) {
            const std::int64_t d = low >> kShift;
            DropLines(std::min(d, m_lKeepLine));
            if (m_lKeepLine <= 1) {
                // The window has run out: the rows not drawn keep the paint.
                m_lDoneLines = doneAtEntry + reportAll;
                return reportAll;
            }
            yL -= kOne * d;
            yR -= kOne * d;
        }
        xL -= vy;
        xR -= vy;
    }
    m_lDoneLines += drawn;
    return skipped + drawn;
}

int CRotateImage::ReserveLine() {
    for (std::int64_t i = 0; i < m_lKeepLine; ++i) {
        if (m_ppOwn[i] == nullptr) {
            m_ppOwn[i] = new (std::nothrow) unsigned char[static_cast<std::size_t>(m_lLineBytes)];
            if (m_ppOwn[i] == nullptr) return kNoMem;
        }
        if (m_ppSrc[i] != m_ppOwn[i]) {
            std::memcpy(m_ppOwn[i], m_ppSrc[i], static_cast<std::size_t>(m_lLineBytes));
            m_ppSrc[i] = m_ppOwn[i];
        }
    }
    return kOk;
}

// ---- drawing routines -----------------------------------------------------

int CRotateImage::DrawLine_Gray(unsigned char* dst, long pos_x, long pos_y, long rest) {
    drawBilinear<1>(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x), static_cast<long>(m_vec.y), rest);
    return 0;
}

int CRotateImage::DrawLine_Color(unsigned char* dst, long pos_x, long pos_y, long rest) {
    drawBilinear<3>(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x), static_cast<long>(m_vec.y), rest);
    return 0;
}

int CRotateImage::DrawLine_Gray2(unsigned char* dst, long pos_x, long pos_y, long rest) {
    RotateKernels::BilinearSpanGray(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x),
                                    static_cast<long>(m_vec.y), rest, m_lLineBytes);
    return 0;
}

int CRotateImage::DrawLine_Color2(unsigned char* dst, long pos_x, long pos_y, long rest) {
    RotateKernels::BilinearSpanColor(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x),
                                     static_cast<long>(m_vec.y), rest, m_lLineBytes);
    return 0;
}

int CRotateImage::DrawLineHighSpeed_Gray(unsigned char* dst, long pos_x, long pos_y, long rest) {
    drawNearest<1>(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x), static_cast<long>(m_vec.y), rest,
                   m_lLineBytes);
    return 0;
}

int CRotateImage::DrawLineHighSpeed_Color(unsigned char* dst, long pos_x, long pos_y, long rest) {
    drawNearest<3>(dst, m_ppSrc, pos_x, pos_y, static_cast<long>(m_vec.x), static_cast<long>(m_vec.y), rest,
                   m_lLineBytes);
    return 0;
}
