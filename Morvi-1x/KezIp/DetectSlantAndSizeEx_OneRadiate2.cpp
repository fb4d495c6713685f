// Detector types 8 and 11 (DetectSlantAndSizeEx_OneRadiate2.h): the
// first-generation adapter, the forwarding outer detectors, and the
// two-sided detector.
#include "KezIp/DetectSlantAndSizeEx_OneRadiate2.h"

#include <cstring>

#include "Kez/KezResult.h"
#include "KezIp/FourPoint.h"

namespace {

// The type 8 detector wants exactly this size, while the adapter behind it accepts it as a
// minimum. The type 11 size is a minimum wherever it is tested.
constexpr std::uint32_t kOneRadiateSize = sizeof(tagDETECTSLANTSIZEEX_ONERADIATE);
constexpr std::uint32_t kWithDuplexSize = sizeof(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX);

// These casts check nothing themselves; the callers test for null and compare cbsize before they
// use the wider view.
auto* oneRadiate(tagDETECTSLANTSIZEEXBASIC* record) {
    return reinterpret_cast<tagDETECTSLANTSIZEEX_ONERADIATE*>(record);
}
auto* withDuplex(tagDETECTSLANTSIZEEXBASIC* record) {
    return reinterpret_cast<tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX*>(record);
}

// The parameter block (sensors, paper size, margins) is laid out alike in
// the type 8 and 11 records and in the first-generation record.
constexpr std::size_t kParameterBytes = offsetof(tagSLANTSIZEINFO, rightMargin) + 8 - offsetof(tagSLANTSIZEINFO, sensorPos);
// copyParameters copies this span as raw bytes, so the build stops if its length changes in either
// record. The checks compare lengths only: the order of the fields inside must be kept alike by
// hand.
static_assert(kParameterBytes == 80);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, rightMargin) + 8 -
                  offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, sensorPos) ==
              kParameterBytes);

// The other fields of the first-generation record, its detector pointer among them, keep their
// values, which lets ResultProc refresh the parameters of a running detector.
void copyParameters(tagSLANTSIZEINFO& to, const tagDETECTSLANTSIZEEX_ONERADIATE& from) {
    std::memcpy(&to.sensorPos, &from.sensorPos, kParameterBytes);
}

// Sizes are plain differences without an added pixel: left 100 and right 900 give a width of 800.
// The corners stay zero until the caller fills them.
tagDETECTSLANTSIZEEXRESULT rectangleResult(std::int64_t left, std::int64_t top, std::int64_t right,
                                          std::int64_t bottom, const Kez::tagPOINT& slant) {
    tagDETECTSLANTSIZEEXRESULT r{};
    r.rectXY = {left, top};
    r.rectSize = {right - left, bottom - top};
    r.slantVector = slant;
    return r;
}

}  // namespace

// ---- the first-generation adapter ----

CDetectSlantAndSizeBackShadow::CDetectSlantAndSizeBackShadow() = default;

CDetectSlantAndSizeBackShadow::~CDetectSlantAndSizeBackShadow() {
    // Covers a sheet given up before ResultProc reached its own release step.
    if (m_info.pDetector != nullptr) run(SLANTSIZE1_CMD_RELEASE, nullptr);
}

// m_info lives as long as the adapter and carries the first-generation detector from one command
// to the next; only the command changes here.
int CDetectSlantAndSizeBackShadow::run(std::uint32_t command, tagKEZIMAGEINFO* image) {
    m_info.dwCommand = command;
    return DetectSlantAndSize(image, &m_info);
}

int CDetectSlantAndSizeBackShadow::InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    if (record == nullptr || record->cbsize < kOneRadiateSize) return Kez::GEOERR_PARAM;
    // The entry gets its record size and parameters before the first command is run. The band
    // steps then ignore the front end's record and rely on what m_info holds.
    m_info.cbsize = sizeof m_info;
    copyParameters(m_info, *oneRadiate(record));
    return run(SLANTSIZE1_CMD_INIT, image);
}

int CDetectSlantAndSizeBackShadow::FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC*) {
    return run(SLANTSIZE1_CMD_FIRST, image);
}

int CDetectSlantAndSizeBackShadow::MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC*) {
    return run(SLANTSIZE1_CMD_MIDDLE, image);
}

int CDetectSlantAndSizeBackShadow::LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC*) {
    return run(SLANTSIZE1_CMD_LAST, image);
}

int CDetectSlantAndSizeBackShadow::ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    if (record == nullptr || record->cbsize < kOneRadiateSize) return Kez::GEOERR_PARAM;
    // Paper size and margins are taken again, so the values in force are those of the record at
    // the time of the fetch.
    copyParameters(m_info, *oneRadiate(record));
    if (int rc = run(SLANTSIZE1_CMD_RESULT, image); rc != 0) return rc;
    // Release follows only a successful result. After a failed one the detector stays in m_info
    // for the destructor, and in either failure the caller's record is left unwritten.
    if (int rc = run(SLANTSIZE1_CMD_RELEASE, image); rc != 0) return rc;
    const Kez::tagRECT& rc = m_info.rcPaper;
    tagDETECTSLANTSIZEEXRESULT result = rectangleResult(rc.left, rc.top, rc.right, rc.bottom, m_info.slantVector);
    // The first-generation entry delivers its corners already named, so they are copied across
    // without the NameFourCorners step that the two-sided detector needs.
    result.leftTop = m_info.leftTop;
    result.rightTop = m_info.rightTop;
    result.leftBottom = m_info.leftBottom;
    result.rightBottom = m_info.rightBottom;
    WriteResult(record, result);
    return 0;
}

// ---- the outer detectors ----

int CDetectSlantAndSizeForwarder::start(std::unique_ptr<CDetectSlantAndSizeBase> inner, tagKEZIMAGEINFO* image,
                                        tagDETECTSLANTSIZEEXBASIC* record) {
    // An earlier inner detector is destroyed here. The new one stays in place even when its
    // InitProc refuses, so later calls go to it and do not answer GEOERR_NODETECTOR.
    m_inner = std::move(inner);
    return m_inner->InitProc(image, record);
}

int CDetectSlantAndSizeForwarder::FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return m_inner ? m_inner->FirstProc(image, record) : Kez::GEOERR_NODETECTOR;
}

int CDetectSlantAndSizeForwarder::MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return m_inner ? m_inner->MidProc(image, record) : Kez::GEOERR_NODETECTOR;
}

int CDetectSlantAndSizeForwarder::LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return m_inner ? m_inner->LastProc(image, record) : Kez::GEOERR_NODETECTOR;
}

int CDetectSlantAndSizeForwarder::ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return m_inner ? m_inner->ResultProc(image, record) : Kez::GEOERR_NODETECTOR;
}

int CDetectSlantAndSize_OneRadiate::InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    // The size must match exactly, which is why the type 11 detector rewrites cbsize before it
    // hands its record on.
    if (record == nullptr || record->cbsize != kOneRadiateSize) return Kez::GEOERR_PARAM;
    if (oneRadiate(record)->shadowID > 1) return Kez::GEOERR_UNSUPPORTED;
    return start(std::make_unique<CDetectSlantAndSizeBackShadow>(), image, record);
}

int CDetectSlantAndSize_OneRadiate_With_Duplex::InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    // The record's type 11 fields lie up to its 384th byte.
    if (record == nullptr || record->cbsize < kWithDuplexSize) return Kez::GEOERR_PARAM;
    // A sheet scanned on one side passes through two forwarders: this one holds a type 8 detector,
    // which in turn holds the adapter.
    if (withDuplex(record)->DuplexScan != 0)
        return start(std::make_unique<CDetectSlantAndSize_OneRadiate_With_Duplex_Main>(), image, record);
    // The change stays in the caller's record. A caller that initialises type 11 again with the
    // same record has to restore the size first, or the check above refuses it.
    record->cbsize = kOneRadiateSize;  // so that the type 8 detector takes it
    return start(std::make_unique<CDetectSlantAndSize_OneRadiate>(), image, record);
}

// ---- the two-sided detector ----

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::ConvertCode(int code) {
    if (code >= 0) return 0;
    const auto bits = static_cast<std::uint32_t>(code);
    // The mask drops the top three bits of the upper half. 0x80070057 leaves 7 there and gives
    // 0x57, which is 87; 0x80004005 leaves 0 and gives GEOERR_NOMEM.
    return ((bits >> 16) & 0x1FFF) == 7 ? static_cast<int>(bits & 0xFFFF) : Kez::GEOERR_NOMEM;
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::InitProc(tagKEZIMAGEINFO* image,
                                                              tagDETECTSLANTSIZEEXBASIC* record) {
    if (record == nullptr || record->cbsize < kWithDuplexSize) return Kez::GEOERR_PARAM;
    const tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX& r = *withDuplex(record);
    m_detector = std::make_unique<CDetectSizeWithDuplex>();
    // Both sides are described by the front page.
    CImg::tagIMGSET front{};
    if (!ImgSetFromCheckedInfo(image, front)) return ConvertCode(static_cast<int>(Kez::IPERR_PARAM));
    CDetectSizeWithDuplex::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = r.oneRadiate.sensorPos[0];
    option.sensorPos[1] = r.oneRadiate.sensorPos[1];
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lTrimLength = -1;
    option.lDuplexOffset = r.duplex_offset;
    option.lTopJump = option.lBottomJump = 40;
    option.lTopDarkLevel = option.lBottomDarkLevel = 100;
    // The back page's image is not looked at until the band calls. A shadowID other than 1 counts
    // as no leading shadow; this path does not refuse values above 1 as type 8 does.
    return ConvertCode(m_detector->Initialize(front, front, option, r.oneRadiate.shadowID == 1));
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::feed(Band band, tagKEZIMAGEINFO* image,
                                                          tagDETECTSLANTSIZEEXBASIC* record) {
    if (!m_detector || record == nullptr || record->cbsize < kWithDuplexSize) return Kez::GEOERR_PARAM;
    CImg::tagIMGSET front{}, back{};
    // The back band is read from the record at every call, so the caller has to point pImg at the
    // matching band each time. Both sets must convert before the detector sees either, which keeps
    // the two sides in step.
    if (!ImgSetFromCheckedInfo(image, front) || !ImgSetFromCheckedInfo(withDuplex(record)->pImg, back))
        return ConvertCode(static_cast<int>(Kez::IPERR_PARAM));
    switch (band) {
    case Band::kFirst: return ConvertCode(m_detector->first(front, back));
    case Band::kMiddle: return ConvertCode(m_detector->mid(front, back));
    default: return ConvertCode(m_detector->last(front, back));
    }
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::FirstProc(tagKEZIMAGEINFO* image,
                                                               tagDETECTSLANTSIZEEXBASIC* record) {
    return feed(Band::kFirst, image, record);
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::MidProc(tagKEZIMAGEINFO* image,
                                                             tagDETECTSLANTSIZEEXBASIC* record) {
    return feed(Band::kMiddle, image, record);
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::LastProc(tagKEZIMAGEINFO* image,
                                                              tagDETECTSLANTSIZEEXBASIC* record) {
    return feed(Band::kLast, image, record);
}

int CDetectSlantAndSize_OneRadiate_With_Duplex_Main::ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC* record) {
    if (!m_detector || record == nullptr || record->cbsize < kWithDuplexSize) return Kez::GEOERR_PARAM;
    tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX& r = *withDuplex(record);
    CDetectSizeWithDuplex::tagOPTION option{};
    option.cbSize = sizeof option;
    // Paper size and margins enter only here, not at initialisation. The detector is kept
    // afterwards, so the result can be fetched again with other values.
    option.lPaperWidth = r.oneRadiate.paperSize.cx;
    option.lPaperLength = r.oneRadiate.paperSize.cy;
    option.lBottomMargin = r.oneRadiate.bottomMargin;
    option.lTopMargin = r.oneRadiate.topMargin;
    option.lLeftMargin = r.oneRadiate.leftMargin;
    option.lRightMargin = r.oneRadiate.rightMargin;
    // Both sides are gathered before anything is written, so an error on the back side does not
    // leave a record with only its front filled.
    tagDETECTSLANTSIZEEXRESULT results[2]{};
    for (int side = 0; side < 2; ++side) {
        option.bFrontSide = side == 0 ? 1 : 0;
        CDetectSizeWithDuplex::tagDETECTSIZEINFO info{};
        info.cbSize = sizeof info;
        if (int rc = m_detector->result(info, option); rc != 0) return ConvertCode(rc);
        results[side] = rectangleResult(info.lLeft, info.lTop, info.lRight, info.lBottom, info.slant);
        NameFourCorners(info.ptCorner, info.slant, m_detector->xdpi(), m_detector->ydpi(), results[side]);
    }
    WriteResult(record, results[0]);
    // The back block is laid out as the base record's result part.
    tagDETECTSLANTSIZEEXBASIC back{};
    // WriteResult takes its choice of fields from the record it writes to, so the temporary record
    // borrows the request's flags.
    back.dwFlags = record->dwFlags;
    // The existing back block is loaded first, so that fields the flags leave out go back
    // unchanged when the block is copied out again.
    std::memcpy(&back.rectXY, &r.backResult, sizeof r.backResult);
    WriteResult(&back, results[1]);
    std::memcpy(&r.backResult, &back.rectXY, sizeof r.backResult);
    return 0;
}

// ---- factories ----

CDetectSlantAndSizeBase* CreateOneRadiateDetector() { return new CDetectSlantAndSize_OneRadiate; }
// The caller owns the returned object.
CDetectSlantAndSizeBase* CreateOneRadiateWithDuplexDetector() { return new CDetectSlantAndSize_OneRadiate_With_Duplex; }
