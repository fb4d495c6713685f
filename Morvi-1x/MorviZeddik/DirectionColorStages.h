// Four small stages of the Brenik family's special chain.
//
// CCorrectUnusualScanningDirection: a sheet fed the unusual way round is
// cut to the document length plus its margins and turned by 180 degrees;
// the caller's corner record follows the turn (each corner becomes
// (W, H) - its opposite, the margins change places) and so do the margins
// of the caller's shadow record. A length and margins that sum below 0, or
// overflow, are refused (RTN_PAR) before the page is touched. Mode 8
// mirrors the page left to right.
//
// CRmvShadow: repaints the dark band along the document's leading (front)
// or trailing (back) edge through RemoveShadow, on the lines of the
// document and its margins.
//
// CSRGBConversion: 8-bit pixel-order colour through a 3 x 3 matrix in
// 1/1024 (Type 0 and 1 the model's own, the profile's srgbStageMatrix):
//
//   v = m0 r + m1 g + m2 b;   out = 255 when v >= 260608 (254.5 x 1024),
//                             else max(0, (v + 512) >> 10)
//
// all three from the pixel's original samples. Matrices within 16 bits
// take a vector path (16-bit pair products, exact) that gives the plain
// loop's bytes.
//
// CColorSaturate: background colour equalisation of the whole page through
// ColorSaturation, with the model's parameter (the profile's
// colorSaturateParameter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

struct tagCORRECTUNUSUALINFO {
    std::int32_t nMode;  // 0, 4 nothing; 2 cut and turn; 6 cut only (RTN_NOSPT); 8 mirror
    std::int32_t nReserved;
    std::int64_t lLength;  // document length in lines
    std::int64_t lTopMargin;
    std::int64_t lBottomMargin;
    tagDETECT4POINTSINFO* pDetect4PointsInfo;  // null: no corners to follow the turn
    tagRMVSHADOWINFO* pRmvShadowInfo;          // null: no margins to swap
    std::uint8_t bAutoSize;                    // carried, not read
    std::uint8_t byReserved[7];
};
static_assert(std::is_standard_layout_v<tagCORRECTUNUSUALINFO> && sizeof(tagCORRECTUNUSUALINFO) == 56);
static_assert(offsetof(tagCORRECTUNUSUALINFO, lLength) == 8 && offsetof(tagCORRECTUNUSUALINFO, pDetect4PointsInfo) == 32 &&
              offsetof(tagCORRECTUNUSUALINFO, bAutoSize) == 48);

struct tagRMVSHADOWSTAGEINFO {
    std::uint64_t ulSize;      // 40
    std::int64_t lLength;      // document length in lines, above 0
    std::int64_t lTopMargin;   // the margin above the document
    std::uint8_t bTopEdge;     // 1: the band lies along the top edge, 0: along the bottom
    std::uint8_t byReserved[7];
    std::int64_t lBottomMargin;
};
static_assert(std::is_standard_layout_v<tagRMVSHADOWSTAGEINFO> && sizeof(tagRMVSHADOWSTAGEINFO) == 40);
static_assert(offsetof(tagRMVSHADOWSTAGEINFO, bTopEdge) == 24 && offsetof(tagRMVSHADOWSTAGEINFO, lBottomMargin) == 32);

class CCorrectUnusualScanningDirection : public CIPBase {
public:
    const char* getName() const override { return "CorrectUnusualScanningDirection"; }
    tagRTN IP(CImg& img) override { return CorrectUnusualScanningDirection(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // The record has no size word: any non-null record is taken.
    tagRTN setInfo(CImg& img, void* info) override;

    tagRTN CorrectUnusualScanningDirection(CImg& img);
    // The turn alone, with the records following it.
    tagRTN CorrectUnusualScanningF180(CImg& img);
    tagRTN CorrectUnusualScanningB180(CImg&) { return RTN_NOSPT; }
    // Left-right mirror of 8-bit or 24-bit pixel-order pages (else RTN_NOSPT).
    tagRTN CorrectUnusualScanningMirror(CImg& img);

private:
    tagCORRECTUNUSUALINFO m_info{};
};

class CRmvShadow : public CIPBase {
public:
    const char* getName() const override { return "RmvShadow"; }
    tagRTN IP(CImg& img) override { return RmvShadow(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // A 40-byte record with a length above 0 (else RTN_PAR).
    tagRTN setInfo(CImg& img, void* info) override;

    // RTN_OK whatever RemoveShadow found.
    tagRTN RmvShadow(CImg& img);

private:
    tagRMVSHADOWSTAGEINFO m_info{};
};

class CSRGBConversion : public CIPBase {
public:
    const char* getName() const override { return "SRGBConversion"; }
    tagRTN IP(CImg& img) override { return SRGBConversion(img); }
    tagRTN IPFirst(CImg& img) override { return SRGBConversion(img); }
    tagRTN IPMiddle(CImg& img) override { return SRGBConversion(img); }
    tagRTN IPLast(CImg& img) override { return SRGBConversion(img); }
    // An 88-byte record (else RTN_PAR).
    tagRTN setInfo(CImg& img, void* info) override;

    // Converts 8-bit pixel-order colour in place; other images pass
    // unchanged. RTN_PAR for a Type other than 0, 1 and 2.
    tagRTN SRGBConversion(CImg& img);
    static void SRGBConversionLine(std::uint8_t* line, std::int64_t width, const std::int64_t (&m)[3][3]);

private:
    tagSRGBCONVERSIONINFO m_info{};
};

class CColorSaturate : public CIPBase {
public:
    const char* getName() const override { return "ColorSaturate"; }
    tagRTN IP(CImg& img) override { return ColorSaturate(img, 4); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    tagRTN setInfo(CImg&, void*) override { return RTN_OK; }

    // 8-bit pages (else RTN_PAR); `command` is the routine's (4: one shot).
    tagRTN ColorSaturate(CImg& img, std::int32_t command);
};

}  // namespace Kez::Morvi::Brenik
