#include "MorviHalvo/SpecialFilter.h"

#include <memory>

#include "Kez/KezLogger.h"
#include "MorviHalvo/ZeddikLogger.h"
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
    if (info == nullptr) return RTN_PAR;
    ZeddikLogger::writeADJUSTINFO(*info);
    m_adjustLight.AdjustLightFirst(info, mode);
    m_nCurveSet = static_cast<std::int32_t>(m_adjustLight.sensorMode());
    return m_nCurveSet;
}

tagRTN CSpecialFilter::AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    ZeddikLogger::writeADJUSTINFO(*info);
    return calibrationLines(front, back, scan, info->bDuplex != 0);
}

tagRTN CSpecialFilter::AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    CImg front, back;
    const tagRTN r = AdjustLightLast(front, back, scan, info);
    if (r != RTN_OK) return r;
    return m_adjustLight.AdjustLightNext(front, back, info);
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
