// Parameter records and small value types of the colour, resolution and
// rotation routines.
//
// Records here cross the library's boundaries, so their layouts are fixed
// and checked at compile time. Records of further colour, resolution and
// rotation routines belong in this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

// ---- Resolution conversion and moire reduction ---------------------------

// The record of both resolution stages (CResolutionConvertNormal and
// CResolutionConvertWithReduceMoire). The callers fill the output width as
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
