/*
 * Clears both sides' shading stages when a filter is cleared or destroyed, and ends a side's
 * calibration with its platen measurement.
 */
#include "MorviHalvo/SpecialFilter.h"

namespace Kez::Morvi::Halvo {

CSpecialFilter::~CSpecialFilter() {
    for (tagSIDE side : {SIDE_FRONT, SIDE_BACK}) modelController(sideIndex(SCTRL_SHADING, side)).clear();
}

void CSpecialFilter::clear() {
    // The shading stages are cleared here by name, in addition to what the base class clears.
    for (tagSIDE side : {SIDE_FRONT, SIDE_BACK}) modelController(sideIndex(SCTRL_SHADING, side)).clear();
    CSpecialFilterBase::clear();
}

tagRTN CSpecialFilter::AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                      unsigned char* curve, unsigned long length) {
    // The measurement goes in as a callable, leaving finishSide to decide when it runs.
    return finishSide(white, black, info, side, curve, length, [&] { return measurePlaten(white, side); });
}

}  // namespace Kez::Morvi::Halvo
