// The scan-parameter record: the data source fills it from its capabilities
// (as SQZScanParam) and hands it to the connection's StartScan, which fills
// the scan fields, and to ScanPage, which fills the page fields. Zero-filled
// by its creator; the layout is fixed (2252 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

struct tagScanParam {
    std::int32_t nResolution;  // output dpi
    float fLeft;               // area, 1/1200 inch
    float fTop;
    float fWidth;
    float fLength;
    std::int32_t nPageWidth;   // StartScan 0; ScanPage the page's pixels
    std::int32_t nPageLength;  // StartScan nResolution x fLength / 1200; ScanPage the page's lines
    std::int32_t nColorMode;   // 0 black-and-white, 1 gray, 2 colour, 128 automatic colour
    std::int32_t nScanXResolution;  // sent to the scanner
    std::int32_t nScanYResolution;
    std::int32_t nScanLines;  // window length in lines at nScanYResolution
    std::int32_t nScanColor;  // 1 gray, 2 colour
    std::uint8_t bContinuous;
    std::uint8_t bAutoSize;
    std::int32_t nDuplex;  // 0 front, 1 back, 2 both
    std::uint8_t bDoubleFeedLength;
    std::uint8_t bDoubleFeedUltrasonic;
    std::uint8_t bContinueMode;
    std::uint8_t bPrescanMode;
    std::uint32_t nBlankSkip;  // sensitivity << 16 | mode
    std::uint8_t bBlankPage;
    std::uint8_t bFolio;
    std::int32_t nRotation;
    std::uint8_t bDeskew;
    std::int32_t nSkewMethod;
    std::int32_t nSideOption[2];  // front, back
    std::int32_t nDropOut[2];
    std::int32_t nBrightness[2];
    std::int32_t nContrast[2];  // levels 0 to 7
    std::int32_t nPramixBrightness;
    std::int32_t nPramixContrast;
    std::uint32_t nBleedThrough;  // level << 16 | switch
    std::uint8_t bInverse;
    std::int32_t nBinarizeType;
    std::int32_t nAutoColorLevel[2];
    std::int32_t nPageColorMode;
    std::uint32_t nEdgeEmphasis;  // level << 16 | 1
    std::uint32_t nMoire;         // (mode - 1) << 16 | switch
    std::int32_t nTextOrientation;
    std::uint8_t GammaFront[4][256];  // gray, red, green, blue
    std::uint8_t GammaBack[4][256];
    std::uint8_t bAutoResolution;
    std::int32_t nPageResolution;
    std::uint8_t bFeedOption;
    std::uint8_t bRemoveShadow;
    std::uint8_t bColorSaturation;
    std::uint8_t bRotateFeedingDirection;
    std::uint8_t nAutoColorType;
    std::uint8_t bEndOfBatch;  // StartScan clears it
    std::int32_t nAutoColorLevel2[2];  // parameters 3 and 4
    std::int32_t nEPubFilter;
    std::uint8_t bPhotoMode;
    std::uint8_t bTrimming;
    std::uint8_t bSkewDetect;
    std::int32_t nDfdExcludeStart;
    std::int32_t nDfdExcludeEnd;
    std::uint8_t bDfdExclude;
    std::uint8_t bNonSeparationFeed;
    std::uint8_t bThinPaper;
    std::int32_t nBinIPFilter;
};
using SQZScanParam = tagScanParam;

static_assert(sizeof(tagScanParam) == 2252);
static_assert(offsetof(tagScanParam, nColorMode) == 28 && offsetof(tagScanParam, bContinuous) == 48 &&
              offsetof(tagScanParam, nDuplex) == 52 && offsetof(tagScanParam, nBlankSkip) == 60 &&
              offsetof(tagScanParam, bFolio) == 65 && offsetof(tagScanParam, nRotation) == 68 &&
              offsetof(tagScanParam, bDeskew) == 72 && offsetof(tagScanParam, nSideOption) == 80 &&
              offsetof(tagScanParam, nBrightness) == 96 && offsetof(tagScanParam, nPramixBrightness) == 112 &&
              offsetof(tagScanParam, nBleedThrough) == 120 && offsetof(tagScanParam, bInverse) == 124 &&
              offsetof(tagScanParam, nAutoColorLevel) == 132 && offsetof(tagScanParam, nEdgeEmphasis) == 144 &&
              offsetof(tagScanParam, nMoire) == 148 && offsetof(tagScanParam, GammaFront) == 156 &&
              offsetof(tagScanParam, GammaBack) == 1180 && offsetof(tagScanParam, bAutoResolution) == 2204 &&
              offsetof(tagScanParam, bFeedOption) == 2212 && offsetof(tagScanParam, nAutoColorType) == 2216 &&
              offsetof(tagScanParam, bEndOfBatch) == 2217 && offsetof(tagScanParam, nAutoColorLevel2) == 2220 &&
              offsetof(tagScanParam, nEPubFilter) == 2228 && offsetof(tagScanParam, bPhotoMode) == 2232 &&
              offsetof(tagScanParam, nDfdExcludeStart) == 2236 && offsetof(tagScanParam, bDfdExclude) == 2244 &&
              offsetof(tagScanParam, bThinPaper) == 2246 && offsetof(tagScanParam, nBinIPFilter) == 2248);
