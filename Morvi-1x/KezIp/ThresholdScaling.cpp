/*
 * Smooths 8-bit gray images with a 5x5 kernel and shrinks or enlarges them by two and four,
 * alongside the allocation, release and comparison of the descriptors involved. The internal
 * functions work on checked images and may throw when a working buffer cannot be had; the exported
 * filters and scalers wrap them in Kez::guardEntry, which turns that into a status. For a blur, a
 * weight table is built first, source rows are padded at the edges, and one of two loops sums
 * them, a fast one for symmetric tables and a general one for the rest. The factors of four are
 * two passes of the factor of two through an intermediate image.
 */
#include "KezIp/ThresholdScaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/KernelClones.h"
#include "KezIp/ThresholdWork.h"

using namespace ThresholdWork;

namespace {

bool isGray(const tagKEZIMAGEINFO* d) { return depth(d) == 8; }

// Row y of the image with two edge pixels repeated on each side: pad[k] =
// in(clamp(k - 2)), k = 0 .. W + 3.
void padRow(std::uint8_t* pad, const std::uint8_t* in, std::int64_t w) {
    // Needs w of at least 1, since in[0] and in[w - 1] are both read; gaussianCore returns early
    // for empty images. The padding lets the kernels run from x - 2 to x + 2 without an edge test.
    pad[0] = pad[1] = in[0];
    std::memcpy(pad + 2, in, static_cast<std::size_t>(w));
    pad[w + 2] = pad[w + 3] = in[w - 1];
}

// The five padded rows around an output row, each source row padded once:
// a clamped row r lives in slot r mod 5, and the rows of one window are
// five consecutive numbers at most.
class PaddedRows {
public:
    // The store holds five rows of w + 4 bytes. A pointer from at() stays good until a row with
    // the same remainder mod 5 is asked for: around y = 7 the rows 5 to 9 fill slots 0 to 4, so
    // all five can be used together, but row 10 replaces row 5.
    explicit PaddedRows(const tagKEZIMAGEINFO* src) : m_src(src), m_w(src->lWidth), m_store(5 * (src->lWidth + 4)) {}
    const std::uint8_t* at(std::int64_t y) {
        // Rows above or below the image become the first or last one, so at(-2) gives row 0. This
        // needs at least one row in the image.
        y = std::clamp<std::int64_t>(y, 0, m_src->lHeight - 1);
        const int slot = static_cast<int>(y % 5);
        std::uint8_t* pad = m_store.data() + slot * (m_w + 4);
        if (m_row[slot] != y) {
            padRow(pad, row(m_src, y), m_w);
            m_row[slot] = y;
        }
        return pad;
    }

private:
    const tagKEZIMAGEINFO* m_src;
    std::int64_t m_w;
    std::vector<std::uint8_t> m_store;
    // A clamped row number is never negative, so -1 marks a slot that has not been filled.
    std::int64_t m_row[5] = {-1, -1, -1, -1, -1};
};

// Whether w(i, j) depends only on the pair {|i|, |j|}, as every table of
// build_5x5_table_for_gaussian does.
bool isSymmetric(const std::uint32_t* t) {
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            // Folds each offset onto one with 0 <= a <= b, which leaves the six entries 12, 13,
            // 14, 18, 19 and 24, the same ones symmetricRow reads. For i = -2, j = 1 the pair is
            // (1, 2), so entry 3 is compared with entry 19.
            const int a = std::min(std::abs(i), std::abs(j)), b = std::max(std::abs(i), std::abs(j));
            if (t[(i + 2) * 5 + j + 2] != t[(a + 2) * 5 + b + 2]) return false;
        }
    return true;
}

// One output row of a symmetric table from c0 = row y, c1 = rows y -/+ 1
// and c2 = rows y -/+ 2 added (all padded by two). Products that share a
// weight are summed first; in 32-bit modular arithmetic that is the same
// sum as 25 separate products.
KEZ_KERNEL_CLONES void symmetricRow(std::uint8_t* __restrict out, const std::uint16_t* __restrict c0,
                                    const std::uint16_t* __restrict c1, const std::uint16_t* __restrict c2,
                                    std::int64_t n, const std::uint32_t* __restrict w) {
    // Named by the absolute offsets: w12 is the weight of the eight neighbours one step away on
    // one axis and two on the other.
    const std::uint32_t w00 = w[12], w01 = w[13], w02 = w[14], w11 = w[18], w12 = w[19], w22 = w[24];
    for (std::int64_t x = 0; x < n; ++x) {
        const std::int64_t p = x + 2;
        // c1 and c2 already hold two rows added, so c1[p] alone brings in the pixels above and
        // below. The groups cover 1 + 4 + 4 + 4 + 8 + 4 = 25 pixels.
        const std::uint32_t g01 = c0[p - 1] + c0[p + 1] + c1[p];
        const std::uint32_t g02 = c0[p - 2] + c0[p + 2] + c2[p];
        const std::uint32_t g11 = c1[p - 1] + c1[p + 1];
        const std::uint32_t g12 = c1[p - 2] + c1[p + 2] + c2[p - 1] + c2[p + 1];
        const std::uint32_t g22 = c2[p - 2] + c2[p + 2];
        const std::uint32_t acc = w00 * c0[p] + w01 * g01 + w02 * g02 + w11 * g11 + w12 * g12 + w22 * g22;
        // Weights that add up to at most 256 keep this within a byte: 255 x 256 >> 8 = 255. A
        // table with a larger sum would wrap here instead of stopping at 255.
        out[x] = static_cast<std::uint8_t>(acc >> 8);
    }
}

// Two bytes add up to 510 at most, hence the 16-bit sums. In an image of one row a and b are the
// same row, which __restrict permits because both are only read.
KEZ_KERNEL_CLONES void pairRows(std::uint16_t* __restrict sum, const std::uint8_t* __restrict a,
                                const std::uint8_t* __restrict b, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) sum[x] = static_cast<std::uint16_t>(a[x] + b[x]);
}

// Brings the centre row to the 16-bit type of the paired rows, so that symmetricRow works on one
// element type throughout.
KEZ_KERNEL_CLONES void widenRow(std::uint16_t* __restrict out, const std::uint8_t* __restrict a, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) out[x] = a[x];
}

// Adds one weight's share to a whole output row. The caller picks the horizontal offset by moving
// the start of in.
KEZ_KERNEL_CLONES void addTap(std::uint32_t* __restrict acc, const std::uint8_t* __restrict in, std::uint32_t w,
                              std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) acc[x] += w * in[x];
}

// Halving of one output row from source rows a and b (b = a for an odd
// last row, whose pixels average pairs: (2a + 2b) >> 2 = (a + b) >> 1).
KEZ_KERNEL_CLONES void halfRow(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                               const std::uint8_t* __restrict b, std::int64_t pairs) {
    for (std::int64_t x = 0; x < pairs; ++x)
        out[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
}

// One doubled row from v = the vertical blend of its source rows, scaled
// by 4 (4r for a single row r, 3a + b or a + 3b for a pair): the 9:3:3:1
// weights are 3:1 across v, shifted by 4.
KEZ_KERNEL_CLONES void doubleRow(std::uint8_t* __restrict out, const std::uint16_t* __restrict v, std::int64_t w,
                                 std::int64_t outWidth) {
    // A single row 10, 20 arrives as v = 40, 80 and gives 10, (120 + 80) >> 4 = 12, (40 + 240) >>
    // 4 = 17 and 20. The end pixels have one source column, so they undo only the vertical factor
    // of 4.
    out[0] = static_cast<std::uint8_t>(v[0] >> 2);
    for (std::int64_t x = 0; x + 1 < w; ++x) {
        out[2 * x + 1] = static_cast<std::uint8_t>((3 * v[x] + v[x + 1]) >> 4);
        out[2 * x + 2] = static_cast<std::uint8_t>((v[x] + 3 * v[x + 1]) >> 4);
    }
    // outWidth is 2w or 2w - 1. In the odd case the loop has already written the last pixel, 2w -
    // 2, and another write would pass the end of the row.
    if (outWidth == 2 * w) out[2 * w - 1] = static_cast<std::uint8_t>(v[w - 1] >> 2);
}

KEZ_KERNEL_CLONES void blendRows(std::uint16_t* __restrict v, const std::uint8_t* __restrict near,
                                 const std::uint8_t* __restrict far, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) v[x] = static_cast<std::uint16_t>(3 * near[x] + far[x]);
}

// GaussianFilterCore on checked images; throws bad_alloc for its rows.
void gaussianCore(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, const std::uint32_t* table) {
    const std::int64_t w = src->lWidth, h = src->lHeight;
    // Padding and row clamping both need at least one pixel, so an empty image ends here.
    if (w <= 0 || h <= 0) return;
    PaddedRows rows(src);
    const std::size_t n = static_cast<std::size_t>(w + 4);
    // Output rows go to a row buffer first: src and dst may be one image.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w));
    std::vector<std::vector<std::uint8_t>> held;  // output rows not yet written (in-place only)
    // In place, finished rows are held back until the whole source has been read, which costs
    // about one more image of memory. All allocations come before the first write to dst, so a
    // failed one leaves dst unchanged.
    const bool inPlace = src->lpImage == dst->lpImage;
    if (isSymmetric(table)) {
        std::vector<std::uint16_t> c0(n), c1(n), c2(n);
        for (std::int64_t y = 0; y < h; ++y) {
            widenRow(c0.data(), rows.at(y), static_cast<std::int64_t>(n));
            // Both pointers are fetched before either is used; this works because rows of one
            // window sit in different slots. At y = 0 the pair is row 0, standing in for row -1,
            // and row 1.
            pairRows(c1.data(), rows.at(y - 1), rows.at(y + 1), static_cast<std::int64_t>(n));
            pairRows(c2.data(), rows.at(y - 2), rows.at(y + 2), static_cast<std::int64_t>(n));
            symmetricRow(out.data(), c0.data(), c1.data(), c2.data(), w, table);
            if (inPlace) held.push_back(out);
            else std::memcpy(row(dst, y), out.data(), out.size());
        }
    } else {
        std::vector<std::uint32_t> acc(static_cast<std::size_t>(w));
        for (std::int64_t y = 0; y < h; ++y) {
            std::fill(acc.begin(), acc.end(), 0u);
            for (int i = 0; i < 5; ++i) {
                const std::uint8_t* pad = rows.at(y + i - 2);
                // pad + j lines up source column x + j - 2 with output x, so j = 2 is the centre
                // column. This path takes 25 passes per row but accepts any table, as
                // GaussianFilterCore may be handed one by its caller.
                for (int j = 0; j < 5; ++j) addTap(acc.data(), pad + j, table[i * 5 + j], w);
            }
            for (std::int64_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(acc[x] >> 8);
            if (inPlace) held.push_back(out);
            else std::memcpy(row(dst, y), out.data(), out.size());
        }
    }
    for (std::size_t y = 0; y < held.size(); ++y) std::memcpy(row(dst, static_cast<std::int64_t>(y)), held[y].data(), held[y].size());
}

std::uint32_t gaussianFilter(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t width) {
    // The null tests must come first, because the others read the descriptors. Equal depths also
    // mean that the gray test on src below covers dst.
    if (!hasPixels(src) || !hasPixels(dst) || src->lWidth != dst->lWidth || src->lHeight != dst->lHeight ||
        depth(src) != depth(dst))
        return Kez::IPERR_PARAM;
    if (!isGray(src)) return Kez::IPERR_UNSUPPORTED;
    if (!grayRowsFit(src) || !grayRowsFit(dst)) return Kez::IPERR_PARAM;
    // No smoothing means a plain copy; memmove is used because src and dst may share a buffer.
    if (width <= 0) {
        for (std::int64_t y = 0; y < src->lHeight; ++y)
            std::memmove(row(dst, y), row(src, y), static_cast<std::size_t>(src->lWidth));
        return Kez::IPERR_OK;
    }
    std::uint32_t table[25];
    build_5x5_table_for_gaussian(table, width);
    gaussianCore(src, dst, table);
    return Kez::IPERR_OK;
}

// Doubling with the size rule checked.
bool doubles(const tagKEZIMAGEINFO* src, const tagKEZIMAGEINFO* dst, std::int64_t factor) {
    if (dst->lWidth <= 0 || dst->lHeight <= 0 || dst->lWidth > INT64_MAX - factor) return false;
    // The source size is the output size divided by factor and rounded up: an output 7 wide needs
    // a source of 4 for factor 2, and one 9 wide needs 3 for factor 4. As dst is at least 1 x 1,
    // so is src, and getDoubleImage can read row 0 at once.
    return src->lWidth == (dst->lWidth + factor - 1) / factor && src->lHeight == (dst->lHeight + factor - 1) / factor;
}

bool scalable(const tagKEZIMAGEINFO* src, const tagKEZIMAGEINFO* dst, std::int64_t factor) {
    return hasPixels(src) && hasPixels(dst) && isGray(src) && isGray(dst) && doubles(src, dst, factor) &&
           grayRowsFit(src) && grayRowsFit(dst);
}

// Each neighbouring pair of source rows yields two output rows, and the first and last rows stand
// alone at the edges. With h = 3 and oh = 6, row 0 comes from source row 0, rows 1 and 2 from the
// pair 0, 1, rows 3 and 4 from the pair 1, 2, and row 5 from source row 2. With oh = 5 the last
// step is left out.
std::uint32_t getDoubleImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    if (!scalable(src, dst, 2)) return Kez::IPERR_PARAM;
    const std::int64_t w = src->lWidth, h = src->lHeight, ow = dst->lWidth, oh = dst->lHeight;
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w));
    // Output rows are written after every source row is read: src and dst
    // never share a buffer in use, but a row is made whole before it lands.
    auto single = [&](std::int64_t outRow, const std::uint8_t* r) {
        for (std::int64_t x = 0; x < w; ++x) v[x] = static_cast<std::uint16_t>(4 * r[x]);
        doubleRow(row(dst, outRow), v.data(), w, ow);
    };
    single(0, row(src, 0));
    for (std::int64_t y = 1; y < h; ++y) {
        const std::uint8_t* a = row(src, y - 1);
        const std::uint8_t* b = row(src, y);
        blendRows(v.data(), a, b, w);
        doubleRow(row(dst, 2 * y - 1), v.data(), w, ow);
        // The upper output row of the pair leans 3:1 towards a and the lower one towards b, so the
        // arguments swap places.
        blendRows(v.data(), b, a, w);
        doubleRow(row(dst, 2 * y), v.data(), w, ow);
    }
    if (oh == 2 * h) single(oh - 1, row(src, h - 1));
    return Kez::IPERR_OK;
}

}  // namespace

extern "C" bool AllocateImageInfo(tagKEZIMAGEINFO* info, std::int32_t width, std::int32_t height,
                                  std::int32_t bits, std::int32_t resolution, std::uint8_t fill) {
    // A descriptor that already has a buffer is refused, because overwriting lpImage would lose
    // it. The fields are set only after the allocation succeeds, so a false return leaves info as
    // it was.
    if (info == nullptr || info->lpImage != nullptr || width < 0 || height < 0) return false;
    std::int64_t bps = 8, spp = 1, sync = width;
    if (bits == 24) {
        spp = 3;
        sync = std::int64_t{3} * width;
    } else if (bits == 1) {
        bps = 1;
        sync = (width + 7) / 8;
    } else if (bits != 8) {
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(sync);
    // An empty image still gets one byte, so its lpImage is not null and hasPixels accepts it,
    // while tImageSize stays 0.
    auto* buffer = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size];
    if (buffer == nullptr) return false;
    std::memset(buffer, fill, size);
    info->ulSize = Kez::kImageInfoSize;
    info->lpImage = buffer;
    info->lWidth = width;
    info->lHeight = height;
    info->lSync = sync;
    info->tImageSize = size;
    info->lBps = bps;
    info->lSpp = spp;
    info->lXResolution = info->lYResolution = resolution;
    return true;
}

extern "C" void DeleteImageInfo(tagKEZIMAGEINFO* info) {
    if (info == nullptr) return;
    // delete[] ignores null, so a descriptor that was never filled or is already released can be
    // passed again. Buffers from other allocators, such as that of WorkImage, must not come here.
    delete[] static_cast<std::uint8_t*>(info->lpImage);
    const std::uint64_t size = info->ulSize;
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    info->ulSize = size;
}

extern "C" bool ImageCompare(tagKEZIMAGEINFO* a, tagKEZIMAGEINFO* b) {
    if (a == nullptr || b == nullptr || a->lWidth != b->lWidth || a->lHeight != b->lHeight || a->lBps != b->lBps ||
        a->lSpp != b->lSpp)
        return false;
    const std::int64_t bits = depth(a);
    if (bits < 1 || (bits > 1 && bits < 8) || a->lWidth < 0) return false;
    std::int64_t whole = 0;
    int restBits = 0;
    if (bits == 1) {
        whole = a->lWidth / 8;
        restBits = static_cast<int>(a->lWidth % 8);
    } else if (__builtin_mul_overflow(a->lWidth, a->lSpp, &whole) || whole < 0) {
        return false;
    }
    const std::int64_t line = whole + (restBits != 0);
    // Both buffers are checked against the bytes the loop will read, before any row is touched.
    if (!hasPixels(a) || !hasPixels(b) || !byteRowsFit(a, line) || !byteRowsFit(b, line)) return false;
    // Keeps the leftmost restBits bits of the last byte: for 3 pixels 0xFF00 >> 3 = 0x1FE0, cut to
    // 0xE0.
    const auto mask = static_cast<std::uint8_t>(0xFF00 >> restBits);
    for (std::int64_t y = 0; y < a->lHeight; ++y) {
        const std::uint8_t* p = row(a, y);
        const std::uint8_t* q = row(b, y);
        if (std::memcmp(p, q, static_cast<std::size_t>(whole)) != 0) return false;
        if (restBits != 0 && ((p[whole] ^ q[whole]) & mask) != 0) return false;
    }
    return true;
}

extern "C" void build_5x5_table_for_gaussian(std::uint32_t* table, std::int32_t width) {
    if (table == nullptr) return;
    std::uint32_t sum = 0;
    if (width > 0) {
        const double s = width / 256.0;
        const double v = s * s;
        // The norm sets how much survives truncation; the division by the sum takes its scale out
        // again. At width 256, v = 1: the centre is 10430, its direct neighbours 3837 and the
        // total 32758, so they end as 81 and 29.
        const double norm = 65536.0 / (2.0 * std::numbers::pi * v);
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
                const double w = std::exp(-(i * i + j * j) / v) * norm;
                // Weights beyond 32 bits only come from widths below one
                // 256th of a pixel, which the width type cannot give.
                table[(i + 2) * 5 + j + 2] = w < 4294967296.0 ? static_cast<std::uint32_t>(w) : 0xFFFFFFFFu;
                sum += table[(i + 2) * 5 + j + 2];
            }
    }
    // The sum is 0 for a width of 0 or less, and also for very large ones: once v passes about
    // 10430, a width near 26145, even the centre weight is below 1 and truncates to 0. The table
    // then copies the image instead of blanking it.
    if (sum != 0) {
        const double divisor = sum / 256.0;
        for (int k = 0; k < 25; ++k) table[k] = static_cast<std::uint32_t>(table[k] / divisor);
    } else {
        for (int k = 0; k < 25; ++k) table[k] = 0;
        table[12] = 256;
    }
}

// There is no status to return: unsuitable arguments and a failed allocation both leave dst as it
// was without a word to the caller. The lambda returns IPERR_OK only to give guardEntry a result,
// which is dropped.
extern "C" void GaussianFilterCore(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, const std::uint32_t* table) {
    if (table == nullptr || !hasPixels(src) || !hasPixels(dst) || !isGray(src) || !isGray(dst) ||
        src->lWidth != dst->lWidth || src->lHeight != dst->lHeight || !grayRowsFit(src) || !grayRowsFit(dst))
        return;
    Kez::guardEntry(kEntryFaults, [&] {
        gaussianCore(src, dst, table);
        return Kez::IPERR_OK;
    });
}

extern "C" std::uint32_t GaussianFilter(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, std::int32_t width) {
    return Kez::guardEntry(kEntryFaults, [&] { return gaussianFilter(src, dst, width); });
}

extern "C" std::uint32_t GetHalfImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        if (!hasPixels(src) || dst == nullptr || dst->lpImage != nullptr) return Kez::IPERR_PARAM;
        if (!isGray(src)) return Kez::IPERR_UNSUPPORTED;
        if (!grayRowsFit(src) || src->lWidth > INT32_MAX - 1 || src->lHeight > INT32_MAX - 1)
            return Kez::IPERR_PARAM;
        const std::int64_t w = src->lWidth, h = src->lHeight;
        const std::int64_t ow = (w + 1) / 2, oh = (h + 1) / 2;
        const std::int64_t res = src->lXResolution / 2;
        // The result is built in a local descriptor and handed over whole at the end, buffer
        // included, so dst changes only on success.
        tagKEZIMAGEINFO out{};
        if (!AllocateImageInfo(&out, static_cast<std::int32_t>(ow), static_cast<std::int32_t>(oh), 8, 0, 0))
            return Kez::IPERR_NOMEM;
        // Set here rather than through AllocateImageInfo, whose resolution parameter has only 32
        // bits. Both axes take half the horizontal resolution.
        out.lXResolution = out.lYResolution = res;
        for (std::int64_t y = 0; y < oh; ++y) {
            const std::uint8_t* a = row(src, 2 * y);
            const std::uint8_t* b = 2 * y + 1 < h ? row(src, 2 * y + 1) : a;
            std::uint8_t* o = row(&out, y);
            halfRow(o, a, b, w / 2);
            // With w = 5, halfRow makes two pixels from columns 0 to 3 and column 4 is averaged
            // vertically here. If the height is odd too, b equals a in the last row and the corner
            // pixel is kept as it is.
            if (w % 2 != 0) o[ow - 1] = static_cast<std::uint8_t>((a[w - 1] + b[w - 1]) >> 1);
        }
        *dst = out;
        return Kez::IPERR_OK;
    });
}

extern "C" std::uint32_t GetQuarterImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        tagKEZIMAGEINFO half{};
        half.ulSize = Kez::kImageInfoSize;
        std::uint32_t result = GetHalfImage(src, &half);
        if (result == Kez::IPERR_OK) result = GetHalfImage(&half, dst);
        // Runs whether or not the halvings succeeded; after a failed first one half has no buffer
        // and nothing is freed.
        DeleteImageInfo(&half);
        return result;
    });
}

extern "C" std::uint32_t GetDoubleImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&] { return getDoubleImage(src, dst); });
}

extern "C" std::uint32_t GetQuadrupleImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst) {
    return Kez::guardEntry(kEntryFaults, [&]() -> std::uint32_t {
        if (!scalable(src, dst, 4)) return Kez::IPERR_PARAM;
        // Rounding up twice matches the factor 4 rule checked above: for dst 9 wide, mid is 5 and
        // src 3. dst is written only by the second doubling, and mid frees its buffer on return.
        WorkImage mid((dst->lWidth + 1) / 2, (dst->lHeight + 1) / 2, src->lXResolution);
        const std::uint32_t result = getDoubleImage(src, mid.desc());
        return result != Kez::IPERR_OK ? result : getDoubleImage(mid.desc(), dst);
    });
}
