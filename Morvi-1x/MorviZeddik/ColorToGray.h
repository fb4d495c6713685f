// Colour to 8-bit gray, (299 R + 587 G + 114 B) / 1000 per pixel. The gray
// page replaces the colour page.
#pragma once

#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CColorToGray : public CIPBase {
public:
    const char* getName() const override { return "ColorToGray"; }
    tagRTN IP(CImg& img) override { return ColorToGray(img); }
    tagRTN IPFirst(CImg& img) override { return ColorToGray(img); }
    tagRTN IPMiddle(CImg& img) override { return ColorToGray(img); }
    tagRTN IPLast(CImg& img) override { return ColorToGray(img); }
    // Takes no record; requires an 8-bit colour image.
    tagRTN setInfo(CImg& img, void* info) override;

    tagRTN ColorToGray(CImg& img);
    // One line: `width` pixels R, G, B from `src` to `width` gray bytes at `dst`.
    static void ColorToGrayLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width);
};

}  // namespace Kez::Morvi
