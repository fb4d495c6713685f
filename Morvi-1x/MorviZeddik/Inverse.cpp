/*
 * Complements a single-sample page or band in place, line by line, keeping nothing between calls,
 * so bands can be treated one at a time.
 */
#include "MorviZeddik/Inverse.h"

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

tagRTN CInverse::setInfo(CImg& /*img*/, void* /*info*/) { return RTN_OK; }

void CInverse::Reverse(std::uint8_t* dst, const std::uint8_t* src, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
}

tagRTN CInverse::Inverse(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lSpp != 1) return RTN_PAR;
    if (d.ulRGBOrder >= Kez::JPEG_ORDER) return RTN_NOSPT;  // a compressed stream, not samples
    const std::int64_t used = packedBytes(d.lWidth, d.lBps);
    // A negative byte count is refused before the row check, so the loop touches lines that
    // holdsRows has accepted.
    if (used < 0 || !holdsRows(d, used, 1)) return RTN_PAR;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        std::uint8_t* row = rowAt(d, y);
        Reverse(row, row, used);
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
