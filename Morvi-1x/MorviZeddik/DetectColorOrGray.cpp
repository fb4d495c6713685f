/*
 * Turns a stored stage record and a page header into the colour and gray detection records, runs
 * one colour-mode decision over both, and maps its flags and code to the stage's answer. setInfo
 * has to succeed first, because the fill functions and request read the settings through the
 * pointer it stores. Nothing is kept between pages except that record.
 */
#include "MorviZeddik/DetectColorOrGray.h"

#include <cstring>

#include "KezIp/DetectColorMode.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

tagRTN CDetectColorOrGray::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagDETECTCOLORORGRAYINFO>(info);
    if (rec == nullptr || rec->pSettings == nullptr) return RTN_PAR;
    // Only the record is copied: settings, builder and result stay the caller's objects and must
    // outlive the later detection call.
    m_info = *rec;
    return RTN_OK;
}

void CDetectColorOrGray::fillColorInfo(const Kez::tagIMAGEINFO& page, std::uint64_t command,
                                       tagDETECT_COLOR_INFO& color) const {
    const tagDETECTCOLORSETTINGS& s = *m_info.pSettings;
    color = tagDETECT_COLOR_INFO{};
    color.ulSize = sizeof(tagDETECT_COLOR_INFO);
    color.ulCommand = command;
    color.lWidth = page.lWidth;
    color.lHeight = page.lHeight;
    color.lXResolution = page.lXResolution;
    color.lYResolution = page.lYResolution;
    color.ulTableMode = 2;
    // Mode 3 needs both a builder and its report of success for the 256-entry table; otherwise
    // mode 2 stands.
    if (m_info.pBuilder != nullptr && m_info.pBuilder->BuildThreshold(color.byChromaTable, 256))
        color.ulTableMode = 3;
    color.lSensitivity = s.lSensitivityOfAutoColor;
    color.lIntensity = static_cast<std::int64_t>(s.ulIntensityOfAutoColor);
    // Below 300 dpi: fringe window, halftone filter, reduced resolution from the page.
    if (page.lYResolution <= 299)
        color.ulFlags = DETECTCOLOR_FLAG_RESOLUTION | DETECTCOLOR_FLAG_HALFTONE | DETECTCOLOR_FLAG_FRINGE;
    color.lAreaLength = s.lLength;
}

void CDetectColorOrGray::fillGrayInfo(const Kez::tagIMAGEINFO& page, tagDETECT_GRAY_INFO& gray) const {
    gray = tagDETECT_GRAY_INFO{};
    gray.ulSize = sizeof(tagDETECT_GRAY_INFO);
    gray.lWidth = page.lWidth;
    gray.lHeight = page.lHeight;
    gray.lXResolution = page.lXResolution;
    gray.lYResolution = page.lYResolution;
    gray.byBinarizeLevel = m_info.byTuning[0];
    gray.lIntensity = m_info.lGrayIntensity;
    gray.byWhiteLevel = m_info.byTuning[1];
    gray.byGrayLevel1 = m_info.byTuning[2];
    gray.byGrayLevel2 = m_info.byTuning[3];
    gray.lLength = m_info.pSettings->lLength;
    // 2 mm on each side: resolution * 20 / 254, split so that no resolution
    // a host sends overflows it (quotient and remainder share its sign).
    const std::int64_t res = page.lXResolution;
    // At 300 dpi this is 1 * 20 + 46 * 20 / 254 = 20 + 3 = 23 pixels, the same as 6000 / 254.
    gray.lLeftMargin = gray.lRightMargin = res / 254 * 20 + res % 254 * 20 / 254;
}

std::uint32_t CDetectColorOrGray::request() const {
    switch (m_info.pSettings->Mode) {
        case 0: return COLORMODE_FLAG_COLOR | COLORMODE_FLAG_GRAY | COLORMODE_FLAG_BINARY;
        case 1: return COLORMODE_FLAG_COLOR | COLORMODE_FLAG_GRAY;
        case 2: return COLORMODE_FLAG_COLOR | COLORMODE_FLAG_BINARY;
        default: return 0;
    }
}

tagRTN CDetectColorOrGray::resultOf(std::uint32_t code) {
    if (code == 0) return RTN_OK;
    // Has to precede the sign test below, which would turn -2 into RTN_PAR.
    if (code == Kez::IPERR_NOMEM || static_cast<std::int32_t>(code) == -2) return RTN_NOMEM;
    // 0x80000003, 0x80000001 and the colour detector's other negative codes.
    if (static_cast<std::int32_t>(code) < 0) return RTN_PAR;
    return RTN_DEBUG;
}

tagRTN CDetectColorOrGray::DetectColorOrGray(CImg& img, std::uint64_t command) {
    // A stage that never had a successful setInfo still holds null settings and stops here, before
    // they are dereferenced.
    if (m_info.pSettings == nullptr) return RTN_PAR;
    const Kez::tagIMAGEINFO& page = img.info();
    if (page.lBps <= 0 || page.lBps > 16 || page.lSpp <= 0 || page.lSpp > 4) return RTN_PAR;
    const bool lines = page.ulRGBOrder == Kez::LINE_ORDER;
    // In line order each sample has its own row: 100 pixels of three 8-bit samples need three rows
    // of 100 bytes, otherwise one row of 300.
    if (!holdsRows(page, packedBytes(page.lWidth, page.lBps * (lines ? 1 : page.lSpp)), lines ? page.lSpp : 1))
        return RTN_PAR;
    tagDETECT_COLOR_INFO color;
    tagDETECT_GRAY_INFO gray;
    fillColorInfo(page, command, color);
    fillGrayInfo(page, gray);
    tagDETECT_COLOR_MODE_INFO mode{};
    mode.ulSize = sizeof mode;
    mode.ulRequest = request();
    mode.pColorInfo = &color;
    mode.pGrayInfo = &gray;
    tagKEZIMAGEINFO desc;
    std::memcpy(&desc, &page, sizeof desc);
    const std::uint32_t code = DetectColorMode(&desc, &mode);
    // Written even when the code reports an error. Colour wins over gray and gray over binary;
    // with no flag set, as in the zeroed record, the answer is colour.
    if (m_info.pResult != nullptr) {
        *m_info.pResult = (mode.ulResult & COLORMODE_FLAG_COLOR)    ? DETECTCOLORORGRAY_COLOR
                          : (mode.ulResult & COLORMODE_FLAG_GRAY)   ? DETECTCOLORORGRAY_GRAY
                          : (mode.ulResult & COLORMODE_FLAG_BINARY) ? DETECTCOLORORGRAY_BINARY
                                                                    : DETECTCOLORORGRAY_COLOR;
    }
    return resultOf(code);
}

}  // namespace Kez::Morvi
