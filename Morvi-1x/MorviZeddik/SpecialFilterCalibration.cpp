// The Brenik filter's shading data, the finish of its light adjustment: a
// unit of its own, so that a deliverable of another model, which links the
// family's road (SpecialFilter.cpp), takes no Brenik calibration with it.
// The flat entry points (Morvi.h) run it on the static filter or a handle's
// filter.
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Brenik {

tagRTN CSpecialFilter::makeShadingData(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                       unsigned char* curve, unsigned long length) {
    if (info == nullptr) return RTN_PAR;
    CImg whiteOrg(white), blackOrg(black);
    return finishSide(white, black, info, side, curve, length, [&] {
        return shadingStage(side).makeShadingData(white, black, whiteOrg, blackOrg, m_nCurveSet);
    });
}

}  // namespace Kez::Morvi::Brenik
