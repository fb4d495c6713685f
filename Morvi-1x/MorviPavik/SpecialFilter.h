// The Pavik model's filter: the model family's filter (MorviZeddik/
// SpecialFilter.h) on the Pavik requests, with the Pavik profile's values.
//
// What it changes:
//   - requests of exactly 456 (simplex) or 704 (duplex) bytes; the request
//     is kept as the family's layout (each special record's first 72 bytes)
//     plus each side's patch-code record;
//   - a patch-code step after the blank-page test of the side chain and of
//     the folio chain (the front's record there), a whole-page stage per
//     side made on first use; it reads a 1-bit page in the polarity the
//     page has: one that came into the chain 1-bit is the scanner's
//     finished page (paper set, print clear), one the chain binarised has
//     a set bit for black;
//   - on a side, the sRGB conversion before the tone curve;
//   - the corner steps take a side's turn only from its feeding-direction
//     record (the corner record has no direction code) and the carrier-
//     sheet flag from offset 200 of the back's corner record.
// Shading that only logs, no dummy pixels, raw collection in order and the
// Pavik constants come from the profile the deliverable links.
#pragma once

#include "MorviPavik/PavikRecords.h"
#include "MorviPavik/AdjustLight.h"
#include "MorviPavik/ZeddikLogger.h"
#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Pavik {

// The Pavik build's calibration: the mode flag selects the curve set.
struct PavikCalibration {
    using Adjuster = CAdjustLight;
    using Info = tagADJUSTINFO;
    using Logger = ZeddikLogger;
    static long curveSet(const CAdjustLight& a) { return a.modeFlag() ? 1 : 0; }
};

class CSpecialFilter : public Brenik::CCalibratedFilter<PavikCalibration> {
public:
    // The sensor offset starts at 0 micrometres: the Pavik scanner lines
    // its sides up itself.
    CSpecialFilter() : CCalibratedFilter(0) {}
    ~CSpecialFilter() override;

    // RTN_PAR for a null request or one of another size (logged); else
    // the request and the page's descriptor go to the debug log
    // (ZeddikLogger.h), then the family's checks on the request.
    tagRTN setInfo(CImg& img, void* info) override;
    void clear() override;

    tagRTN execPatchCode(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    // Notes whether the side's page comes in 1-bit, then the family's chain.
    tagRTN execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    using CSpecialFilterBase::execNormalFilter;
    bool sRGBBeforeToneCurve() const override { return true; }
    std::uint8_t fedTurned(const tagDETECT4POINTSCOMMON& corners, tagSIDE side) override;
    std::uint8_t carrierSheet(const tagDETECT4POINTSCOMMON& backCorners) override;

    // setInfo, then only the normal chain of one side or of the folio page.
    tagRTN NormalFilterSimplex(CImg& img, tagFILTERSIMPLEXINFO* info, bool front);
    tagRTN NormalFilterFolio(CImg& img, tagFILTERDUPLEXINFO* info);

    // ---- calibration: the Pavik light adjustment (AdjustLight.h) on the
    // family's calibration conversion (Brenik::CCalibratedFilter).
    // AdjustLightFirst answers the curve set it selects (1 once a start
    // with mode 2 set the mode flag, else 0); AdjustLightLast leaves the
    // scan empty. A null record answers RTN_PAR and changes nothing.
    // One side's finish: the family's light curve when a block is given (a
    // failure only logged), then the platen colour measured from a copy of
    // the white line (the scanner shades, so no gain or black table is
    // made); the black line is only dumped with the "ShadingDebug" switch.
    tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                          unsigned long length);

    tagPATCHCODEINFO* patchRecord(tagSIDE side) const { return m_patch[side == SIDE_BACK ? 1 : 0]; }
    CIPController<CIPBase>& patchController(tagSIDE side) { return m_patchStage[side == SIDE_BACK ? 1 : 0]; }

protected:
    // The family's copy of the request is not what the caller gave: setInfo
    // has written the Pavik record itself.
    void writeRequest(CImg& /*img*/, void* /*info*/, std::uint64_t /*size*/) override {}

private:
    tagPATCHCODEINFO* m_patch[2] = {};
    CIPController<CIPBase> m_patchStage[2];
    // Per side: the page came into the chain 1-bit, so a set bit is white.
    bool m_setBitWhite[2] = {};

    void notePolarity(CImg& img, tagSIDE side);
};

}  // namespace Kez::Morvi::Pavik
