// Parameter records and small value types shared by the algorithms of this
// layer and the stages above it: ratios, the rotation engine's record, and
// the records of the resolution conversion and the moire filter.
//
// Records here cross the library's boundaries, so their layouts are fixed
// and checked at compile time. A record that only one stage reads lives in
// that stage's header instead (as the right-angle turn's, the deskew's and
// the drop-out colour's do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

// A ratio kept as numerator and denominator, compared without division
// (operators in KezIp/Ratio.h).
struct tagLONGRAT {
    std::int64_t lNumerator;
    std::int64_t lDenominator;
};

// The same in 16-bit fields, as the blank-page test stores it.
struct tagSHORTRAT {
    std::int16_t sNumerator;
    std::int16_t sDenominator;
};

static_assert(std::is_standard_layout_v<tagLONGRAT> && std::is_trivial_v<tagLONGRAT>);
static_assert(sizeof(tagLONGRAT) == 16 && offsetof(tagLONGRAT, lDenominator) == 8);
static_assert(std::is_standard_layout_v<tagSHORTRAT> && std::is_trivial_v<tagSHORTRAT>);
static_assert(sizeof(tagSHORTRAT) == 4 && offsetof(tagSHORTRAT, sDenominator) == 2);

// ---- Rotation by an arbitrary angle --------------------------------------

class CRotateImage;
struct tagDETECTTEXTSLANTINFO;

// Bits of tagROTATEINFO::dwFlags (read by the whole-page entry only).
enum : std::uint32_t {
    ROTATE_FLAG_DETECTTEXT = 0x1,  // measure the text slant and turn the cut-out by it
    ROTATE_FLAG_TEXTANGLE = 0x2,   // turn the cut-out by the angle already in the text-slant record
};

// lBackground values.
enum : std::int64_t {
    ROTATE_BACKGROUND_NONE = 0,    // the destination keeps what it held
    ROTATE_BACKGROUND_DETECT = 1,  // measure the colour around the page, paint with it
    ROTATE_BACKGROUND_COLOR = 2,   // paint with dwBackgroundColor (as does any other value)
};

inline constexpr std::uint64_t kRotateInfoSize = 296;

// Corners run top-left, bottom-left, top-right, bottom-right.
struct tagROTATEINFO {
    std::uint64_t ulSize;              // 296
    Kez::tagPOINT ptTopLeft;
    Kez::tagPOINT ptBottomLeft;
    Kez::tagPOINT ptTopRight;
    Kez::tagPOINT ptBottomRight;
    Kez::tagPOINT ptSlant;             // (sin x 1024, cos x 1024); carried, not read
    std::int32_t nBitCount;            // 24: three bytes a pixel; else one
    std::int32_t nSrcWidth;
    std::int32_t nDstWidth;
    std::int32_t nDstHeight;
    std::uint8_t bAlignRight;          // 1: keep the right corners when fitting the width
    std::uint8_t bInterpolate;         // 1: bilinear; else nearest neighbour
    std::uint8_t byReserved1[6];
    std::int64_t lAllocateLine;        // out: rows of the line window
    std::int64_t lDstLines;            // out: output rows accounted for by the last call
    std::int64_t lSrcLines;            // out: source rows consumed by the last call
    CRotateImage* pRotateImage;        // the engine while a handle exists
    std::uint8_t bLastBand;            // 1: this call's source holds the rest of the page
    std::uint8_t byReserved2[7];
    std::int64_t lBackground;          // ROTATE_BACKGROUND_*
    std::uint32_t dwBackgroundColor;   // byte k is sample k; gray uses byte 0
    std::uint32_t dwReserved3;
    std::uint32_t dwFlags;             // ROTATE_FLAG_*
    std::uint32_t dwReserved4;
    Kez::tagPOINT ptNewTopLeft;        // out: the page outline in the output
    Kez::tagPOINT ptNewBottomLeft;
    Kez::tagPOINT ptNewTopRight;
    Kez::tagPOINT ptNewBottomRight;
    Kez::tagPOINT ptNewSlant;
    tagDETECTTEXTSLANTINFO* pDetectTextSlantInfo;
    std::uint8_t byReserved5[32];
};

static_assert(std::is_standard_layout_v<tagROTATEINFO> && std::is_trivial_v<tagROTATEINFO>);
static_assert(sizeof(tagROTATEINFO) == 296);
static_assert(offsetof(tagROTATEINFO, ptTopLeft) == 8);
static_assert(offsetof(tagROTATEINFO, ptBottomLeft) == 24);
static_assert(offsetof(tagROTATEINFO, ptTopRight) == 40);
static_assert(offsetof(tagROTATEINFO, ptBottomRight) == 56);
static_assert(offsetof(tagROTATEINFO, ptSlant) == 72);
static_assert(offsetof(tagROTATEINFO, nBitCount) == 88);
static_assert(offsetof(tagROTATEINFO, nSrcWidth) == 92);
static_assert(offsetof(tagROTATEINFO, nDstWidth) == 96);
static_assert(offsetof(tagROTATEINFO, nDstHeight) == 100);
static_assert(offsetof(tagROTATEINFO, bAlignRight) == 104);
static_assert(offsetof(tagROTATEINFO, bInterpolate) == 105);
static_assert(offsetof(tagROTATEINFO, lAllocateLine) == 112);
static_assert(offsetof(tagROTATEINFO, lDstLines) == 120);
static_assert(offsetof(tagROTATEINFO, lSrcLines) == 128);
static_assert(offsetof(tagROTATEINFO, pRotateImage) == 136);
static_assert(offsetof(tagROTATEINFO, bLastBand) == 144);
static_assert(offsetof(tagROTATEINFO, lBackground) == 152);
static_assert(offsetof(tagROTATEINFO, dwBackgroundColor) == 160);
static_assert(offsetof(tagROTATEINFO, dwFlags) == 168);
static_assert(offsetof(tagROTATEINFO, ptNewTopLeft) == 176);
static_assert(offsetof(tagROTATEINFO, ptNewBottomLeft) == 192);
static_assert(offsetof(tagROTATEINFO, ptNewTopRight) == 208);
static_assert(offsetof(tagROTATEINFO, ptNewBottomRight) == 224);
static_assert(offsetof(tagROTATEINFO, ptNewSlant) == 240);
static_assert(offsetof(tagROTATEINFO, pDetectTextSlantInfo) == 256);

// ---- end of rotation -----------------------------------------------------

// ---- Resolution conversion and moire reduction ---------------------------

// The record of both resolution stages (the area-averaging one and the one
// with moire reduction). The callers fill the output width as
// output x resolution x input width / input x resolution, and the output
// height likewise from the y values (integer division).
struct tagRESOLUTIONCONVERTINFO {
    std::int64_t lSize;            // 72
    std::int64_t lOutWidth;        // pixels
    std::int64_t lOutHeight;       // lines
    std::int64_t lOutXResolution;  // dots per inch
    std::int64_t lOutYResolution;
    std::int64_t lInWidth;         // the page's own width
    std::int64_t lInHeight;        // the page's own height
    std::int64_t lInXResolution;   // read only by the moire stage
    std::int64_t lInYResolution;
};

static_assert(std::is_standard_layout_v<tagRESOLUTIONCONVERTINFO> && std::is_trivial_v<tagRESOLUTIONCONVERTINFO>);
static_assert(sizeof(tagRESOLUTIONCONVERTINFO) == 72);
static_assert(offsetof(tagRESOLUTIONCONVERTINFO, lOutWidth) == 8);
static_assert(offsetof(tagRESOLUTIONCONVERTINFO, lOutYResolution) == 32);
static_assert(offsetof(tagRESOLUTIONCONVERTINFO, lInWidth) == 40);
static_assert(offsetof(tagRESOLUTIONCONVERTINFO, lInYResolution) == 64);

// Types of a moire-filter call (tagREDUCEMOIREFILTERINFO::dwType).
enum : std::uint32_t {
    REDUCEMOIRE_CREATE = 0,
    REDUCEMOIRE_FIRST = 1,
    REDUCEMOIRE_MIDDLE = 2,
    REDUCEMOIRE_LAST = 3,
    REDUCEMOIRE_RELEASE = 4,
    REDUCEMOIRE_PAGE = 5,
};

// The record of ReduceMoire and of the single-direction entries MaskFilterH,
// MaskFilterV, ResolutionConvertH and ResolutionConvertV. The caller owns
// it and passes the same record for every call of a page; each entry keeps
// its working object in its own slot between calls.
struct tagREDUCEMOIREFILTERINFO {
    std::uint32_t cbSize;            // 136
    std::uint32_t dwType;            // REDUCEMOIRE_CREATE ... REDUCEMOIRE_PAGE
    std::uint32_t dwUserMask;        // 1: use lpUserMask; anything else: the built-in mask
    std::uint32_t dwReserved;
    std::int16_t* lpUserMask;        // the caller's coefficients
    std::uint32_t dwUserMaskLength;  // number of coefficients
    std::int32_t lUserMaskScale;     // the caller's scale (sum x scale / 16384)
    std::int64_t lOutXResolution;
    std::int64_t lOutYResolution;
    std::int64_t lOutWidth;
    std::int64_t lOutHeight;
    std::int64_t lInXResolution;
    std::int64_t lInYResolution;
    std::int64_t lInWidth;
    std::int64_t lInHeight;
    void* lpEngine;           // ReduceMoire's engine, or MaskFilterV's filter
    void* lpResolutionConvV;  // ResolutionConvertV's object
    void* lpMaskFilterH;      // MaskFilterH's object
    void* lpResolutionConvH;  // ResolutionConvertH's table
    std::int64_t lDelay;      // mask length - 1 once a vertical pass has started
};

static_assert(std::is_standard_layout_v<tagREDUCEMOIREFILTERINFO> && std::is_trivial_v<tagREDUCEMOIREFILTERINFO>);
static_assert(sizeof(tagREDUCEMOIREFILTERINFO) == 136);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, dwType) == 4);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, dwUserMask) == 8);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lpUserMask) == 16);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, dwUserMaskLength) == 24);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lUserMaskScale) == 28);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lOutXResolution) == 32);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lOutWidth) == 48);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lInXResolution) == 64);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lInWidth) == 80);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lpEngine) == 96);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lpResolutionConvV) == 104);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lpMaskFilterH) == 112);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lpResolutionConvH) == 120);
static_assert(offsetof(tagREDUCEMOIREFILTERINFO, lDelay) == 128);

// ---- end of resolution conversion and moire reduction --------------------
