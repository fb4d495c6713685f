// The row check of the routines that read a page pixel by pixel, one row a
// line, whatever its order word says (binary, gray, and colour taken as
// interleaved samples).
#pragma once

#include "Kez/DescriptorCheck.h"
#include "Kez/KezTypes.h"

// False for a missing descriptor or buffer, or rows that pass the buffer.
inline bool pixelRowsFit(const tagKEZIMAGEINFO* d) {
    if (d == nullptr) return false;
    tagKEZIMAGEINFO rows = *d;
    rows.dwRGBOrder = Kez::PIXEL_ORDER;
    rows.dwRGBOrderHigh = 0;
    return Kez::descriptorHoldsRows(&rows);
}
