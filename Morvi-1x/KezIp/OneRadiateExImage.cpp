/*
 * Makes gray, interleaved, cropped or reduced copies of page images, and works out where turned
 * corners fall. A routine that makes an image checks its arguments, copies the source header
 * without pixels, sets the new size and sync, lets alloc_image create the buffer and then fills
 * it. The header copy has to follow the release of an old buffer, whose pointer it drops, and
 * precede the new size, which it would overwrite. Both reductions take their weights from
 * areaTaps. The geometry half passes corners as top-left, bottom-left, top-right, bottom-right,
 * the order CheckFourPoint restores after a turn.
 */
#include "KezIp/OneRadiateExImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/OneRadiateExGeometry.h"

namespace OneRadiateExKit {

namespace {

using SizeDetector3::clampLong;
using SizeDetector3::Wide;

// The conversions and the allocation fail with the negative code, the cut-out and the reductions
// with the two positive ones, so a caller must compare with 0 and not test the sign.
constexpr int kFail = -1;
constexpr int kParam = Kez::GEOERR_PARAM;
constexpr int kEmpty = 14;

long bitsPerPixel(const tagKEZIMAGEINFO* d) { return d->lSpp * d->lBps; }

// Rows are packed to whole bytes without further alignment: 9 one-bit pixels need (9 + 7) / 8 = 2
// bytes. Any depth but 24 and 8 is counted as 1 bit, so alloc_image rejects other depths before it
// asks.
long minimalSync(const tagKEZIMAGEINFO* d) {
    const long bpp = bitsPerPixel(d);
    if (bpp == 24) return d->lWidth * 3;
    if (bpp == 8) return d->lWidth;
    return (d->lWidth + 7) / 8;
}

// Bytes between one line's first byte and the next line's.
long lineStep(const tagKEZIMAGEINFO* d) {
    // In line order lSync covers one sample's plane of a line, and the planes of that line follow
    // one another, so the next line starts lSpp planes later.
    return d->dwRGBOrder == Kez::LINE_ORDER ? d->lSync * d->lSpp : d->lSync;
}

// An 8-bit-per-sample, pixel-order image whose rows lie in its buffer.
bool readable8(const tagKEZIMAGEINFO* d) {
    return d != nullptr && d->lpImage != nullptr && d->lBps == 8 && (d->lSpp == 1 || d->lSpp == 3) &&
           d->dwRGBOrder == Kez::PIXEL_ORDER && d->lWidth > 0 && d->lHeight > 0 && Kez::descriptorHoldsRows(d);
}

// For each output index, the source indices it covers and their weights:
// source i spans [i·num, (i+1)·num), output j spans [j·den, (j+1)·den).
struct Tap {
    // Counted from the first source column or row in use (x0 or y0), not from the image's edge.
    long index;
    long weight;
};

// With num 2, den 3 and three source pixels, output 0 spans [0, 3) and takes source 0 with weight
// 2 and source 1 with weight 1; output 1 spans [3, 6) and takes source 1 with 1 and source 2 with
// 2. Each list sums to den as long as nOut * den does not pass nSrc * num, which the callers
// ensure by rounding the output size down.
std::vector<std::vector<Tap>> areaTaps(long nOut, long nSrc, long num, long den) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(nOut));
    for (long j = 0; j < nOut; ++j) {
        const Wide lo = Wide{j} * den, hi = lo + den;
        for (long i = static_cast<long>(lo / num); i < nSrc && Wide{i} * num < hi; ++i) {
            const Wide a = std::max<Wide>(lo, Wide{i} * num), b = std::min<Wide>(hi, Wide{i + 1} * num);
            if (b > a) taps[static_cast<std::size_t>(j)].push_back({i, static_cast<long>(b - a)});
        }
    }
    return taps;
}

}  // namespace

void copy_image_info(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    // A destination not yet sized (all zero) takes the whole header; fields
    // past the bytes copied keep what the destination held.
    const std::size_t n = std::min<std::uint64_t>({dst->ulSize ? dst->ulSize : Kez::kImageInfoSize,
                                                    src->ulSize, Kez::kImageInfoSize});
    std::memmove(dst, src, n);
    dst->ulSize = Kez::kImageInfoSize;
    // The copied pointer still names the source's pixels; left in place, release_image on the copy
    // would free a buffer that belongs to the source.
    dst->lpImage = nullptr;
    dst->tImageSize = 0;
}

// An old lpImage is overwritten without being freed, so it must be released first. The buffer is
// sized as lSync * lHeight, which fits pixel order; the callers here have that order set before
// they call.
int alloc_image(tagKEZIMAGEINFO* desc, unsigned char fill) {
    if (desc == nullptr || desc->lWidth <= 0 || desc->lHeight <= 0) return kFail;
    const long bpp = bitsPerPixel(desc);
    if (bpp != 1 && bpp != 8 && bpp != 24) return kFail;
    if (desc->lWidth > SizeDetector::kMaxWidth || desc->lHeight > SizeDetector::kMaxLength) return kFail;
    if (desc->lSync == 0) desc->lSync = minimalSync(desc);
    // A sync given by the caller may be wider than the packed row but not narrower, or the row
    // loops would write past the buffer's end.
    if (desc->lSync < minimalSync(desc)) return kFail;
    const std::size_t bytes = static_cast<std::size_t>(desc->lSync) * static_cast<std::size_t>(desc->lHeight);
    auto* p = new (std::nothrow) unsigned char[bytes];
    if (p == nullptr) return kFail;
    std::memset(p, fill, bytes);
    desc->lpImage = p;
    desc->tImageSize = bytes;
    return 0;
}

// Accepts only buffers from new[], such as alloc_image makes. Clearing the pointer makes a second
// call harmless.
void release_image(tagKEZIMAGEINFO* desc) {
    if (desc == nullptr) return;
    delete[] static_cast<unsigned char*>(desc->lpImage);
    desc->lpImage = nullptr;
    desc->tImageSize = 0;
}

int to_gray_image(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    if (dst == nullptr || src == nullptr || src->lpImage == nullptr || dst->lpImage != nullptr || src->lSpp == 1)
        return kFail;
    if (src->lBps != 8 || src->lSpp < 2 || !Kez::descriptorHoldsRows(src) || src->lWidth <= 0 || src->lHeight <= 0)
        return kFail;
    // From here on a failure leaves dst with a changed header but no pixels.
    copy_image_info(dst, src);
    dst->lSpp = 1;
    dst->lBps = 8;
    dst->lSync = dst->lWidth;
    dst->dwRGBOrder = Kez::PIXEL_ORDER;
    if (alloc_image(dst, 0) != 0) return kFail;
    const bool planes = src->dwRGBOrder == Kez::LINE_ORDER;
    const auto* s = static_cast<const unsigned char*>(src->lpImage);
    auto* d = static_cast<unsigned char*>(dst->lpImage);
    for (long y = 0; y < src->lHeight; ++y) {
        const unsigned char* line = s + y * lineStep(src);
        unsigned char* out = d + y * dst->lSync;
        if (planes) {
            // The second plane begins one sync after the line's start; only lWidth bytes are
            // taken, so the source's row padding is left behind.
            std::memcpy(out, line + src->lSync, static_cast<std::size_t>(src->lWidth));
        } else {
            for (long x = 0; x < src->lWidth; ++x) out[x] = line[x * src->lSpp + 1];
        }
    }
    return 0;
}

void Convert_KEZIMAGEINFOtoIMGSET(const tagKEZIMAGEINFO* desc, CImg::tagIMGSET& set) {
    if (desc != nullptr) set = ImgSetFromInfo(*desc);
}

int to_lineorder_color_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    if (src == nullptr || dst == nullptr || src->lpImage == nullptr || dst->lpImage != nullptr) return kFail;
    if (src->lSpp != 3 || src->lBps != 8 || src->dwRGBOrder != Kez::LINE_ORDER || src->lWidth <= 0 ||
        src->lHeight <= 0 || src->lSync < src->lWidth || !Kez::descriptorHoldsRows(src))
        return kFail;
    copy_image_info(dst, src);
    dst->dwRGBOrder = Kez::PIXEL_ORDER;
    // The copied sync measures one plane, too narrow for three interleaved samples; 0 makes
    // alloc_image work out 3 * lWidth.
    dst->lSync = 0;
    if (alloc_image(dst, 0) != 0) return kFail;
    const auto* s = static_cast<const unsigned char*>(src->lpImage);
    auto* d = static_cast<unsigned char*>(dst->lpImage);
    const long plane = src->lSync;
    for (long y = 0; y < src->lHeight; ++y) {
        const unsigned char* r = s + y * lineStep(src);
        unsigned char* out = d + y * dst->lSync;
        for (long x = 0; x < src->lWidth; ++x) {
            out[3 * x] = r[x];
            out[3 * x + 1] = r[plane + x];
            out[3 * x + 2] = r[2 * plane + x];
        }
    }
    return 0;
}

// src and dst must be different descriptors, because dst's buffer is freed before src's pixels are
// read. Zero sizes give kParam, negative ones and unreadable images kEmpty.
int cutout_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long x, long y, long w, long h) {
    if (src == nullptr || dst == nullptr || src->lBps != 8 || w == 0 || h == 0) return kParam;
    if (!readable8(src) || x < 0 || y < 0 || w < 0 || h < 0) return kEmpty;
    release_image(dst);
    copy_image_info(dst, src);
    // The window is clipped to the image: from a width of 100, x = 90 and w = 20 leave 10 columns.
    // A start at or past the edge gives 0 or less and ends in kEmpty below, with dst's old pixels
    // already gone.
    dst->lWidth = std::min(src->lWidth - x, w);
    dst->lHeight = std::min(src->lHeight - y, h);
    dst->lSync = dst->lWidth * src->lSpp;
    if (dst->lWidth <= 0 || dst->lHeight <= 0 || alloc_image(dst, 0) != 0) return kEmpty;
    const auto* s = static_cast<const unsigned char*>(src->lpImage);
    auto* d = static_cast<unsigned char*>(dst->lpImage);
    for (long row = 0; row < dst->lHeight; ++row)
        std::memcpy(d + row * dst->lSync, s + (y + row) * src->lSync + x * src->lSpp,
                    static_cast<std::size_t>(dst->lSync));
    return 0;
}

int to_rescn_x_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long num, long den, long x0, long wmax) {
    if (src == nullptr || dst == nullptr) return kParam;
    // Equal scales need no averaging, and the cut-out keeps the resolution as it is.
    if (num == den) return cutout_bitmap(src, dst, x0, 0, wmax, src->lHeight);
    if (num > den || den == 0 || num <= 0) return kParam;
    if (!readable8(src) || x0 < 0 || x0 >= src->lWidth) return kEmpty;
    release_image(dst);
    copy_image_info(dst, src);
    const long spp = src->lSpp;
    const long nSrc = src->lWidth - x0;
    // The resolution shrinks with the pixels so that physical lengths stay the same: 300 at 2 / 3
    // becomes 200.
    dst->lXResolution = static_cast<long>(Wide{num} * src->lXResolution / den);
    dst->lWidth = std::min(static_cast<long>(Wide{nSrc} * num / den), wmax);
    dst->lSync = dst->lWidth * spp;
    if (dst->lWidth <= 0 || alloc_image(dst, 0) != 0) return kEmpty;
    const auto taps = areaTaps(dst->lWidth, nSrc, num, den);
    // A rounded 2048 / den, so that the inner loop multiplies and shifts by 11 bits instead of
    // dividing. For 200 / 300 it is (100 + 2048) / 300 = 7, a little above 6.83; a white area then
    // sums to 255 * 300 * 7 >> 11 = 261, which is why the result is capped at 255.
    const Wide t = (num / 2 + 2048) / den;
    const auto* s = static_cast<const unsigned char*>(src->lpImage);
    auto* d = static_cast<unsigned char*>(dst->lpImage);
    for (long y = 0; y < src->lHeight; ++y) {
        const unsigned char* line = s + y * src->lSync + x0 * spp;
        unsigned char* out = d + y * dst->lSync;
        for (long j = 0; j < dst->lWidth; ++j)
            for (long k = 0; k < spp; ++k) {
                Wide sum = 0;
                for (const Tap& tap : taps[static_cast<std::size_t>(j)]) sum += Wide{tap.weight} * line[tap.index * spp + k];
                out[j * spp + k] = static_cast<unsigned char>(std::min<Wide>(255, (sum * t) >> 11));
            }
    }
    return 0;
}

int to_rescn_y_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long num, long den, long y0, long hmax) {
    if (src == nullptr || dst == nullptr) return kParam;
    if (num == den) return cutout_bitmap(src, dst, 0, y0, src->lWidth, hmax);
    if (num > den || den == 0 || num <= 0) return kParam;
    // An unreadable source or a start outside the image gives kParam here, where the reduction
    // across gives kEmpty.
    if (!readable8(src) || y0 < 0 || y0 >= src->lHeight) return kParam;
    release_image(dst);
    copy_image_info(dst, src);
    const long nSrc = src->lHeight - y0;
    dst->lYResolution = static_cast<long>(Wide{num} * src->lYResolution / den);
    dst->lHeight = std::min(static_cast<long>(Wide{nSrc} * num / den), hmax);
    if (dst->lHeight <= 0) return kParam;
    dst->lSync = src->lWidth * src->lSpp;
    if (alloc_image(dst, 0) != 0) return kEmpty;
    const auto taps = areaTaps(dst->lHeight, nSrc, num, den);
    const auto* s = static_cast<const unsigned char*>(src->lpImage) + y0 * src->lSync;
    auto* d = static_cast<unsigned char*>(dst->lpImage);
    // One sum per byte of an output row. Samples need no separate handling, since each byte is
    // averaged only with those above and below it.
    std::vector<std::uint64_t> acc(static_cast<std::size_t>(dst->lSync));
    for (long j = 0; j < dst->lHeight; ++j) {
        std::fill(acc.begin(), acc.end(), 0);
        for (const Tap& tap : taps[static_cast<std::size_t>(j)]) {
            const unsigned char* row = s + tap.index * src->lSync;
            for (std::size_t x = 0; x < acc.size(); ++x) acc[x] += static_cast<std::uint64_t>(tap.weight) * row[x];
        }
        unsigned char* out = d + j * dst->lSync;
        // The weights sum to den, so this division gives the truncated average and cannot pass
        // 255. With num 2 and den 3, rows of 10 and 40 weighted 2 and 1 give 60 / 3 = 20.
        for (std::size_t x = 0; x < acc.size(); ++x) out[x] = static_cast<unsigned char>(acc[x] / static_cast<std::uint64_t>(den));
    }
    return 0;
}

void FillImageUpside(tagKEZIMAGEINFO* image, long length, unsigned char value, bool top) {
    if (image == nullptr || image->lpImage == nullptr || image->lHeight <= 0) return;
    // There are 25400 micrometres to the inch: 2540 at a resolution of 300 make 30 lines. A longer
    // stretch fills the whole image, a zero or negative one nothing.
    const long lines = std::min<long>(static_cast<long>(Wide{length} * image->lYResolution / 25400), image->lHeight);
    if (lines <= 0) return;
    const long step = lineStep(image);
    auto* p = static_cast<unsigned char*>(image->lpImage);
    const long first = top ? 0 : image->lHeight - lines;
    // Whole steps are filled, padding and all planes of line order included, so the buffer must
    // hold lHeight full steps.
    std::memset(p + first * step, value, static_cast<std::size_t>(lines * step));
}

void CheckFourPoint(Kez::tagPOINT& p0, Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3) {
    Kez::tagPOINT p[4] = {p0, p1, p2, p3};
    // The two upper points (earlier points win ties), then each pair by x.
    std::stable_sort(p, p + 4, [](const Kez::tagPOINT& a, const Kez::tagPOINT& b) { return a.y < b.y; });
    auto byX = [](Kez::tagPOINT& a, Kez::tagPOINT& b) {
        if (b.x < a.x) std::swap(a, b);
    };
    byX(p[0], p[1]);
    byX(p[2], p[3]);
    // The sorted array holds the upper pair, then the lower pair, while the parameters run left
    // pair, then right pair; hence p[1] and p[2] change places.
    p0 = p[0];  // top-left
    p1 = p[2];  // bottom-left
    p2 = p[1];  // top-right
    p3 = p[3];  // bottom-right
}

void RotateFourPoint(Kez::tagPOINT& p0, Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3,
                     Kez::tagPOINT slant) {
    // This return also skips the sort, so the points must already be in corner order when the
    // slant may have a zero component.
    if (slant.x == 0 || slant.y == 0) return;
    // The larger component becomes the cosine part, so a slant with positive components turns by
    // at most 45 degrees, whichever side it was measured on. The turn is about the origin: slant
    // (3, 4) gives A = 4, B = -3, N = 5 and moves (10, 0) to (8, -6).
    const double A = slant.y > slant.x ? static_cast<double>(slant.y) : static_cast<double>(slant.x);
    const double B = slant.y > slant.x ? -static_cast<double>(slant.x) : static_cast<double>(slant.y);
    const double N = std::floor(std::sqrt(A * A + B * B));
    if (N == 0) return;
    for (Kez::tagPOINT* p : {&p0, &p1, &p2, &p3}) {
        const double x = static_cast<double>(p->x), y = static_cast<double>(p->y);
        *p = {static_cast<std::int64_t>(std::trunc((A * x - B * y) / N)),
              static_cast<std::int64_t>(std::trunc((B * x + A * y) / N))};
    }
    CheckFourPoint(p0, p1, p2, p3);
}

Kez::tagRECT compare_rect_and_four_point(const Kez::tagRECT& rect, Kez::tagPOINT slant, const Kez::tagPOINT q[4]) {
    Kez::tagPOINT R[4] = {{rect.left, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.top},
                          {rect.right, rect.bottom}};
    RotateFourPoint(R[0], R[1], R[2], R[3], slant);
    // Walk order of a quadrilateral given as top-left, bottom-left,
    // top-right, bottom-right: left, bottom, right and top edges.
    const int walk[4] = {0, 1, 3, 2};
    std::vector<Kez::tagPOINT> found;
    for (int a = 0; a < 4; ++a) {
        int crossings = 0;
        for (int b = 0; b < 4 && crossings < 2; ++b) {
            Kez::tagPOINT at{};
            // The argument order matters: is_cross_line limits the crossing to the first pair's
            // segment, here the rectangle's edge, and uses the second pair only as a line.
            if (!is_cross_line(R[walk[a]], R[walk[(a + 1) % 4]], q[walk[b]], q[walk[(b + 1) % 4]], at)) continue;
            found.push_back(at);
            ++crossings;
        }
    }
    // Corners of one shape inside the other.
    auto inside = [&](const Kez::tagPOINT& v, const Kez::tagPOINT s[4]) {
        const Wide cx = (Wide{s[0].x} + s[1].x + s[2].x + s[3].x) / 4;
        const Wide cy = (Wide{s[0].y} + s[1].y + s[2].y + s[3].y) / 4;
        for (int e = 0; e < 4; ++e) {
            const Kez::tagPOINT S = s[walk[e]], Send = s[walk[(e + 1) % 4]];
            const Wide ex = Wide{Send.x} - S.x, ey = Wide{Send.y} - S.y;
            // val measures how far v lies from the centre across this edge, lim how far the edge
            // itself lies. For a square from 0 to 10 and its left edge, v = (2, 5) gives -30
            // against -50 and passes, while (0, 5) gives -50 and fails, so points on an edge count
            // as outside. A point beyond the opposite edge has the other sign and is left for that
            // edge to reject.
            const Wide val = ey * (v.x - cx) - ex * (v.y - cy);
            const Wide lim = ey * (Send.x - cx) - ex * (Send.y - cy);
            const Wide absVal = val < 0 ? -val : val, absLim = lim < 0 ? -lim : lim;
            if (val != 0 && absVal >= absLim && (val >= 0) == (lim >= 0)) return false;
        }
        return true;
    };
    // Crossings alone miss a shape that lies wholly within the other, so corners are tested both
    // ways.
    for (const Kez::tagPOINT& v : R)
        if (inside(v, q)) found.push_back(v);
    for (int i = 0; i < 4; ++i)
        if (inside(q[i], R)) found.push_back(q[i]);
    Kez::tagRECT box{};
    // With nothing collected the answer is the whole turned rectangle's box, the same as for a
    // rectangle lying inside q, so a caller cannot tell the two cases apart from the result.
    if (found.empty())
        get_rect_from_points(box, R, 4);
    else
        get_rect_from_points(box, found.data(), static_cast<long>(found.size()));
    return box;
}

}  // namespace OneRadiateExKit
