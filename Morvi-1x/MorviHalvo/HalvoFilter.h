// The Halvo filter's entry points as the data source calls them, and the
// request records that cross between the two. Their byte layout is the
// interface: little-endian, 8-byte fields, each record beginning with its
// own size; a null pointer to an optional record switches its step off.
//
// Every function works on the library's one static filter, so calls must
// not overlap; results are tagRTN values (0 good, 2 bad record, 3 out of
// memory). A filter call moves the processed buffer from the input image
// into the caller's output image; every pixel buffer is made and freed by
// the library that made the images (Kez/Img.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/NormalFilter.h"

namespace Kez::Morvi::Halvo {

// A side's white and black references (kept by the shading stage, not
// applied: the scanner shades itself).
struct tagSHADINGINFO {
    std::uint64_t ulSize;  // 232
    CImg white;
    CImg black;
};

// sRGB conversion: Type 0 or 1 the stage's own matrix, 2 this one (rows
// red, green, blue; 1024 is 1.0).
struct tagSRGBCONVERSIONINFO {
    std::uint64_t ulSize;  // 88
    std::uint32_t Type;
    std::uint32_t uReserved;
    std::int64_t Matrix[3][3];
};

struct tagHALVOPOINT {
    std::int64_t x, y;
};

// Corner detection: the corners, rectangle and slant it writes, and the
// hints, margins and trims it reads.
struct tagDETECT4POINTSINFO {
    std::uint64_t ulSize;  // 200
    tagHALVOPOINT LeftTop;
    tagHALVOPOINT RightTop;
    tagHALVOPOINT LeftBottom;
    tagHALVOPOINT RightBottom;
    std::int64_t rectDoc[4];  // left, top, right, bottom
    tagHALVOPOINT vectorSlant;
    tagHALVOPOINT Size;  // width, height
    std::int64_t lTopMargin, lBottomMargin;  // lines
    std::int64_t lLeftMargin, lRightMargin;  // pixels
    std::int64_t lTopTrim, lBottomTrim, lLeftTrim, lRightTrim;
};

// The page went through normally (0) or turned round (180).
struct tagFEEDINGDIRECTIONINFO {
    std::uint64_t ulSize;  // 40
    std::uint64_t ulDirection;
    std::int64_t lLength;  // lines
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
};

// Shadow removal, in lines at the input resolution.
struct tagRMVSHADOWINFO {
    std::uint64_t ulSize;  // 32
    std::int64_t lLength;  // above 0
    std::int64_t lScannerTopMargin;
    std::int64_t lScannerBottomMargin;
};

// 0 collect and make the page only, 1 the input is already collected,
// anything else the full pipeline.
struct tagCOLLECTMODEINFO {
    std::uint64_t ulSize;  // 16
    std::int32_t lMode;
    std::int32_t lReserved;
};

// One side's special steps; a null record switches its step off.
struct tagSPECIALFILTERINFO {
    std::uint64_t ulSize;  // 72
    tagSHADINGINFO* pShadingInfo;
    tagSRGBCONVERSIONINFO* pSRGBConversionInfo;
    tagDETECT4POINTSINFO* pDetect4PointsInfo;
    tagFEEDINGDIRECTIONINFO* pFeedingDirectionInfo;
    tagRMVSHADOWINFO* pRemoveShadowInfo;
    std::uint8_t bCardScan;
    std::uint8_t byReserved[7];
    void* pColorGapCorrectInfo;  // any non-null pointer switches the correction on
    tagCOLLECTMODEINFO* pCollectModeInfo;
};

// A simplex page or band.
struct tagFILTERSIMPLEXINFO {
    std::uint64_t ulSize;  // 448
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normal;
    tagSPECIALFILTERINFO special;
};

// A duplex page or band: the input holds both sides as the scanner sent them.
struct tagFILTERDUPLEXINFO {
    std::uint64_t ulSize;  // 688
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normalFront;
    tagNORMALFILTERINFO normalBack;
    std::uint8_t bFolio;
    std::uint8_t byReserved[7];
    tagSPECIALFILTERINFO specialFront;
    tagSPECIALFILTERINFO specialBack;
};

// One side's register block of the light adjustment, as the filter keeps it.
struct tagADJUSTDATA {
    std::uint8_t Gain1;
    std::uint8_t byUnused1[2];
    std::uint8_t Reserved1;
    std::uint8_t Offset1;
    std::uint8_t byOffsetCopies[2];
    std::uint8_t Reserved2;
    std::uint16_t RedLED;
    std::uint16_t GreenLED;
    std::uint16_t BlueLED;
    std::uint16_t Reserved3;
    std::uint16_t Reserved4;
    std::uint16_t Reserved5;
};

// The calibration record, changed in place by the light adjustment.
struct tagADJUSTINFO {
    std::uint64_t ulSize;  // 80
    std::uint8_t bDuplex;
    std::uint8_t byReserved1[7];
    std::int64_t lXResolution;
    std::int32_t ScanMode;  // 1 gray, 2 colour
    std::int32_t FrontLightSorce;
    std::int32_t BackLightSorce;
    tagADJUSTDATA FrontAdjustInfo;
    tagADJUSTDATA BackAdjustInfo;
    std::uint8_t ScanInfo[2];  // window identifiers of the next calibration scan
    std::uint8_t bDone;        // 1: the next scan is the final white scan
    std::uint8_t byReserved2;
};

static_assert(sizeof(Kez::tagIMAGEINFO) == 104 && sizeof(tagNORMALFILTERINFO) == 160);
// The containers are objects with a table pointer (offsetof does not
// apply): the size and the 112-byte container give white at 8, black at 120.
static_assert(sizeof(tagSHADINGINFO) == 232 && sizeof(CImg) == 112 && alignof(tagSHADINGINFO) == 8);
static_assert(sizeof(tagSRGBCONVERSIONINFO) == 88 && offsetof(tagSRGBCONVERSIONINFO, Type) == 8 &&
              offsetof(tagSRGBCONVERSIONINFO, Matrix) == 16);
static_assert(sizeof(tagDETECT4POINTSINFO) == 200 && offsetof(tagDETECT4POINTSINFO, RightTop) == 24 &&
              offsetof(tagDETECT4POINTSINFO, LeftBottom) == 40 && offsetof(tagDETECT4POINTSINFO, RightBottom) == 56 &&
              offsetof(tagDETECT4POINTSINFO, rectDoc) == 72 && offsetof(tagDETECT4POINTSINFO, vectorSlant) == 104 &&
              offsetof(tagDETECT4POINTSINFO, Size) == 120 && offsetof(tagDETECT4POINTSINFO, lTopMargin) == 136 &&
              offsetof(tagDETECT4POINTSINFO, lLeftMargin) == 152 && offsetof(tagDETECT4POINTSINFO, lTopTrim) == 168);
static_assert(sizeof(tagFEEDINGDIRECTIONINFO) == 40 && offsetof(tagFEEDINGDIRECTIONINFO, ulDirection) == 8 &&
              offsetof(tagFEEDINGDIRECTIONINFO, lLength) == 16 && offsetof(tagFEEDINGDIRECTIONINFO, lTopMargin) == 24 &&
              offsetof(tagFEEDINGDIRECTIONINFO, lBottomMargin) == 32);
static_assert(sizeof(tagRMVSHADOWINFO) == 32 && offsetof(tagRMVSHADOWINFO, lLength) == 8 &&
              offsetof(tagRMVSHADOWINFO, lScannerTopMargin) == 16 &&
              offsetof(tagRMVSHADOWINFO, lScannerBottomMargin) == 24);
static_assert(sizeof(tagCOLLECTMODEINFO) >= 12 && offsetof(tagCOLLECTMODEINFO, lMode) == 8);
static_assert(sizeof(tagSPECIALFILTERINFO) == 72 && offsetof(tagSPECIALFILTERINFO, pShadingInfo) == 8 &&
              offsetof(tagSPECIALFILTERINFO, pDetect4PointsInfo) == 24 &&
              offsetof(tagSPECIALFILTERINFO, pRemoveShadowInfo) == 40 && offsetof(tagSPECIALFILTERINFO, bCardScan) == 48 &&
              offsetof(tagSPECIALFILTERINFO, pColorGapCorrectInfo) == 56 &&
              offsetof(tagSPECIALFILTERINFO, pCollectModeInfo) == 64);
static_assert(sizeof(tagFILTERSIMPLEXINFO) == 448 && offsetof(tagFILTERSIMPLEXINFO, input) == 8 &&
              offsetof(tagFILTERSIMPLEXINFO, output) == 112 && offsetof(tagFILTERSIMPLEXINFO, normal) == 216 &&
              offsetof(tagFILTERSIMPLEXINFO, special) == 376);
static_assert(sizeof(tagFILTERDUPLEXINFO) == 688 && offsetof(tagFILTERDUPLEXINFO, normalFront) == 216 &&
              offsetof(tagFILTERDUPLEXINFO, normalBack) == 376 && offsetof(tagFILTERDUPLEXINFO, bFolio) == 536 &&
              offsetof(tagFILTERDUPLEXINFO, specialFront) == 544 &&
              offsetof(tagFILTERDUPLEXINFO, specialBack) == 616);
static_assert(sizeof(tagADJUSTDATA) == 20 && offsetof(tagADJUSTDATA, Offset1) == 4 &&
              offsetof(tagADJUSTDATA, RedLED) == 8 && offsetof(tagADJUSTDATA, Reserved3) == 14);
static_assert(sizeof(tagADJUSTINFO) == 80 && offsetof(tagADJUSTINFO, lXResolution) == 16 &&
              offsetof(tagADJUSTINFO, ScanMode) == 24 && offsetof(tagADJUSTINFO, FrontLightSorce) == 28 &&
              offsetof(tagADJUSTINFO, BackLightSorce) == 32 && offsetof(tagADJUSTINFO, FrontAdjustInfo) == 36 &&
              offsetof(tagADJUSTINFO, BackAdjustInfo) == 56 && offsetof(tagADJUSTINFO, ScanInfo) == 76 &&
              offsetof(tagADJUSTINFO, bDone) == 78);

// Whole pages and bands, simplex and duplex.
int FilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexFirst(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexMiddle(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexLast(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterDuplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexFirst(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexMiddle(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexLast(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
// The normal chain alone on a finished page, with the front or back stages.
int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool front);

// The light adjustment: first, one step a calibration scan, the white lines
// of the final scan, and the finish of each side.
long AdjustLightFirst(tagADJUSTINFO* info, long mode);
int AdjustLightNext(CImg& scan, tagADJUSTINFO* info);
int AdjustLightLast(CImg& frontWhite, CImg& backWhite, CImg& scan, tagADJUSTINFO* info);
int AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, const std::uint8_t* curve,
                   unsigned long length);

// The feed offset in micrometres (8500 at load), and in lines at a
// resolution: resolution x offset / 25400, truncated.
long getOffset(long resolution);
void setOffset(long micrometres);
// Dummy pixels of a sensor mode at either end and in the middle of a line.
long getDummyPixelCount(long resolution, int sensorMode);
// The folder of the recognition library's resources: -1 for null or a
// path of 1024 characters or more (the old one kept), else 0.
int setOcrPath(const char* path);

}  // namespace Kez::Morvi::Halvo
