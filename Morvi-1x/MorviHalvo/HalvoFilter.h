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

// One side's special steps.
struct tagSPECIALFILTERINFO {
    std::uint64_t ulSize;  // 72
    void* pShadingInfo;
    void* pSRGBConversionInfo;
    void* pDetect4PointsInfo;
    void* pFeedingDirectionInfo;
    void* pRemoveShadowInfo;
    std::uint8_t bCardScan;
    std::uint8_t byReserved[7];
    void* pColorGapCorrectInfo;  // any non-null pointer switches the correction on
    void* pCollectModeInfo;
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
static_assert(sizeof(tagSPECIALFILTERINFO) == 72 && offsetof(tagSPECIALFILTERINFO, bCardScan) == 48 &&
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
