// The request records of the Halvo filter's entry points, as the data
// source fills them: a simplex or a duplex record per page or band, each
// side's special record and the records it points to, and the light
// adjustment's calibration record.
//
// Their byte layout is the interface between the data source and the
// filter: little-endian, 8-byte fields, each record beginning with its own
// size; a null pointer to an optional record switches its step off. The
// filter records are the model family's (MorviZeddik/BrenikRecords.h) under
// this model's names: derivations without members of their own, so a Halvo
// record is the family's byte for byte and its stages take it unconverted.
// The corner record is the family's common 200-byte part alone: nothing
// reads past its ulSize, so the family's later fields are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/BrenikRecords.h"

namespace Kez::Morvi::Halvo {

// One side's white and black references: kept by the shading stage, not
// applied (the scanner shades itself).
struct tagSHADINGINFO : Brenik::tagSHADINGINFO {};

// sRGB conversion: Type 0 or 1 the stage's own matrix, 2 this one (rows
// red, green, blue out; 1024 is 1.0); other types refused.
struct tagSRGBCONVERSIONINFO : Brenik::tagSRGBCONVERSIONINFO {};

// Corner detection: the corners, rectangle and slant it writes, the size
// hint, margins and trims it reads (the trims only from a record of 200).
struct tagDETECT4POINTSINFO : Brenik::tagDETECT4POINTSCOMMON {};

// The page went through normally (0) or turned round (180).
struct tagFEEDINGDIRECTIONINFO : Brenik::tagFEEDINGDIRECTIONINFO {};

// Shadow removal, in lines at the input resolution.
struct tagRMVSHADOWINFO : Brenik::tagRMVSHADOWINFO {};

// 0 collect and make the page only, 1 the input is already collected,
// anything else the full pipeline.
struct tagCOLLECTMODEINFO : Brenik::tagCOLLECTMODEINFO {};

// One side's special steps; a null record switches its step off.
struct tagSPECIALFILTERINFO : Brenik::tagSPECIALFILTERINFO {};

// A simplex page or band.
struct tagFILTERSIMPLEXINFO : Brenik::tagFILTERSIMPLEXINFO {};

// A duplex page or band: the input holds both sides as the scanner sent
// them, and its descriptor one side's width.
struct tagFILTERDUPLEXINFO : Brenik::tagFILTERDUPLEXINFO {};

// Automatic colour: the detection's four parameters and its mode, with the
// page's length and margins in lines (0: not given).
struct tagAUTOCOLORINFO {
    std::uint64_t ulSize;  // 72
    std::int64_t lSensitivityOfAutoColor;
    std::uint64_t ulIntensityOfAutoColor;
    std::uint32_t Mode;  // 0 colour, gray or binary; 1 colour or gray; 2 colour or binary
    std::uint32_t dwReserved;
    std::int64_t lLength;
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
    std::int64_t lGraySliceLevel;
    std::int64_t lColorDetectValue;  // handed on to the colour detection
};

// Deskew: the method (1 by the text lines' slant) and the background (1
// white, 2 black, otherwise the platen colour).
struct tagSKEWMETHODINFO {
    std::uint64_t ulSize;  // 16
    std::int32_t type;
    std::int32_t background;
};

// One side's register block of the light adjustment.
struct tagADJUSTDATA {
    std::uint8_t Gain1;  // analog gain code 0 to 15
    std::uint8_t byUnused1[2];
    std::uint8_t Reserved1;
    std::uint8_t Offset1;  // analog offset -103 to 103 as a byte
    std::uint8_t byOffsetCopies[2];
    std::uint8_t Reserved2;  // a copy of the offset
    std::uint16_t RedLED;    // LED registers, 0 to 0x1FFF
    std::uint16_t GreenLED;
    std::uint16_t BlueLED;
    std::uint16_t Reserved3;  // LED current code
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

static_assert(sizeof(tagFILTERSIMPLEXINFO) == 448 && sizeof(tagFILTERDUPLEXINFO) == 688);
static_assert(sizeof(tagSPECIALFILTERINFO) == 72 && sizeof(tagSRGBCONVERSIONINFO) == 88);
static_assert(sizeof(tagDETECT4POINTSINFO) == 200 && sizeof(tagFEEDINGDIRECTIONINFO) == 40);
static_assert(sizeof(tagRMVSHADOWINFO) == 32 && sizeof(tagCOLLECTMODEINFO) >= 12);
static_assert(std::is_standard_layout_v<tagFILTERSIMPLEXINFO> && std::is_standard_layout_v<tagFILTERDUPLEXINFO> &&
              std::is_standard_layout_v<tagSPECIALFILTERINFO> && std::is_standard_layout_v<tagDETECT4POINTSINFO>);
static_assert(offsetof(tagFILTERSIMPLEXINFO, input) == 8 && offsetof(tagFILTERSIMPLEXINFO, output) == 112 &&
              offsetof(tagFILTERSIMPLEXINFO, normal) == 216 && offsetof(tagFILTERSIMPLEXINFO, special) == 376);
static_assert(offsetof(tagFILTERDUPLEXINFO, normalFront) == 216 && offsetof(tagFILTERDUPLEXINFO, normalBack) == 376 &&
              offsetof(tagFILTERDUPLEXINFO, bFolio) == 536 && offsetof(tagFILTERDUPLEXINFO, specialFront) == 544 &&
              offsetof(tagFILTERDUPLEXINFO, specialBack) == 616);
static_assert(offsetof(tagSPECIALFILTERINFO, pShadingInfo) == 8 && offsetof(tagSPECIALFILTERINFO, pSRGBConversionInfo) == 16 &&
              offsetof(tagSPECIALFILTERINFO, pDetect4PointsInfo) == 24 &&
              offsetof(tagSPECIALFILTERINFO, pFeedingDirectionInfo) == 32 &&
              offsetof(tagSPECIALFILTERINFO, pRemoveShadowInfo) == 40 && offsetof(tagSPECIALFILTERINFO, bCardScan) == 48 &&
              offsetof(tagSPECIALFILTERINFO, pColorGapCorrectInfo) == 56 &&
              offsetof(tagSPECIALFILTERINFO, pCollectModeInfo) == 64);
static_assert(offsetof(tagSRGBCONVERSIONINFO, Type) == 8 && offsetof(tagSRGBCONVERSIONINFO, Matrix) == 16);
static_assert(offsetof(tagDETECT4POINTSINFO, LeftTop) == 8 && offsetof(tagDETECT4POINTSINFO, RightTop) == 24 &&
              offsetof(tagDETECT4POINTSINFO, LeftBottom) == 40 && offsetof(tagDETECT4POINTSINFO, RightBottom) == 56 &&
              offsetof(tagDETECT4POINTSINFO, rectDoc) == 72 && offsetof(tagDETECT4POINTSINFO, vectorSlant) == 104 &&
              offsetof(tagDETECT4POINTSINFO, Size) == 120 && offsetof(tagDETECT4POINTSINFO, lTopMargin) == 136 &&
              offsetof(tagDETECT4POINTSINFO, lLeftMargin) == 152 && offsetof(tagDETECT4POINTSINFO, lTopTrim) == 168);
static_assert(offsetof(tagFEEDINGDIRECTIONINFO, ulDirection) == 8 && offsetof(tagFEEDINGDIRECTIONINFO, lLength) == 16 &&
              offsetof(tagFEEDINGDIRECTIONINFO, lTopMargin) == 24 &&
              offsetof(tagFEEDINGDIRECTIONINFO, lBottomMargin) == 32);
static_assert(offsetof(tagRMVSHADOWINFO, lLength) == 8 && offsetof(tagRMVSHADOWINFO, lScannerTopMargin) == 16 &&
              offsetof(tagRMVSHADOWINFO, lScannerBottomMargin) == 24);
static_assert(offsetof(tagCOLLECTMODEINFO, nCollectMode) == 8);
static_assert(sizeof(tagAUTOCOLORINFO) == 72 && offsetof(tagAUTOCOLORINFO, lSensitivityOfAutoColor) == 8 &&
              offsetof(tagAUTOCOLORINFO, Mode) == 24 && offsetof(tagAUTOCOLORINFO, lLength) == 32 &&
              offsetof(tagAUTOCOLORINFO, lGraySliceLevel) == 56 && offsetof(tagAUTOCOLORINFO, lColorDetectValue) == 64);
static_assert(sizeof(tagSKEWMETHODINFO) == 16 && offsetof(tagSKEWMETHODINFO, type) == 8 &&
              offsetof(tagSKEWMETHODINFO, background) == 12);
static_assert(sizeof(tagADJUSTDATA) == 20 && offsetof(tagADJUSTDATA, Gain1) == 0 && offsetof(tagADJUSTDATA, Reserved1) == 3 &&
              offsetof(tagADJUSTDATA, Offset1) == 4 && offsetof(tagADJUSTDATA, Reserved2) == 7 &&
              offsetof(tagADJUSTDATA, RedLED) == 8 && offsetof(tagADJUSTDATA, Reserved5) == 18);
static_assert(sizeof(tagADJUSTINFO) == 80 && offsetof(tagADJUSTINFO, bDuplex) == 8 &&
              offsetof(tagADJUSTINFO, lXResolution) == 16 && offsetof(tagADJUSTINFO, ScanMode) == 24 &&
              offsetof(tagADJUSTINFO, FrontLightSorce) == 28 && offsetof(tagADJUSTINFO, BackLightSorce) == 32 &&
              offsetof(tagADJUSTINFO, FrontAdjustInfo) == 36 && offsetof(tagADJUSTINFO, BackAdjustInfo) == 56 &&
              offsetof(tagADJUSTINFO, ScanInfo) == 76 && offsetof(tagADJUSTINFO, bDone) == 78);

// The shading record holds image objects (not standard layout); its
// layout is fixed all the same: the size, then white at 8 and black at 120.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(tagSHADINGINFO) == 232 && offsetof(tagSHADINGINFO, imgWhite) == 8 &&
              offsetof(tagSHADINGINFO, imgBlack) == 120);
#pragma GCC diagnostic pop

}  // namespace Kez::Morvi::Halvo
