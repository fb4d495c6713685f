// The request records of the Brenik model's filter entry points: a simplex
// or a duplex record per call, each side's special-filter record, and the
// stage records it points to.
//
// The records are filled outside the library (the virtual scanner's model
// glue), so they are an interface format: every size and offset is fixed
// and checked below. Every record begins with its own size, which tells the
// versions apart and is tested before anything else is read. The records
// pointed to stay the caller's: the library keeps the pointers, reads them
// during the call and writes results into some of them; a null pointer
// switches its stage off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/NormalFilter.h"

namespace Kez::Morvi::Brenik {

struct tagSHADINGINFO;
struct tagSRGBCONVERSIONINFO;
struct tagDETECT4POINTSCOMMON;
struct tagFEEDINGDIRECTIONINFO;
struct tagRMVSHADOWINFO;
struct tagCOLLECTMODEINFO;

// One side's special steps.
struct tagSPECIALFILTERINFO {
    std::uint64_t ulSize;                           // 72
    tagSHADINGINFO* pShadingInfo;                   // null: the side is not shaded
    tagSRGBCONVERSIONINFO* pSRGBConversionInfo;     // null: no sRGB conversion
    // null: no corners, so no automatic size or deskew. Each build's corner
    // record begins with the common part; what follows it is read only as
    // far as ulSize reaches.
    tagDETECT4POINTSCOMMON* pDetect4PointsInfo;
    tagFEEDINGDIRECTIONINFO* pFeedingDirectionInfo; // the front's switches direction correction on for both sides
    tagRMVSHADOWINFO* pRemoveShadowInfo;            // null: no shadow removal
    std::uint8_t bCardScan;                         // needs the corner and the feeding-direction records
    std::uint8_t byReserved[7];
    void* pColorGapCorrectInfo;                     // non-null: colour-fringe correction (not read)
    tagCOLLECTMODEINFO* pCollectModeInfo;           // only the front's counts; null: collect and process
};

// One side of a sheet.
struct tagFILTERSIMPLEXINFO {
    std::uint64_t ulSize;  // 448
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normal;
    tagSPECIALFILTERINFO special;
};

// Both sides of a sheet, described once.
struct tagFILTERDUPLEXINFO {
    std::uint64_t ulSize;  // 688
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normalFront;
    tagNORMALFILTERINFO normalBack;
    std::uint8_t bFolio;  // the processed sides joined side by side
    std::uint8_t byReserved[7];
    tagSPECIALFILTERINFO specialFront;
    tagSPECIALFILTERINFO specialBack;
};

struct tagCOLLECTMODEINFO {
    std::uint64_t ulSize;  // 16
    // 0 collect only (to pixel-order bands), 1 already collected (run the
    // rest), any other value collect and run everything.
    std::int32_t nCollectMode;
    std::int32_t nReserved;
};

// The calibration result of one side: the per-column gain table (16-bit,
// 4.12 fixed point) and black table. The images are objects of this
// library: the shading stage deep-copies them.
struct tagSHADINGINFO {
    std::uint64_t ulSize;  // 232
    CImg imgWhite;
    CImg imgBlack;
};

struct tagSRGBCONVERSIONINFO {
    std::uint64_t ulSize;  // 88
    std::int32_t Type;     // 0 or 1 the stage's matrix, 2 this record's
    std::int32_t nReserved;
    std::int64_t Matrix[3][3];  // 1/1024; rows give red, green, blue out
};

// The part of the corner record every build of the model family shares:
// corners, rectangle and slant out; size hint, margins and trims in. The
// trims are read only when ulSize is at least 200. What lies past 200 is
// each build's own, read only when ulSize covers it.
struct tagDETECT4POINTSCOMMON {
    std::uint64_t ulSize;
    Kez::tagPOINT LeftTop;
    Kez::tagPOINT RightTop;
    Kez::tagPOINT LeftBottom;
    Kez::tagPOINT RightBottom;
    Kez::tagRECT rectDoc;       // left, top, right, bottom
    Kez::tagPOINT vectorSlant;
    Kez::tagSIZE Size;          // width and height handed to the detector
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
    std::int64_t lLeftMargin;
    std::int64_t lRightMargin;
    std::int64_t lTopTrim;
    std::int64_t lBottomTrim;
    std::int64_t lLeftTrim;
    std::int64_t lRightTrim;
};

// The Brenik corner record (216 bytes as the glue fills it; 168 and more
// accepted by the simplex corner stage).
struct tagDETECT4POINTSINFO : tagDETECT4POINTSCOMMON {
    // Read when ulSize is at least 208: 7 the side was fed turned by 180
    // degrees, any other value fed normally.
    std::int64_t lDirectionCode;
    // Read when ulSize is above 208, from a duplex request's back record.
    std::uint8_t bCarrierSheetMode;
    std::uint8_t byReserved[7];
};

struct tagFEEDINGDIRECTIONINFO {
    std::uint64_t ulSize;        // 40
    std::int64_t ulDirection;    // 180: fed turned by 180 degrees
    std::int64_t lLength;        // document length in lines at the scan resolution
    std::int64_t lTopMargin;     // lines kept above the document
    std::int64_t lBottomMargin;  // lines kept below it
};

struct tagRMVSHADOWINFO {
    std::uint64_t ulSize;                // 32
    std::int64_t lLength;                // document length in lines, above 0
    std::int64_t lScannerTopMargin;      // lines of the scanner's top margin
    std::int64_t lScannerBottomMargin;
};

static_assert(sizeof(tagSPECIALFILTERINFO) == 72);
static_assert(offsetof(tagSPECIALFILTERINFO, pShadingInfo) == 8);
static_assert(offsetof(tagSPECIALFILTERINFO, pSRGBConversionInfo) == 16);
static_assert(offsetof(tagSPECIALFILTERINFO, pDetect4PointsInfo) == 24);
static_assert(offsetof(tagSPECIALFILTERINFO, pFeedingDirectionInfo) == 32);
static_assert(offsetof(tagSPECIALFILTERINFO, pRemoveShadowInfo) == 40);
static_assert(offsetof(tagSPECIALFILTERINFO, bCardScan) == 48);
static_assert(offsetof(tagSPECIALFILTERINFO, pColorGapCorrectInfo) == 56);
static_assert(offsetof(tagSPECIALFILTERINFO, pCollectModeInfo) == 64);

static_assert(sizeof(tagFILTERSIMPLEXINFO) == 448);
static_assert(offsetof(tagFILTERSIMPLEXINFO, input) == 8);
static_assert(offsetof(tagFILTERSIMPLEXINFO, output) == 112);
static_assert(offsetof(tagFILTERSIMPLEXINFO, normal) == 216);
static_assert(offsetof(tagFILTERSIMPLEXINFO, special) == 376);

static_assert(sizeof(tagFILTERDUPLEXINFO) == 688);
static_assert(offsetof(tagFILTERDUPLEXINFO, input) == 8);
static_assert(offsetof(tagFILTERDUPLEXINFO, output) == 112);
static_assert(offsetof(tagFILTERDUPLEXINFO, normalFront) == 216);
static_assert(offsetof(tagFILTERDUPLEXINFO, normalBack) == 376);
static_assert(offsetof(tagFILTERDUPLEXINFO, bFolio) == 536);
static_assert(offsetof(tagFILTERDUPLEXINFO, specialFront) == 544);
static_assert(offsetof(tagFILTERDUPLEXINFO, specialBack) == 616);

static_assert(sizeof(tagCOLLECTMODEINFO) == 16 && offsetof(tagCOLLECTMODEINFO, nCollectMode) == 8);

static_assert(sizeof(tagSRGBCONVERSIONINFO) == 88);
static_assert(offsetof(tagSRGBCONVERSIONINFO, Type) == 8 && offsetof(tagSRGBCONVERSIONINFO, Matrix) == 16);

static_assert(std::is_standard_layout_v<tagDETECT4POINTSCOMMON> && sizeof(tagDETECT4POINTSCOMMON) == 200);
static_assert(offsetof(tagDETECT4POINTSCOMMON, LeftTop) == 8);
static_assert(offsetof(tagDETECT4POINTSCOMMON, RightTop) == 24);
static_assert(offsetof(tagDETECT4POINTSCOMMON, LeftBottom) == 40);
static_assert(offsetof(tagDETECT4POINTSCOMMON, RightBottom) == 56);
static_assert(offsetof(tagDETECT4POINTSCOMMON, rectDoc) == 72);
static_assert(offsetof(tagDETECT4POINTSCOMMON, vectorSlant) == 104);
static_assert(offsetof(tagDETECT4POINTSCOMMON, Size) == 120);
static_assert(offsetof(tagDETECT4POINTSCOMMON, lTopMargin) == 136);
static_assert(offsetof(tagDETECT4POINTSCOMMON, lRightMargin) == 160);
static_assert(offsetof(tagDETECT4POINTSCOMMON, lTopTrim) == 168);
static_assert(offsetof(tagDETECT4POINTSCOMMON, lRightTrim) == 192);

static_assert(sizeof(tagFEEDINGDIRECTIONINFO) == 40);
static_assert(offsetof(tagFEEDINGDIRECTIONINFO, ulDirection) == 8 && offsetof(tagFEEDINGDIRECTIONINFO, lBottomMargin) == 32);
static_assert(sizeof(tagRMVSHADOWINFO) == 32 && offsetof(tagRMVSHADOWINFO, lScannerBottomMargin) == 24);

// The two records below are not standard layout (a base with members, and
// embedded image objects); their offsets are fixed all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(tagDETECT4POINTSINFO) == 216);
static_assert(offsetof(tagDETECT4POINTSINFO, lDirectionCode) == 200);
static_assert(offsetof(tagDETECT4POINTSINFO, bCarrierSheetMode) == 208);
static_assert(sizeof(tagSHADINGINFO) == 232);
static_assert(offsetof(tagSHADINGINFO, imgWhite) == 8 && offsetof(tagSHADINGINFO, imgBlack) == 120);
#pragma GCC diagnostic pop

}  // namespace Kez::Morvi::Brenik
