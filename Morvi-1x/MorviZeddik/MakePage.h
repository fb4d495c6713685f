// The sample-order stage: puts a whole page into pixel order (R G B of a
// pixel side by side), line order (a line's red, green and blue rows one
// after the other) or a JPEG stream, as the model assembles a side's page.
//
// Its record is a bare 32-bit target order (no size word): 0 pixel order,
// 1 line order, 3 or more a JPEG stream; 2 and negative orders are not
// offered. Only 8-bit pages are reordered; one-sample pages only change
// their order word.
#pragma once

#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CMakePage : public CIPBase {
public:
    const char* getName() const override { return "MakePage"; }
    tagRTN IP(CImg& img) override { return MakePage(img); }
    // Whole pages only.
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // RTN_PAR for a null record; else its first 32-bit word is the target.
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoMiddle(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoLast(CImg& img, void* info) override { return setInfo(img, info); }

    tagRTN MakePage(CImg& img);

    // RTN_NOSPT for a stream, and for colour of other than 8 bits or (line
    // order) with a line length that is not three rows of equal length;
    // RTN_PAR for an empty page or rows past the buffer, also when the
    // order is already the one asked for; RTN_NOMEM without scratch memory.
    // The image is unchanged on failure.
    static tagRTN toPixelOrder(CImg& img);
    static tagRTN toLineOrder(CImg& img);
    // Compresses at the codec's default quality; RTN_PAR when that fails,
    // RTN_OK for a stream, RTN_NOSPT for an order no page has.
    static tagRTN toJpegOrder(CImg& img);

    std::int32_t target() const { return m_nOrder; }

private:
    std::int32_t m_nOrder = 0;
};

}  // namespace Kez::Morvi
