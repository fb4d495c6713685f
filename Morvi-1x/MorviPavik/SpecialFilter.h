// The Pavik model's filter: the model family's filter (MorviZeddik/
// SpecialFilter.h) on the Pavik requests, with the Pavik profile's values.
//
// What it changes:
//   - requests of exactly 456 (simplex) or 704 (duplex) bytes; the request
//     is kept as the family's layout (each special record's first 72 bytes)
//     plus each side's patch-code record;
//   - a patch-code step after the blank-page test of the side chain and of
//     the folio chain (the front's record there), a whole-page stage per
//     side made on first use;
//   - on a side, the sRGB conversion before the tone curve;
//   - the corner steps take a side's turn only from its feeding-direction
//     record (the corner record has no direction code) and the carrier-
//     sheet flag from offset 200 of the back's corner record.
// Shading that only logs, no dummy pixels, raw collection in order and the
// Pavik constants come from the profile the deliverable links.
#pragma once

#include "MorviPavik/PavikRecords.h"
#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Pavik {

class CSpecialFilter : public Brenik::CSpecialFilter {
public:
    // The sensor offset starts at 0 micrometres: the Pavik scanner lines
    // its sides up itself.
    CSpecialFilter() { setOffset(0); }
    ~CSpecialFilter() override;

    // RTN_PAR for a null request or one of another size (logged); else
    // the family's checks on the request.
    tagRTN setInfo(CImg& img, void* info) override;
    void clear() override;

    tagRTN execPatchCode(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    bool sRGBBeforeToneCurve() const override { return true; }
    std::uint8_t fedTurned(const tagDETECT4POINTSCOMMON& corners, tagSIDE side) override;
    std::uint8_t carrierSheet(const tagDETECT4POINTSCOMMON& backCorners) override;

    // setInfo, then only the normal chain of one side or of the folio page.
    tagRTN NormalFilterSimplex(CImg& img, tagFILTERSIMPLEXINFO* info, bool front);
    tagRTN NormalFilterFolio(CImg& img, tagFILTERDUPLEXINFO* info);

    tagPATCHCODEINFO* patchRecord(tagSIDE side) const { return m_patch[side == SIDE_BACK ? 1 : 0]; }
    CIPController<CIPBase>& patchController(tagSIDE side) { return m_patchStage[side == SIDE_BACK ? 1 : 0]; }

private:
    tagPATCHCODEINFO* m_patch[2] = {};
    CIPController<CIPBase> m_patchStage[2];
};

}  // namespace Kez::Morvi::Pavik
