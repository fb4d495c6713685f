// The colour-mode decision: colour, gray or binary for one whole page.
//
// The caller names the outcomes it accepts as flag bits (1 binary, 0x80
// gray, 0x800000 colour, after the bit depth of each); colour detection
// (DetectColor.h) and, when both gray and binary are still open, gray
// detection (DetectGray.h) narrow the set until one outcome is left. A
// request of one outcome is answered at once without looking at the page.
// Colour detection runs on a private copy of the caller's colour record
// (its detector slot cleared), so the caller's own detector is never
// touched; only the verdict and the run count are copied back. Gray
// detection writes into the caller's gray record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KezIp/DetectColor.h"
#include "KezIp/DetectGray.h"

enum : std::uint32_t {
    COLORMODE_FLAG_BINARY = 0x1,
    COLORMODE_FLAG_GRAY = 0x80,
    COLORMODE_FLAG_COLOR = 0x800000,
};

struct tagDETECT_COLOR_MODE_INFO {
    std::uint32_t ulSize;     // at least 32
    std::uint32_t ulRequest;  // COLORMODE_FLAG_* accepted
    std::uint32_t ulResult;   // out: exactly one flag; 0 on failure
    std::uint32_t dwReserved;
    tagDETECT_COLOR_INFO* pColorInfo;  // needed while colour is open
    tagDETECT_GRAY_INFO* pGrayInfo;    // needed when both binary and gray are asked for
};

static_assert(std::is_standard_layout_v<tagDETECT_COLOR_MODE_INFO> && std::is_trivial_v<tagDETECT_COLOR_MODE_INFO>);
static_assert(sizeof(tagDETECT_COLOR_MODE_INFO) == 32);
static_assert(offsetof(tagDETECT_COLOR_MODE_INFO, ulResult) == 8);
static_assert(offsetof(tagDETECT_COLOR_MODE_INFO, pColorInfo) == 16);
static_assert(offsetof(tagDETECT_COLOR_MODE_INFO, pGrayInfo) == 24);

// 0 with the outcome in ulResult; 0x80000003 for a missing image or record,
// a record below 32 bytes, an empty request or one no step can narrow, a
// page that is not 24-bit while colour is open, or a missing colour or gray
// record when it is needed (ulResult then keeps the set still open); any
// failure of the colour or gray detection is returned unchanged.
extern "C" std::uint32_t DetectColorMode(tagKEZIMAGEINFO* image, tagDETECT_COLOR_MODE_INFO* info);
