/*
 * Marks the edges of a gray page as black 4 x 4 cells in a 1-bit page of the same size. Rect wraps
 * the recorded rows as images and derives the limits from the two slices, ExtractEdge checks both
 * images and settles pages too small for a block, and IpDetectEdgeInfo scans the block statistics
 * and sets the cells.
 */
#include "KezIp/cbfunc_extractedge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/cbfunc_adaptregion.h"

namespace {

// The row clearing and the cell writes rely on this: a pitch below (width + 7) / 8 bytes would let
// them run past a row.
bool holdsBits(const CImageInfoPtr& img, std::int64_t width, std::int64_t height) {
    return !img.IsNull() && img->GetInfo() != nullptr && img.GetPtr() != nullptr && img.Bps() == 1 &&
           img.Width() == width && img.Height() == height && img.Sync() >= (width + 7) / 8;
}

}  // namespace

// ---------------------------------------------------------------- CBFuncExtractEdge

void CBFuncExtractEdge::Rect() {
    CWholePageRows rows;
    const bool wrapped = WrapRows(rows);
    m_lLines = 0;
    if (!wrapped) return;
    const tagADAPTREGIONPARAM p = AdaptRegionParams(m_nSlice1, m_nSlice2);
    // The general error is set only when no other is recorded, so an IPERR_NOMEM from the scan
    // survives.
    if (ExtractEdge::ExtractEdge(rows.dst, rows.src, p.ulStrongEdge, 0, p.ulTextEdge, p.ulActivity, 0, 0) == 0 &&
        IpGetLastError() == 0)
        IpSetLastError(kBinErrFailed);
}

// ---------------------------------------------------------------- ExtractEdge

int ExtractEdge::ExtractEdge(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned t1, unsigned t2, unsigned t3,
                             unsigned t4, unsigned, unsigned) {
    if (src.IsNull() || src->GetInfo() == nullptr || src.GetPtr() == nullptr || src.Bps() != 8 || src.Spp() != 1 ||
        src.Width() <= 0)
        return 0;
    const std::int64_t W = src.Width(), H = src.Height();
    if (!holdsBits(dst, W, H)) return 0;
    if (W < 8 || H < 8) {
        // No block fits: no edges.
        for (std::int64_t y = 0; y < H; ++y)
            std::memset(dst.GetPtr() + y * dst.Sync(), 0, static_cast<std::size_t>((W + 7) / 8));
        return 1;
    }
    return IpDetectEdgeInfo(dst, src, t1, t2, t3, t4);
}

int ExtractEdge::IpDetectEdgeInfo(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned t1, unsigned, unsigned t3,
                                  unsigned t4) {
    const std::int64_t W = src.Width(), H = src.Height();
    if (H < 8 || W < 12) return 1;
    const unsigned strong = 8u * t1, weak = 8u * t3, busy = 8u * t4;
    const std::int64_t bands = (H - 4) / 4;
    // Rounded down to an even count, as two cells share a destination byte. W = 16 has three block
    // positions, but only two are scanned.
    const std::int64_t blocks = (W - 4) / 4 / 2 * 2;
    const std::int64_t pitch = dst.Sync();
    CBlockStats stats(src.GetPtr(), W, H, src.Sync(), true, true, false);
    // One allocation serves both S and T, sized by stats.Blocks(), which the Row call fills, and
    // not by the smaller scan count.
    std::unique_ptr<unsigned[]> figures(new (std::nothrow) unsigned[static_cast<std::size_t>(2 * stats.Blocks())]);
    if (!stats.Ready() || !figures) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return 0;
    }
    unsigned* S = figures.get();
    unsigned* T = S + stats.Blocks();
    for (std::int64_t b = 0; b < bands; ++b) {
        stats.Row(b, S, T, nullptr);
        std::uint8_t* cell = dst.GetPtr() + 4 * b * pitch;
        for (std::int64_t bx = 0; bx < blocks; ++bx) {
            if (!(S[bx] > strong || (S[bx] > weak && T[bx] > busy))) continue;
            // An even block owns the left four pixels of its byte, an odd one the right four: bx =
            // 5 starts at x = 20, the low half of byte 2.
            const std::uint8_t bits = (bx & 1) == 0 ? 0xF0 : 0x0F;
            for (std::int64_t r = 0; r < 4; ++r) cell[r * pitch + (bx >> 1)] |= bits;
        }
    }
    return 1;
}
