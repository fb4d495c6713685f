// The first check of every descriptor an entry point is handed by a host:
// whatever format the routine then asks for, a descriptor whose own sizes
// do not describe a readable buffer is refused before any size is used.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

namespace Kez {

// False for a missing descriptor or buffer, a negative width or height, a
// line length below what one line of the descriptor's own format needs, or
// (tImageSize given) stored rows that pass the end of the buffer. A zero
// width or height passes: nothing is read then. Formats other than 1, 8 or
// 16 bits in one or three samples, pixel or line order, are left to the
// routine, which refuses them itself.
inline bool descriptorHoldsRows(const tagKEZIMAGEINFO* d) {
    if (d == nullptr || d->lpImage == nullptr || d->lWidth < 0 || d->lHeight < 0) return false;
    if (d->lWidth == 0 || d->lHeight == 0) return true;
    if (d->lSync <= 0) return false;
    const bool known = (d->lBps == 1 || d->lBps == 8 || d->lBps == 16) && (d->lSpp == 1 || d->lSpp == 3) &&
                       (d->dwRGBOrder == PIXEL_ORDER || d->dwRGBOrder == LINE_ORDER);
    if (!known) return true;
    const bool planes = d->dwRGBOrder == LINE_ORDER;
    const unsigned __int128 bits = static_cast<unsigned __int128>(d->lWidth) *
                                   static_cast<std::uint64_t>(d->lBps) * static_cast<std::uint64_t>(planes ? 1 : d->lSpp);
    const unsigned __int128 line = (bits + 7) / 8;
    if (line > static_cast<std::uint64_t>(d->lSync)) return false;
    if (d->tImageSize == 0) return true;
    const unsigned __int128 rows =
        static_cast<unsigned __int128>(d->lHeight) * static_cast<std::uint64_t>(planes ? d->lSpp : 1);
    return (rows - 1) * static_cast<std::uint64_t>(d->lSync) + line <= d->tImageSize;
}

}  // namespace Kez
