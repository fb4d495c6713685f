// What the family's light adjustments share of their inputs and their
// record: a checked view of the averaged first line of a 16-bit calibration
// scan and its smallest sample, a record's per-side block, light source and
// side count, and a decided LED value as its 16-bit field holds it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Kez/DescriptorCheck.h"
#include "Kez/Img.h"
#include "MorviZeddik/AdjustLight.h"

namespace Kez::Morvi::Brenik {

// The first line of a 16-bit image: pixel order reads lSpp x lWidth
// samples of row 0, plane order lWidth samples of each of the lSpp planes
// (rows 0 to lSpp - 1).
struct Line {
    const std::uint8_t* base = nullptr;
    std::int64_t width = 0;
    std::int64_t spp = 0;
    std::int64_t sync = 0;
    bool planes = false;

    std::uint16_t at(std::int64_t pixel, std::int64_t colour) const {
        const std::uint8_t* p = planes ? base + colour * sync + 2 * pixel : base + 2 * (pixel * spp + colour);
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
};

// False, `line` untouched, unless the image is such a line whose samples
// its buffer holds.
inline bool viewLine(const CImg& img, Line& line) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (img.isNull() || d.lBps != 16 || d.lWidth < 1 || d.lHeight < 1 || d.lSpp < 1) return false;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER && d.ulRGBOrder != Kez::LINE_ORDER) return false;
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(d.lWidth, planes ? 2 : 2 * d.lSpp, &bytes)) return false;
    if (!Kez::rowsFit(d, {.rowBytes = bytes, .rows = planes ? d.lSpp : 1})) return false;
    line = {static_cast<const std::uint8_t*>(d.lpImage), d.lWidth, d.lSpp, d.lSync, planes};
    return true;
}

// The smallest sample of the line (every plane of a plane-order line).
inline std::uint16_t lineMin(const Line& l) {
    std::uint16_t m = 0xFFFF;
    const std::int64_t pixels = l.planes ? l.width : l.width * l.spp;
    for (std::int64_t c = 0; c < (l.planes ? l.spp : 1); ++c)
        for (std::int64_t i = 0; i < pixels; ++i) m = std::min(m, l.planes ? l.at(i, c) : l.at(0, i));
    return m;
}

inline SAdjustInfo& block(tagADJUSTINFO& info, int side) { return side == 0 ? info.FrontAdjustInfo : info.BackAdjustInfo; }
inline std::int32_t lightSource(const tagADJUSTINFO& info, int side) {
    return side == 0 ? info.FrontLightSorce : info.BackLightSorce;
}
inline int sides(const tagADJUSTINFO& info) { return info.bDuplex ? 2 : 1; }

// A decided value as the 16-bit LED field holds it: below 0 is 0.
inline std::uint16_t ledField(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

}  // namespace Kez::Morvi::Brenik
