// Colour-gap correction stage: runs the colour-gap corrector
// (KezIp/ColorGap.h) over 24-bit pixel-order colour pages, whole or band by
// band.
//
// The corrector holds 13 lines back, so in bands the first bands come out
// 13 lines shorter in all and the last band 13 lines longer: bands of a,
// b, c lines (a > 13) come out as a - 13, b and c + 13. The stage keeps the
// corrector from the first band to the last and must run in a controller
// of kind KIND_STREAM_FLUSH, whose last step also runs on an empty last
// band, so that the held lines are always delivered.
//
// Whole pages take a parameter set chosen by their exact y resolution (150,
// 200, 300, 400 and 600 dpi have fixed sets; 400 takes the set of the band
// up to 150 and 600 that of 301-400); bands leave the choice to the
// corrector, which goes by the resolution's band.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/ColorGap.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagCOLORGAPCORRECTINFO {
    std::uint64_t ulSize;        // 16
    std::uint64_t ulLightOrder;  // channel order (low 32 bits); the model filters pass 0 or 1
};
static_assert(sizeof(tagCOLORGAPCORRECTINFO) == 16 && std::is_trivial_v<tagCOLORGAPCORRECTINFO>);

class CColorGapCorrect : public CIPBase {
public:
    CColorGapCorrect() { m_pending.ulSize = sizeof(Kez::tagIMAGEINFO); }
    CColorGapCorrect(const CColorGapCorrect&) = delete;
    CColorGapCorrect& operator=(const CColorGapCorrect&) = delete;
    ~CColorGapCorrect() override { release(); }

    const char* getName() const override { return "ColorGapCorrect"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& band) override {
        release();
        return strip(band, false);
    }
    tagRTN IPMiddle(CImg& band) override { return strip(band, false); }
    tagRTN IPLast(CImg& band) override { return strip(band, true); }
    // RTN_PAR for a missing record or a size other than 16 (the settings
    // stay as they were).
    tagRTN setInfo(CImg& img, void* info) override;

    // The parameter set a whole page of this y resolution takes; null: the
    // corrector's choice by band.
    static const tagGAPPARAM* wholePageParam(std::int64_t yResolution);

    // Lines held back from earlier bands.
    std::int64_t pendingLines() const { return m_pending.lHeight; }
    bool holdsCorrector() const { return m_hColorGap != nullptr; }

private:
    COLORGAPINFO record(bool last) const;
    tagRTN strip(CImg& band, bool last);
    void release();

    std::uint64_t m_ulSize = 0;
    std::uint64_t m_ulLightOrder = 0;
    void* m_hColorGap = nullptr;
    Kez::tagIMAGEINFO m_pending{};  // the held lines: the strips' format, lHeight their number; no buffer
};

}  // namespace Kez::Morvi
