// Whether a whole page's buffer holds every row its descriptor describes,
// in the page's own order (pixel order: one row a line; line order: one
// row a sample plane). Pages in any other order do not.
#pragma once

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

inline bool pageHoldsRows(const Kez::tagIMAGEINFO& d) {
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER;
    if (!planes && d.ulRGBOrder != Kez::PIXEL_ORDER) return false;
    if (d.lBps <= 0 || d.lSpp <= 0 || d.lBps > 64 || d.lSpp > 4) return false;
    return holdsRows(d, packedBytes(d.lWidth, d.lBps * (planes ? 1 : d.lSpp)), planes ? d.lSpp : 1);
}

}  // namespace Kez::Morvi
