// Edge-extraction binarisation (type 10 of the handle interface): marks
// where an 8-bit gray page has edges instead of binarising its gray levels.
//
// The page is examined in overlapping 8 x 8 blocks at a step of 4 (the
// block statistics of AdaptRegionStats.h). Where a block shows a strong
// step (S > 8 t1), or a moderate step with much variation (S > 8 t3 and
// T > 8 t4), the 4 x 4 cell at its top-left corner is set black. From the
// record's second slice s2, c = 255 - s2, divisions truncated:
//   t1 = c <= 128 ? 119c/127 + 1 : 230c/127 - 111
//   t3 = c <= 128 ?  59c/127 + 1 : 240c/127 - 181
//   t4 = 100
// (the strong-step and text-step limits of the adaptive region binariser).
// Only blocks in pairs are examined (x = 8j and 8j + 4, and only on pages
// at least 12 wide), so the rightmost 4 to 11 columns and the bottom 4 to
// 7 rows stay white; cells are only ever set, so the destination must be
// white beforehand (the handle interface's callers make a new, zero-filled
// page).
//
// A page under 8 pixels wide or high has no edges: its destination rows
// are cleared. A source 0 pixels wide is declined with last error
// kBinErrFailed. The record's line counter is left as it was.
#pragma once

#include <cstdint>

#include "KezIp/AdaptRegionStats.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/cbfunc.h"
#include "KezIp/cbfunc_adaptregion.h"

class CBFuncExtractEdge : public CBFuncWholePage {
public:
    using CBFunc::Rect;
    // The whole page of rows Start recorded.
    void Rect() override;
};

namespace ExtractEdge {

// 0 for a source that is not 8-bit one-sample or is 0 wide, or a
// destination that is not a 1-bit image of its size; for a source under 8
// pixels wide or high the destination rows are cleared and 1; otherwise
// the result of IpDetectEdgeInfo. t2, t5 and t6 are not used.
int ExtractEdge(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned t1, unsigned t2, unsigned t3, unsigned t4,
                unsigned t5, unsigned t6);

// The block scan: ORs the cells of the edge blocks into dst; 1, or 0 with
// last error IPERR_NOMEM when its working rows cannot be had.
int IpDetectEdgeInfo(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned t1, unsigned t2, unsigned t3, unsigned t4);

using ::IntegralGetBlockInfo;

}  // namespace ExtractEdge
