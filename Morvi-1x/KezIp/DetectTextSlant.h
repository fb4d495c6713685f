// The text-slant measurement of the geometry code: its record and entry.
//
// The rotation entries reach the measurement through a replaceable pointer
// (SetTextSlantDetector), so that tests can stand in a detector reporting a
// chosen angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

struct tagDETECTTEXTSLANTINFO {
    std::uint32_t cbsize;           // at least 40
    std::uint32_t dwReserved1;
    tagBINFUNCINFO* pBinFuncInfo;   // binarises a gray or colour page
    std::int64_t lHalveAbove;       // dpi: halve when the x resolution is at least twice this (0: never)
    std::uint32_t dwReserved2;      // set to 0 by callers, not read
    std::uint32_t dwReserved3;
    double dAngle;                  // result: slant of the text lines in radians
};

inline constexpr std::uint32_t kDetectTextSlantInfoSize = 40;

static_assert(std::is_standard_layout_v<tagDETECTTEXTSLANTINFO> && std::is_trivial_v<tagDETECTTEXTSLANTINFO>);
static_assert(sizeof(tagDETECTTEXTSLANTINFO) == 40);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, pBinFuncInfo) == 8);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, lHalveAbove) == 16);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, dwReserved2) == 24);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, dAngle) == 32);

extern "C" {

// Measures the slant of the text lines of a gray, colour or 1-bit page into
// info->dAngle. 0 on success; 87 for a missing or short record or a page to
// binarise without a binarisation record; another non-zero code otherwise.
int DetectTextSlant(tagKEZIMAGEINFO* image, tagDETECTTEXTSLANTINFO* info) noexcept;

}  // extern "C"

using PFN_DETECTTEXTSLANT = int (*)(tagKEZIMAGEINFO*, tagDETECTTEXTSLANTINFO*);

// The detector the rotation entries call; DetectTextSlant unless replaced.
PFN_DETECTTEXTSLANT GetTextSlantDetector();
// Replaces the detector (null restores DetectTextSlant); answers the previous one.
PFN_DETECTTEXTSLANT SetTextSlantDetector(PFN_DETECTTEXTSLANT detector);
