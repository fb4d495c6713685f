// The colour quarter turn's vector path: a transpose of 3-byte pixels. A
// W x H page turned clockwise gives the H x W page whose pixel (x', y') is
// page pixel (y', H - 1 - x'); anticlockwise it is page pixel
// (W - 1 - y', x'). Page column x becomes result row x (clockwise) or
// W - 1 - x (anticlockwise), read from the bottom up or the top down.
//
// The page goes in the plain path's 64 x 64 tiles (turnTiles<3> in
// KezIp/QuarterTurn.h), each tile in strips four pixels wide. Blocks of
// four pixels from four (SSSE3) or eight (AVX2) page rows are loaded 16
// bytes a row, each pixel spread to a 32-bit lane, the lanes transposed
// and every column packed back to 3-byte pixels, written as one piece of
// its result row. Pixels are moved, never computed, so the vector path
// gives the plain path's bytes; the rows a block cannot cover, and the
// page's last columns (whose 16-byte loads would pass the row's end), go
// pixel by pixel.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

// The colour quarter turn of a W x H page (rows sS bytes apart) into a
// destination of W rows dS bytes apart, each at least 3 H bytes; false,
// with nothing written, when the vector paths do not run at SSSE3 or above
// (Kez/VectorPaths.h).
bool turnColourVector(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
                      std::int64_t H, bool clockwise);

}  // namespace Kez::Morvi
