// The patch-code stage: searches a whole page for a patch code in the
// direction its record's angle gives and writes the code found as a flag.
// It needs the whole page (a code may lie anywhere on it), so it answers
// the band calls as not applicable and is run as a whole-page stage, whose
// controller collects the bands first. The search reads a set bit of a
// 1-bit page as black; a page of the other polarity is flipped around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Pavik {

struct tagPATCHCODEINFO {
    std::uint64_t ulSize;     // 24
    std::uint32_t uiAngle;    // 0, 90, 180 or 270: 270 searches type 3, 180 type 2, 90 type 1, others type 0
    std::uint32_t uiFilter;   // enabled codes, bit k - 1 for code k (other bits dropped)
    std::uint32_t uiDetected; // written: 1 << (code - 1), or 0 for none
    std::uint32_t uiPadding;
};
static_assert(sizeof(tagPATCHCODEINFO) == 24);
static_assert(offsetof(tagPATCHCODEINFO, uiAngle) == 8);
static_assert(offsetof(tagPATCHCODEINFO, uiFilter) == 12);
static_assert(offsetof(tagPATCHCODEINFO, uiDetected) == 16);

class CDetectPatchCode : public CIPBase {
public:
    const char* getName() const override { return "DetectPatch"; }
    tagRTN IP(CImg& img) override { return Detect(img); }
    tagRTN IPFirst(CImg& /*band*/) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg& /*band*/) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg& /*band*/) override { return RTN_NOSPT; }
    // Keeps the caller's record, which receives the result.
    tagRTN setInfo(CImg& img, void* info) override;

    // A 1-bit page whose set bits are white (the scanner's finished page)
    // is searched with its bits flipped for the search and flipped back.
    void setBitWhite(bool white) { m_setBitWhite = white; }

    tagRTN Detect(CImg& img);

private:
    tagPATCHCODEINFO* m_info = nullptr;
    bool m_setBitWhite = false;
};

}  // namespace Kez::Morvi::Pavik
