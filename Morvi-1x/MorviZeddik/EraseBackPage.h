// Bleed-through removal: light colour pixels, where the other side of the
// sheet shows through, are pushed towards white; dark pixels stay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagERASEBACKPAGEINFO {
    std::uint64_t ulSize;         // 24
    std::uint64_t ulCoefficient;  // strength 1..7
    std::uint64_t ulThreshold;    // pixels whose lift is below this stay as they are
};
static_assert(sizeof(tagERASEBACKPAGEINFO) == 24);
static_assert(offsetof(tagERASEBACKPAGEINFO, ulCoefficient) == 8);
static_assert(offsetof(tagERASEBACKPAGEINFO, ulThreshold) == 16);

class CEraseBackPage : public CIPBase {
public:
    // Lift multiplier by ulCoefficient (index 0 unused).
    static constexpr std::uint32_t COEFFICIENT[8] = {0, 64, 128, 256, 512, 1024, 2048, 4096};

    const char* getName() const override { return "EraseBackPage"; }
    tagRTN IP(CImg& img) override { return EraseBackPage(img); }
    tagRTN IPFirst(CImg& img) override { return EraseBackPage(img); }
    tagRTN IPMiddle(CImg& img) override { return EraseBackPage(img); }
    tagRTN IPLast(CImg& img) override { return EraseBackPage(img); }
    tagRTN setInfo(CImg& img, void* info) override;

    // 8-bit colour, pixel order or line order.
    tagRTN EraseBackPage(CImg& img);

private:
    tagERASEBACKPAGEINFO m_info{};
};

}  // namespace Kez::Morvi
