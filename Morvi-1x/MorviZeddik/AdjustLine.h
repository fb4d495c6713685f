// What the family's light adjustments share of their inputs and their
// record: a checked view of the averaged first line of a 16-bit calibration
// scan and its smallest sample, and a record's per-side block, light source
// and side count.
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

// The smallest and largest sample of the line (every plane of a
// plane-order line).
struct LineRange {
    std::uint16_t min = 0xFFFF;
    std::uint16_t max = 0;
};

inline LineRange lineRange(const Line& l) {
    LineRange r;
    const std::int64_t pixels = l.planes ? l.width : l.width * l.spp;
    for (std::int64_t c = 0; c < (l.planes ? l.spp : 1); ++c)
        for (std::int64_t i = 0; i < pixels; ++i) {
            const std::uint16_t v = l.planes ? l.at(i, c) : l.at(0, i);
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
    return r;
}

inline std::uint16_t lineMin(const Line& l) { return lineRange(l).min; }

// A calibration record's side block, light source and side count; each
// model's record names them alike.
template <class Info>
auto& block(Info& info, int side) {
    return side == 0 ? info.FrontAdjustInfo : info.BackAdjustInfo;
}
template <class Info>
std::int32_t lightSource(const Info& info, int side) {
    return side == 0 ? info.FrontLightSorce : info.BackLightSorce;
}
template <class Info>
int sides(const Info& info) {
    return info.bDuplex ? 2 : 1;
}

}  // namespace Kez::Morvi::Brenik
