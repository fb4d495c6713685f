#include "MorviHalvo/SpecialFilter.h"

#include <memory>

#include "Kez/KezLogger.h"
#include "MorviHalvo/ZeddikLogger.h"
#include "MorviZeddik/AdjustLightSteps.h"
#include "MorviZeddik/Shading.h"

namespace Kez::Morvi::Halvo {

CSpecialFilter::~CSpecialFilter() {
    for (tagSIDE side : {SIDE_FRONT, SIDE_BACK}) modelController(sideIndex(SCTRL_SHADING, side)).clear();
}

void CSpecialFilter::clear() {
    for (tagSIDE side : {SIDE_FRONT, SIDE_BACK}) modelController(sideIndex(SCTRL_SHADING, side)).clear();
    CSpecialFilterBase::clear();
}

long CSpecialFilter::AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    return Brenik::adjustLightStart<ZeddikLogger>(*this, m_adjustLight, info, mode,
                                                  [](const CAdjustLight& a) { return a.sensorMode(); });
}

tagRTN CSpecialFilter::AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    return Brenik::adjustLightLines<ZeddikLogger>(*this, front, back, scan, info);
}

tagRTN CSpecialFilter::AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    return Brenik::adjustLightStep<ZeddikLogger>(*this, m_adjustLight, scan, info);
}

tagRTN CSpecialFilter::AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                      unsigned char* curve, unsigned long length) {
    if (length > 0) {
        const bool applied = info != nullptr && curve != nullptr &&
                             m_adjustLight.AdjustLightCurve(white, black, info, side, curve, length) == RTN_OK;
        if (!applied) Kez::KezLogger::writeLog("AdjustLightCurve data is not loaded.");
    }
    CIPController<CIPBase>& c = modelController(sideIndex(SCTRL_SHADING, side));
    if (!c.m_pIP) c.setStage(std::make_unique<Brenik::CShading>(), CIPController<CIPBase>::KIND_STREAM);
    CImg copy(white);
    const tagRTN r = static_cast<Brenik::CShading*>(c.m_pIP.get())->makeShadingData(copy);
    ZeddikLogger::dumpShadingReferences(white, black, side == SIDE_FRONT);
    return r;
}

}  // namespace Kez::Morvi::Halvo
