// Quarter turns of 1-bit, gray and colour pages, shared by the working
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

// 8-bit quarter turn of a W x H page of `bytes`-byte pixels (1: gray or one
// colour plane, 3: pixel-order colour) into a destination of W rows dS
// bytes apart, each at least H x bytes bytes. Clockwise, result pixel
// (x', y') is page pixel (y', H - 1 - x'); anticlockwise it is
// (W - 1 - y', x').
void turnBytes(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
               std::int64_t H, int bytes, bool clockwise);

}  // namespace Kez::Morvi
