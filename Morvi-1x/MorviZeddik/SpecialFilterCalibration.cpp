// The Brenik filter's calibration members: the light adjustment's start,
// steps and final lines over the filter's own state machine, and a side's
// shading data. The flat entry points (Morvi.h) run them on the static
// filter or a handle's filter.
#include <memory>

#include "Kez/KezLogger.h"
#include "MorviZeddik/AdjustLightSteps.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/SpecialFilter.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Brenik {

long CSpecialFilter::AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    return adjustLightStart<ZeddikLogger>(*this, m_adjustLight, info, mode,
                                          [](const CAdjustLight& a) { return a.sensorMode(); });
}

tagRTN CSpecialFilter::AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    return adjustLightStep<ZeddikLogger>(*this, m_adjustLight, scan, info);
}

tagRTN CSpecialFilter::AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    return adjustLightLines<ZeddikLogger>(*this, front, back, scan, info);
}

tagRTN CSpecialFilter::makeShadingData(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                       unsigned char* curve, unsigned long length) {
    if (info == nullptr) return RTN_PAR;
    CImg whiteOrg(white), blackOrg(black);
    if (length != 0 && m_adjustLight.AdjustLightCurve(white, black, info, side, curve, length) != RTN_OK)
        Kez::KezLogger::writeLog("AdjustLightCurve data is not loaded.");
    CIPController<CIPBase>& c = modelController(sideIndex(SCTRL_SHADING, side));
    if (!c.m_pIP) c.setStage(std::make_unique<CShading>(), CIPController<CIPBase>::KIND_STREAM);
    const tagRTN r = static_cast<CShading*>(c.m_pIP.get())->makeShadingData(white, black, whiteOrg, blackOrg, m_nCurveSet);
    ZeddikLogger::dumpShadingReferences(white, black, side == SIDE_FRONT);
    return r;
}

}  // namespace Kez::Morvi::Brenik
