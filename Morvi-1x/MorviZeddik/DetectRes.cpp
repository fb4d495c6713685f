/*
 * Copies a page's size, resolution and the caller's margins into a detection record, runs the
 * detector once and passes on the resolution it finds.
 */
#include "MorviZeddik/DetectRes.h"

#include <cstring>

#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

tagRTN CDetectRes::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagDETECTRESINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    // The result pointer is copied as it is, so its target must still exist when the page is run.
    m_info = *rec;
    return RTN_OK;
}

tagRTN CDetectRes::DetectRes(CImg& img) {
    const Kez::tagIMAGEINFO& page = img.info();
    if (page.lXResolution != page.lYResolution) return RTN_NOSPT;
    tagDETECT_RESOLUTION_INFO rec{};
    rec.cbSize = kDetectResolutionInfoSize;
    rec.lCommand = DETECTRES_PAGE;
    rec.lWidth = page.lWidth;
    rec.lHeight = page.lHeight;
    rec.lXResolution = page.lXResolution;
    rec.lYResolution = page.lYResolution;
    rec.lEdgeThreshold = rec.lPairRatio = rec.lBlockSize = -1;  // the detector's defaults
    rec.lMarginLeft = m_info.lMarginLeft;
    rec.lMarginRight = m_info.lMarginRight;
    rec.lMarginTop = m_info.lMarginTop;
    rec.lMarginBottom = m_info.lMarginBottom;
    tagKEZIMAGEINFO desc;
    std::memcpy(&desc, &page, sizeof desc);
    // The detection checks the page's format and rows itself.
    if (DetectResolution(&desc, &rec) != 0) return RTN_PAR;
    // Reached only after a successful detection, so a refused page leaves the caller's value
    // unchanged.
    if (m_info.pResult != nullptr) *m_info.pResult = rec.lResolution;
    return RTN_OK;
}

}  // namespace Kez::Morvi
