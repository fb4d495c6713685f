// Quarter turn of a 1-bit page in 8 x 8 bit blocks, shared by the working
// image and the rotation stage.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

// 1-bit quarter turn of a W x H page (rows sS bytes apart) into a
// zero-filled destination of W rows dS bytes apart, each at least
// (H + 7) / 8 bytes. Clockwise, result pixel (x', y') is page pixel
// (y', H - 1 - x'); anticlockwise it is (W - 1 - y', x'). Bits past the
// result's width stay 0.
void turnBits(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
              std::int64_t H, bool clockwise);

}  // namespace Kez::Morvi
