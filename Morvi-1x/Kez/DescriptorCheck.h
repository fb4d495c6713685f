// The one check that the rows a routine touches lie inside an image's
// buffer, and the first check of every descriptor an entry point is handed
// by a host: whatever format the routine then asks for, a descriptor whose
// own sizes do not describe a readable buffer is refused before any size is
// used.
//
// Callers differ in what they touch (a part of each row, or whole strides;
// every row or every second one; from a row on) and in what a tImageSize of
// 0 means to them. The span says both explicitly:
//   ZeroSize::Refuse      a buffer of no bytes holds no row (stages, whose
//                         images always carry their size);
//   ZeroSize::NotGiven    the host gave no size: only the line length is
//                         checked (band hosts of the C entries pass 0);
//   ZeroSize::FromHeight  the host gave no size: the buffer holds the
//                         descriptor's lHeight lines of lSync bytes (times
//                         lSpp sample planes in line order).
// Buffers reaching past any address (end beyond INT64_MAX) are refused.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

namespace Kez {

enum class ZeroSize { Refuse, NotGiven, FromHeight };

struct RowSpan {
    std::int64_t rowBytes = 0;    // bytes of each touched row, at most lSync
    std::int64_t rows = 0;        // touched rows; none (0 or less) always fit
    std::int64_t step = 1;        // stored rows from one touched row to the next
    std::int64_t firstRow = 0;    // stored rows before the first touched one
    bool wholeLastRow = false;    // the last touched row needs its whole lSync
    ZeroSize zeroSize = ZeroSize::Refuse;
};

namespace detail {
inline bool rowsFitIn(const void* image, std::int64_t sync, std::uint64_t size, std::int64_t height, bool planes,
                      std::int64_t spp, const RowSpan& s) {
    if (s.rowBytes < 0 || s.step < 0 || s.firstRow < 0) return false;
    if (s.rows <= 0) return true;
    if (image == nullptr || sync < s.rowBytes) return false;
    using U = unsigned __int128;
    constexpr U kMax = static_cast<U>(INT64_MAX);
    const U last = static_cast<U>(s.firstRow) + static_cast<U>(s.rows - 1) * static_cast<std::uint64_t>(s.step);
    const U end = last * static_cast<std::uint64_t>(sync) + static_cast<std::uint64_t>(s.wholeLastRow ? sync : s.rowBytes);
    if (end > kMax) return false;
    if (size != 0) return end <= size;
    switch (s.zeroSize) {
        case ZeroSize::Refuse: return end == 0;
        case ZeroSize::NotGiven: return true;
        case ZeroSize::FromHeight: {
            if (height < 0 || (planes && spp < 0)) return false;
            const U capacity =
                static_cast<U>(height) * static_cast<std::uint64_t>(planes ? spp : 1) * static_cast<std::uint64_t>(sync);
            return capacity <= kMax && end <= capacity;
        }
    }
    return false;
}
}  // namespace detail

// Whether the span's rows lie inside the image's buffer (see above).
inline bool rowsFit(const tagIMAGEINFO& d, const RowSpan& span) {
    return detail::rowsFitIn(d.lpImage, d.lSync, d.tImageSize, d.lHeight, d.ulRGBOrder == LINE_ORDER, d.lSpp, span);
}
inline bool rowsFit(const tagKEZIMAGEINFO& d, const RowSpan& span) {
    return detail::rowsFitIn(d.lpImage, d.lSync, d.tImageSize, d.lHeight, d.dwRGBOrder == LINE_ORDER, d.lSpp, span);
}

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
    std::int64_t rows = 0;
    if (__builtin_mul_overflow(d->lHeight, planes ? d->lSpp : 1, &rows)) return false;
    // Hosts hand descriptors without a size; their line length is all there is to check.
    return rowsFit(*d, {.rowBytes = static_cast<std::int64_t>(line), .rows = rows, .zeroSize = ZeroSize::NotGiven});
}

}  // namespace Kez
