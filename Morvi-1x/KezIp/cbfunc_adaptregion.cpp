/*
 * Turns a whole gray page into black-and-white rows by comparing each pixel with a threshold
 * interpolated from a coarse grid of block values. A run needs Start first, which records row
 * pointers, size and slices; Rect() then wraps those rows in holders and calls the driver with
 * limits derived from the slices. The driver passes the page through edge detection, averaging and
 * mixing, each stage refining work images that the next one reads. The writer at the end stretches
 * the block values across each row, blends them down the page and packs the bits. Failures are
 * reported through the last error, since Rect() returns nothing.
 */
#include "KezIp/cbfunc_adaptregion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/AdaptRegionStats.h"
#include "KezIp/ComplementEdge.h"
#include "KezIp/EdgeCorrection.h"

namespace {

// One parameter rule: a1 v / 127 + b1 up to 128, a2 v / 127 + b2 above,
// in 64 bits (slices are not clamped) and kept as its low 32 bits.
unsigned ramp(std::int64_t v, std::int64_t a1, std::int64_t b1, std::int64_t a2, std::int64_t b2) {
    // The two lines nearly meet: for the strong step, 128 gives 119 + 1 = 120 and 129 gives 233 -
    // 111 = 122. A slice above 255 makes v negative, and a negative result wraps to a huge
    // unsigned value: v = -45 gives -42 + 1 = -41, kept as 4294967255.
    return static_cast<unsigned>(v <= 128 ? a1 * v / 127 + b1 : a2 * v / 127 + b2);
}

// The pixel threshold of blend type r between block rows a and b.
inline unsigned blend(unsigned a, unsigned b, int r) {
    // Both halvings round up. With a = 100 and b = 103, m is 102 and types 0 to 3 give 100, 101,
    // 102 and 103. When a equals b, types 0 to 3 all return that value, which the first and last
    // rows of a page rely on.
    const unsigned m = (a + b + 1) >> 1;
    switch (r) {
        case 0: return a;
        case 1: return (a + m + 1) >> 1;
        case 2: return m;
        case 3: return (b + m + 1) >> 1;
        default: return 128;
    }
}

// One row by Hokan::Binalise's rule, the bits inverted when Black (set bit
// = below the threshold, bits past the width 1).
template <bool Black, int R>
void binaliseRow(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* a, const std::uint8_t* b,
                 std::int64_t width) {
    const std::int64_t whole = width >> 3;
    for (std::int64_t k = 0; k < whole; ++k) {
        const std::uint8_t* s = src + 8 * k;
        const std::uint8_t* p = a + 8 * k;
        const std::uint8_t* q = b + 8 * k;
        unsigned bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<unsigned>(s[i] >= blend(p[i], q[i], R)) << (7 - i);
        // A pixel equal to its threshold sets its bit before the inversion, so it counts as white.
        // The cast drops the high bits that ~ turns on.
        dst[k] = static_cast<std::uint8_t>(Black ? ~bits : bits);
    }
    const int rest = static_cast<int>(width & 7);
    if (rest != 0) {
        unsigned bits = 0;
        for (int i = 0; i < rest; ++i) {
            const std::int64_t x = 8 * whole + i;
            bits |= static_cast<unsigned>(src[x] >= blend(a[x], b[x], R)) << (7 - i);
        }
        if (Black) bits = ~bits | (0xFFu >> rest);
        // The last byte is replaced whole, unlike in ThresholdLine, which keeps the bits past the
        // width.
        dst[whole] = static_cast<std::uint8_t>(bits);
    }
}

template <bool Black>
void binaliseRow(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* a, const std::uint8_t* b,
                 std::int64_t width, int type) {
    // The type holds for the whole row, so it is chosen once here and becomes a constant inside
    // the pixel loop. Any type outside 0 to 3 maps to -1, for which blend answers 128.
    switch (type) {
        case 0: binaliseRow<Black, 0>(dst, src, a, b, width); break;
        case 1: binaliseRow<Black, 1>(dst, src, a, b, width); break;
        case 2: binaliseRow<Black, 2>(dst, src, a, b, width); break;
        case 3: binaliseRow<Black, 3>(dst, src, a, b, width); break;
        default: binaliseRow<Black, -1>(dst, src, a, b, width); break;
    }
}

// The order matters: the holder and its descriptor are tested before the depth is asked for. A
// source without a pixel pointer fails here even when its height is 0.
bool holdsGray8(const CImageInfoPtr& img) {
    return !img.IsNull() && img->GetInfo() != nullptr && img.GetPtr() != nullptr && img.Bps() == 8 && img.Spp() == 1;
}

}  // namespace

tagADAPTREGIONPARAM AdaptRegionParams(std::int32_t slice1, std::int32_t slice2) {
    // Widening before the subtraction keeps extreme slices from overflowing. Slices of 128 and 128
    // give d = u = 127 and so the limits 120, 55, 60 and 100 with the levels 80 and 60.
    const std::int64_t d = 255 - static_cast<std::int64_t>(slice2);
    const std::int64_t u = 255 - static_cast<std::int64_t>(slice1);
    return tagADAPTREGIONPARAM{ramp(d, 119, 1, 230, -111), ramp(d, 54, 1, 245, -191), ramp(d, 59, 1, 240, -181), 100,
                               ramp(u, 79, 1, 175, -96),   ramp(u, 59, 1, 195, -136)};
}

// ---------------------------------------------------------------- the caller's rows

bool CWholePageRows::Wrap(std::uint8_t* src, std::int64_t srcSync, std::uint8_t* dst, std::int64_t dstSync,
                          std::int64_t width, std::int64_t lines, std::uint32_t order, std::int64_t xres,
                          std::int64_t yres) {
    auto describe = [&](tagKEZIMAGEINFO& d, std::uint8_t* p, std::int64_t sync, std::int64_t bps) {
        // Clearing the descriptor leaves lYpos at 0, which is needed because SetDst and SetSrc
        // have already moved the pointers to the first row.
        d = tagKEZIMAGEINFO{};
        d.ulSize = Kez::kImageInfoSize;
        d.lpImage = p;
        d.lWidth = width;
        d.lHeight = lines;
        d.lSync = sync;
        d.tImageSize = static_cast<std::uint64_t>(sync * lines);
        d.lBps = bps;
        d.lSpp = 1;
        d.dwRGBOrder = order;
        d.lXResolution = xres;
        d.lYResolution = yres;
    };
    describe(m_src, src, srcSync, 8);
    describe(m_dst, dst, dstSync, 1);
    // The parameters hide the members of the same names, hence this->.
    if (this->src.SetExternalImage(m_src) != 0 && this->dst.SetExternalImage(m_dst) != 0) return true;
    IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
    return false;
}

// ---------------------------------------------------------------- CBFuncAdaptRegion

int CBFuncWholePage::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    // Tested before the base records anything. The 0 makes the three-argument Rect return without
    // writing the record back.
    if (src->lWidth <= 0) {
        IpSetLastError(kBinErrFailed);
        return 0;
    }
    return CBFunc::Start(dst, src, info);
}

bool CBFuncWholePage::WrapRows(CWholePageRows& rows) const {
    // The height comes from m_lLines, so this must run before Rect() clears that count.
    return rows.Wrap(m_pSrc, m_lSrcSync, m_pDst, m_lDstSync, m_lWidth, m_lLines, m_dwRGBOrder, m_lXResolution,
                     m_lYResolution);
}

int CBFuncAdaptRegion::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (src->lBps != 8 || src->lSpp != 1) {
        IpSetLastError(kBinErrFailed);
        return 0;
    }
    return CBFuncWholePage::Start(dst, src, info);
}

bool CBFuncAdaptRegion::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const {
    // The base asks only for the bytes that hold pixels. For a destination 100 pixels wide with a
    // pitch of 16 it wants 13 bytes a row; the added checks want all 16, as the writer fills the
    // padding too.
    return CBFunc::FitsImages(dst, src, lines) && RowsFit(src, src.lSync, lines) && RowsFit(dst, dst.lSync, lines);
}

void CBFuncAdaptRegion::Rect() {
    const std::int64_t w = m_lWidth, H = m_lLines;
    // Caught here because the driver's own small-page branch puts a new image of opposite polarity
    // into its holder, which would leave the caller's rows unwritten.
    if (w < 8 || H < 8) {
        // Too small for one block: black below 128, in the caller's rows.
        for (std::int64_t y = 0; y < H; ++y) ThresholdLine(m_pDst + y * m_lDstSync, m_pSrc + y * m_lSrcSync, w, 128);
        m_lLines = 0;
        return;
    }
    CWholePageRows rows;
    const bool wrapped = WrapRows(rows);
    m_lLines = 0;
    if (!wrapped) return;
    const tagADAPTREGIONPARAM p = AdaptRegionParams(m_nSlice1, m_nSlice2);
    // An error already recorded by a stage is kept; the general code is filled in only when there
    // is none.
    if (AdaptRegionBin::AdaptRegionBin(rows.dst, rows.src, p.ulStrongEdge, p.ulWeakEdge, p.ulTextEdge, p.ulActivity,
                                       p.ulFlatSlice, p.ulTextSlice) == 0 &&
        IpGetLastError() == 0)
        IpSetLastError(kBinErrFailed);
}

// ---------------------------------------------------------------- the driver

int AdaptRegionBin::AdaptRegionBin(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned ulStrongEdge,
                                   unsigned ulWeakEdge, unsigned ulTextEdge, unsigned ulActivity,
                                   unsigned ulFlatSlice, unsigned ulTextSlice) {
    if (!holdsGray8(src) || src.Width() <= 0) return 0;
    const std::int64_t W = src.Width(), H = src.Height();
    if (W < 8 || H < 8) return Bin::IpSimpleBin(dst, src, 128);
    if (dst.IsNull() || dst->GetInfo() == nullptr || dst.GetPtr() == nullptr || dst.Bps() != 1 ||
        dst.Width() != W || dst.Height() != H || dst.Sync() < (W + 7) / 8)
        return 0;

    CImageInfoPtr EdgeInfo, EdgeSlice, iAveMix, iAveMixSlice;
    // From here to the threshold buffer, each step that can return 0 comes before the writer, so a
    // failed run leaves dst untouched.
    if (IpDetectEdgeInfoAndSlice(EdgeInfo, EdgeSlice, src, ulStrongEdge, ulWeakEdge, ulTextEdge, ulActivity) == 0)
        return 0;
    IpEdgeCorrection(EdgeInfo);  // optional: the classes stay when it cannot run
    if (IpDetectAveAndSlice(iAveMix, iAveMixSlice, src) == 0) return 0;
    ComplementEdge::CompEdgeInfo(EdgeInfo, EdgeSlice, iAveMixSlice);
    MixImage::MixtureSrc(iAveMix, src, iAveMixSlice, EdgeInfo, EdgeSlice, static_cast<int>(ulFlatSlice),
                         static_cast<int>(ulTextSlice));
    // Room for two stretched block rows, the one above and the one below the current pixel rows.
    std::unique_ptr<std::uint8_t[]> thresholds(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(2 * W)]);
    if (!thresholds) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return 0;
    }
    IpBinaliseByBlocks(dst, iAveMix, iAveMixSlice, thresholds.get());
    return 1;
}

void AdaptRegionBin::IpBinaliseByBlocks(CImageInfoPtr& dst, CImageInfoPtr& iAveMix, CImageInfoPtr& iAveMixSlice,
                      std::uint8_t* thresholds) {
    const std::int64_t W = iAveMix.Width(), H = iAveMix.Height();
    const std::int64_t bw = iAveMixSlice.Width(), bh = iAveMixSlice.Height();
    const std::int64_t bytes = (W + 7) / 8;
    const std::int64_t pitch = dst.Sync();
    auto stretch = [&](std::uint8_t* row, std::int64_t j) {
        Hokan::Hokan(row, static_cast<long>(W), iAveMixSlice.GetPtr() + j * iAveMixSlice.Sync(), 4,
                     static_cast<long>(bw));
    };
    // A and B: the stretched block rows above and below the current rows
    // (the same row until row 4).
    std::uint8_t* A = thresholds;
    std::uint8_t* B = thresholds;
    std::int64_t loaded = 0;
    stretch(B, 0);
    for (std::int64_t y = 0; y < H; ++y) {
        // Every fourth row the lower block row becomes the upper one. With bh = 4, row 12 blends
        // block rows 2 and 3; at row 16 the index is held at 3, which is already loaded, so A and
        // B coincide and the threshold stays constant down the page.
        if (y >= 4 && (y & 3) == 0) {
            const std::int64_t next = std::min(y / 4, bh - 1);
            A = B;
            if (next != loaded) {
                // B takes the half of the buffer that A does not occupy, overwriting the block row
                // that is no longer needed.
                B = A == thresholds ? thresholds + W : thresholds;
                stretch(B, next);
                loaded = next;
            }
        }
        std::uint8_t* out = dst.GetPtr() + y * pitch;
        binaliseRow<true>(out, iAveMix.GetPtr() + y * iAveMix.Sync(), A, B, W, static_cast<int>(y & 3));
        if (pitch > bytes) std::memset(out + bytes, 0xFF, static_cast<std::size_t>(pitch - bytes));
    }
}

// ---------------------------------------------------------------- Hokan

void Hokan::Hokan(unsigned char* dst, long lDstWidth, const unsigned char* src, long lOffset, long count) {
    const long w = lDstWidth;
    if (w <= 0) return;
    if (count <= 0) {
        std::memset(dst, 128, static_cast<std::size_t>(w));
        return;
    }
    // Limits the values to those whose position can matter in the row: with w = 16 and an offset
    // of 4, n is at most 4 and the last value stands at pixel 16, just past the end.
    const long n = std::min(count, (w + 2) / 4);
    if (n <= 1) {
        std::memset(dst, src[0], static_cast<std::size_t>(w));
        return;
    }
    auto fill = [&](long from, long to, unsigned char v) {
        from = std::max(from, 0L);
        to = std::min(to, w);
        if (to > from) std::memset(dst + from, v, static_cast<std::size_t>(to - from));
    };
    fill(0, lOffset, src[0]);
    for (long i = 0; i + 1 < n; ++i) {
        const unsigned s = src[i], t = src[i + 1];
        // From 90 to 100 the four pixels are 90, 93, 96 and 100. The next segment starts with its
        // own s, so an inner value fills two neighbouring pixels.
        const unsigned char v[4] = {static_cast<unsigned char>(s), static_cast<unsigned char>((2 * s + t) / 3),
                                    static_cast<unsigned char>((s + 2 * t) / 3), static_cast<unsigned char>(t)};
        const long x = lOffset + 4 * i;
        for (long j = 0; j < 4; ++j)
            if (x + j >= 0 && x + j < w) dst[x + j] = v[j];
    }
    fill(lOffset + 4 * (n - 1), w, src[n - 1]);
}

void Hokan::Binalise(unsigned char* dst, const unsigned char* src, const unsigned char* first,
                     const unsigned char* second, long width, int type) {
    if (width > 0) binaliseRow<false>(dst, src, first, second, width, type);
}

// ---------------------------------------------------------------- Bin

int Bin::IpSimpleBin(CImageInfoPtr& dst, CImageInfoPtr& src, int threshold) {
    if (!holdsGray8(src) || src.Width() <= 0 || src.Height() < 0) return 0;
    const std::int64_t W = src.Width(), H = src.Height();
    // Rounds up to whole 32-bit words: 33 pixels take 8 bytes.
    const std::int64_t pitch = (W + 31) / 32 * 4;
    if (H == 0) {
        auto* empty = new (std::nothrow) CImageInfo(W, pitch, 0, 1, 1, 1u, nullptr, 0);
        if (empty == nullptr) return 0;
        empty->SetResolution(src.XResolution(), src.YResolution());
        dst.Attach(empty);
        return 1;
    }
    // Built in a local holder and handed over only when complete, so a failed creation leaves dst
    // as it was.
    CImageInfoPtr out;
    if (out.CreateImage(W, pitch, H, 1, 1, src.XResolution(), src.YResolution()) == 0) return 0;
    for (std::int64_t y = 0; y < H; ++y) {
        const std::uint8_t* s = src.GetPtr() + y * src.Sync();
        std::uint8_t* d = out.GetPtr() + y * pitch;
        // Bits are only ever set, so the new image must start out zero. The test is strict: at
        // threshold 128 a value of 128 stays 0, on the dark side, whereas ThresholdLine at 128
        // treats it as white.
        for (std::int64_t x = 0; x < W; ++x)
            if (s[x] > threshold) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | (0x80u >> (x & 7)));
    }
    dst.Attach(out.Detach());
    return 1;
}
