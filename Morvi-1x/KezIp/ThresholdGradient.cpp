/*
 * Computes neighbourhood measures of 8-bit gray images: Sobel gradient strength, box sums, running
 * maxima and minima, and the midpoint between a box's darkest and brightest pixel; a last routine
 * averages two images byte by byte. The extern "C" functions check their arguments and then hand
 * rows to small per-row kernels. Windows that reach past a border see the edge pixel repeated,
 * done by padding a row, clamping a row number or passing clamped column indexes. Square windows
 * are split into a pass along the rows and a pass down the columns, joined by temporary rows or
 * work images. No state outlives a call, but several kernels need their output kept apart from
 * their input, so the callers hold copies where an image may be processed in place.
 */
#include "KezIp/ThresholdGradient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/KernelClones.h"
#include "KezIp/ThresholdWork.h"

using namespace ThresholdWork;

namespace {

bool isGray(const tagKEZIMAGEINFO* d) { return depth(d) == 8; }

bool sameSize(const tagKEZIMAGEINFO* a, const tagKEZIMAGEINFO* b) {
    return a->lWidth == b->lWidth && a->lHeight == b->lHeight;
}

// Takes the left and right columns as indexes, so a border pixel can name itself as its missing
// neighbour. The interior loop repeats this formula with fixed offsets, and both must change
// together or the borders will no longer match the inside.
inline int sobelAt(const std::uint8_t* a, const std::uint8_t* c, const std::uint8_t* b, std::int64_t l,
                   std::int64_t x, std::int64_t r) {
    const int gx = (a[r] + 2 * c[r] + b[r]) - (a[l] + 2 * c[l] + b[l]);
    const int gy = (b[l] + 2 * b[x] + b[r]) - (a[l] + 2 * a[x] + a[r]);
    return ((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) / 8;
}

KEZ_KERNEL_CLONES void sobelInterior(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                                     const std::uint8_t* __restrict c, const std::uint8_t* __restrict b,
                                     std::int64_t width) {
    for (std::int64_t x = 1; x + 1 < width; ++x) {
        const int gx = (a[x + 1] + 2 * c[x + 1] + b[x + 1]) - (a[x - 1] + 2 * c[x - 1] + b[x - 1]);
        const int gy = (b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
        // The result fits a byte: for either sign pairing two corners cancel, which leaves at most
        // 6 * 255 = 1530 for the sum of both magnitudes, and 1530 >> 3 = 191.
        out[x] = static_cast<std::uint8_t>(((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy)) >> 3);
    }
}

// Rows a, c and b are the ones above, at and below the output row. out must not overlap them: the
// interior kernel promises that to the compiler, and the two end pixels read the rows after the
// interior has been written.
void sobelLine(const std::uint8_t* a, const std::uint8_t* c, const std::uint8_t* b, std::uint8_t* out,
               std::int64_t width) {
    if (width <= 0) return;
    sobelInterior(out, a, c, b, width);
    // With a width of 1 the right index becomes 0 as well, so the horizontal part is zero and only
    // the difference between the rows above and below counts.
    out[0] = static_cast<std::uint8_t>(sobelAt(a, c, b, 0, 0, std::min<std::int64_t>(1, width - 1)));
    if (width > 1) out[width - 1] = static_cast<std::uint8_t>(sobelAt(a, c, b, width - 2, width - 1, width - 1));
}

// ---------------------------------------------------------------- box sums

KEZ_KERNEL_CLONES void addRow16(std::uint16_t* __restrict acc, const std::uint8_t* __restrict in, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + in[x]);
}

// Moves the column sums down one row by adding the entering row and dropping the leaving one. A
// sum that wrapped earlier still comes out right modulo 2^16, since addition and subtraction wrap
// alike.
KEZ_KERNEL_CLONES void slideRow16(std::uint16_t* __restrict acc, const std::uint8_t* __restrict in,
                                  const std::uint8_t* __restrict out, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + in[x] - out[x]);
}

// Reads p[0] to p[n + 3], so the source needs four cells more than the output; padding with r = 2
// supplies exactly these.
KEZ_KERNEL_CLONES void tapSum5(std::uint16_t* __restrict out, const std::uint16_t* __restrict p, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x)
        out[x] = static_cast<std::uint16_t>(p[x] + p[x + 1] + p[x + 2] + p[x + 3] + p[x + 4]);
}

// Sums of n neighbouring column sums (modulo 2^16, as the cells keep
// them): `padded` holds the row's column sums with r = n / 2 copies of
// the first in front and of the last behind; it is reused as scratch.
void horizontalSums(std::uint16_t* out, std::vector<std::uint16_t>& padded, const std::uint16_t* cols,
                    std::int64_t width, std::int64_t r) {
    for (std::int64_t k = 0; k < r; ++k) {
        padded[static_cast<std::size_t>(k)] = cols[0];
        padded[static_cast<std::size_t>(r + width + k)] = cols[width - 1];
    }
    std::memcpy(padded.data() + r, cols, static_cast<std::size_t>(width) * 2);
    if (r == 2) {
        tapSum5(out, padded.data(), width);
        return;
    }
    std::uint16_t s = 0;
    // The first window covers padded cells 0 to 2r, which is centred on column 0. Each later sum
    // costs one addition and one subtraction whatever the radius.
    for (std::int64_t k = 0; k < 2 * r + 1; ++k) s = static_cast<std::uint16_t>(s + padded[static_cast<std::size_t>(k)]);
    for (std::int64_t x = 0; x < width; ++x) {
        out[x] = s;
        // After the last column there is nothing to slide to: x + 2r + 1 would be width + 2r, one
        // past the end of padded.
        if (x + 1 < width)
            s = static_cast<std::uint16_t>(s + padded[static_cast<std::size_t>(x + 2 * r + 1)] - padded[static_cast<std::size_t>(x)]);
    }
}

// The box sums of a checked image; a window wider than the image sums the
// clamped edge pixels as often as it reaches past them.
void boxSums(const tagKEZIMAGEINFO* img, std::uint16_t* out, std::int64_t n) {
    // out is packed, w cells per row with no gap, whatever the line pitch of the image.
    const std::int64_t w = img->lWidth, h = img->lHeight, r = n / 2;
    if (w <= 0 || h <= 0) return;
    auto src = [&](std::int64_t y) { return row(img, std::clamp<std::int64_t>(y, 0, h - 1)); };
    std::vector<std::uint16_t> cols(static_cast<std::size_t>(w), 0), padded(static_cast<std::size_t>(w + 2 * r));
    // Clamped rows are added as often as they occur: for r = 2 in a tall enough image, row 0
    // starts with rows 0, 0, 0, 1, 2.
    for (std::int64_t k = -r; k <= r; ++k) addRow16(cols.data(), src(k), w);
    for (std::int64_t y = 0; y < h; ++y) {
        horizontalSums(out + y * w, padded, cols.data(), w, r);
        // The same clamping applies to the row that leaves, so it removes just what was added. For
        // r = 2, going from y = 0 to 1 adds row 3 and drops row -2, clamped to 0, leaving 0, 0, 1,
        // 2, 3.
        if (y + 1 < h) slideRow16(cols.data(), src(y + r + 1), src(y - r), w);
    }
}

// ---------------------------------------------------------------- max / min

KEZ_KERNEL_CLONES void minInto(std::uint8_t* __restrict acc, const std::uint8_t* __restrict in, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) acc[x] = in[x] < acc[x] ? in[x] : acc[x];
}

KEZ_KERNEL_CLONES void maxInto(std::uint8_t* __restrict acc, const std::uint8_t* __restrict in, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) acc[x] = in[x] > acc[x] ? in[x] : acc[x];
}

// Leaves the midpoint in lo, with halves rounded up: 40 and 101 give 142 >> 1 = 71.
KEZ_KERNEL_CLONES void midRange(std::uint8_t* __restrict lo, const std::uint8_t* __restrict hi, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) lo[x] = static_cast<std::uint8_t>((lo[x] + hi[x] + 1) >> 1);
}

// dst may be src.
KEZ_KERNEL_CLONES void averageInto(std::uint8_t* dst, const std::uint8_t* src, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) dst[x] = static_cast<std::uint8_t>((src[x] + dst[x] + 1) >> 1);
}

// An odd length gives a window with a centre pixel and len / 2 pixels on either side. Length 1 is
// allowed and sees only the pixel itself.
bool validLen(std::int32_t len) { return len > 0 && len % 2 == 1; }

// A window reaching past every pixel of a line sees no more than one that
// reaches just past it: the radius is cut to the line's length.
std::int64_t radius(std::int32_t len, std::int64_t extent) { return std::min<std::int64_t>(len / 2, extent); }

// Each row is copied to padded before either output is written, so src may also be one of the
// outputs.
void horizontalMaxMin(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* maxImg, tagKEZIMAGEINFO* minImg,
                      std::int32_t len) {
    const std::int64_t w = src->lWidth, h = src->lHeight;
    if (w <= 0 || h <= 0) return;
    // The cut also bounds the padding and the number of passes: a length of 101 on a 20-pixel row
    // gives min(50, 20) = 20 rather than 50.
    const std::int64_t r = radius(len, w);
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(w + 2 * r)), lo(static_cast<std::size_t>(w)),
        hi(static_cast<std::size_t>(w));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* in = row(src, y);
        std::memset(padded.data(), in[0], static_cast<std::size_t>(r));
        std::memcpy(padded.data() + r, in, static_cast<std::size_t>(w));
        std::memset(padded.data() + r + w, in[w - 1], static_cast<std::size_t>(r));
        std::memcpy(lo.data(), padded.data(), static_cast<std::size_t>(w));
        std::memcpy(hi.data(), padded.data(), static_cast<std::size_t>(w));
        // Shift k lines up padded[x + k] with output x, so shifts 0 to 2r together cover source
        // columns x - r to x + r. The work grows with the radius, unlike the running box sums.
        for (std::int64_t k = 1; k <= 2 * r; ++k) {
            minInto(lo.data(), padded.data() + k, w);
            maxInto(hi.data(), padded.data() + k, w);
        }
        std::memcpy(row(minImg, y), lo.data(), static_cast<std::size_t>(w));
        std::memcpy(row(maxImg, y), hi.data(), static_cast<std::size_t>(w));
    }
}

// Column-wise; src and dst distinct buffers.
void verticalMaxMin(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, bool wantMax, std::int32_t len) {
    // Row y of src is still needed for output rows up to y + r, after dst row y has been
    // overwritten; that is why the two must be distinct.
    const std::int64_t w = src->lWidth, h = src->lHeight;
    if (w <= 0 || h <= 0) return;
    const std::int64_t r = radius(len, h);
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* out = row(dst, y);
        // Seeding with the window's first row gives the accumulation a real starting value. Only
        // the lower clamp is needed, as y - r cannot pass the last row.
        std::memcpy(out, row(src, std::max<std::int64_t>(y - r, 0)), static_cast<std::size_t>(w));
        for (std::int64_t k = y - r + 1; k <= y + r; ++k) {
            const std::uint8_t* in = row(src, std::clamp<std::int64_t>(k, 0, h - 1));
            if (wantMax) maxInto(out, in, w);
            else minInto(out, in, w);
        }
    }
}

std::uint32_t checkMaxMinPair(const tagKEZIMAGEINFO* src, const tagKEZIMAGEINFO* dst, std::int32_t len) {
    if (!hasPixels(src) || !hasPixels(dst) || !sameSize(src, dst) || !validLen(len) || !isGray(src) ||
        !isGray(dst) || !grayRowsFit(src) || !grayRowsFit(dst))
        return Kez::IPERR_PARAM;
    return Kez::IPERR_OK;
}

// The extremes of a square window are the column-wise extremes of the row-wise ones, so two
// one-dimensional passes suffice. src is not read after the horizontal pass, which lets dst be the
// same image.
std::uint32_t maxMinImage(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t len) {
    if (const std::uint32_t bad = checkMaxMinPair(src, dst, len); bad != Kez::IPERR_OK) return bad;
    WorkImage a(src->lWidth, src->lHeight, src->lXResolution), b(src->lWidth, src->lHeight, src->lXResolution);
    horizontalMaxMin(src, a.desc(), b.desc(), len);
    verticalMaxMin(b.desc(), dst, false, len);
    // b is reused for the full maximum, so this must come after its row minima have been reduced
    // into dst; swapping the two calls would lose them.
    verticalMaxMin(a.desc(), b.desc(), true, len);
    for (std::int64_t y = 0; y < src->lHeight; ++y) midRange(row(dst, y), row(b.desc(), y), src->lWidth);
    return Kez::IPERR_OK;
}

}  // namespace

// rows holds three pointers, for the lines above, at and below the result. A width of 0 or less
// writes nothing and still returns success.
extern "C" std::uint32_t SobelLine(const std::uint8_t* const* rows, std::uint8_t* out, std::int64_t width) {
    if (rows == nullptr || out == nullptr) return Kez::IPERR_PARAM;
    sobelLine(rows[0], rows[1], rows[2], out, width);
    return Kez::IPERR_OK;
}

extern "C" std::uint32_t SobelImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        if (!hasPixels(src) || !hasPixels(dst) || !sameSize(src, dst) || depth(src) != depth(dst))
            return Kez::IPERR_PARAM;
        // Two images of equal depth other than 8 bits are reported as unsupported, while differing
        // depths were already rejected as a parameter error.
        if (!isGray(src)) return Kez::IPERR_UNSUPPORTED;
        if (!grayRowsFit(src) || !grayRowsFit(dst)) return Kez::IPERR_PARAM;
        const std::int64_t w = src->lWidth, h = src->lHeight;
        if (w <= 0 || h <= 0) return Kez::IPERR_OK;
        // Rows are written one behind the rows read, so dst may be src.
        std::vector<std::uint8_t> held(static_cast<std::size_t>(w)), prev(static_cast<std::size_t>(w)),
            line(static_cast<std::size_t>(w));
        // The top row serves as its own upper neighbour, matching the clamp that makes the last
        // row its own lower one.
        std::memcpy(prev.data(), row(src, 0), static_cast<std::size_t>(w));
        for (std::int64_t y = 0; y < h; ++y) {
            std::memcpy(line.data(), row(src, y), static_cast<std::size_t>(w));
            const std::uint8_t* below = row(src, std::min(y + 1, h - 1));
            sobelLine(prev.data(), line.data(), below, held.data(), w);
            std::memcpy(row(dst, y), held.data(), static_cast<std::size_t>(w));
            // Keeps the unfiltered row y as the next row's upper neighbour, since dst may have
            // overwritten it in the image. The old prev buffer is refilled at the top of the loop.
            prev.swap(line);
        }
        return Kez::IPERR_OK;
    });
}

extern "C" bool SobelBufferLine(std::uint16_t* out, const std::uint8_t** rows, std::int64_t width, std::int32_t n) {
    if (n <= 0 || rows == nullptr || out == nullptr) return false;
    if (width <= 0) return true;
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
               std::vector<std::uint16_t> cols(static_cast<std::size_t>(width), 0), padded;
               for (std::int32_t k = 0; k < n; ++k) addRow16(cols.data(), rows[k], width);
               const std::int64_t r = n / 2;
               padded.resize(static_cast<std::size_t>(width + 2 * r));
               horizontalSums(out, padded, cols.data(), width, r);
               // Moves the caller's pointers on by width bytes, ready for the next line of tightly
               // packed rows. This comes after the last allocation, so a failed one leaves them
               // where they were.
               for (std::int32_t k = 0; k < n; ++k) rows[k] += width;
               return Kez::IPERR_OK;
           }) == Kez::IPERR_OK;
}

// Returns a new[] array that the caller then owns, one packed cell per pixel. Null stands for both
// rejected arguments and a failure during the work.
extern "C" std::uint16_t* GetSobelBuffer(tagKEZIMAGEINFO* img, std::int32_t n) {
    if (n <= 0 || n % 2 == 0 || n > 65535 || !hasPixels(img) || !isGray(img) || !grayRowsFit(img)) return nullptr;
    std::uint16_t* cells = nullptr;
    Kez::guardEntry(kEntryFaults, [&] {
        const std::size_t count = cellBytes(img->lWidth, img->lHeight, 1);
        // An empty image still gets one cell, so its result is not null and cannot be mistaken for
        // a failure; that cell is not filled in.
        cells = new std::uint16_t[count == 0 ? 1 : count];
        try {
            boxSums(img, cells, n);
        } catch (...) {
            // Frees and clears the pointer before passing the exception on, so that a failure of
            // the temporary buffers in boxSums neither leaks the array nor returns a half-filled
            // one.
            delete[] cells;
            cells = nullptr;
            throw;
        }
        return Kez::IPERR_OK;
    });
    return cells;
}

extern "C" std::uint32_t HorizontalMaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* maxImg,
                                               tagKEZIMAGEINFO* minImg, std::int32_t len) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        if (checkMaxMinPair(src, maxImg, len) != Kez::IPERR_OK || checkMaxMinPair(src, minImg, len) != Kez::IPERR_OK)
            return Kez::IPERR_PARAM;
        horizontalMaxMin(src, maxImg, minImg, len);
        return Kez::IPERR_OK;
    });
}

extern "C" std::uint32_t VerticalMaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, bool wantMax,
                                             std::int32_t len) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        if (const std::uint32_t bad = checkMaxMinPair(src, dst, len); bad != Kez::IPERR_OK) return bad;
        // The column pass needs distinct buffers, so an in-place call works from a private copy of
        // the source.
        if (src->lpImage != dst->lpImage) {
            verticalMaxMin(src, dst, wantMax, len);
            return Kez::IPERR_OK;
        }
        WorkImage copy(src->lWidth, src->lHeight, src->lXResolution);
        for (std::int64_t y = 0; y < src->lHeight; ++y)
            std::memcpy(row(copy.desc(), y), row(src, y), static_cast<std::size_t>(src->lWidth));
        verticalMaxMin(copy.desc(), dst, wantMax, len);
        return Kez::IPERR_OK;
    });
}

extern "C" std::uint32_t MaxMinImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t len) {
    return Kez::guardEntry(kEntryFaults, [&] { return maxMinImage(src, dst, len); });
}

// Blends src into dst, which is both input and result; halves round up, so 10 and 13 give 12. When
// both are the same image the pixels stay unchanged, as (2p + 1) >> 1 is p.
extern "C" std::uint32_t AverageImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    if (src == nullptr || dst == nullptr) return 0xFFFFFFFFu;
    // One-bit images are refused because averaging works on whole bytes, and a byte of packed
    // pixels has no meaningful mean.
    if (!hasPixels(src) || !hasPixels(dst) || !sameSize(src, dst) || depth(src) == 1 || depth(src) != depth(dst) ||
        src->lSpp != dst->lSpp)
        return Kez::IPERR_PARAM;
    std::int64_t line = 0;
    // The samples per row are multiplied with an overflow check, so that a wrapped product cannot
    // pass the row-size checks with too small a length.
    if (__builtin_mul_overflow(src->lWidth, src->lSpp, &line) || line < 0 || !byteRowsFit(src, line) ||
        !byteRowsFit(dst, line))
        return Kez::IPERR_PARAM;
    for (std::int64_t y = 0; y < src->lHeight; ++y) averageInto(row(dst, y), row(src, y), line);
    return Kez::IPERR_OK;
}
