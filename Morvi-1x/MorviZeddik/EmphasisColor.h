// Colour emphasis: every pixel takes the mean of the two channels other than
// the emphasised one, so marks in the emphasised colour turn dark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagEMPHASISCOLORINFO {
    std::uint64_t ulSize;       // 40
    std::uint64_t lpColor;      // colour emphasised: 0 none, 1 red, 2 green, 3 blue (low 32 bits read)
    std::uint64_t ulReserved1;  // kept, not used
    std::uint64_t ulReserved2;  // kept, not used
    std::uint64_t ulReserved3;  // kept, not used
};
static_assert(sizeof(tagEMPHASISCOLORINFO) == 40);
static_assert(offsetof(tagEMPHASISCOLORINFO, lpColor) == 8);

class CEmphasisColor : public CIPBase {
public:
    const char* getName() const override { return "EmphasisColor"; }
    tagRTN IP(CImg& img) override { return EmphasisColor(img); }
    tagRTN IPFirst(CImg& img) override { return EmphasisColor(img); }
    tagRTN IPMiddle(CImg& img) override { return EmphasisColor(img); }
    tagRTN IPLast(CImg& img) override { return EmphasisColor(img); }
    // Also requires an 8-bit colour image.
    tagRTN setInfo(CImg& img, void* info) override;

    tagRTN EmphasisColor(CImg& img);
    // One line of `width` pixels; `channel` 0 red, 1 green, 2 blue.
    static void EmphasisColorLine(std::uint8_t* line, std::int64_t width, int channel);

private:
    tagEMPHASISCOLORINFO m_info{};
};

}  // namespace Kez::Morvi
