// Colour drop-out: every pixel takes the value of one kept channel, so marks
// printed in the dropped colours vanish into the background.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagDROPOUTCOLORINFO {
    std::uint64_t ulSize;       // 40
    std::uint64_t lpColor;      // channel kept: 0 none, 1 red, 2 green, 3 blue (low 32 bits read)
    void* lpNewColors;          // kept, not used
    std::uint64_t nColorCount;  // kept, not used
    std::uint64_t nRange;       // kept, not used
};
static_assert(sizeof(tagDROPOUTCOLORINFO) == 40);
static_assert(offsetof(tagDROPOUTCOLORINFO, lpColor) == 8);
static_assert(offsetof(tagDROPOUTCOLORINFO, nRange) == 32);

class CDropOutColor : public CIPBase {
public:
    const char* getName() const override { return "DropOutColor"; }
    tagRTN IP(CImg& img) override { return DropOutColor(img); }
    tagRTN IPFirst(CImg& img) override { return DropOutColor(img); }
    tagRTN IPMiddle(CImg& img) override { return DropOutColor(img); }
    tagRTN IPLast(CImg& img) override { return DropOutColor(img); }
    tagRTN setInfo(CImg& img, void* info) override;

    // 8-bit colour in pixel order.
    tagRTN DropOutColor(CImg& img);
    // One line of `width` pixels; `channel` 0 red, 1 green, 2 blue.
    static void DropOutColorLine(std::uint8_t* line, std::int64_t width, int channel);

private:
    tagDROPOUTCOLORINFO m_info{};
};

}  // namespace Kez::Morvi
