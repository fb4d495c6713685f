// Automatic size: crops a whole page, either to the rectangle a model
// detector gives the stage in its record (AutoSize), or in place to the
// light frame that the width detection finds against a dark backing
// (AutoSizeWaku, the filter driver's frame-based size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagAUTOSIZEINFO {
    std::uint64_t ulSize;  // 40
    std::int64_t lLeft;    // the crop rectangle in pixels
    std::int64_t lTop;
    std::int64_t lWidth;
    std::int64_t lHeight;
};
static_assert(sizeof(tagAUTOSIZEINFO) == 40);
static_assert(offsetof(tagAUTOSIZEINFO, lLeft) == 8 && offsetof(tagAUTOSIZEINFO, lHeight) == 32);

class CAutoSize : public CIPBase {
public:
    const char* getName() const override { return "AutoSize"; }
    tagRTN IP(CImg& img) override { return AutoSize(img); }
    // Whole pages only.
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // A null record keeps nothing (RTN_OK); a record whose size says it is
    // shorter than 40 bytes: RTN_PAR; a 1-bit page: RTN_NOSPT.
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoMiddle(CImg&, void*) override { return RTN_OK; }
    tagRTN setInfoLast(CImg&, void*) override { return RTN_OK; }

    // Crops the page to the kept rectangle (negative left and top taken as
    // 0, cut at the page's right and bottom). RTN_PAR for a page whose rows
    // pass its buffer, a 1-bit page, or a rectangle that leaves nothing;
    // RTN_NOMEM when the new page cannot be allocated. The page is
    // unchanged on failure.
    tagRTN AutoSize(CImg& page);

    // Crops an 8-bit gray or pixel-order colour page in place to the frame
    // DetectWidth finds (threshold 30). Without a frame of both width and
    // height, on other pages and when detection fails, the page stays as
    // it is. The buffer keeps its size; tImageSize is set to the rows
    // left. Always 0.
    static int AutoSizeWaku(CImg& page);

private:
    tagAUTOSIZEINFO m_info{};
};

}  // namespace Kez::Morvi
