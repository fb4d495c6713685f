// The threshold-image path of Binalize_iThreshold and its steps, each an
// exported routine of its own:
//
//   S = gaussian(src, lGaussian)
//   T = threshold image of S inside the document's corners, made at full,
//       half or quarter size (level 0, 1, 2) and enlarged back bilinearly
//   dst(x, y) = 1 (black) exactly where S(x, y) < T(x, y)
//
// The record is read, never written: the path normalises a copy (maximum
// 256 and above -> 255, negative minimum -> 0, dark ratio 0 -> 38, edge
// ratio 0 -> 51, corners squared up and moved half a centimetre's step
// inward along the top edge's direction). dst is written only by the last
// step, so a path that declines or fails leaves it untouched.
//
// Pages that reach the path smaller than 4 columns or 7 rows at the working
// size are declined (the fixed threshold takes them), and so are pages
// with nothing to count. Corners beyond +/-2^40 are refused.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

extern "C" {

// The path alone: 0, IPERR_DECLINED (dst untouched), IPERR_PARAM,
// IPERR_UNSUPPORTED or IPERR_NOMEM.
std::uint32_t BinFunc_for_iThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info);

// Copies min(source cbSize, target cbSize, 112) bytes of source into
// target (whose cbSize stays its own), then the clamps, defaults and
// CordinateFourPoint. IPERR_PARAM for a record under 112 bytes on either
// side or corners beyond +/-2^40, else 0.
std::uint32_t Load_iThreashold_Info(tagBINFUNC_ITHRESHOLD_INFO* target, const tagBINFUNC_ITHRESHOLD_INFO* source,
                                    std::int32_t resolution);

// Normalises the corners in place; resolution in dpi, 0 for unknown (59
// pixels to half a centimetre). Corners beyond +/-2^40 stay as they are.
void CordinateFourPoint(tagBINFUNC_ITHRESHOLD_INFO* info, std::int32_t resolution);

// Corners top-left, top-right, bottom-left, bottom-right: a nearly
// axis-aligned rectangle (one side within 4 pixels of straight).
bool IsRectType(const Kez::tagPOINT* points);

// The inner axis-aligned rectangle of the corners.
void SetRectTypeFourPoint(Kez::tagPOINT* points);

// Reduction level of the threshold image: 1 at 400 dpi and above, 0 below,
// for sides up to 65534; larger pages by the halvings they need (1 or 2).
std::uint32_t get_rescon_level(std::uint32_t width, std::uint32_t height, std::int32_t resolution);

// The threshold image T of the smoothed page S (both 8-bit, one size) at
// the page's level; info's corners in S's pixels (scaled on a copy).
std::uint32_t CreateThresholdImage(tagKEZIMAGEINFO* S, tagKEZIMAGEINFO* T, tagBINFUNC_ITHRESHOLD_INFO* info);

// dst bit = G < T; bits past the width 0, bytes past them untouched.
std::uint32_t BinarizeImage_wz_ThresholdImage(tagKEZIMAGEINFO* G, tagKEZIMAGEINFO* T, tagKEZIMAGEINFO* dst);

}  // extern "C"
