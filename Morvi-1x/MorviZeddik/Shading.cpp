/*
 * Turns scanned samples into evenly lit 8-bit pages and prepares the tables and fill colour that
 * this needs. Shading chooses the path for a page, lays out a separate output image and hands it
 * to ShadingGray or ShadingColor. Both come down to the row kernels grayRow8 and grayRow16, and
 * the output replaces the page only when they succeed. Calibration is a separate path:
 * makeShadingData rewrites the caller's reference lines into tables and stores the platen colour,
 * but pages use such tables only after setInfo has copied them into m_Info. fixPlatenImage paints
 * with the stored platen colour, so a measurement has to come before it.
 */
#include "MorviZeddik/Shading.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/ImgEdit.h"
#include "Kez/KezLogger.h"
#include "Kez/ModelProfile.h"
#include "Kez/VectorPaths.h"
#include "KezIp/KernelClones.h"
#include "MorviZeddik/PageRows.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi::Brenik {

namespace {

// One corrected sample; Shift is 12 for 8-bit input, 16 for 16-bit. The
// 32-bit product is taken as its high and low 16-bit halves, which is
// exact (d g >> 16 is the high half; for 8-bit input d g >> 12 is the high
// half times 16 plus the low half's top four bits) and lets the compiler
// use 16-bit multiplies on eight samples at a time.
template <int Shift, class S>
inline std::uint8_t correct(S s, std::uint16_t b, std::uint16_t g) {
    // A sample at or below black gives 0 here; a plain unsigned difference would wrap round to a
    // bright value.
    const std::uint16_t d = s > b ? static_cast<std::uint16_t>(s - b) : std::uint16_t{0};
    // The cast comes before the multiplication because two 16-bit operands would be promoted to
    // signed int, which 65535 * 65535 overflows.
    const auto hi = static_cast<std::uint16_t>((static_cast<std::uint32_t>(d) * g) >> 16);
    std::uint16_t v = hi;
    if constexpr (Shift == 12) {
        // Shift 12 is used with 8-bit samples only, so d is at most 255 and the int product stays
        // below 2^24. For s 200, b 10, g 5000 the product is 950000: hi is 14, lo is 32496, and 14
        // * 16 + 7 gives 231, the same as 950000 >> 12.
        const auto lo = static_cast<std::uint16_t>(d * g);
        v = static_cast<std::uint16_t>(hi << 4 | lo >> 12);
    }
    // Saturates instead of keeping the low byte, so a result of 256 becomes 255 and not 0.
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Both tables are indexed by sample, not by pixel, so a row of interleaved colour needs tables
// interleaved in the same way. The caller limits n to what the row and both tables hold.
template <int Shift, class S>
void grayRow(std::uint8_t* out, const S* in, const std::uint16_t* gain, const std::uint16_t* black, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = correct<Shift>(in[i], black[i], gain[i]);
}

// The rows of 8-bit and of 16-bit samples as kernel clones: these loops
// are most of the correction's time, and vectorise at full width only in
// the AVX2 clone.
KEZ_KERNEL_CLONES void grayRow8(std::uint8_t* out, const std::uint8_t* in, const std::uint16_t* gain,
                                const std::uint16_t* black, std::int64_t n) {
    grayRow<12>(out, in, gain, black, n);
}

KEZ_KERNEL_CLONES void grayRow16(std::uint8_t* out, const std::uint16_t* in, const std::uint16_t* gain,
                                 const std::uint16_t* black, std::int64_t n) {
    grayRow<16>(out, in, gain, black, n);
}

// Plane-order colour row into pixel order: the three planes `inStride`
// bytes apart, their gains `gainStride` bytes apart, one black value per
// column for all three.
template <int Shift, class S>
void planeRow(std::uint8_t* out, const std::uint8_t* in, std::int64_t inStride, const std::uint16_t* gain,
              std::int64_t gainStride, const std::uint16_t* black, std::int64_t n) {
    const S* r = reinterpret_cast<const S*>(in);
    // Strides count bytes, so they are added before the cast to S; after it, a 16-bit S would
    // double them.
    const S* g = reinterpret_cast<const S*>(in + inStride);
    const S* b = reinterpret_cast<const S*>(in + 2 * inStride);
    const auto* gr = gain;
    // The gain pointer goes through a byte pointer for the same reason: gainStride is in bytes,
    // not in 16-bit entries.
    const auto* gg = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(gain) + gainStride);
    const auto* gb = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(gain) + 2 * gainStride);
    for (std::int64_t x = 0; x < n; ++x, out += 3) {
        const std::uint16_t k = black[x];
        out[0] = correct<Shift>(r[x], k, gr[x]);
        out[1] = correct<Shift>(g[x], k, gg[x]);
        out[2] = correct<Shift>(b[x], k, gb[x]);
    }
}

// Three rows of `n` bytes into one row of n pixels (r, g, b), eight pixels
// at a time as three 64-bit words.
void interleave3(std::uint8_t* out, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::int64_t n) {
    std::int64_t x = 0;
    // The bound x + 8 <= n keeps the 8-byte loads inside the three rows and the 24-byte store
    // inside the output.
    for (; x + 8 <= n; x += 8, out += 24) {
        std::uint64_t rr, gg, bb;
        std::memcpy(&rr, r + x, 8);
        std::memcpy(&gg, g + x, 8);
        std::memcpy(&bb, b + x, 8);
        // Byte i is counted from the low end of the word, which matches memory order on a
        // little-endian host; the packing below relies on that.
        auto at = [](std::uint64_t v, int i) { return (v >> (8 * i)) & 0xFF; };
        // The three words continue one another through the pixels: w0 holds r0 g0 b0 r1 g1 b1 r2
        // g2, w1 goes on from b2 to r5, and w2 from g5 to b7.
        const std::uint64_t w0 = at(rr, 0) | at(gg, 0) << 8 | at(bb, 0) << 16 | at(rr, 1) << 24 | at(gg, 1) << 32 |
                                 at(bb, 1) << 40 | at(rr, 2) << 48 | at(gg, 2) << 56;
        const std::uint64_t w1 = at(bb, 2) | at(rr, 3) << 8 | at(gg, 3) << 16 | at(bb, 3) << 24 | at(rr, 4) << 32 |
                                 at(gg, 4) << 40 | at(bb, 4) << 48 | at(rr, 5) << 56;
        const std::uint64_t w2 = at(gg, 5) | at(bb, 5) << 8 | at(rr, 6) << 16 | at(gg, 6) << 24 | at(bb, 6) << 32 |
                                 at(rr, 7) << 40 | at(gg, 7) << 48 | at(bb, 7) << 56;
        std::memcpy(out, &w0, 8);
        std::memcpy(out + 8, &w1, 8);
        std::memcpy(out + 16, &w2, 8);
    }
    // Takes the up to seven pixels left over: with n 21 the word loop handles 16 and this one the
    // last 5.
    for (; x < n; ++x, out += 3) {
        out[0] = r[x];
        out[1] = g[x];
        out[2] = b[x];
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// Also tells interleavePlanes that the twin was compiled, so the definition and the call have to
// stay under the same condition.
#define KEZ_SHADING_AVX2_INTERLEAVE 1
// The same in the byte order spelt out, compiled for AVX2, where the
// compiler makes it whole-vector byte shuffles: the vector twin of the
// word loop above (Kez/VectorPaths.h).
__attribute__((target("avx2"), optimize("O3"))) void interleave3Avx2(std::uint8_t* out, const std::uint8_t* r,
                                                                      const std::uint8_t* g, const std::uint8_t* b,
                                                                      std::int64_t n) {
    // Has to produce the same bytes as interleave3, since the CPU decides which of the two a page
    // goes through.
    for (std::int64_t x = 0; x < n; ++x) {
        out[3 * x] = r[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = b[x];
    }
}
#endif

// Three rows into one of pixels, by the vector twin where it runs.
void interleavePlanes(std::uint8_t* out, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                      std::int64_t n) {
#ifdef KEZ_SHADING_AVX2_INTERLEAVE
    // The level is tested at run time because the twin may contain AVX2 instructions, which a CPU
    // without them cannot execute.
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) return interleave3Avx2(out, r, g, b, n);
#endif
    interleave3(out, r, g, b, n);
}

void clearTail(std::uint8_t* row, std::int64_t written, std::int64_t sync) {
    // These zeros are what row padding and columns beyond a table end up holding. The test also
    // keeps a negative difference from becoming a huge size.
    if (written < sync) std::memset(row + written, 0, static_cast<std::size_t>(sync - written));
}

const std::uint16_t* words(const CImg& img) { return static_cast<const std::uint16_t*>(img.info().lpImage); }
// Counts the entries of the whole buffer, not of one row. An empty table counts as 0, which brings
// the callers' column limit down to 0.
std::int64_t wordCount(const CImg& img) { return img.isNull() ? 0 : static_cast<std::int64_t>(img.info().tImageSize / 2); }

// An output image the correction writes whole rows of: 8-bit pixel order,
// rows of at least `samples`, every row whole in its buffer.
bool holdsOutput(const Kez::tagIMAGEINFO& o, std::int64_t samples) {
    // ShadingGray passes 0 for `samples` because it limits its column count by lSync itself;
    // ShadingColor passes the full row it is going to write.
    return o.lBps == 8 && o.ulRGBOrder == Kez::PIXEL_ORDER && o.lSync >= samples && holdsRows(o, o.lSync, 1);
}

// A 16-bit page narrowed to 8 bits a sample, each sample v through
// `narrow(v)`.
template <class Narrow>
tagRTN narrowTo8(CImg& img, Narrow narrow) {
    const Kez::tagIMAGEINFO& in = img.info();
    // The row must hold the 16-bit samples of lSpp channels side by side, since the loop below
    // reads that many from one row.
    if (!pageHoldsRows(in) || !holdsRows(in, 2 * in.lWidth * in.lSpp, 1)) return RTN_PAR;
    Kez::tagIMAGEINFO d = in;
    // The record is copied only for its geometry; the source's buffer pointer must not go along
    // into the new image.
    d.lpImage = nullptr;
    d.lBps = 8;
    // Output rows are packed without padding, so the loop writes every byte of them and no tail
    // needs clearing.
    d.lSync = in.lWidth * in.lSpp;
    d.tImageSize = static_cast<std::uint64_t>(d.lSync * in.lHeight);
    CImg out;
    // A false return means the geometry was refused, while an image still empty after success
    // means that memory ran out.
    if (!out.createImgForOverwrite(d)) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    for (std::int64_t y = 0; y < in.lHeight; ++y) {
        const auto* s = reinterpret_cast<const std::uint16_t*>(rowAt(in, y));
        std::uint8_t* o = rowAt(out.info(), y);
        for (std::int64_t i = 0; i < d.lSync; ++i) o[i] = narrow(s[i]);
    }
    // The source is read through `in` up to this point, so the new image takes its place only
    // after the last row. A failure above leaves the page as it was.
    img.attachImg(out);
    return RTN_OK;
}

// A reference line the platen colour is measured from: one line of at
// least one pixel, gray or colour, in pixel or plane order, whose rows its
// buffer holds.
bool oneReferenceLine(const Kez::tagIMAGEINFO& d) {
    return d.lHeight == 1 && d.lWidth > 0 && (d.lSpp == 1 || d.lSpp == 3) &&
           (d.ulRGBOrder == Kez::PIXEL_ORDER || d.ulRGBOrder == Kez::LINE_ORDER) && pageHoldsRows(d);
}

// A mean as the low byte of a fill colour: means above 255 (16-bit lines)
// paint 255.
std::uint8_t fillByte(std::uint16_t mean) { return static_cast<std::uint8_t>(std::min<std::uint16_t>(mean, 255)); }

// A page without tables: 16-bit samples v become min(v 16, 65535) >> 8.
tagRTN scaleTo8(CImg& img) {
    // Amounts to dropping the low four bits of a 12-bit value: 2748 * 16 = 43968, and >> 8 gives
    // 171. Values from 4096 up reach the limit and become 255.
    return narrowTo8(img, [](std::uint16_t v) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(v * 16u, 65535u) >> 8);
    });
}

}  // namespace

// With both tables empty, Shading takes its path without tables until setInfo supplies them.
CShading::CShading() : m_Info{0, CImg(), CImg()}, m_PlatenColor{0, 0, 0, 0, false} {}

tagRTN CShading::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    const auto* rec = static_cast<const tagSHADINGINFO*>(info);
    if (rec->ulSize != sizeof(tagSHADINGINFO)) return RTN_PAR;
    m_Info.ulSize = sizeof(tagSHADINGINFO);
    // A copy that cannot get memory leaves its table empty.
    m_Info.imgWhite = rec->imgWhite;
    m_Info.imgBlack = rec->imgBlack;
    return RTN_OK;
}

void CShading::ShadingColorCore_OrderLine2Pixel_NonSIMD(std::uint8_t* out, const std::uint8_t* in, long inPlaneStride,
                                                        const std::uint16_t* gain, long gainPlaneStride,
                                                        const std::uint16_t* black, long width) {
    // Goes from planes to pixels in one pass, while ShadingColor corrects plane by plane into a
    // scratch buffer; both use the same 12-bit shift. Nothing is checked here, so the caller must
    // make sure that the black line and the three gain planes hold `width` entries.
    planeRow<12, std::uint8_t>(out, in, inPlaneStride, gain, gainPlaneStride, black, width);
}

void CShading::ShadingGrayCore_NonSIMD(std::uint8_t* out, const std::uint8_t* in, const std::uint16_t* gain,
                                       const std::uint16_t* black, long count) {
    grayRow8(out, in, gain, black, count);
}

tagRTN CShading::Shading(CImg& img) {
    const Kez::tagIMAGEINFO& in = img.info();
    // A page passed unchanged must still hold its own rows.
    const tagRTN passed = img.isNull() || pageHoldsRows(in) ? RTN_OK : RTN_PAR;
    if (!modelProfile().shadingCorrects) {
        Kez::KezLogger::writeLog("CShading::Shading() does not need to work. The scanner has already done shading process.");
        return passed;
    }
    // One missing table counts as none, which also covers a setInfo that managed to copy only one
    // of the two.
    if (m_Info.imgWhite.isNull() || m_Info.imgBlack.isNull()) {
        if (in.lBps == 8) return RTN_PAR;
        return in.lBps == 16 ? scaleTo8(img) : passed;
    }
    if (in.lBps != 8 && in.lBps != 16) return passed;
    // Every size below is bounded by a buffer that holds the page's rows.
    if (passed != RTN_OK || img.isNull()) return RTN_PAR;
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = in.lWidth;
    d.lHeight = in.lHeight;
    d.lSpp = in.lSpp;
    d.lBps = 8;
    d.ulRGBOrder = Kez::PIXEL_ORDER;
    d.lXResolution = in.lXResolution;
    d.lYResolution = in.lYResolution;
    // A 16-bit page shrinks to one byte a sample, so its stride is computed afresh, without the
    // input's padding.
    if (in.lBps == 16) {
        d.lSync = in.lWidth * in.lSpp;
        d.tImageSize = static_cast<std::uint64_t>(in.lHeight * d.lSync);
    } else if (in.ulRGBOrder == Kez::LINE_ORDER && in.lSpp == 3) {
        d.lSync = 3 * in.lWidth;
        d.tImageSize = static_cast<std::uint64_t>(in.lHeight * 3 * in.lWidth);
    } else {
        // Gray or pixel-order 8-bit input keeps its layout, padding included; the row functions
        // clear whatever they do not correct.
        d.lSync = in.lSync;
        d.tImageSize = in.tImageSize;
    }
    CImg out;
    if (!out.createImgForOverwrite(d)) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    const tagRTN r = in.lSpp == 3 ? ShadingColor(out, img) : ShadingGray(out, img);
    // The page is replaced only on success, so after an error the caller still has the uncorrected
    // one.
    if (r == RTN_OK) img.attachImg(out);
    return r;
}

tagRTN CShading::ShadingGray(CImg& out, CImg& in) {
    const Kez::tagIMAGEINFO& s = in.info();
    const Kez::tagIMAGEINFO& o = out.info();
    const CImg& gainImg = m_Info.imgWhite;
    const CImg& blackImg = m_Info.imgBlack;
    if ((s.lBps != 8 && s.lBps != 16) || !pageHoldsRows(s)) return RTN_PAR;
    if (s.lBps == 8 && (gainImg.info().lBps != 16 || blackImg.info().lBps != 16)) return RTN_PAR;
    const std::int64_t bytes = s.lBps / 8;
    if (!holdsRows(s, s.lWidth * bytes, 1) || !holdsOutput(o, 0) || o.lHeight < s.lHeight) return RTN_PAR;
    // The shortest of the four limits the row. With a page 2480 wide and a gain table of 2400
    // entries, columns 2400 to 2479 are left to clearTail.
    const std::int64_t n = std::min({s.lWidth, o.lSync, wordCount(gainImg), wordCount(blackImg)});
    const std::uint16_t* gain = words(gainImg);
    const std::uint16_t* black = words(blackImg);
    // Runs over the output's height: rows below the end of the input keep `written` at 0 and are
    // cleared whole.
    for (std::int64_t y = 0; y < o.lHeight; ++y) {
        std::uint8_t* row = rowAt(o, y);
        std::int64_t written = 0;
        if (y < s.lHeight) {
            if (s.lBps == 8) grayRow8(row, rowAt(s, y), gain, black, n);
            else grayRow16(row, reinterpret_cast<const std::uint16_t*>(rowAt(s, y)), gain, black, n);
            written = n;
        }
        clearTail(row, written, o.lSync);
    }
    return RTN_OK;
}

tagRTN CShading::ShadingColor(CImg& out, CImg& in) {
    const Kez::tagIMAGEINFO& s = in.info();
    const Kez::tagIMAGEINFO& o = out.info();
    const Kez::tagIMAGEINFO& g = m_Info.imgWhite.info();
    const CImg& blackImg = m_Info.imgBlack;
    if (o.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_PAR;
    if ((s.lBps != 8 && s.lBps != 16) || s.lSpp != 3 || !pageHoldsRows(s)) return RTN_PAR;
    const std::int64_t bytes = s.lBps / 8;
    // The output may not be taller than the input, because the loops below read an input row for
    // each output row. ShadingGray has the opposite rule, as it clears the surplus rows.
    if (!holdsOutput(o, 3 * s.lWidth) || o.lHeight > s.lHeight) return RTN_PAR;
    const std::uint16_t* gain = words(m_Info.imgWhite);
    const std::uint16_t* black = words(blackImg);
    if (s.ulRGBOrder == Kez::LINE_ORDER) {
        // The gain table must have the page's own order, since its planes are found by the same
        // plane index as the page's.
        if (g.ulRGBOrder != Kez::LINE_ORDER || !holdsRows(s, s.lWidth * bytes, 3)) return RTN_PAR;
        // Columns as far as each of the three gain planes and the black
        // line reach; the rest of the row stays 0.
        const std::int64_t gainSize = wordCount(m_Info.imgWhite) * 2;
        // Entries from the start of the third gain plane to the end of the buffer. With a stride
        // of 4960 bytes and 14000 bytes in all this is (14000 - 9920) / 2 = 2040, although a
        // stride has room for 2480. A buffer that ends before the third plane gives 0.
        const std::int64_t lastPlane = g.lSync >= 0 && gainSize >= 2 * g.lSync ? (gainSize - 2 * g.lSync) / 2 : 0;
        const std::int64_t n = std::max<std::int64_t>(
            0, std::min({s.lWidth, g.lSync / 2, lastPlane, wordCount(blackImg)}));
        // Each plane is corrected as a gray row (one pass the compiler
        // vectorises), then the three are interleaved.
        std::unique_ptr<std::uint8_t[]> planes(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(3 * n + 1)]);
        if (!planes) return RTN_NOMEM;
        // One scratch buffer serves all rows: plane c occupies n bytes from c * n and is
        // overwritten for the next row once interleaved.
        std::uint8_t* const pr = planes.get();
        const auto* gainBytes = reinterpret_cast<const std::uint8_t*>(gain);
        for (std::int64_t y = 0; y < o.lHeight; ++y) {
            std::uint8_t* row = rowAt(o, y);
            for (int c = 0; c < 3; ++c) {
                // Plane c of page row y is buffer row 3 * y + c, so the green of row 2 is row 7.
                // The three planes share one black line but have a gain plane each.
                const std::uint8_t* src = rowAt(s, 3 * y + c);
                const auto* gc = reinterpret_cast<const std::uint16_t*>(gainBytes + c * g.lSync);
                if (s.lBps == 8) grayRow8(pr + c * n, src, gc, black, n);
                else grayRow16(pr + c * n, reinterpret_cast<const std::uint16_t*>(src), gc, black, n);
            }
            interleavePlanes(row, pr, pr + n, pr + 2 * n, n);
            // holdsOutput has ensured a stride of at least three times the page width, so the 3 *
            // n interleaved bytes fit in the row.
            clearTail(row, 3 * n, o.lSync);
        }
        return RTN_OK;
    }
    if (s.ulRGBOrder != Kez::PIXEL_ORDER || g.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_PAR;
    if (!holdsRows(s, 3 * s.lWidth * bytes, 1)) return RTN_PAR;
    // Here n counts samples, and the black table needs an entry for each of them, not one per
    // column as in plane order. A page 1000 wide needs 3000 entries in both tables; with 2999 only
    // the last blue stays 0.
    const std::int64_t n = std::min({3 * s.lWidth, wordCount(m_Info.imgWhite), wordCount(blackImg)});
    for (std::int64_t y = 0; y < o.lHeight; ++y) {
        std::uint8_t* row = rowAt(o, y);
        if (s.lBps == 8) grayRow8(row, rowAt(s, y), gain, black, n);
        else grayRow16(row, reinterpret_cast<const std::uint16_t*>(rowAt(s, y)), gain, black, n);
        clearTail(row, n, o.lSync);
    }
    return RTN_OK;
}

void CShading::makeWhiteDataLine(std::uint16_t* line, long count, int target) {
    if (line == nullptr || count <= 0) return;
    // Target 0 needs its own branch: the formula below would give samples of 0 a gain of 65535
    // instead of 0.
    if (target == 0) {
        std::fill(line, line + count, std::uint16_t{0});
        return;
    }
    const std::uint32_t t = static_cast<std::uint32_t>(target);
    for (long i = 0; i < count; ++i) {
        const std::uint32_t w = line[i];
        // The test w * 16 > t is what keeps the quotient within 16 bits. For t 4607, w 288 gives
        // 18870272 / 288 = 65521, while w 287 fails the test and gets 65535.
        line[i] = w != 0 && w * 16 > t ? static_cast<std::uint16_t>(t * 4096 / w) : std::uint16_t{65535};
    }
}

void CShading::makeWhiteDataLineColor(std::uint16_t* line, long pixels, int red, int green, int blue) {
    if (line == nullptr || pixels <= 0) return;
    const int targets[3] = {red, green, blue};
    // Neighbouring samples belong to different colours with different targets, so the line is
    // converted one sample at a time.
    for (long x = 0; x < pixels; ++x)
        for (int c = 0; c < 3; ++c) makeWhiteDataLine(line + 3 * x + c, 1, targets[c]);
}

tagRTN CShading::makeShadingAvarage16(CImg& img, tagSHADING_AVARAGE& avg) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 16 || !oneReferenceLine(d)) return RTN_PAR;
    // Results gather in a local copy, so `avg` keeps its old contents when a check below fails.
    tagSHADING_AVARAGE a{0, 0, 0, 0, d.lSpp == 3};
    // 64-bit sums: 32 bits wrap on lines of more than 65537 samples.
    auto mean = [&](const std::uint8_t* first, std::int64_t step) {
        std::uint64_t sum = 0;
        // A host's buffer need not be 2-byte aligned: samples are copied out.
        for (std::int64_t x = 0; x < d.lWidth; ++x) {
            std::uint16_t v;
            // `step` counts samples and `first` is a byte address: the green of pixel 5 in pixel
            // order lies at 2 + 2 * 5 * 3 = 32 bytes from the base.
            std::memcpy(&v, first + 2 * x * step, sizeof v);
            sum += v;
        }
        // The conversion drops the fraction, and oneReferenceLine has already ruled out a width of
        // 0.
        return static_cast<std::uint16_t>(static_cast<double>(sum) / static_cast<double>(d.lWidth));
    };
    const auto* base = static_cast<const std::uint8_t*>(d.lpImage);
    if (d.lSpp == 1) {
        if (!holdsRows(d, packedBytes(d.lWidth, 16), 1)) return RTN_PAR;
        a.gray = mean(base, 1);
    } else if (d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER) {
        if (!holdsRows(d, packedBytes(d.lWidth, 48), 1)) return RTN_PAR;
        a.red = mean(base, 3);
        a.green = mean(base + 2, 3);
        a.blue = mean(base + 4, 3);
    } else if (d.lSpp == 3 && d.ulRGBOrder == Kez::LINE_ORDER) {
        if (!holdsRows(d, packedBytes(d.lWidth, 16), 3)) return RTN_PAR;
        a.red = mean(base, 1);
        // A plane-order line of height 1 still spans three buffer rows, lSync bytes apart, which
        // is why three rows were checked above.
        a.green = mean(base + d.lSync, 1);
        a.blue = mean(base + 2 * d.lSync, 1);
    } else {
        return RTN_PAR;
    }
    avg = a;
    return RTN_OK;
}

tagRTN CShading::makeShadingAvarage8(CImg& img, tagSHADING_AVARAGE& avg) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || !oneReferenceLine(d)) return RTN_PAR;
    tagSHADING_AVARAGE a{0, 0, 0, 0, d.lSpp == 3};
    auto mean = [&](const std::uint8_t* p, std::int64_t step) {
        std::uint64_t sum = 0;
        for (std::int64_t x = 0; x < d.lWidth; ++x) sum += p[x * step];
        const auto m = static_cast<std::uint64_t>(static_cast<double>(sum) / static_cast<double>(d.lWidth));
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(m, 255));
    };
    const auto* base = static_cast<const std::uint8_t*>(d.lpImage);
    if (d.lSpp == 1) {
        if (!holdsRows(d, d.lWidth, 1)) return RTN_PAR;
        a.gray = mean(base, 1);
    } else if (d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER) {
        if (!holdsRows(d, 3 * d.lWidth, 1)) return RTN_PAR;
        // The same walk as for 16 bits, but in bytes: channels start one byte apart and repeat
        // every three.
        a.red = mean(base, 3);
        a.green = mean(base + 1, 3);
        a.blue = mean(base + 2, 3);
    } else if (d.lSpp == 3 && d.ulRGBOrder == Kez::LINE_ORDER) {
        if (!holdsRows(d, d.lWidth, 3)) return RTN_PAR;
        a.red = mean(base, 1);
        a.green = mean(base + d.lSync, 1);
        a.blue = mean(base + 2 * d.lSync, 1);
    } else {
        return RTN_PAR;
    }
    avg = a;
    return RTN_OK;
}

CShading::tagSHADING_AVARAGE CShading::calcPlatenColor(const tagSHADING_AVARAGE& white, const tagSHADING_AVARAGE& black,
                                                       const tagSHADING_AVARAGE& whiteOrg) {
    auto channel = [](std::uint16_t w, std::uint16_t b, std::uint16_t org) {
        // Applies the page correction to the mean white level, with bits 4 to 11 of org on the
        // scale of the black table. Signed arithmetic lets a black above org go negative, and the
        // clamp turns that into 0. With org 3800, black 12 and gain 5241 the result is 225 * 5241
        // / 4096 = 287, held at 255.
        const std::int64_t p = ((static_cast<std::int64_t>(org >> 4) & 255) - b) * w / 4096;
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(p, 0, 255));
    };
    tagSHADING_AVARAGE p{0, 0, 0, 0, white.isColor};
    if (white.isColor) {
        p.red = channel(white.red, black.red, whiteOrg.red);
        p.green = channel(white.green, black.green, whiteOrg.green);
        p.blue = channel(white.blue, black.blue, whiteOrg.blue);
    } else {
        p.gray = channel(white.gray, black.gray, whiteOrg.gray);
    }
    return p;
}

// The order of steps matters: black is subtracted at full scale, white then becomes gain, and only
// after that is black divided by 16. The lines are rewritten in place, so an error from the
// averages at the end returns with both already converted; converting them a second time would
// give wrong tables.
tagRTN CShading::makeShadingData(CImg& white, CImg& black, CImg& whiteOrg, CImg& /*blackOrg*/, int sensorMode) {
    const Kez::tagIMAGEINFO& w = white.info();
    const Kez::tagIMAGEINFO& b = black.info();
    if (w.lBps != 16 || b.lBps != 16) return RTN_PAR;
    // The subtraction below runs over both buffers with the size of the white one, so the sizes
    // have to agree.
    if (!white.isNull() && !black.isNull() && w.tImageSize != b.tImageSize) return RTN_PAR;
    // A table row exists for sensor modes 0 and 1 only.
    if (sensorMode != 0 && sensorMode != 1) return RTN_PAR;
    const bool colour = w.lSpp == 3;
    const bool planes = colour && w.ulRGBOrder == Kez::LINE_ORDER;
    // The samples the gain conversion rewrites must be in the buffer.
    if (!white.isNull() && w.lWidth > 0) {
        // Only the first line is turned into gain, so the check uses a copy of the record cut down
        // to one line.
        Kez::tagIMAGEINFO firstLine = w;
        firstLine.lHeight = 1;
        if (!pageHoldsRows(firstLine)) return RTN_PAR;
    }

    auto* wp = static_cast<std::uint16_t*>(static_cast<Kez::tagIMAGEINFO*>(white)->lpImage);
    auto* bp = static_cast<std::uint16_t*>(static_cast<Kez::tagIMAGEINFO*>(black)->lpImage);
    // A white sample not above its black becomes 0 and so ends with a gain of 65535. A white of
    // 3800 over a black of 200 leaves 3600, which for the gray target 4607 gives a gain of 5241.
    if (wp != nullptr && bp != nullptr)
        for (std::uint64_t i = 0; i < w.tImageSize / 2; ++i) wp[i] = wp[i] > bp[i] ? static_cast<std::uint16_t>(wp[i] - bp[i]) : 0;

    // Entry 0 is the gray target and 1 to 3 are red, green and blue; the sensor mode check above
    // keeps the row index in range.
    const std::int32_t* t = target[sensorMode];
    if (wp != nullptr && w.lWidth > 0) {
        if (planes) {
            for (int c = 0; c < 3; ++c)
                makeWhiteDataLine(reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(wp) + c * w.lSync),
                                  w.lWidth, t[1 + c]);
        } else if (colour) {
            makeWhiteDataLineColor(wp, w.lWidth, t[1], t[2], t[3]);
        } else {
            makeWhiteDataLine(wp, w.lWidth, t[0]);
        }
    }
    // Must follow the subtraction, which needs the unshifted values; a black of 200 is stored as
    // 12.
    if (bp != nullptr)
        for (std::uint64_t i = 0; i < b.tImageSize / 2; ++i) bp[i] = static_cast<std::uint16_t>(bp[i] >> 4);

    tagSHADING_AVARAGE gainAvg{}, blackAvg{}, orgAvg{};
    // By now `white` holds gains, so this is the mean gain and not a brightness. The averages
    // accept a single line only, so taller references are refused here.
    if (const tagRTN r = makeShadingAvarage16(white, gainAvg); r != RTN_OK) return r;
    if (const tagRTN r = makeShadingAvarage16(black, blackAvg); r != RTN_OK) return r;
    if (const tagRTN r = makeShadingAvarage16(whiteOrg, orgAvg); r != RTN_OK) return r;
    // Gray and colour results fill different fields, so mixing them would combine real means with
    // zeros.
    if (gainAvg.isColor != blackAvg.isColor || gainAvg.isColor != orgAvg.isColor) return RTN_PAR;
    m_PlatenColor = calcPlatenColor(gainAvg, blackAvg, orgAvg);
    return RTN_OK;
}

tagRTN CShading::makeShadingData(CImg& img) {
    tagSHADING_AVARAGE a{};
    // Depths other than 8 go to the 16-bit version, which refuses whatever is not 16.
    const tagRTN r = img.info().lBps == 8 ? makeShadingAvarage8(img, a) : makeShadingAvarage16(img, a);
    if (r == RTN_OK) m_PlatenColor = a;
    return r;
}

tagRTN CShading::fixPlatenImage(CImg& img, Kez::tagRECT rect) {
    if (img.isNull()) return RTN_PAR;
    const Kez::tagIMAGEINFO& d = img.info();
    // The stored colour has either a gray value or three colour values, and the other kind is 0,
    // so a page of the other kind would be painted 0.
    if ((d.lSpp == 3) != m_PlatenColor.isColor) return RTN_PAR;
    if (d.ulRGBOrder == Kez::LINE_ORDER) {
        const Kez::tagIMAGEINFO was = d;
        if (!img.createImg(was.lWidth, was.lHeight, was.lBps, was.lSpp, Kez::PIXEL_ORDER, was.lXResolution,
                           was.lYResolution))
            return RTN_PAR;
        if (img.isNull()) return RTN_NOMEM;
    }
    // The gray mean travels in the fourth byte, so a gray page is filled from {0, 0, 0, gray}.
    const Kez::tagRGBQUAD colour{fillByte(m_PlatenColor.blue), fillByte(m_PlatenColor.green), fillByte(m_PlatenColor.red),
                                 fillByte(m_PlatenColor.gray)};
    CImgEdit::FillColor(img, colour, rect);
    return RTN_OK;
}

tagRTN CShading::pack8OnUpperByteImage(CImg& img) {
    if (img.info().lBps != 16) return RTN_PAR;
    // Unlike scaleTo8 this expects samples that use all 16 bits: 0x1234 becomes 0x12 here, while
    // scaleTo8 would make it 255.
    return narrowTo8(img, [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); });
}

void CShading::mulImage(CImg& img, long factor) {
    if (img.isNull() || img.info().lBps != 16 || factor < 0) return;
    auto* p = static_cast<std::uint16_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    const std::uint64_t f = static_cast<std::uint64_t>(factor);
    // Runs over the whole buffer, row padding included. With factor 16 a sample of 3000 becomes
    // 48000, and 5000 stops at 65535.
    for (std::uint64_t i = 0; i < img.info().tImageSize / 2; ++i)
        p[i] = static_cast<std::uint16_t>(std::min<std::uint64_t>(p[i] * f, 65535));
}

void CShading::formatShadingData9(CImg& white, CImg& black, CImg& /*img*/) {
    auto rewrite = [](CImg& table, auto&& bits) {
        const Kez::tagIMAGEINFO& d = table.info();
        // Each table is judged by itself, so one that is skipped does not keep the other from
        // being rewritten.
        if (table.isNull() || d.lBps != 16 || d.lWidth <= 0 || d.lSpp <= 0) return;
        // Covers the samples of the first line only, or fewer if the buffer is shorter.
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(d.lSpp * d.lWidth), d.tImageSize / 2);
        auto* p = static_cast<std::uint16_t*>(static_cast<Kez::tagIMAGEINFO*>(table)->lpImage);
        for (std::uint64_t i = 0; i < n; ++i) p[i] = static_cast<std::uint16_t>(bits(p[i]));
    };
    // The nine bits of v >> 5 are split: the low eight go to the high byte and the ninth to bit 0.
    // A gain of 12288 gives 384 = 256 + 128 and so 0x8001; bits 14 and 15 are dropped.
    rewrite(white, [](unsigned v) { return ((v >> 5) & 0xFF) << 8 | ((v >> 13) & 1); });
    // The low six bits go to the top of the word and the next eight to the low byte: 200 is 3 * 64
    // + 8 and becomes 0x2003.
    rewrite(black, [](unsigned v) { return (v & 0x3F) << 10 | ((v >> 6) & 0xFF); });
}

}  // namespace Kez::Morvi::Brenik
