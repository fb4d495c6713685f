/*
 * Finds how the text of one page is turned by driving the recognition library through open, detect
 * and close. setInfo must first store a record with a nonzero language; TextImageDirection then
 * checks the page, opens the library, runs the detection and closes again, leaving the angle in
 * m_direction. Negative library codes become stage results through dispatchError, and
 * m_openLanguage tells closeLibrary whether there is anything to close.
 */
#include "MorviZeddik/TextImageDirection.h"

#include <algorithm>

#include "Kez/KezLogger.h"
#include "Kez/Recognition.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

CTextImageDirection::CTextImageDirection(const char* path) {
    if (path == nullptr || *path == '\0') return;
    // The return code is only logged; construction goes on whatever it is.
    const int r = Kez::recognition().changepath(path);
    Kez::KezLogger::writeLog("CTextImageDirection::setOcrPath VELC_changepath return %d", r);
}

tagRTN CTextImageDirection::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagTEXTIMAGEDIRECTIONINFO>(info);
    // A refused record leaves the previous m_info in force.
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    m_info.nDeg = 0;
    return RTN_OK;
}

tagRTN CTextImageDirection::dispatchError(int code) {
    return Kez::recognitionOutOfMemory(code) ? RTN_NOMEM : RTN_PAR;
}

tagRTN CTextImageDirection::dispatchWarning(int /*code*/) { return RTN_PAR; }

tagRTN CTextImageDirection::detectionRecord(const CImg& img, VELDETECTIMAGE& rec) {
    rec = VELDETECTIMAGE{};
    const Kez::tagIMAGEINFO& d = img.info();
    std::int32_t kind = 0;
    if (d.lBps == 8 && d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER)
        kind = VEL_KIND_RGB;
    else if (d.lSpp == 1 && d.lBps == 8 && d.ulRGBOrder != Kez::JPEG_ORDER)
        kind = VEL_KIND_GRAY;
    else if (d.lSpp == 1 && d.lBps == 1 && d.ulRGBOrder != Kez::JPEG_ORDER)
        kind = VEL_KIND_BINARY;
    // The check uses the full width, before the crop below: a 1-bit row of 1001 pixels needs (1001
    // + 7) >> 3 = 126 bytes. lSync is tested against INT32_MAX because it is narrowed to 32 bits
    // for the library.
    if (kind == 0 || !holdsRows(d, packedBytes(d.lWidth, d.lBps * d.lSpp), 1) || d.lSync > INT32_MAX) return RTN_PAR;
    rec.image.pImage = d.lpImage;
    rec.image.lSync = static_cast<std::int32_t>(d.lSync);
    // Cropping shortens only the width and height; lSync keeps the full row distance, so stepping
    // from row to row still works.
    rec.image.lWidth = static_cast<std::int32_t>(std::min<std::int64_t>(d.lWidth, VEL_MAX_PIXELS));
    rec.image.lHeight = static_cast<std::int32_t>(std::min<std::int64_t>(d.lHeight, VEL_MAX_PIXELS));
    rec.image.lXResolution = static_cast<std::int32_t>(d.lXResolution);
    rec.image.lYResolution = static_cast<std::int32_t>(d.lYResolution);
    rec.image.lKind = kind;
    return RTN_OK;
}

tagRTN CTextImageDirection::openLibrary() {
    if (m_info.tidlang == 0) return RTN_PAR;
    const Kez::RecognitionCalls& vel = Kez::recognition();
    int r = vel.exmodeset(VEL_MODE_DETECT, m_info.tidlang, m_info.tidcodepage);
    if (r != 0) {
        Kez::KezLogger::writeLog("CTextImageDirection::openLibrary VELC_exmodeset return %d", r);
        return dispatchError(r);
    }
    r = vel.exopen(nullptr, VEL_OPEN_DETECT, 0);
    if (r != 0) {
        Kez::KezLogger::writeLog("CTextImageDirection::openLibrary VELC_exopen return %d", r);
        return dispatchError(r);
    }
    // Set only after both calls succeeded, so that after a failed open closeLibrary finds 0 and
    // makes no call.
    m_openLanguage = m_info.tidlang;
    m_openCodepage = m_info.tidcodepage;
    return RTN_OK;
}

tagRTN CTextImageDirection::closeLibrary() {
    if (m_openLanguage == 0) return RTN_OK;
    const int r = Kez::recognition().exclose(0);
    // Cleared before the result is looked at, so a failed close is not tried a second time.
    m_openLanguage = m_openCodepage = 0;
    if (r != 0) Kez::KezLogger::writeLog("CTextImageDirection::closeLibrary VELC_exclose return %d", r);
    return r >= 0 ? RTN_OK : dispatchError(r);
}

tagRTN CTextImageDirection::execLibrary(CImg& img) {
    VELDETECTIMAGE rec;
    if (detectionRecord(img, rec) != RTN_OK) return RTN_PAR;
    const Kez::RecognitionCalls& vel = Kez::recognition();
    m_direction = 0;
    int r = vel.spdetect(&rec.image, &m_direction, &rec.llOption);
    if (r == 0) return RTN_OK;
    r = vel.spdetect(&rec.image, &m_direction, nullptr);
    if (r == 0) return RTN_OK;
    const VELIMAGE& p = rec.image;
    const Kez::tagIMAGEINFO& d = img.info();
    Kez::KezLogger::writeLog("CTextImageDirection::execLibrary VELD_spdetect return %d", r);
    Kez::KezLogger::writeLog(
        "CTextImageDirection::execLibrary VELD_spdetect Img=%p Width=%d Height=%d Sync=%d Spp=%d Bps=%d XRes=%d YRes=%d",
        p.pImage, p.lWidth, p.lHeight, p.lSync, static_cast<int>(d.lSpp), static_cast<int>(d.lBps), p.lXResolution,
        p.lYResolution);
    // A positive code counts as an answer and keeps m_direction as the library left it; a negative
    // one resets it to 0.
    if (r > 0) return RTN_OK;
    m_direction = 0;
    return dispatchError(r);
}

tagRTN CTextImageDirection::TextImageDirection(CImg& img) {
    m_direction = 0;
    if (m_info.tidlang == 0) return RTN_PAR;
    // A page the library cannot be shown is refused before it is opened.
    VELDETECTIMAGE probe;
    if (detectionRecord(img, probe) != RTN_OK) return RTN_PAR;
    tagRTN r = openLibrary();
    if (r == RTN_OK) r = execLibrary(img);
    // Closed whatever happened; a failure to close does not undo the answer.
    closeLibrary();
    return r;
}

}  // namespace Kez::Morvi
