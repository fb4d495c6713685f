/*
 * Drives an external slant-and-size detector over a scanned page, with one stage for simplex and
 * one for duplex. Each command builds a fresh DetectorCall, passes in the handle kept from the
 * call before and stores the handle that comes back. setInfo sends RELEASE and INIT, the bands or
 * the whole page follow, and RESULT must come before the closing RELEASE. Corners, slant and
 * rectangle are written into corner records that belong to the caller and must outlive the page.
 * In carrier sheet mode the duplex stage holds the bands and runs the detector only on the joined
 * page, at the last band.
 */
#include "MorviZeddik/Detect4Points.h"

#include <algorithm>
#include <new>

#include "Kez/KezLogger.h"
#include "Kez/ModelProfile.h"

namespace Kez::Morvi::Brenik {

namespace {

constexpr std::uint32_t kFlagsAll = 31;  // rectangle, corners, slant and the two result extras

// Any code other than 0 and GEOERR_NOMEM becomes RTN_PAR, so callers cannot tell the detector's
// other failures apart.
tagRTN fromDetector(int code) {
    if (code == 0) return RTN_OK;
    return code == Kez::GEOERR_NOMEM ? RTN_NOMEM : RTN_PAR;
}

// The records of one detector call.
struct DetectorCall {
    tagDETECTSLANTSIZEEX_ONERADIATE_EX main{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO scanner{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO scan{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO setting{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO sheets[2]{};

    DetectorCall(void* detector, std::uint32_t command, const std::int64_t (&sensor)[4],
                 const tagDETECT4POINTSINFO& corners) {
        main.basic.cbsize = sizeof main;
        main.basic.dwType = SLANTSIZE_TYPE_ONERADIATE_EX;
        main.basic.pDetector = detector;
        main.basic.dwCommand = command;
        main.basic.dwFlags = kFlagsAll;
        // These pointers lead into this same object, so a copied DetectorCall would still refer to
        // the original's records. Build it in place and use it for one detector call.
        main.pScannerInfo = &scanner;
        main.pScanInfo = &scan;
        main.pSettingInfo = &setting;
        scanner.cbsize = sizeof scanner;
        scanner.sensorPos[0] = {sensor[0], sensor[1]};
        scanner.sensorPos[1] = {sensor[2], sensor[3]};
        scan.cbsize = sizeof scan;
        // A release sends zero size and margins, left from the member initialisers; the corner
        // record is not read for it here.
        if (command != SLANTSIZE_CMD_RELEASE) {
            scan.paperSize = corners.Size;
            scan.topMargin = corners.lTopMargin;
            scan.bottomMargin = corners.lBottomMargin;
            scan.leftMargin = corners.lLeftMargin;
            scan.rightMargin = corners.lRightMargin;
        }
        setting.cbsize = sizeof setting;
        setting.distance = 0;
        setting.simplex_edge_th[0] = setting.simplex_edge_th[1] = -1;
        setting.duplex_edge_th[0] = setting.duplex_edge_th[1] = -1;
        setting.duplex_br_th[0] = setting.duplex_br_th[1] = -1;
    }
};

// The order is top, left, right, bottom, unlike the margins of the scan record. A record that
// declares fewer bytes than tagDETECT4POINTSCOMMON is not read, and `out` then keeps the zeros
// DetectorCall gave it.
void trims(std::int64_t (&out)[4], const tagDETECT4POINTSINFO& rec) {
    if (rec.ulSize < sizeof(tagDETECT4POINTSCOMMON)) return;
    out[0] = rec.lTopTrim;
    out[1] = rec.lLeftTrim;
    out[2] = rec.lRightTrim;
    out[3] = rec.lBottomTrim;
}

// Only size and margins move; trims and earlier results in `to` stay as they are.
void takeSizeAndMargins(tagDETECT4POINTSINFO& to, const tagDETECT4POINTSINFO& from) {
    to.Size = from.Size;
    to.lTopMargin = from.lTopMargin;
    to.lBottomMargin = from.lBottomMargin;
    to.lLeftMargin = from.lLeftMargin;
    to.lRightMargin = from.lRightMargin;
}

// The duplex results: corners and slant as found, the rectangle inside them.
void takeDuplexResult(tagDETECT4POINTSINFO& rec, const tagDETECTSLANTSIZEEXBASIC& r) {
    rec.LeftTop = r.leftTop;
    rec.RightTop = r.rightTop;
    rec.LeftBottom = r.leftBottom;
    rec.RightBottom = r.rightBottom;
    rec.vectorSlant = r.slantVector;
    rec.rectDoc = {std::min(r.leftTop.x, r.leftBottom.x), std::min(r.leftTop.y, r.rightTop.y),
                   std::min(r.rightTop.x, r.rightBottom.x), std::min(r.leftBottom.y, r.rightBottom.y)};
}

// Describes a page without pixels: lpImage, lSync and tImageSize stay 0. Width and height come
// from the stage record, while depth, order and resolution come from the image.
Kez::tagIMAGEINFO describe(const CImg& img, std::int64_t width, std::int64_t height) {
    const Kez::tagIMAGEINFO& s = img.info();
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = width;
    d.lHeight = height;
    d.lBps = s.lBps;
    d.lSpp = s.lSpp;
    d.ulRGBOrder = s.ulRGBOrder;
    d.lXResolution = s.lXResolution;
    d.lYResolution = s.lYResolution;
    return d;
}

// Releases a detector the stages made, if any.
void releaseDetector(void* detector) {
    // Both destructors come here, so a stage destroyed before its own RELEASE, or after a command
    // failed, still gives its detector back.
    if (detector == nullptr) return;
    tagDETECTSLANTSIZEEXBASIC rel{};
    rel.cbsize = sizeof(tagDETECTSLANTSIZEEX_ONERADIATE_EX);
    rel.dwType = SLANTSIZE_TYPE_ONERADIATE_EX;
    rel.pDetector = detector;
    rel.dwCommand = SLANTSIZE_CMD_RELEASE;
    ReleaseSlantSizeExHandle(&rel);
}

}  // namespace

// Fills both carrier sheet entries, which differ only in sheet height, and shortens their lengths
// by the part already trimmed off the top. With 6 trimmed lines at a resolution of 300, t = 6 *
// 25400 / 300 = 508, so len_belt is 9192 and len_ignore 492. A resolution of 0 or less gives t =
// 0. The clamp comes before the multiplication, which therefore cannot overflow.
void fillCarrierSheets(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO (&sheets)[2], std::int64_t topTrimLines,
                       std::int64_t yResolution) {
    // Trims beyond any sheet count as the whole band.
    const std::int64_t t = yResolution > 0 ? std::clamp<std::int64_t>(topTrimLines, 0, 1'000'000) * 25400 / yResolution : 0;
    constexpr std::int64_t kSheetHeight[2] = {320000, 379000};
    for (int i = 0; i < 2; ++i) {
        auto& s = sheets[i];
        // Clearing the entry first makes every field not set below 0, whatever the caller's array
        // held.
        s = {};
        s.cbsize = sizeof s;
        s.dwTag = 3;
        s.th_br[0] = s.th_br[1] = modelProfile().carrierSheetColour;
        s.len_belt = 9700 - t;
        // From t = 1000 upward nothing is left to ignore, and the floor keeps the length from
        // going negative.
        s.len_ignore = std::max<std::int64_t>(1000 - t, 0);
        s.dwTh_black = modelProfile().carrierSheetBlack;
        s.SheetSize = {216000, kSheetHeight[i]};
        s.SheetMargin[0] = 11000;
        s.SheetMargin[1] = 400;
        s.SheetMargin[2] = 400;
        s.SheetMargin[3] = 5000;
    }
}

// ---- simplex

CDetect4Points::~CDetect4Points() {
    releaseDetector(m_pDetector);
}

namespace {

// The stage record must match its size exactly, but the corner record needs only 168 bytes;
// trims() checks separately whether it is long enough to hold trims. The null tests come before
// the reads they protect.
const tagDETECT4POINTSSTAGEINFO* simplexRecord(void* info) {
    const auto* rec = static_cast<const tagDETECT4POINTSSTAGEINFO*>(info);
    if (rec == nullptr || rec->ulSize != sizeof *rec || rec->pDetect4PointsInfo == nullptr ||
        rec->pDetect4PointsInfo->ulSize < 168)
        return nullptr;
    return rec;
}

}  // namespace

tagRTN CDetect4Points::setInfo(CImg& img, void* info) {
    const tagDETECT4POINTSSTAGEINFO* rec = simplexRecord(info);
    if (rec == nullptr) return RTN_PAR;
    // The copy is shallow: pDetect4PointsInfo still points at the caller's corner record, where
    // the results will be written.
    m_info = *rec;
    const Kez::tagIMAGEINFO d = describe(img, m_info.lWidth, m_info.lHeight);
    // The result of this release is ignored on purpose of order alone: INIT follows whatever it
    // reports, and its code is the one returned.
    Detect4Points(d, SLANTSIZE_CMD_RELEASE);
    return Detect4Points(d, SLANTSIZE_CMD_INIT);
}

// Updates size and margins in the record that setInfo kept, without switching to the new one, so
// results still land in the first record. Before any setInfo it changes nothing and returns
// RTN_OK.
tagRTN CDetect4Points::setInfoLast(CImg& /*img*/, void* info) {
    const tagDETECT4POINTSSTAGEINFO* rec = simplexRecord(info);
    if (rec == nullptr) return RTN_PAR;
    if (m_info.pDetect4PointsInfo != nullptr) takeSizeAndMargins(*m_info.pDetect4PointsInfo, *rec->pDetect4PointsInfo);
    return RTN_OK;
}

// Stops at the first failure, so a RELEASE later in the list is not sent. The handle then stays in
// m_pDetector until the next setInfo or the destructor releases it.
tagRTN CDetect4Points::run(const Kez::tagIMAGEINFO& desc, std::initializer_list<std::uint32_t> commands) {
    for (std::uint32_t c : commands) {
        const tagRTN r = Detect4Points(desc, c);
        if (r != RTN_OK) return r;
    }
    return RTN_OK;
}

// A whole page goes in as a single FIRST, with no LAST; the duplex stage uses PAGE instead.
tagRTN CDetect4Points::IP(CImg& img) {
    return run(img.info(), {SLANTSIZE_CMD_FIRST, SLANTSIZE_CMD_RESULT, SLANTSIZE_CMD_RELEASE});
}
tagRTN CDetect4Points::IPFirst(CImg& img) { return run(img.info(), {SLANTSIZE_CMD_FIRST}); }
tagRTN CDetect4Points::IPMiddle(CImg& img) { return run(img.info(), {SLANTSIZE_CMD_MIDDLE}); }
tagRTN CDetect4Points::IPLast(CImg& img) {
    return run(img.info(), {SLANTSIZE_CMD_LAST, SLANTSIZE_CMD_RESULT, SLANTSIZE_CMD_RELEASE});
}

// Only the front trims are set; revise_margin_back keeps its zeros.
void CDetect4Points::setTrimData(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO& setting,
                                 const tagDETECT4POINTSINFO& rec) {
    trims(setting.revise_margin_front, rec);
}

tagRTN CDetect4Points::Detect4Points(const Kez::tagIMAGEINFO& desc, std::uint32_t command) {
    tagDETECT4POINTSINFO* corners = m_info.pDetect4PointsInfo;
    if (corners == nullptr) return RTN_PAR;
    DetectorCall call(m_pDetector, command, m_info.sensorPos, *corners);
    call.scanner.bIsBackBlack = m_info.bIsBackBlack;
    call.scan.shadowID = static_cast<std::uint32_t>(m_info.shadowID);
    setTrimData(call.setting, *corners);
    call.setting.bIsBaseBack[0] = call.setting.bIsBaseBack[1] = m_info.bIsBaseBack;
    // The detector takes a pointer it could write through, so it gets a copy and the caller's
    // const header stays unchanged.
    Kez::tagIMAGEINFO d = desc;
    const int code = DetectSlantAndSizeEx(Kez::asKezImageInfo(&d), &call.main.basic);
    // The handle is stored before the code is examined, so one returned along with a failure can
    // still be released.
    m_pDetector = call.main.basic.pDetector;
    // The record is overwritten even when RESULT fails, so the return value must be checked before
    // the corners are used.
    if (command == SLANTSIZE_CMD_RESULT) {
        const tagDETECTSLANTSIZEEXBASIC& r = call.main.basic;
        corners->LeftTop = r.leftTop;
        corners->RightTop = r.rightTop;
        corners->LeftBottom = r.leftBottom;
        corners->RightBottom = r.rightBottom;
        // The detector gives a start and a size, while rectDoc wants edges: a start of 50 with a
        // width of 2000 gives left 50 and right 2050.
        corners->rectDoc = {r.rectXY.cx, r.rectXY.cy, r.rectXY.cx + r.rectSize.cx, r.rectXY.cy + r.rectSize.cy};
        corners->vectorSlant = r.slantVector;
    }
    return fromDetector(code);
}

// ---- duplex

CDetect4PointsDuplex::~CDetect4PointsDuplex() {
    releaseDetector(m_pDetector);
}

namespace {

// Each test relies on the ones before it, so the order matters: null, stage record size, the two
// pointers, then the sizes behind them. Unlike the simplex check, both corner records must have
// exactly the size the model profile names. The first fault found is logged.
const tagDETECT4POINTSDUPLEXSTAGEINFO* duplexRecord(void* info) {
    const auto* rec = static_cast<const tagDETECT4POINTSDUPLEXSTAGEINFO*>(info);
    const char* fault = nullptr;
    if (rec == nullptr)
        fault = "CDetect4PointsDuplex::setInfo lpInfo = NULL.";
    else if (rec->ulSize != sizeof *rec)
        fault = "CDetect4PointsDuplex::setInfo size error.";
    else if (rec->pFront == nullptr || rec->pBack == nullptr)
        fault = "CDetect4PointsDuplex::setInfo front or back = NULL.";
    else if (rec->pFront->ulSize != modelProfile().cornerRecordSize ||
             rec->pBack->ulSize != modelProfile().cornerRecordSize)
        fault = "CDetect4PointsDuplex::setInfo front or back size error.";
    if (fault == nullptr) return rec;
    Kez::KezLogger::writeLog("%s", fault);
    return nullptr;
}

}  // namespace

tagRTN CDetect4PointsDuplex::setInfo(CImg& img, void* info) {
    const tagDETECT4POINTSDUPLEXSTAGEINFO* rec = duplexRecord(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    // Detect4PointsDuplex takes a CImg, so the header is written into an empty one that carries no
    // pixel buffer.
    CImg desc;
    *static_cast<Kez::tagIMAGEINFO*>(desc) = describe(img, m_info.lWidth, m_info.lHeight);
    Detect4PointsDuplex(desc, SLANTSIZE_CMD_RELEASE);
    const tagRTN r = Detect4PointsDuplex(desc, SLANTSIZE_CMD_INIT);
    return r;
}

// Only the back image changes between bands; the corner records and settings stay those of
// setInfo.
tagRTN CDetect4PointsDuplex::setInfoMiddle(CImg& /*img*/, void* info) {
    const tagDETECT4POINTSDUPLEXSTAGEINFO* rec = duplexRecord(info);
    if (rec == nullptr) return RTN_PAR;
    m_info.pBackImage = rec->pBackImage;
    return RTN_OK;
}

// Needs an earlier setInfo that accepted its record, because the sizes and margins go into the
// corner records kept from it.
tagRTN CDetect4PointsDuplex::setInfoLast(CImg& /*img*/, void* info) {
    const tagDETECT4POINTSDUPLEXSTAGEINFO* rec = duplexRecord(info);
    if (rec == nullptr) return RTN_PAR;
    takeSizeAndMargins(*m_info.pFront, *rec->pFront);
    takeSizeAndMargins(*m_info.pBack, *rec->pBack);
    m_info.pBackImage = rec->pBackImage;
    return RTN_OK;
}

// The front band is added first, so a failure on the back leaves the lists uneven until they are
// next emptied. A null back image counts as success.
bool CDetect4PointsDuplex::holdBands(CImg& img) {
    if (!m_listFront.PushBack(img)) return false;
    return m_info.pBackImage == nullptr || m_listBack.PushBack(*m_info.pBackImage);
}

tagRTN CDetect4PointsDuplex::run(CImg& img, std::initializer_list<std::uint32_t> commands) {
    for (std::uint32_t c : commands) {
        const tagRTN r = Detect4PointsDuplex(img, c);
        if (r != RTN_OK) return r;
    }
    return RTN_OK;
}

tagRTN CDetect4PointsDuplex::IP(CImg& img) {
    // Bands left from a page that never reached its last band must not join this one.
    m_listFront.PopAll();
    m_listBack.PopAll();
    return run(img, {SLANTSIZE_CMD_PAGE, SLANTSIZE_CMD_RESULT, SLANTSIZE_CMD_RELEASE});
}

tagRTN CDetect4PointsDuplex::IPFirst(CImg& img) {
    m_listFront.PopAll();
    m_listBack.PopAll();
    // No detector command is sent here; the page is examined in IPLast, once all bands are held.
    if (m_info.bCarrierSheetMode) return holdBands(img) ? RTN_OK : RTN_PAR;
    return run(img, {SLANTSIZE_CMD_FIRST});
}

tagRTN CDetect4PointsDuplex::IPMiddle(CImg& img) {
    if (m_info.bCarrierSheetMode) return holdBands(img) ? RTN_OK : RTN_PAR;
    return run(img, {SLANTSIZE_CMD_MIDDLE});
}

tagRTN CDetect4PointsDuplex::IPLast(CImg& img) {
    if (!m_info.bCarrierSheetMode) {
        m_listFront.PopAll();
        m_listBack.PopAll();
        return run(img, {SLANTSIZE_CMD_LAST, SLANTSIZE_CMD_RESULT, SLANTSIZE_CMD_RELEASE});
    }
    // The last band has to be in the lists before they are spliced, or the joined page would lack
    // its end.
    if (!holdBands(img)) return RTN_PAR;
    try {
        // From here `img` stands for the whole page, not the last band, which is why PAGE is sent
        // below instead of LAST.
        m_listFront.SpliceAndPopAll(img);
        if (m_info.pBackImage != nullptr) m_listBack.SpliceAndPopAll(*m_info.pBackImage);
    } catch (const std::bad_alloc&) {
        // The front may already be spliced while the back still holds bands, so both lists are
        // emptied.
        m_listFront.PopAll();
        m_listBack.PopAll();
        return RTN_NOMEM;
    }
    return run(img, {SLANTSIZE_CMD_PAGE, SLANTSIZE_CMD_RESULT, SLANTSIZE_CMD_RELEASE});
}

void CDetect4PointsDuplex::setTrimData(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO& setting,
                                       const tagDETECT4POINTSINFO& front, const tagDETECT4POINTSINFO& back) {
    trims(setting.revise_margin_front, front);
    trims(setting.revise_margin_back, back);
}

tagRTN CDetect4PointsDuplex::Detect4PointsDuplex(CImg& img, std::uint32_t command) {
    if (m_info.pFront == nullptr || m_info.pBack == nullptr) return RTN_PAR;
    // Paper size and margins come from the front record alone; the back record supplies only its
    // trims.
    DetectorCall call(m_pDetector, command, m_info.sensorPos, *m_info.pFront);
    call.scanner.duplex_offset = m_info.duplex_offset;
    call.scan.shadowID = static_cast<std::uint32_t>(m_info.shadowID);
    call.scan.DuplexScan = 1;
    call.scan.bCarrierSheetMode = m_info.bCarrierSheetMode;
    // Declared outside the block because scan.pImg points at it until the detector has returned.
    // It is a copy of the header, so setting ulSize leaves the caller's image alone.
    Kez::tagIMAGEINFO back{};
    if (m_info.pBackImage != nullptr) {
        back = m_info.pBackImage->info();
        back.ulSize = Kez::kImageInfoSize;
        call.scan.pImg = Kez::asKezImageInfo(&back);
    }
    setTrimData(call.setting, *m_info.pFront, *m_info.pBack);
    call.setting.bIsBaseBack[0] = m_info.bIsBaseBackFront;
    call.setting.bIsBaseBack[1] = m_info.bIsBaseBackBack;
    if (m_info.bCarrierSheetMode) {
        call.setting.dwProcessFlag = 28;
        call.setting.duplex_cs_edge_th[0] = call.setting.duplex_cs_edge_th[1] = 30;
        call.setting.duplex_cs_br_th[0] = call.setting.duplex_cs_br_th[1] = 110;
        // One set of sheets serves both sides, so the larger top trim counts: 6 lines in front and
        // 12 at the back are taken as 12.
        fillCarrierSheets(call.sheets, std::max(m_info.pFront->lTopTrim, m_info.pBack->lTopTrim),
                          img.info().lYResolution);
        // Outside carrier sheet mode pCSInfo stays null and csinfo_count 0.
        call.setting.pCSInfo = call.sheets;
        call.setting.csinfo_count = 2;
    } else {
        call.setting.duplex_cs_edge_th[0] = call.setting.duplex_cs_edge_th[1] = -1;
        call.setting.duplex_cs_br_th[0] = call.setting.duplex_cs_br_th[1] = -1;
    }
    Kez::tagIMAGEINFO d = img.info();
    d.ulSize = Kez::kImageInfoSize;
    const int code = DetectSlantAndSizeEx(Kez::asKezImageInfo(&d), &call.main.basic);
    m_pDetector = call.main.basic.pDetector;
    if (command == SLANTSIZE_CMD_RESULT) {
        // The main record carries the front's result, and the scan record carries the back's.
        takeDuplexResult(*m_info.pFront, call.main.basic);
        takeDuplexResult(*m_info.pBack, call.scan.backResult);
    }
    return fromDetector(code);
}

}  // namespace Kez::Morvi::Brenik
