/*
 * Measures position, size and slant of a scanned sheet by steering one request protocol to a
 * one-sided, a two-sided or a side-edge detector. InitProc checks the caller's records, picks the
 * path and creates the detector; the band, page and result calls then go by which detector is
 * held, so initialisation must come first. The records are read anew on each of these calls,
 * whereas resolutions and trimming margins are kept from initialisation. A raw result is trimmed,
 * its corners are named, and the fields asked for by dwFlags are written back.
 */
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/FourPoint.h"
#include "KezIp/Img.h"
#include "KezIp/OneRadiateExGeometry.h"
#include "KezIp/OneRadiateExImage.h"

namespace {

using OneRadiateEx = CDetectSlantAndSize_OneRadiateEx;
using D2 = CDetectSizeWithDuplex2;
using SideEdge = CDetectSlantAndSize_SideEdge;

// kParam mostly answers records that are missing or too short to read and calls without a
// detector; kBadRecord answers contents that were read and then refused.
constexpr int kParam = Kez::GEOERR_PARAM;
constexpr int kNoMem = Kez::GEOERR_NOMEM;
constexpr int kBadRecord = static_cast<int>(Kez::IPERR_PARAM);

// Order of the four-element margin arrays. SetMargins copies the caller's revise_margin arrays
// index by index, so they follow the same order.
enum { kTop = 0, kLeft = 1, kRight = 2, kBottom = 3 };

// Settings sizes from which a group of fields is present.
constexpr std::uint32_t kSettingBase = 128;
// A group counts as present only from its full size up: a 152-byte record has the base fields, the
// base-back pair and the process fields, but no carrier fields.
constexpr std::uint32_t kSettingBaseBack = 130;
constexpr std::uint32_t kSettingProcess = 152;
constexpr std::uint32_t kSettingCarrier = 200;
// These minimum sizes end before bIsBackBlack and bCarrierSheetMode, so a record of just this
// length is accepted and leaves its flag at the default.
constexpr std::uint32_t kScannerMin = 48;
constexpr std::uint32_t kScanMin = 208;

// Copies the first min(size, sizeof(T)) bytes of a caller's sub-record.
template <class T>
void copyPrefix(T& out, const void* from, std::uint32_t size) {
    // The reset gives defined values to the fields a shorter record does not carry; the bound on
    // the copy cuts a longer record to the known fields.
    out = T{};
    std::memcpy(&out, from, std::min<std::size_t>(size, sizeof(T)));
}

// The descriptor as a detector set; an empty set without one.
CImg::tagIMGSET setOf(const tagKEZIMAGEINFO* d) {
    CImg::tagIMGSET set{};
    OneRadiateExKit::Convert_KEZIMAGEINFOtoIMGSET(d, set);
    return set;
}

// A band or page whose rows lie inside its buffer (or that has no rows).
bool usable(const tagKEZIMAGEINFO* d) {
    // A missing or empty band is legitimate and passes. Only a descriptor that claims pixels is
    // checked against its buffer, and this has to happen before a detector reads the rows.
    return d == nullptr || d->lHeight == 0 || d->lWidth == 0 || Kez::descriptorHoldsRows(d);
}

// Writes the result fields `flags` asks for into a record laid out as the
// base record (the request itself or the scan record's back block).
void writeResult(tagDETECTSLANTSIZEEXBASIC& to, std::uint32_t flags, const tagDETECTSLANTSIZEEXRESULT& r) {
    // WriteResult obeys the flags of the record it writes to. The back block has flags of its own,
    // so the request's are put in for the call and the block's are restored after it.
    const std::uint32_t kept = to.dwFlags;
    to.dwFlags = flags;
    CDetectSlantAndSizeBase::WriteResult(&to, r);
    to.dwFlags = kept;
}

// The rectangle of a raw result as the trimmed corners of its bounding box:
// top-left into rectXY, the bottom-right less the top-left into rectSize.
void rectangleOf(const CDetectSize3::tagDETECTSIZEINFO& raw, const long margins[4], long xres, long yres,
                 bool resolutionForm, tagDETECTSLANTSIZEEXRESULT& out) {
    // The slant decides at which corner the list handed to TrimFourPoint starts. Both lists go
    // round the rectangle in the same direction: the steep one starts at the top left, the other
    // one corner later, at the bottom left.
    const bool steep = raw.slant.x < raw.slant.y;
    Kez::tagPOINT q[4];
    if (steep) {
        q[0] = {raw.lLeft, raw.lTop}, q[1] = {raw.lLeft, raw.lBottom};
        q[2] = {raw.lRight, raw.lBottom}, q[3] = {raw.lRight, raw.lTop};
    } else {
        q[0] = {raw.lLeft, raw.lBottom}, q[1] = {raw.lRight, raw.lBottom};
        q[2] = {raw.lRight, raw.lTop}, q[3] = {raw.lLeft, raw.lTop};
    }
    if (resolutionForm)
        TrimFourPoint(q, margins, raw.slant, xres, yres);
    else
        TrimFourPoint(q, margins, raw.slant);
    // Picks the same two physical corners out of either order. If trimming leaves the top left at
    // (110,60) and the bottom right at (890,1240), rectXY is (110,60) and rectSize (780,1180).
    const Kez::tagPOINT topLeft = steep ? q[0] : q[3];
    const Kez::tagPOINT bottomRight = steep ? q[2] : q[1];
    out.rectXY = {topLeft.x, topLeft.y};
    out.rectSize = {bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
}

// The corners of a raw result, trimmed when needed and named.
void cornersOf(const CDetectSize3::tagDETECTSIZEINFO& raw, const long margins[4], long xres, long yres,
               tagDETECTSLANTSIZEEXRESULT& out) {
    // Trimming works on a copy, so the raw result keeps its own corners.
    Kez::tagPOINT c[4] = {raw.ptCorner[0], raw.ptCorner[1], raw.ptCorner[2], raw.ptCorner[3]};
    if (NeedTrimFourPoint(raw))
        TrimFourPoint(c, margins, raw.slant, xres, yres);
    NameFourCorners(c, raw.slant, xres, yres, out);
}

// A duplex result code for the caller: 0x8007xxxx gives xxxx, other
// negative codes 8.
int convertDuplexCode(int code) {
    // Positive codes pass through unchanged here, unlike in the type 11 detector's ConvertCode,
    // which turns them into 0. A code of 0x80070057 comes out as 87.
    if (code >= 0) return code;
    const std::uint32_t c = static_cast<std::uint32_t>(code);
    return ((c >> 16) & 0x1FFF) == 7 ? static_cast<int>(c & 0xFFFF) : kNoMem;
}

bool marginsInRange(const std::int64_t m[4]) {
    return std::all_of(m, m + 4, [](std::int64_t v) { return SizeDetector::inRange(v); });
}

}  // namespace

CDetectSlantAndSizeBase* CreateDetectSlantAndSize_OneRadiateEx() { return new CDetectSlantAndSize_OneRadiateEx; }

CDetectSlantAndSize_OneRadiateEx::CDetectSlantAndSize_OneRadiateEx() {
    m_ImageInfo[0].ulSize = m_ImageInfo[1].ulSize = Kez::kImageInfoSize;
}

CDetectSlantAndSize_OneRadiateEx::~CDetectSlantAndSize_OneRadiateEx() = default;

// Clears the mode flags along with the detectors, though not m_bCarrierSheet. InitProc sets the
// flags before a path function calls this, so the duplex and black-back paths have to set theirs
// again afterwards.
void CDetectSlantAndSize_OneRadiateEx::ReleaseDetectSizeClass() {
    m_pSimplex.reset();
    m_pDuplex.reset();
    m_pSideEdge.reset();
    m_bDuplex = 0;
    m_bBlackBack = 0;
}

OneRadiateEx::Path CDetectSlantAndSize_OneRadiateEx::path() const {
    // The carrier-sheet path also runs on the two-sided detector, so m_bCarrierSheet is needed to
    // tell it from plain duplex.
    if (m_pSideEdge) return Path::kBlackBack;
    if (m_pDuplex) return m_bCarrierSheet ? Path::kCarrierSheet : Path::kDuplex;
    if (m_pSimplex) return Path::kSimplex;
    return Path::kNone;
}

// Fills local copies, so that callers test and use the same values. The scanner and scan records
// are required and the settings are optional. On false, out may be partly filled and must not be
// used.
bool CDetectSlantAndSize_OneRadiateEx::ReadRecords(const tagDETECTSLANTSIZEEXBASIC* record, Records& out) {
    // The size is tested before the cast, because the sub-record pointers lie beyond the base
    // record.
    if (record == nullptr || record->cbsize < sizeof(tagDETECTSLANTSIZEEX_ONERADIATE_EX)) return false;
    const auto* ex = reinterpret_cast<const tagDETECTSLANTSIZEEX_ONERADIATE_EX*>(record);
    if (ex->pScannerInfo == nullptr || ex->pScanInfo == nullptr) return false;
    if (ex->pScannerInfo->cbsize < kScannerMin || ex->pScanInfo->cbsize < kScanMin) return false;
    copyPrefix(out.scanner, ex->pScannerInfo, ex->pScannerInfo->cbsize);
    // An offset beyond any page could not be negated or added safely.
    if (!SizeDetector::inRange(out.scanner.duplex_offset)) return false;
    copyPrefix(out.scan, ex->pScanInfo, ex->pScanInfo->cbsize);
    // The back side's result has to reach the caller's memory, which the local copy cannot do, so
    // the original pointer is kept as well.
    out.scanInCaller = ex->pScanInfo;
    out.setting = SETTING{};
    out.settingSize = 0;
    if (ex->pSettingInfo != nullptr) {
        out.settingSize = ex->pSettingInfo->cbsize;
        copyPrefix(out.setting, ex->pSettingInfo, out.settingSize);
        // Fields beyond what the record's size says it carries are not read.
        SETTING& s = out.setting;
        // copyPrefix may have taken only part of a group, so each group that the size does not
        // cover completely is reset as a whole. At 140 bytes the base-back pair is kept, while the
        // process and carrier fields are reset.
        if (out.settingSize < kSettingBase) s = SETTING{};
        if (out.settingSize < kSettingBaseBack) s.bIsBaseBack[0] = s.bIsBaseBack[1] = 0;
        if (out.settingSize < kSettingProcess) s.dwProcessFlag = s.dwReserved1 = 0;
        if (out.settingSize < kSettingCarrier) {
            // A negative threshold stands for "not given", in line with takePairs, which skips
            // negative values; zero would be taken as a real threshold.
            s.duplex_cs_edge_th[0] = s.duplex_cs_edge_th[1] = s.duplex_cs_br_th[0] = s.duplex_cs_br_th[1] = -1;
            s.pCSInfo = nullptr;
            s.csinfo_count = 0;
        }
        // The reset of a short record also wiped its size, so it is put back.
        out.setting.cbsize = out.settingSize;
    }
    return true;
}

void CDetectSlantAndSize_OneRadiateEx::SetMargins(const Records& r, bool doubleShadowEdges) {
    const long xres = m_ImageInfo[0].lXResolution, yres = m_ImageInfo[0].lYResolution;
    // The default margin is one millimetre in whole pixels, rounded down: 300 dpi gives 3000 / 254
    // = 11, and 600 dpi gives 23.
    const long mmX = xres * 10 / 254, mmY = yres * 10 / 254;
    for (long* m : {m_lMarginFront, m_lMarginBack}) {
        m[kTop] = m[kBottom] = mmY;
        m[kLeft] = m[kRight] = mmX;
    }
    // The edge to be doubled is opposite on the two sides: for shadowID 1 it is the front's top
    // and the back's bottom, otherwise the reverse. At 300 dpi that edge gets 22 pixels instead of
    // 11.
    if (doubleShadowEdges) {
        if (r.scan.shadowID == 1) {
            m_lMarginFront[kTop] *= 2;
            m_lMarginBack[kBottom] *= 2;
        } else {
            m_lMarginFront[kBottom] *= 2;
            m_lMarginBack[kTop] *= 2;
        }
    }
    if (r.settingSize < kSettingBase) return;
    // The caller's margins come last, so they replace the doubled values and are not doubled
    // themselves. A negative entry keeps the computed margin, while 0 is taken as given.
    for (int i = 0; i < 4; ++i) {
        if (r.setting.revise_margin_front[i] >= 0) m_lMarginFront[i] = r.setting.revise_margin_front[i];
        if (r.setting.revise_margin_back[i] >= 0) m_lMarginBack[i] = r.setting.revise_margin_back[i];
    }
}

int CDetectSlantAndSize_OneRadiateEx::InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    Records r;
    if (!ReadRecords(record, r)) return kParam;
    m_bDuplex = r.scan.DuplexScan != 0;
    m_bBlackBack = m_bCarrierSheet = m_bCarrierSecond = 0;
    m_bFirstKept = false;
    if (image == nullptr) return kParam;  // its resolutions are needed
    m_ImageInfo[0] = tagKEZIMAGEINFO{};
    // The size is limited in 64 bits before it is narrowed; otherwise a very large ulSize could
    // wrap to a small one.
    copyPrefix(m_ImageInfo[0], image, static_cast<std::uint32_t>(std::min<std::uint64_t>(image->ulSize, 104)));
    m_ImageInfo[0].ulSize = Kez::kImageInfoSize;
    // The back starts as a copy of the front and keeps it when the scan is one-sided or brings no
    // back descriptor.
    m_ImageInfo[1] = m_ImageInfo[0];
    if (m_bDuplex && r.scan.pImg != nullptr) {
        copyPrefix(m_ImageInfo[1], r.scan.pImg, static_cast<std::uint32_t>(std::min<std::uint64_t>(r.scan.pImg->ulSize, 104)));
        m_ImageInfo[1].ulSize = Kez::kImageInfoSize;
    }
    m_bBlackBack = r.scanner.bIsBackBlack != 0;
    m_bCarrierSheet = r.scan.bCarrierSheetMode != 0;

    // Resolutions and margins beyond any page are refused before anything
    // is computed from them.
    const long xres = m_ImageInfo[0].lXResolution, yres = m_ImageInfo[0].lYResolution;
    // The lower limit also protects the division by the horizontal resolution in
    // InitProc_BlackBack. On refusal the detector of an earlier sheet is dropped, so later calls
    // cannot go on feeding it.
    if (xres < 1 || yres < 1 || xres > SizeDetector::kMaxWidth || yres > SizeDetector::kMaxWidth) {
        ReleaseDetectSizeClass();
        return kBadRecord;
    }
    if (r.settingSize >= kSettingBase &&
        (!marginsInRange(r.setting.revise_margin_front) || !marginsInRange(r.setting.revise_margin_back))) {
        ReleaseDetectSizeClass();
        return kBadRecord;
    }
    // The order of these tests sets the priority: a black back wins over a carrier sheet, and both
    // win over duplex. A two-sided scan with bIsBackBlack set is therefore measured by the
    // side-edge detector.
    if (m_bBlackBack) return InitProc_BlackBack(image, r);
    if (m_bCarrierSheet) return InitProc_CarrierSheet(image, r, record->dwFlags);
    if (m_bDuplex) return InitProc_Duplex(image, r);
    return InitProc_Simplex(image, r, record->dwFlags);
}

int CDetectSlantAndSize_OneRadiateEx::InitProc_Simplex(tagKEZIMAGEINFO* image, const Records& r,
                                                        std::uint32_t flags) {
    ReleaseDetectSizeClass();
    m_pSimplex.reset(new (std::nothrow) CDetectSize3);
    if (!m_pSimplex) return kNoMem;
    CDetectSize3::tagOPTION& o = m_simplexOption;
    o = CDetectSize3::tagOPTION{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = r.scanner.sensorPos[0];
    o.sensorPos[1] = r.scanner.sensorPos[1];
    const bool leading = r.scan.shadowID == 1;
    // The higher threshold goes to the first edge when the shadow leads and to the second
    // otherwise. Settings override each entry on its own: with shadowID 1, simplex_edge_th of {-1,
    // 30} gives 50 and 30.
    o.iEdgeTh0 = leading ? 50 : 10;
    o.iEdgeTh1 = leading ? 10 : 50;
    o.lDistance = -1;
    if (r.settingSize >= kSettingBase) {
        if (r.setting.simplex_edge_th[0] >= 0) o.iEdgeTh0 = static_cast<std::int32_t>(r.setting.simplex_edge_th[0]);
        if (r.setting.simplex_edge_th[1] >= 0) o.iEdgeTh1 = static_cast<std::int32_t>(r.setting.simplex_edge_th[1]);
        if (r.setting.distance >= 0) o.lDistance = r.setting.distance;
    }
    o.lRunCap = o.lDarkLevel = -1;
    o.lCornerMargin = 0;
    o.dwFlags = flags & SLANTSIZE_FLAG_SINGLE_SIDE;
    if (r.setting.dwProcessFlag & SLANTSIZE_PROC_DUPLEX_MODE2) o.dwFlags |= 0x40000;
    o.bLeadingShadow = leading;
    o.bIsBaseBack = r.setting.bIsBaseBack[0];
    SetMargins(r, true);
    // Sizes from 1 to 127 mean a settings record too short to use, which is refused; 0 means there
    // is none, and the defaults stand.
    if (r.settingSize != 0 && r.settingSize < kSettingBase) return kBadRecord;
    CImg::tagIMGSET page = setOf(image);
    return m_pSimplex->Initialize(page, o);
}

namespace {

// The two-side detector's option as the plain duplex path builds it.
D2::tagOPTION duplexOption(const OneRadiateEx::Records& r) {
    D2::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = r.scanner.sensorPos[0];
    o.sensorPos[1] = r.scanner.sensorPos[1];
    o.lBottomMargin = r.scan.topMargin;  // crossed; the result request replaces both
    o.lTopMargin = r.scan.bottomMargin;
    o.lLeftMargin = r.scan.leftMargin;
    o.lRightMargin = r.scan.rightMargin;
    o.lDuplexOffset = r.scanner.duplex_offset;
    // The same 50 and 10 split as in the one-sided path. Settings do not touch this pair:
    // takePairs replaces only the lEdgeTh and lBrTh defaults below.
    const bool leading = r.scan.shadowID == 1;
    o.iEdgeTh0 = leading ? 50 : 10;
    o.iEdgeTh1 = leading ? 10 : 50;
    o.lEdgeTh[0] = o.lEdgeTh[1] = 40;
    o.lBrTh[0] = o.lBrTh[1] = 100;
    return o;
}

// Edge and brightness pairs from settings, where not negative.
void takePairs(D2::tagOPTION& o, const std::int64_t edge[2], const std::int64_t br[2]) {
    // Each entry is judged alone, so an edge pair of {-1, 60} over the defaults gives {40, 60}.
    for (int i = 0; i < 2; ++i) {
        if (edge[i] >= 0) o.lEdgeTh[i] = edge[i];
        if (br[i] >= 0) o.lBrTh[i] = br[i];
    }
}

std::uint32_t duplexMode(std::uint32_t processFlag) {
    // Packs the two process bits into the low bits: MODE1 alone gives 1, MODE2 alone 2, and both
    // together 3.
    const bool b1 = processFlag & SLANTSIZE_PROC_DUPLEX_MODE1, b2 = processFlag & SLANTSIZE_PROC_DUPLEX_MODE2;
    return (b1 ? 1u : 0u) | (b2 ? 2u : 0u);
}

}  // namespace

int CDetectSlantAndSize_OneRadiateEx::InitProc_Duplex(tagKEZIMAGEINFO* image, const Records& r) {
    ReleaseDetectSizeClass();
    // The release just above has cleared this flag.
    m_bDuplex = 1;
    m_pDuplex.reset(new (std::nothrow) D2);
    if (!m_pDuplex) return kNoMem;
    D2::tagOPTION o = duplexOption(r);
    if (r.settingSize >= kSettingBase) takePairs(o, r.setting.duplex_edge_th, r.setting.duplex_br_th);
    o.bIsBaseBack[0] = r.setting.bIsBaseBack[0];
    o.bIsBaseBack[1] = r.setting.bIsBaseBack[1];
    // With PAGE_ONLY set, FirstProc_Duplex refuses to start a band sequence, so the sheet has to
    // come whole through PageProc.
    o.bReverseF = r.setting.dwProcessFlag & SLANTSIZE_PROC_PAGE_ONLY ? 1 : 0;
    o.dwFilterFlags = duplexMode(r.setting.dwProcessFlag);
    SetMargins(r, true);
    if (r.settingSize != 0 && r.settingSize < kSettingBase) return kBadRecord;
    // Both sets describe the front page; the back's bands come with the
    // band calls.
    const CImg::tagIMGSET front = setOf(image);
    // DuplexSide later trims and names the corners of both sides with these resolutions.
    m_lDetXRes = front.xdpi;
    m_lDetYRes = front.ydpi;
    return m_pDuplex->Initialize(front, front, o, r.scan.shadowID == 1);
}

int CDetectSlantAndSize_OneRadiateEx::InitProc_BlackBack(tagKEZIMAGEINFO* image, const Records& r) {
    ReleaseDetectSizeClass();
    m_pSideEdge.reset(new (std::nothrow) SideEdge);
    if (!m_pSideEdge) return kNoMem;
    SideEdge::tagOPTION& o = m_sideOption;
    o = SideEdge::tagOPTION{};
    o.cbsize = sizeof o;
    o.sensorPos[0] = r.scanner.sensorPos[0];
    o.sensorPos[1] = r.scanner.sensorPos[1];
    o.iBlackLevel = 50;
    o.lMinRunMicrons = 2000;
    // This path cannot do without settings: none at all answers kParam, a record that is too short
    // kBadRecord.
    if (r.settingSize < kSettingBase) return r.settingSize == 0 ? kParam : kBadRecord;
    // The side-edge detector skips a strip at both ends of every line, in
    // micrometres: the mean of the positive left and right trimming
    // margins, which are pixels.
    const long left = std::max<long>(0, r.setting.revise_margin_front[kLeft]);
    const long right = std::max<long>(0, r.setting.revise_margin_front[kRight]);
    // Negative margins count as 0. With 12 and 24 pixels at 300 dpi the mean is 18, and 18 * 25400
    // / 300 gives 1524 micrometres.
    o.lMarginMicrons = (left + right) / 2 * 25400 / m_ImageInfo[0].lXResolution;
    // The first simplex threshold serves as the black level here, capped at 255. A value of 0
    // passes this test and is set back to 50 just below, as is any level that is not positive.
    if (r.setting.simplex_edge_th[0] >= 0)
        o.iBlackLevel = static_cast<std::int32_t>(std::min<std::int64_t>(r.setting.simplex_edge_th[0], 255));
    if (o.iBlackLevel <= 0) o.iBlackLevel = 50;
    // From 152 bytes up dwReserved1 holds the minimum run and replaces the 2000 set above,
    // whatever its value.
    if (r.settingSize >= kSettingProcess) o.lMinRunMicrons = r.setting.dwReserved1;
    SetMargins(r, false);
    // The release cleared m_bBlackBack. A black back is measured on one side only, so the duplex
    // flag stays off even for a two-sided scan.
    m_bBlackBack = 1;
    m_bDuplex = 0;
    return m_pSideEdge->Initialize(image, &o);
}

// Common entry of the three band calls. A command other than first or middle is handled as last.
// Carrier sheets take the duplex branch here, as their bands are fed alike; PageProc and
// ResultProc do tell them apart.
int CDetectSlantAndSize_OneRadiateEx::Band(int which, tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    Records r;
    if (!ReadRecords(record, r)) return kParam;
    if (!usable(image)) return kBadRecord;
    const bool first = which == SLANTSIZE_CMD_FIRST, middle = which == SLANTSIZE_CMD_MIDDLE;
    if (m_pSideEdge) return first ? FirstProc_BlackBack(image) : middle ? MidProc_BlackBack(image) : LastProc_BlackBack(image);
    if (m_pDuplex) return first ? FirstProc_Duplex(image, r) : middle ? MidProc_Duplex(image, r) : LastProc_Duplex(image, r);
    if (m_pSimplex) return first ? FirstProc_Simplex(image) : middle ? MidProc_Simplex(image) : LastProc_Simplex(image);
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::FirstProc_BlackBack(tagKEZIMAGEINFO* image) {
    // A band without lines adds nothing.
    return image == nullptr ? 0 : m_pSideEdge->Image(image);
}

// The side-edge detector simply takes in rows, so first, middle and last bands are fed in the same
// way.
int CDetectSlantAndSize_OneRadiateEx::MidProc_BlackBack(tagKEZIMAGEINFO* image) { return FirstProc_BlackBack(image); }

int CDetectSlantAndSize_OneRadiateEx::LastProc_BlackBack(tagKEZIMAGEINFO* image) { return FirstProc_BlackBack(image); }

int CDetectSlantAndSize_OneRadiateEx::FirstProc_Duplex(tagKEZIMAGEINFO* image, const Records& r) {
    D2::tagOPTION current{};
    m_pDuplex->get_current_option(current);
    // A detector set up for whole pages takes no bands. PageProc_Duplex calls the detector
    // directly, so this test does not stop it.
    if (current.bReverseF) return kParam;
    if (!usable(r.scan.pImg)) return kBadRecord;
    // A null back descriptor becomes an empty set, so a band may bring rows for the front side
    // only.
    return m_pDuplex->first(setOf(image), setOf(r.scan.pImg));
}

int CDetectSlantAndSize_OneRadiateEx::MidProc_Duplex(tagKEZIMAGEINFO* image, const Records& r) {
    if (!usable(r.scan.pImg)) return kBadRecord;
    return m_pDuplex->mid(setOf(image), setOf(r.scan.pImg));
}

int CDetectSlantAndSize_OneRadiateEx::LastProc_Duplex(tagKEZIMAGEINFO* image, const Records& r) {
    if (!usable(r.scan.pImg)) return kBadRecord;
    return m_pDuplex->last(setOf(image), setOf(r.scan.pImg));
}

int CDetectSlantAndSize_OneRadiateEx::FirstProc_Simplex(tagKEZIMAGEINFO* image) {
    CImg::tagIMGSET band = setOf(image);
    return m_pSimplex->first(band);
}

int CDetectSlantAndSize_OneRadiateEx::MidProc_Simplex(tagKEZIMAGEINFO* image) {
    CImg::tagIMGSET band = setOf(image);
    return m_pSimplex->mid(band);
}

int CDetectSlantAndSize_OneRadiateEx::LastProc_Simplex(tagKEZIMAGEINFO* image) {
    CImg::tagIMGSET band = setOf(image);
    return m_pSimplex->last(band);
}

int CDetectSlantAndSize_OneRadiateEx::FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return Band(SLANTSIZE_CMD_FIRST, image, record);
}

int CDetectSlantAndSize_OneRadiateEx::MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return Band(SLANTSIZE_CMD_MIDDLE, image, record);
}

int CDetectSlantAndSize_OneRadiateEx::LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    return Band(SLANTSIZE_CMD_LAST, image, record);
}

// Feeds a whole page and fetches its result in one call, so no separate ResultProc call is needed.
// The carrier test must precede plain duplex, since both hold the same detector.
int CDetectSlantAndSize_OneRadiateEx::PageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    Records r;
    if (!ReadRecords(record, r)) return kParam;
    if (!usable(image)) return kBadRecord;
    if (m_pSideEdge) return PageProc_BlackBack(image, record);
    if (m_pDuplex && m_bCarrierSheet) return PageProc_CarrierSheet(image, record, r);
    if (m_pDuplex) return PageProc_Duplex(image, record, r);
    if (m_pSimplex) return PageProc_Simplex(image, record, r);
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_BlackBack(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    // Without an image the result is computed from the rows taken in so far.
    if (image != nullptr)
        if (int rc = m_pSideEdge->Image(image); rc != 0) return rc;
    return ResultProc_BlackBack(record);
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_Duplex(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record,
                                                      const Records& r) {
    const CImg::tagIMGSET empty{};
    if (!usable(r.scan.pImg)) return kBadRecord;
    if (int rc = m_pDuplex->first(setOf(image), setOf(r.scan.pImg)); rc != 0) return rc;
    // The whole page goes in as the first band, and an empty last band closes the sequence before
    // the result is fetched.
    if (int rc = m_pDuplex->last(empty, empty); rc != 0) return rc;
    return ResultProc_Duplex(record, r);
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_Simplex(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record,
                                                       const Records& r) {
    CImg::tagIMGSET page = setOf(image), none{};
    if (int rc = m_pSimplex->first(page); rc != 0) return rc;
    if (int rc = m_pSimplex->last(none); rc != 0) return rc;
    return ResultProc_Simplex(record, r);
}

int CDetectSlantAndSize_OneRadiateEx::ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC* record) {
    Records r;
    if (!ReadRecords(record, r)) return kParam;
    if (m_pSideEdge) return ResultProc_BlackBack(record);
    if (m_pDuplex && m_bCarrierSheet) return ResultProc_CarrierSheet(record, r);
    if (m_pDuplex) return ResultProc_Duplex(record, r);
    if (m_pSimplex) return ResultProc_Simplex(record, r);
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::ResultProc_Simplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r) {
    // Paper size and margins go into a copy, so the option kept from initialisation stays as it
    // was for another fetch.
    CDetectSize3::tagOPTION o = m_simplexOption;
    o.lPaperWidth = r.scan.paperSize.cx;
    o.lPaperLength = r.scan.paperSize.cy;
    o.lBottomMargin = r.scan.bottomMargin;
    o.lTopMargin = r.scan.topMargin;
    o.lLeftMargin = r.scan.leftMargin;
    o.lRightMargin = r.scan.rightMargin;
    CDetectSize3::tagDETECTSIZEINFO raw{};
    raw.cbSize = sizeof raw;
    // The code is held back until the record has been written, so a caller must look at it before
    // using the fields.
    const int rc = m_pSimplex->result(raw, o);
    // The fields are written whatever the detector answered.
    const long xres = m_ImageInfo[0].lXResolution, yres = m_ImageInfo[0].lYResolution;
    tagDETECTSLANTSIZEEXRESULT out{};
    rectangleOf(raw, m_lMarginFront, xres, yres, false, out);
    cornersOf(raw, m_lMarginFront, xres, yres, out);
    out.slantVector = raw.slant;
    WriteResult(record, out);
    return rc;
}

int CDetectSlantAndSize_OneRadiateEx::DuplexSideResult(bool front, const Records& r,
                                                        CDetectSizeWithDuplex2::tagDETECTSIZEINFO& raw) {
    D2::tagOPTION o{};
    // Starts from the option the detector holds, so thresholds and flags from initialisation
    // remain. The assignments below replace the paper size and margins, including the two crossed
    // in duplexOption.
    m_pDuplex->get_current_option(o);
    o.lPaperWidth = r.scan.paperSize.cx;
    o.lPaperLength = r.scan.paperSize.cy;
    o.lBottomMargin = r.scan.bottomMargin;
    o.lTopMargin = r.scan.topMargin;
    o.lLeftMargin = r.scan.leftMargin;
    o.lRightMargin = r.scan.rightMargin;
    o.bFrontSide = front ? 1 : 0;
    raw = D2::tagDETECTSIZEINFO{};
    raw.cbSize = sizeof raw;
    return convertDuplexCode(m_pDuplex->result(raw, o));
}

int CDetectSlantAndSize_OneRadiateEx::DuplexSide(bool front, const Records& r, tagDETECTSLANTSIZEEXRESULT& out) {
    D2::tagDETECTSIZEINFO raw{};
    if (int rc = DuplexSideResult(front, r, raw); rc < 0) return rc;
    // Both sets the detector was given describe one page: both sides have
    // its resolutions.
    const long* margins = front ? m_lMarginFront : m_lMarginBack;
    rectangleOf(raw, margins, m_lDetXRes, m_lDetYRes, true, out);
    // Trims a copy of the corners with the margins of the side in hand, since the doubled edge
    // differs between front and back.
    Kez::tagPOINT c[4] = {raw.ptCorner[0], raw.ptCorner[1], raw.ptCorner[2], raw.ptCorner[3]};
    if (NeedTrimFourPointD(raw)) TrimFourPoint(c, margins, raw.slant, m_lDetXRes, m_lDetYRes);
    NameFourCorners(c, raw.slant, m_lDetXRes, m_lDetYRes, out);
    out.slantVector = raw.slant;
    return 0;
}

int CDetectSlantAndSize_OneRadiateEx::ResultProc_Duplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r) {
    m_bFirstKept = false;
    if (int rc = DuplexSide(true, r, m_firstFront); rc < 0) return rc;
    // The front goes into the request, the back into the caller's scan record. The request's
    // dwFlags govern both, so both sides carry the same set of fields.
    WriteResult(record, m_firstFront);
    if (int rc = DuplexSide(false, r, m_firstBack); rc < 0) return rc;
    writeResult(r.scanInCaller->backResult, record->dwFlags, m_firstBack);
    // Cleared on entry and set only here, once the results of both sides have been stored.
    m_bFirstKept = true;
    return 0;
}

int CDetectSlantAndSize_OneRadiateEx::ResultProc_BlackBack(tagDETECTSLANTSIZEEXBASIC* record) {
    const int rc = m_pSideEdge->Calc(&m_sideOption);
    Kez::tagRECT rect{};  // left, bottom, right, top
    Kez::tagPOINT slant{1, 0};
    Kez::tagPOINT c[4]{};
    m_pSideEdge->GetResult(&rect, &slant, c);
    // The detector fills the rectangle as left, bottom, right, top, so the members named top and
    // bottom are exchanged here. With top 1250 and bottom 50 the sheet runs from 50 to 1250 and is
    // 1200 high.
    const long left = rect.left, bottom = rect.top, right = rect.right, top = rect.bottom;
    tagDETECTSLANTSIZEEXRESULT out{};
    out.rectXY = {left, top};
    out.rectSize = {right - left, bottom - top};
    const long xres = m_pSideEdge->xres(), yres = m_pSideEdge->yres();
    // The rectangle is passed on in the detector's own member order, not in the exchanged one. The
    // resolutions come from the side-edge detector instead of the descriptor kept by InitProc.
    if (NeedTrimFourPoint_BlackBack(&rect, &slant, c)) TrimFourPoint(c, m_lMarginFront, slant, xres, yres);
    NameFourCorners(c, slant, xres, yres, out);
    out.slantVector = slant;
    // As in the one-sided path, the record is written whatever Calc answered, and its code is
    // returned afterwards.
    WriteResult(record, out);
    return rc;
}
