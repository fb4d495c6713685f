// Parameter records of the binarisation and edge-enhancement routines.
//
// Every record here is owned by the caller and crosses the library's C
// boundary, so its layout is fixed and checked at compile time. Records of
// further binarisation and edge routines belong in this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

class CBFunc;
class CBinFilter;

// Binariser types of tagBINFUNCINFO::dwType.
enum : std::uint32_t {
    BFUNC_THRESHOLD = 0,        // plain threshold: black where gray < slice
    BFUNC_ED = 1,               // error diffusion
    BFUNC_ASC = 2,              // declines every rectangle
    BFUNC_LINEAE = 3,           // declines every rectangle
    BFUNC_TOMONOCHROME = 4,     // colour to 1-bit through gray tables
    BFUNC_MEDIAN = 5,           // threshold at the local median
    BFUNC_TARVON = 6,           // colour: black where all three samples < slice
    BFUNC_EMPTY = 7,            // empty slot of the shared table, always refused
    BFUNC_ADAPTREGION = 8,      // adaptive region binarisation
    BFUNC_EXTRACTEDGE = 10,     // edge-extraction binarisation
    BFUNC_DOUBLE = 11,          // doubled resolution, pixel repetition
    BFUNC_DOUBLE_LINEAR = 12,   // doubled resolution, linear interpolation
    BFUNC_DOUBLE_CUBIC = 13,    // doubled resolution, cubic interpolation
};

// Types that have a process-wide binariser behind 20-byte records (0-6;
// slot 7 is empty).
inline constexpr std::uint32_t kSharedBFuncSlots = 8;

// The binarisation record. cbSize 20 selects the process-wide binariser of
// the type; 32 (or more for the line entry) makes the record own its
// binariser in pBFunc. A 20-byte record ends after lLineCount: nothing past
// byte 20 of it is ever read or written.
struct tagBINFUNCINFO {
    std::uint32_t cbSize;      // 20 or 32
    std::uint32_t dwType;      // BFUNC_*
    std::int32_t lSlice1;      // slice of a call that starts with lLineCount 0
    std::int32_t lSlice2;      // slice of later calls; written back after each call
    std::int32_t lLineCount;   // source lines done since the page started; written back
    std::uint32_t dwReserved;  // alignment, 32-byte form only
    CBFunc* pBFunc;            // 32-byte form: the record's own binariser, null until first use
};

// The 20-byte form as a caller may declare it.
struct tagBINFUNCINFO20 {
    std::uint32_t cbSize;  // 20
    std::uint32_t dwType;
    std::int32_t lSlice1;
    std::int32_t lSlice2;
    std::int32_t lLineCount;
};

inline constexpr std::uint32_t kBinFuncInfoShortSize = 20;
inline constexpr std::uint32_t kBinFuncInfoSize = 32;

static_assert(std::is_standard_layout_v<tagBINFUNCINFO> && std::is_trivial_v<tagBINFUNCINFO>);
static_assert(sizeof(tagBINFUNCINFO) == 32);
static_assert(offsetof(tagBINFUNCINFO, dwType) == 4);
static_assert(offsetof(tagBINFUNCINFO, lSlice1) == 8);
static_assert(offsetof(tagBINFUNCINFO, lSlice2) == 12);
static_assert(offsetof(tagBINFUNCINFO, lLineCount) == 16);
static_assert(offsetof(tagBINFUNCINFO, pBFunc) == 24);
static_assert(std::is_standard_layout_v<tagBINFUNCINFO20> && sizeof(tagBINFUNCINFO20) == 20);
static_assert(offsetof(tagBINFUNCINFO20, lLineCount) == offsetof(tagBINFUNCINFO, lLineCount));

// ---------------------------------------------------------------- pattern filter

// Mode bits of tagBINFILTERINFO::dwMode.
enum : std::uint32_t {
    BINFILTER_NOTCH = 0x1,      // fill a one-pixel white notch enclosed on three sides
    BINFILTER_BUMP = 0x2,       // clear a one-pixel black bump on a straight edge
    BINFILTER_HOLE = 0x4,       // fill a white pixel enclosed by black
    BINFILTER_DOT = 0x8,        // clear an isolated black pixel
    BINFILTER_LINK = 0x100,     // cut a one-pixel black link between two white areas
    BINFILTER_GAP = 0x200,      // close a one-pixel gap in a thin black line
    BINFILTER_LEVEL = 0x1000,   // graded erosion or dilation; level = mode & 7 (1-6)
    BINFILTER_EROSION = 0x2000, // with BINFILTER_LEVEL: erode black (else dilate)
    BINFILTER_LEVEL_MASK = 0x7,
    BINFILTER_SECOND_GROUPS = 0xF,   // the groups a chained second filter runs
    BINFILTER_FIRST_GROUPS = 0x300,  // the groups a chained first filter runs
};

// The pattern-filter record: filters kept between the strips of a page.
struct tagBINFILTERINFO {
    std::uint32_t cbSize;        // 32
    std::uint32_t dwMode;        // BINFILTER_*
    std::int64_t lLineCount;     // destination lines written since BinFilterStart
    CBinFilter* pFilter;         // the (second or only) filter
    CBinFilter* pFirstFilter;    // chained modes only: the filter that runs first
};
inline constexpr std::uint32_t kBinFilterInfoSize = 32;
static_assert(std::is_standard_layout_v<tagBINFILTERINFO> && std::is_trivial_v<tagBINFILTERINFO>);
static_assert(sizeof(tagBINFILTERINFO) == 32);
static_assert(offsetof(tagBINFILTERINFO, dwMode) == 4);
static_assert(offsetof(tagBINFILTERINFO, lLineCount) == 8);
static_assert(offsetof(tagBINFILTERINFO, pFilter) == 16);
static_assert(offsetof(tagBINFILTERINFO, pFirstFilter) == 24);

// ---------------------------------------------------------------- threshold-image binarisation

// The record of Binalize_iThreshold; never written by it.
struct tagBINFUNC_ITHRESHOLD_INFO {
    std::uint64_t cbSize;          // at least 112
    std::int32_t lSlice;           // page-level bias (128 neutral); the fixed threshold's first slice - 128
    std::int32_t lEdgeSlice;       // edge-level bias; the fixed threshold's second slice - 128
    std::int32_t lMaxThreshold;    // upper bound of the page level (256 and more: 255)
    std::int32_t lMinThreshold;    // lower bound of the page level (negative: 0)
    std::int32_t lMinEdgeLevel;    // floor of the edge level
    std::uint32_t ulDarkRatio;     // 1/256 share bounding the peak search; 0 means 38
    std::int32_t lGaussian;        // smoothing width in 1/256 pixel; 0 or less: none
    std::uint32_t ulEdgeRatio;     // 1/256 factor on the mean gradient; 0 means 51
    std::uint8_t reserved[8];
    Kez::tagPOINT ptFourPoint[4];  // document corners: top-left, top-right, bottom-left, bottom-right
};
inline constexpr std::uint64_t kBinFuncIThresholdInfoSize = 112;
static_assert(std::is_standard_layout_v<tagBINFUNC_ITHRESHOLD_INFO> && std::is_trivial_v<tagBINFUNC_ITHRESHOLD_INFO>);
static_assert(sizeof(tagBINFUNC_ITHRESHOLD_INFO) == 112);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lSlice) == 8);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lEdgeSlice) == 12);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lMaxThreshold) == 16);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lMinThreshold) == 20);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lMinEdgeLevel) == 24);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, ulDarkRatio) == 28);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, lGaussian) == 32);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, ulEdgeRatio) == 36);
static_assert(offsetof(tagBINFUNC_ITHRESHOLD_INFO, ptFourPoint) == 48);
