// Halving a 1-bit image in both directions by keeping every second pixel of
// every second line (the text-slant measurement works on the smaller image).
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

// Writes ceil(width / 8) destination bytes: destination pixel x is source
// pixel 2x. Reads ceil(width / 4) source bytes.
void HalveLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width);

// Fills the caller's destination (lpImage, lWidth, lHeight and lSync set)
// from source lines 0, 2, 4, ...: 0, or -1 when the source is not 1 bit a
// pixel in one sample or when a destination line would need source bytes or
// lines beyond the source's buffer, or destination bytes beyond its own
// (nothing written then). Nothing but pixels is changed.
extern "C" int HalveResolution(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) noexcept;
