// The slant-and-size front end: one entry through which the model layers
// ask for a page's bounding rectangle, corners and slant.
//
// The caller owns a request record whose first 136 bytes are
// tagDETECTSLANTSIZEEXBASIC, extended per detector type. The front end
// keeps a detector object in the record between calls and drives it by a
// small command protocol: initialise, feed bands or a whole page, fetch the
// result, release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"

struct tagDETECTSLANTSIZEEXBASIC {
    std::uint32_t cbsize;     // size of the whole record, at least 136
    std::uint32_t dwType;     // detector type (SLANTSIZE_TYPE_*)
    void* pDetector;          // kept by the front end; null before the first command
    std::uint32_t dwCommand;  // SLANTSIZE_CMD_*
    std::uint32_t dwFlags;    // SLANTSIZE_FLAG_*
    Kez::tagSIZE rectXY;      // result: left (cx) and top (cy)
    Kez::tagSIZE rectSize;    // result: width (cx) and height (cy)
    Kez::tagPOINT leftTop;
    Kez::tagPOINT rightTop;
    Kez::tagPOINT leftBottom;
    Kez::tagPOINT rightBottom;
    Kez::tagPOINT slantVector;  // (1, 0) = no slant
};

// The result part of the record (offsets 24-135), as the two-sided type
// writes it for the back side.
struct tagDETECTSLANTSIZEEXRESULT {
    Kez::tagSIZE rectXY;
    Kez::tagSIZE rectSize;
    Kez::tagPOINT leftTop;
    Kez::tagPOINT rightTop;
    Kez::tagPOINT leftBottom;
    Kez::tagPOINT rightBottom;
    Kez::tagPOINT slantVector;
};

enum : std::uint32_t {
    SLANTSIZE_TYPE_ONERADIATE = 8,
    SLANTSIZE_TYPE_FROMFRAME = 10,
    SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX = 11,
    SLANTSIZE_TYPE_ONERADIATE_EX = 13,
};

enum : std::uint32_t {
    SLANTSIZE_CMD_INIT = 0,
    SLANTSIZE_CMD_FIRST = 1,
    SLANTSIZE_CMD_MIDDLE = 2,
    SLANTSIZE_CMD_LAST = 3,
    SLANTSIZE_CMD_RELEASE = 4,
    SLANTSIZE_CMD_PAGE = 5,
    SLANTSIZE_CMD_RESULT = 6,
};

enum : std::uint32_t {
    SLANTSIZE_FLAG_RECT = 0x1,
    SLANTSIZE_FLAG_CORNERS = 0x2,
    SLANTSIZE_FLAG_SLANT = 0x4,
    SLANTSIZE_FLAG_SINGLE_SIDE = 0x10000,  // forwarded to the single-side size detector of type 13
};


// Types 8 and 11: the record goes on with the size detector's parameters.
// Type 8 is exactly the first 224 bytes; type 11 is at least 384 bytes.
struct tagDETECTSLANTSIZEEX_ONERADIATE {
    tagDETECTSLANTSIZEEXBASIC basic;
    std::uint32_t shadowID;  // 0 or 1
    std::uint32_t reserved0;
    Kez::tagPOINT sensorPos[2];
    Kez::tagSIZE paperSize;
    std::int64_t topMargin;
    std::int64_t bottomMargin;
    std::int64_t leftMargin;
    std::int64_t rightMargin;
};

struct tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX {
    tagDETECTSLANTSIZEEX_ONERADIATE oneRadiate;
    std::uint8_t DuplexScan;  // nonzero: the two-sided detector
    std::uint8_t reserved1[7];
    tagKEZIMAGEINFO* pImg;  // the back side's page or band
    std::int64_t duplex_offset;
    std::uint8_t reserved2[24];
    tagDETECTSLANTSIZEEXRESULT backResult;
};

// Type 13.
struct tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO {
    std::uint32_t cbsize;  // 56
    std::uint32_t reserved0;
    Kez::tagPOINT sensorPos[2];
    std::int64_t duplex_offset;  // lines by which the back lags the front
    std::uint8_t bIsBackBlack;   // read only when cbsize > 48
    std::uint8_t reserved1[7];
};

struct tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO {
    std::uint32_t cbsize;    // 216
    std::uint32_t shadowID;  // which edge carries the scanner's shadow
    Kez::tagSIZE paperSize;
    std::int64_t topMargin;
    std::int64_t bottomMargin;
    std::int64_t leftMargin;
    std::int64_t rightMargin;
    std::uint8_t DuplexScan;
    std::uint8_t reserved0[7];
    tagKEZIMAGEINFO* pImg;                 // back side's page (duplex)
    tagDETECTSLANTSIZEEXBASIC backResult;  // the duplex paths write the back side's results here
    std::uint8_t bCarrierSheetMode;        // read only when cbsize > 208
    std::uint8_t reserved1[7];
};

struct tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO {
    std::uint32_t cbsize;  // 200; below 128 the detector refuses the record
    std::uint32_t reserved0;
    std::int64_t distance;  // negative values keep the detector's defaults
    std::int64_t simplex_edge_th[2];
    std::int64_t duplex_edge_th[2];
    std::int64_t duplex_br_th[2];
    std::int64_t revise_margin_front[4];  // top, left, right, bottom
    std::int64_t revise_margin_back[4];
    std::uint8_t bIsBaseBack[2];  // cbsize >= 130
    std::uint8_t reserved1[2];
    std::uint32_t dwProcessFlag;  // cbsize >= 152
    std::uint32_t dwReserved1;    // minimum paper run of the side-edge detector, micrometres
    std::uint32_t dwReserved2;
    std::uint32_t dwReserved3;
    std::uint32_t dwReserved4;
    std::int64_t duplex_cs_edge_th[2];  // cbsize >= 200
    std::int64_t duplex_cs_br_th[2];
    void* pCSInfo;
    std::int64_t csinfo_count;
};

enum : std::uint32_t {
    SLANTSIZE_PROC_PAGE_ONLY = 0x1,
    SLANTSIZE_PROC_DUPLEX_MODE1 = 0x2,
    SLANTSIZE_PROC_DUPLEX_MODE2 = 0x4,
    SLANTSIZE_PROC_CS_FIT_LENGTH = 0x8,
    SLANTSIZE_PROC_CS_DESKEW = 0x10,
};

struct tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO {
    std::uint32_t cbsize;  // 88; entries are advanced by this value
    std::uint32_t dwTag;
    std::uint32_t th_br[2];  // front, back: three thresholds in the low bytes
    std::int64_t len_belt;   // micrometres from the leading edge to the far end of the band
    std::int64_t len_ignore;
    std::uint32_t dwTh_black;  // 16.16 fixed point
    std::uint32_t reserved0;
    Kez::tagSIZE SheetSize;
    std::int64_t SheetMargin[4];  // top, left, right, bottom
};

struct tagDETECTSLANTSIZEEX_ONERADIATE_EX {
    tagDETECTSLANTSIZEEXBASIC basic;
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO* pScannerInfo;
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO* pScanInfo;
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO* pSettingInfo;  // may be null
};

#define KEZ_RECORD_LAYOUT(T, size) static_assert(std::is_standard_layout_v<T> && sizeof(T) == (size))
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEXBASIC, 136);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, pDetector) == 8);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, dwCommand) == 16);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, dwFlags) == 20);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, rectXY) == 24);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, rectSize) == 40);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, leftTop) == 56);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, rightTop) == 72);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, leftBottom) == 88);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, rightBottom) == 104);
static_assert(offsetof(tagDETECTSLANTSIZEEXBASIC, slantVector) == 120);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEXRESULT, 112);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE, 224);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, shadowID) == 136);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, sensorPos) == 144);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, paperSize) == 176);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, topMargin) == 192);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE, rightMargin) == 216);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX, 384);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX, DuplexScan) == 224);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX, pImg) == 232);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX, duplex_offset) == 240);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX, backResult) == 272);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO, 56);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO, sensorPos) == 8);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO, duplex_offset) == 40);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO, bIsBackBlack) == 48);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, 216);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, paperSize) == 8);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, topMargin) == 24);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, rightMargin) == 48);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, DuplexScan) == 56);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, pImg) == 64);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, backResult) == 72);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO, bCarrierSheetMode) == 208);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, 200);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, distance) == 8);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, simplex_edge_th) == 16);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, duplex_edge_th) == 32);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, duplex_br_th) == 48);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, revise_margin_front) == 64);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, revise_margin_back) == 96);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, bIsBaseBack) == 128);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, dwProcessFlag) == 132);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, dwReserved1) == 136);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, duplex_cs_edge_th) == 152);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, duplex_cs_br_th) == 168);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, pCSInfo) == 184);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO, csinfo_count) == 192);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, 88);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, th_br) == 8);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, len_belt) == 16);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, len_ignore) == 24);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, dwTh_black) == 32);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, SheetSize) == 40);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO, SheetMargin) == 56);
KEZ_RECORD_LAYOUT(tagDETECTSLANTSIZEEX_ONERADIATE_EX, 160);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX, pScannerInfo) == 136);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX, pScanInfo) == 144);
static_assert(offsetof(tagDETECTSLANTSIZEEX_ONERADIATE_EX, pSettingInfo) == 152);
#undef KEZ_RECORD_LAYOUT

// The base of every detector behind the front end. m_iState is the last
// command processed, -1 in a new object.
class CDetectSlantAndSizeBase {
public:
    CDetectSlantAndSizeBase() = default;
    CDetectSlantAndSizeBase(const CDetectSlantAndSizeBase&) = delete;
    CDetectSlantAndSizeBase& operator=(const CDetectSlantAndSizeBase&) = delete;

    virtual ~CDetectSlantAndSizeBase();
    virtual bool CanBandProcess() = 0;
    virtual int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) = 0;
    virtual int FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    virtual int MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    virtual int LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    virtual int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) = 0;
    // A whole page: the first band, an empty last band, the result.
    virtual int PageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    virtual int ImageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    // Runs the record's command.
    virtual int Proc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    virtual void Release();

    int state() const { return m_iState; }

    // Writes the result fields that the record's dwFlags ask for.
    static void WriteResult(tagDETECTSLANTSIZEEXBASIC* record, const tagDETECTSLANTSIZEEXRESULT& result);

protected:
    std::int32_t m_iState = -1;
};

// Makes the detector of one type; may throw std::bad_alloc or an int code.
using PFN_CREATESLANTSIZEDETECTOR = CDetectSlantAndSizeBase* (*)();

// The detector factory of the front end, by type (0-15). Returns the
// factory it replaces; a type outside the table is refused (null back and
// nothing changed). Detector sources register their type here; tests put
// their own detectors behind a type.
PFN_CREATESLANTSIZEDETECTOR SetSlantSizeDetectorFactory(std::uint32_t type, PFN_CREATESLANTSIZEDETECTOR create);

extern "C" int DetectSlantAndSizeEx(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) noexcept;
extern "C" int ReleaseSlantSizeExHandle(tagDETECTSLANTSIZEEXBASIC* record) noexcept;
