// Checks a stage makes on an image before it touches a pixel: the buffer
// must really hold the lines the descriptor claims, so a stage never reads
// or writes past it whatever the descriptor says.
#pragma once

#include <cstdint>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"

namespace Kez::Morvi {

// True when `d` has a buffer, at least one line and one pixel, rows of at
// least `rowBytes` bytes (`lSync` >= `rowBytes` >= 0), and a buffer large
// enough for lHeight lines of `rowsPerLine` rows each, `lSync` apart.
inline bool holdsRows(const Kez::tagIMAGEINFO& d, std::int64_t rowBytes, std::int64_t rowsPerLine) {
    if (d.lpImage == nullptr || d.lWidth <= 0 || d.lHeight <= 0 || rowBytes < 0 || rowsPerLine <= 0) return false;
    std::int64_t rows = 0;
    if (__builtin_mul_overflow(d.lHeight, rowsPerLine, &rows)) return false;
    // A stage's image always carries its size: 0 is an empty buffer.
    return Kez::rowsFit(d, {.rowBytes = rowBytes, .rows = rows, .zeroSize = Kez::ZeroSize::Refuse});
}

// Bytes of `width` pixels of `bits` bits each, rounded up to whole bytes;
// -1 when that does not fit.
inline std::int64_t packedBytes(std::int64_t width, std::int64_t bits) {
    if (width < 0 || bits < 0) return -1;
    unsigned __int128 b = static_cast<unsigned __int128>(width) * static_cast<std::uint64_t>(bits) + 7;
    b >>= 3;
    if (b > static_cast<unsigned __int128>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(b);
}

// The page checks of the stages that work on one colour channel of 8-bit
// pixel-order colour: `color` 1-3 names the channel (red, green, blue), 0
// asks for nothing, 4 is not supported. On RTN_OK `channel` is 0-2, or -1
// when there is nothing to do.
inline tagRTN colourChannelPage(const Kez::tagIMAGEINFO& d, std::int32_t color, int& channel) {
    channel = -1;
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    if (color == 4) return RTN_NOSPT;
    if (color < 0 || color > 4) return RTN_PAR;
    // A page whose rows pass its buffer is refused even when nothing is to be done.
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    if (color == 0) return RTN_OK;
    channel = color - 1;
    return RTN_OK;
}

inline std::uint8_t* rowAt(const Kez::tagIMAGEINFO& d, std::int64_t row) {
    return static_cast<std::uint8_t*>(d.lpImage) + row * d.lSync;
}

}  // namespace Kez::Morvi
