/*
 * Turns one page and its record into a patch search and the answer into a flag. setInfo keeps a
 * pointer to the caller's record, and Detect reads the angle and filter through it and writes the
 * result back there. So setInfo must succeed before Detect, and the record must outlive it.
 */
#include "MorviPavik/DetectPatchCode.h"

#include "Kez/InvertBytes.h"
#include "Kez/KezLogger.h"
#include "MorviPavik/PatchSearch.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi::Pavik {

namespace {

constexpr std::int32_t kThreshold = 128;
constexpr std::uint32_t kAllCodes = 0x3F;

std::int32_t orientationOf(std::uint32_t angle) {
    switch (angle) {
        case 270: return PATCH_RIGHT;
        case 180: return PATCH_UP;
        case 90: return PATCH_LEFT;
        default: return PATCH_DOWN;
    }
}

}  // namespace

tagRTN CDetectPatchCode::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagPATCHCODEINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = rec;
    return RTN_OK;
}

tagRTN CDetectPatchCode::Detect(CImg& img) {
    if (m_info == nullptr) return RTN_PAR;
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(img);
    // Zeroed, so the rectangle starts at 0, 0 and spans the page.
    tagDETECTPATCHINFO info{};
    info.ulSize = sizeof info;
    info.lThreshold = kThreshold;
    info.lRight = d.lWidth;
    info.lBottom = d.lHeight;
    info.nOrientation = orientationOf(m_info->uiAngle);
    info.uiEnabled = m_info->uiFilter & kAllCodes;
    const bool flip = m_setBitWhite && d.lBps == 1 && d.lSpp == 1;
    const std::int64_t bytes = flip ? static_cast<std::int64_t>(d.tImageSize) : 0;
    Kez::invertBytes(d.lpImage, bytes);
    const int found = DetectPatchCode(Kez::asKezImageInfo(&d), &info);
    // Undone before the result is looked at, so a failed search also leaves the page's bits as
    // they came.
    Kez::invertBytes(d.lpImage, bytes);
    if (const int r = found; r != 0) {
        Kez::KezLogger::writeLog("ERROR : DetectPatchCode() return %d", r);
        return RTN_PAR;
    }
    if (info.nDetected < PATCH_NONE || info.nDetected > PATCH_6) {
        Kez::KezLogger::writeLog("ERROR : Detected Patch is invalid (%d)", info.nDetected);
        return RTN_PAR;
    }
    // Code 3 gives 1 << 2 = 4; none is split off because its shift would be by -1.
    m_info->uiDetected = info.nDetected == PATCH_NONE ? 0u : 1u << (info.nDetected - 1);
    return RTN_OK;
}

}  // namespace Kez::Morvi::Pavik
