// Binarisation with a threshold that varies from pixel to pixel, for pages
// larger than a centimetre each way, and with one fixed threshold for
// smaller pages or when the threshold image offers no usable level. A set
// bit is black.
//
// The threshold image is not built yet: its path declines every page, so
// every page takes the fixed threshold. Its slice lSlice + 128 is not
// limited: the gray-to-binary stage's lSlice = 256 - brightness makes it
// 384 - brightness, so at a brightness of 128 or less every pixel is black
// (the call still succeeds); only from about 192 on is a page legible.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

extern "C" {

// dst 1-bit, src 8-bit of the same width and height. 0, or IPERR_PARAM
// (missing image or buffer, sizes that differ, a null record or one too
// small for what is read, dst not 1-bit), IPERR_UNSUPPORTED (src not
// 8-bit), or the failure of the binarisation that ran.
std::uint32_t Binalize_iThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info) noexcept;

// The fixed threshold alone: the plain threshold binariser with first slice
// lSlice and second slice lEdgeSlice, each held to 0-255 (128 the middle
// level, as for the threshold image's page level). 0, -1 when the
// binariser is refused, or the reason it declined the images (last
// error).
std::uint32_t binarize_simple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info) noexcept;

}  // extern "C"
