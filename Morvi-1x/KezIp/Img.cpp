/*
 * Keeps images of 1, 8 or 24 bits a pixel behind one base class, and cuts, converts, measures and
 * joins them. Create and Set both go through MakeImg, which checks the sizes and picks the class:
 * Create copies into a buffer the image owns, Set borrows the caller's. Cutouts and conversions
 * return new images, which the caller has to delete, or null on failure. In line-sequential colour
 * a line of m_sync bytes holds three planes of m_sync / 3 bytes; colour cutouts and conversions
 * from it come out pixel by pixel. The 8-bit and 24-bit add convert the other image first, then
 * write its lines at m_pAppend while m_appended counts them.
 */
#include "KezIp/Img.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"

namespace {

// The leftmost pixel is the top bit of its byte: x = 10 lies in byte 1 under mask 0x20. A set bit
// is black.
constexpr unsigned char kSetMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr unsigned char kClearMask[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};

// Does no range check, so the caller must keep x within the line.
inline bool bitAt(const unsigned char* row, long x) { return (row[x >> 3] & kSetMask[x & 7]) != 0; }

// The extent of the black pixels in one pass over the rows. For every row
// the first and the last black pixel are found; the column of smallest x
// is first reached on the topmost row that has a black pixel there, so the
// points equal those of a column-by-column search.
template <typename IsBlack>
void findBlackExtent(long width, long height, IsBlack isBlack, Kez::tagRECT& r, Kez::tagPOINT* pts) {
    // Both extremes start outside the image, so the first row with a black pixel replaces them.
    long minX = width, minXRow = -1;
    long maxX = -1, maxXRow = -1;
    long firstRow = -1, firstRowX = 0;
    long lastRow = -1, lastRowX = 0;
    for (long y = 0; y < height; ++y) {
        long first = 0;
        while (first < width && !isBlack(first, y)) ++first;
        if (first == width) continue;
        // The scan from the right needs no lower bound: the row has a black pixel at first, where
        // it stops at the latest.
        long last = width - 1;
        while (!isBlack(last, y)) --last;
        if (firstRow < 0) {
            firstRow = y;
            firstRowX = first;
        }
        lastRow = y;
        lastRowX = first;
        // Strict comparisons here and for maxX keep the topmost row when several rows reach the
        // same column.
        if (first < minX) {
            minX = first;
            minXRow = y;
        }
        if (last > maxX) {
            maxX = last;
            maxXRow = y;
        }
    }
    // top takes the largest black row and bottom the smallest. With no black pixel the results are
    // left = width, top = -1, right = -1 and bottom = height, an inverted rectangle a caller can
    // recognise.
    r.left = minX;
    r.top = lastRow;
    r.right = maxX;
    r.bottom = firstRow < 0 ? height : firstRow;
    // Without a black pixel the points are left untouched, so the caller has to look at the
    // rectangle first.
    if (pts == nullptr || firstRow < 0) return;
    // The order is leftmost, last row, rightmost, first row. The two row points carry the first
    // black pixel from the left in their row.
    pts[0] = {minX, minXRow};
    pts[1] = {lastRowX, lastRow};
    pts[2] = {maxX, maxXRow};
    pts[3] = {firstRowX, firstRow};
}

}  // namespace

// Smallest line length in bytes: 10 pixels take 2 bytes at 1 bit, 10 at 8 bits and 30 at 24 bits,
// in either colour layout. Other depths give -1, which MakeImg turns into a refusal.
long CImg::MinSync(long width, long bpp) {
    switch (bpp) {
    case 1: return (width + 7) / 8;
    case 8: return width;
    case 24: return width * 3;
    default: return -1;
    }
}

// Builds the image for Create (copy) and Set (no copy). With copy, a given set.pImg must hold sync
// x height readable bytes, since whole lines with their padding are copied.
CImg* MakeImg(CImg::tagIMGSET& set, bool copy) {
    // The width limit keeps width * 3 and width + 7 in MinSync from overflowing.
    if (set.width < 0 || set.height < 0 || set.width > (INT64_MAX / 8)) return nullptr;
    const long minSync = CImg::MinSync(set.width, set.bpp);
    if (minSync < 0) return nullptr;
    long sync = set.sync;
    // A borrowed buffer needs its stride stated; only a copy may leave it 0 and get the smallest
    // one.
    if (!copy && (set.pImg == 0 || sync == 0)) return nullptr;
    if (sync == 0) sync = minSync;
    if (sync < minSync) return nullptr;
    long size = 0;
    if (__builtin_mul_overflow(sync, set.height, &size)) return nullptr;

    CImg* img = nullptr;
    switch (set.bpp) {
    case 1: img = new (std::nothrow) CBinaryImg; break;
    case 8: img = new (std::nothrow) CGrayImg; break;
    default:
        img = set.pixelorder == 1 ? static_cast<CImg*>(new (std::nothrow) CColorImg2)
                                  : static_cast<CImg*>(new (std::nothrow) CColorImg);
        break;
    }
    if (img == nullptr) return nullptr;
    if (copy) {
        // At least one byte is allocated, so an image without lines still has a non-null buffer.
        auto* buffer = new (std::nothrow) unsigned char[static_cast<std::size_t>(std::max(size, 1L))];
        if (buffer == nullptr) {
            delete img;
            return nullptr;
        }
        // Without source pixels the buffer is zeroed: white at 1 bit, black at 8 and 24 bits. The
        // conversions use this to get an empty target.
        if (set.pImg != 0 && size > 0)
            std::memcpy(buffer, set.pixels(), static_cast<std::size_t>(size));
        else
            std::memset(buffer, 0, static_cast<std::size_t>(std::max(size, 1L)));
        img->m_pImg = buffer;
        img->m_bOwn = true;
    } else {
        img->m_pImg = set.pixels();
    }
    img->m_width = set.width;
    img->m_height = set.height;
    img->m_sync = sync;
    img->m_xdpi = set.xdpi;
    img->m_ydpi = set.ydpi;
    img->m_bpp = set.bpp;
    // Appending starts at the first line, so it overwrites the image's content from the top.
    img->m_pAppend = img->m_pImg;
    return img;
}

CImg::~CImg() {
    if (m_bOwn) delete[] m_pImg;
}

CImg* CImg::Create(tagIMGSET& set) { return MakeImg(set, true); }
CImg* CImg::Set(tagIMGSET& set) { return MakeImg(set, false); }

// Describes the image without copying: set.pImg points into this image's buffer and is valid only
// as long as that is.
void CImg::imgset(tagIMGSET& set) {
    set.pImg = m_pImg;
    set.width = m_width;
    set.height = m_height;
    set.sync = m_sync;
    set.xdpi = m_xdpi;
    set.ydpi = m_ydpi;
    set.bpp = m_bpp;
    set.pixelorder = isPlanar() ? 1 : 0;
}

// Passing the own stride and pixel order on keeps padding and a line-sequential layout unchanged
// in the copy.
CImg* CImg::clone() {
    tagIMGSET set{};
    imgset(set);
    return Create(set);
}

// Ignored for an owned buffer, which would otherwise be lost while the destructor freed the
// foreign pointer.
void CImg::change_pImg(unsigned char* p) {
    if (m_bOwn) return;
    m_pImg = p;
    m_pAppend = p;
}

int CImg::past(long, long, CImg*) { return static_cast<int>(Kez::IPERR_UNSUPPORTED); }

// Inverts every byte of every line, padding included.
void CImg::revers() {
    if (m_pImg == nullptr) return;
    const long size = m_height * m_sync;
    for (long i = 0; i < size; ++i) m_pImg[i] = static_cast<unsigned char>(~m_pImg[i]);
}

CImg* CImg::cutout(long, long, long w, long h) {
    // The first h lines unchanged, reported with width w.
    if (w < 0 || h < 0 || w > m_width || h > m_height) return nullptr;
    // The stride stays m_sync, so the lines copied match those of the source.
    tagIMGSET set{m_pImg, w, h, m_sync, m_xdpi, m_ydpi, m_bpp, 0};
    return Create(set);
}

int CImg::rect(Kez::tagRECT& r, Kez::tagPOINT* pts) {
    findBlackExtent(m_width, m_height, [this](long x, long y) { return black(x, y, 128); }, r, pts);
    return 0;
}

CImg* CImg::rivise_resolution() {
    if (m_xdpi == m_ydpi) return clone();
    if (m_xdpi <= 0 || m_ydpi <= 0 || m_pImg == nullptr) return nullptr;
    long width2 = m_width, height2 = m_height, xdpi2 = m_xdpi, ydpi2 = m_ydpi;
    if (m_xdpi < m_ydpi) {
        height2 = m_height * m_xdpi / m_ydpi;
        ydpi2 = m_xdpi;
    } else {
        width2 = m_width * m_ydpi / m_xdpi;
        xdpi2 = m_ydpi;
    }
    // The new size is at most the old one, so Create can copy from this buffer with the same
    // stride; the loop below then overwrites the pixels. Pixel order 0 makes a line-sequential
    // source come out pixel by pixel.
    tagIMGSET set{m_pImg, width2, height2, m_sync, xdpi2, ydpi2, m_bpp, 0};
    CImg* out = Create(set);
    if (out == nullptr) return nullptr;

    const bool rows = m_xdpi < m_ydpi;
    // Rounding down keeps the index inside the source, because the target size was rounded down
    // from the same ratio.
    auto sourceRow = [&](long r) { return rows ? r * m_ydpi / m_xdpi : r; };
    auto sourceCol = [&](long c) { return rows ? c : c * m_xdpi / m_ydpi; };
    const long plane = m_sync / 3;
    for (long r = 0; r < height2; ++r) {
        const unsigned char* src = line(sourceRow(r));
        unsigned char* dst = out->line(r);
        switch (m_bpp) {
        case 1:
            for (long c = 0; c < width2; ++c) {
                if (bitAt(src, sourceCol(c)))
                    dst[c >> 3] |= kSetMask[c & 7];
                else
                    dst[c >> 3] &= kClearMask[c & 7];
            }
            break;
        case 8:
            for (long c = 0; c < width2; ++c) dst[c] = src[sourceCol(c)];
            break;
        default:
            if (isPlanar()) {
                for (long c = 0; c < width2; ++c) {
                    const long s = sourceCol(c);
                    dst[3 * c] = src[s];
                    dst[3 * c + 1] = src[plane + s];
                    dst[3 * c + 2] = src[2 * plane + s];
                }
            } else {
                for (long c = 0; c < width2; ++c) std::memcpy(dst + 3 * c, src + 3 * sourceCol(c), 3);
            }
            break;
        }
    }
    return out;
}

void CImg::appendRows(CImg* rows) {
    if (rows == nullptr) return;
    // m_appended can pass m_height, as it also counts lines that did not fit; the lower bound of 0
    // then stops further copying.
    const long n = std::max(0L, std::min(m_height - m_appended, rows->m_height));
    // The shorter stride limits the copy, so neither the source line is overread nor the target
    // line overrun.
    const long bytes = std::min(rows->m_sync, m_sync);
    for (long r = 0; r < n; ++r) {
        std::memcpy(m_pAppend, rows->line(r), static_cast<std::size_t>(bytes));
        m_pAppend += m_sync;
    }
    m_appended += rows->m_height;
}

// Checks the rectangle and returns a zeroed image of its size with the smallest stride. Comparing
// with m_width - w instead of adding x + w avoids an overflow.
CImg* CImg::cutoutTarget(long x, long y, long w, long h, long bpp) {
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > m_width - w || y > m_height - h) return nullptr;
    tagIMGSET set{0, w, h, 0, m_xdpi, m_ydpi, bpp, 0};
    return Create(set);
}

// Cuts formats whose pixels are whole consecutive bytes: with bytes = 3 and x = 10, each copy
// starts 30 bytes into the line.
CImg* CImg::cutoutLines(long x, long y, long w, long h, long bpp, long bytes) {
    CImg* out = cutoutTarget(x, y, w, h, bpp);
    if (out == nullptr) return nullptr;
    for (long r = 0; r < h; ++r)
        std::memcpy(out->img() + r * out->sync(), line(y + r) + bytes * x, static_cast<std::size_t>(bytes * w));
    return out;
}

// Takes ownership of rows, so it must be given a fresh conversion result and not the caller's
// image. A null result, as from gray() of a 1-bit image, appends nothing.
void CImg::appendAndDelete(CImg* rows) {
    if (rows == nullptr) return;
    appendRows(rows);
    delete rows;
}

// ---- 1 bit ----

void CBinaryImg::put(long x, long y, unsigned value) {
    if (!inside(x, y)) return;
    unsigned char* row = line(y);
    if (value != 0)
        row[x >> 3] |= kSetMask[x & 7];
    else
        row[x >> 3] &= kClearMask[x & 7];
}

unsigned CBinaryImg::get(long x, long y) { return inside(x, y) && bitAt(line(y), x) ? 1u : 0u; }
bool CBinaryImg::black(long x, long y, unsigned char) { return inside(x, y) && bitAt(line(y), x); }
CImg* CBinaryImg::binary(unsigned char) { return clone(); }
CImg* CBinaryImg::gray() { return nullptr; }
CImg* CBinaryImg::color() { return nullptr; }
void CBinaryImg::revers() {}
void CBinaryImg::add(CImg*) {}

int CBinaryImg::rect(Kez::tagRECT& r, Kez::tagPOINT* pts) {
    // The search stays within width and height, so bitAt can be used without the range check that
    // black makes per pixel.
    findBlackExtent(m_width, m_height, [this](long x, long y) { return bitAt(line(y), x); }, r, pts);
    return 0;
}

// ---- 8 bit ----

void CGrayImg::put(long x, long y, unsigned value) {
    if (inside(x, y)) line(y)[x] = static_cast<unsigned char>(value);
}

unsigned CGrayImg::get(long x, long y) { return inside(x, y) ? line(y)[x] : 0u; }
// Black means strictly below t; a pixel outside the image is not black.
bool CGrayImg::black(long x, long y, unsigned char t) { return inside(x, y) && line(y)[x] < t; }

int CGrayImg::rect(Kez::tagRECT& r, Kez::tagPOINT* pts) {
    findBlackExtent(m_width, m_height, [this](long x, long y) { return line(y)[x] < 128; }, r, pts);
    return 0;
}

CImg* CGrayImg::binary(unsigned char) { return nullptr; }
CImg* CGrayImg::gray() { return clone(); }

// Repeats each gray level in all three samples.
CImg* CGrayImg::color() {
    tagIMGSET set{0, m_width, m_height, 0, m_xdpi, m_ydpi, 24, 0};
    CImg* out = Create(set);
    if (out == nullptr) return nullptr;
    for (long y = 0; y < m_height; ++y) {
        const unsigned char* src = line(y);
        unsigned char* dst = out->img() + y * out->sync();
        for (long x = 0; x < m_width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    }
    return out;
}

CImg* CGrayImg::cutout(long x, long y, long w, long h) { return cutoutLines(x, y, w, h, 8, 1); }

void CGrayImg::add(CImg* other) {
    if (other != nullptr) appendAndDelete(other->gray());
}

// ---- 24 bit ----

void CColorImg::put(long x, long y, unsigned value) {
    if (!inside(x, y)) return;
    unsigned char* p = line(y) + 3 * x;
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
}

unsigned CColorImg::get(long x, long y) {
    if (!inside(x, y)) return 0;
    const unsigned char* p = line(y) + 3 * x;
    return p[0] | (unsigned{p[1]} << 8) | (unsigned{p[2]} << 16);
}

// Only the middle sample decides, not a weighted brightness.
bool CColorImg::black(long x, long y, unsigned char t) { return inside(x, y) && ((get(x, y) >> 8) & 0xFF) < t; }

int CColorImg::rect(Kez::tagRECT& r, Kez::tagPOINT* pts) {
    const long offset = greenOffset();
    const long step = sampleStep();
    findBlackExtent(m_width, m_height, [&](long x, long y) { return line(y)[offset + step * x] < 128; }, r, pts);
    return 0;
}

// Thresholds one sample per pixel, found through greenOffset and sampleStep, so the loop is the
// same for both colour layouts. With t = 128 a sample of 127 becomes black and 128 white.
CImg* CColorImg::binary(unsigned char t) {
    tagIMGSET set{0, m_width, m_height, 0, m_xdpi, m_ydpi, 1, 0};
    CImg* out = Create(set);
    if (out == nullptr) return nullptr;
    const long offset = greenOffset();
    const long step = sampleStep();
    for (long y = 0; y < m_height; ++y) {
        const unsigned char* g = line(y) + offset;
        unsigned char* dst = out->img() + y * out->sync();
        for (long x = 0; x < m_width; ++x) {
            if (g[step * x] < t)
                dst[x >> 3] |= kSetMask[x & 7];
            else
                dst[x >> 3] &= kClearMask[x & 7];
        }
    }
    return out;
}

// The gray level is the green sample as it stands, not a mix of the three.
CImg* CColorImg::gray() {
    tagIMGSET set{0, m_width, m_height, 0, m_xdpi, m_ydpi, 8, 0};
    CImg* out = Create(set);
    if (out == nullptr) return nullptr;
    const long offset = greenOffset();
    const long step = sampleStep();
    for (long y = 0; y < m_height; ++y) {
        const unsigned char* g = line(y) + offset;
        unsigned char* dst = out->img() + y * out->sync();
        for (long x = 0; x < m_width; ++x) dst[x] = g[step * x];
    }
    return out;
}

CImg* CColorImg::color() { return clone(); }

CImg* CColorImg::cutout(long x, long y, long w, long h) { return cutoutLines(x, y, w, h, 24, 3); }

void CColorImg::add(CImg* other) {
    if (other != nullptr) appendAndDelete(other->color());
}

// ---- 24 bit, line-sequential ----

void CColorImg2::put(long x, long y, unsigned value) {
    if (!inside(x, y)) return;
    unsigned char* row = line(y);
    // Each plane takes a third of the line: with m_sync = 312 the samples of pixel x lie at x, 104
    // + x and 208 + x.
    const long plane = m_sync / 3;
    row[x] = static_cast<unsigned char>(value);
    row[plane + x] = static_cast<unsigned char>(value >> 8);
    row[2 * plane + x] = static_cast<unsigned char>(value >> 16);
}

unsigned CColorImg2::get(long x, long y) {
    if (!inside(x, y)) return 0;
    const unsigned char* row = line(y);
    const long plane = m_sync / 3;
    return row[x] | (unsigned{row[plane + x]} << 8) | (unsigned{row[2 * plane + x]} << 16);
}

// Interleaves the three planes. The result is a pixel-order image, so unlike clone it does not
// keep this layout.
CImg* CColorImg2::color() {
    tagIMGSET set{0, m_width, m_height, 0, m_xdpi, m_ydpi, 24, 0};
    CImg* out = Create(set);
    if (out == nullptr) return nullptr;
    const long plane = m_sync / 3;
    for (long y = 0; y < m_height; ++y) {
        const unsigned char* src = line(y);
        unsigned char* dst = out->img() + y * out->sync();
        for (long x = 0; x < m_width; ++x) {
            dst[3 * x] = src[x];
            dst[3 * x + 1] = src[plane + x];
            dst[3 * x + 2] = src[2 * plane + x];
        }
    }
    return out;
}

// A pixel's samples lie in three planes, so cutoutLines cannot copy them as one run; they are
// gathered one by one.
CImg* CColorImg2::cutout(long x, long y, long w, long h) {
    CImg* out = cutoutTarget(x, y, w, h, 24);
    if (out == nullptr) return nullptr;
    const long plane = m_sync / 3;
    for (long r = 0; r < h; ++r) {
        const unsigned char* src = line(y + r);
        unsigned char* dst = out->img() + r * out->sync();
        for (long c = 0; c < w; ++c) {
            dst[3 * c] = src[x + c];
            dst[3 * c + 1] = src[plane + x + c];
            dst[3 * c + 2] = src[2 * plane + x + c];
        }
    }
    return out;
}

void CColorImg2::add(CImg* other) {
    if (other == nullptr) return;
    // color() delivers pixel-order lines whatever colour layout other has, so only one layout has
    // to be split into planes here. The result is a new image and is deleted at the end.
    CImg* rows = other->color();
    if (rows == nullptr) return;
    const long n = std::max(0L, std::min(m_height - m_appended, rows->height()));
    // Columns beyond the narrower width keep what the target line held.
    const long w = std::min(m_width, rows->width());
    const long plane = m_sync / 3;
    for (long r = 0; r < n; ++r) {
        const unsigned char* src = rows->img() + r * rows->sync();
        for (long c = 0; c < w; ++c) {
            m_pAppend[c] = src[3 * c];
            m_pAppend[plane + c] = src[3 * c + 1];
            m_pAppend[2 * plane + c] = src[3 * c + 2];
        }
        m_pAppend += m_sync;
    }
    m_appended += rows->height();
    delete rows;
}

CImg::tagIMGSET ImgSetFromInfo(const tagKEZIMAGEINFO& info) {
    CImg::tagIMGSET set{};
    set.pImg = static_cast<unsigned char*>(info.lpImage);
    set.width = info.lWidth;
    set.height = info.lHeight;
    set.sync = info.lSync;
    set.xdpi = info.lXResolution;
    set.ydpi = info.lYResolution;
    set.bpp = info.lSpp * info.lBps;
    if (info.dwRGBOrder == Kez::LINE_ORDER) {
        set.pixelorder = 1;
        // For line order lSync is the length of one sample's line, while the image class wants all
        // three together: 100 x 3 gives 300, and m_sync / 3 leads back to 100.
        set.sync = info.lSync * info.lSpp;
    }
    return set;
}

// Fills set only from a descriptor that passes the checks; on false it stays zeroed. A null
// descriptor is accepted and gives the zeroed set.
bool ImgSetFromCheckedInfo(const tagKEZIMAGEINFO* info, CImg::tagIMGSET& set) {
    set = {};
    if (info == nullptr) return true;
    // These limits keep lSpp * lBps and lSync * lSpp in ImgSetFromInfo from overflowing.
    if (info->lBps < 0 || info->lBps > 64 || info->lSpp < 0 || info->lSpp > 4 || info->lSync < 0 ||
        info->lSync > INT64_MAX / 4)
        return false;
    // A descriptor without pixels or with a zero dimension skips the buffer checks.
    if (info->lpImage != nullptr && info->lWidth != 0 && info->lHeight != 0) {
        if (!Kez::descriptorHoldsRows(info)) return false;
        // The image reads and copies whole strides, whatever the format
        // (formats the check above leaves to the routine too).
        const bool planes = info->dwRGBOrder == Kez::LINE_ORDER;
        std::int64_t rows = 0;
        // In line order each sample has its own stored row, so 100 lines of 3 samples are checked
        // as 300 rows of lSync bytes.
        if (__builtin_mul_overflow(info->lHeight, planes ? info->lSpp : 1, &rows)) return false;
        if (!Kez::rowsFit(*info, {.rowBytes = info->lSync, .rows = rows, .zeroSize = Kez::ZeroSize::NotGiven}))
            return false;
    }
    set = ImgSetFromInfo(*info);
    return true;
}
