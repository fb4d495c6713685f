// Painting around a rectangle and in-place type conversions of an image
// container: binary (1 bit), gray (8 bits, one sample) and colour (8 bits,
// three samples, red first). A conversion replaces the container's
// descriptor and buffer by those of a new pixel-order image.
#pragma once

#include <cstddef>

#include "Kez/Img.h"
#include "Kez/KezTypes.h"

namespace Kez::Morvi {

class CImgEdit {
public:
    // Paints every pixel outside `rect` (left, top, right, bottom; right and
    // bottom exclusive) with `colour`: red, green, blue for colour images,
    // the fourth byte for gray. The rectangle is clamped into the image and
    // written back; an empty one paints the whole image. Only 8-bit
    // pixel-order images of one or three samples are painted; anything else
    // answers false and is left alone.
    static bool FillColor(CImg& img, Kez::tagRGBQUAD colour, Kez::tagRECT& rect);

    // By depth (lSpp x lBps): 24, 8 or 1; false for other depths.
    static bool ToColor(CImg& img);
    static bool ToGray(CImg& img);
    static bool ToBinary(CImg& img);

    // Each takes only its own source depth (8, 1, 24, 8) in pixel or line
    // order and answers false, unchanged, for anything else or when the new
    // image cannot be allocated.
    static bool GrayToColor(CImg& img);
    static bool BinaryToGray(CImg& img);
    // gray = (38 R + 76 G + 14 B) >> 7; the stages and detectors elsewhere
    // use their own weights.
    static bool ColorToGray(CImg& img);
    // Fixed threshold: a pixel of 128 or more becomes a set bit. Here a set
    // bit is white (BinaryToGray makes it 255, a clear bit 0), as saveBmp's
    // palette shows it; the binarisers of KezIp set a bit for black.
    static bool GrayToBinary(CImg& img);

    // One row of `width` 1-bit pixels (most significant bit first) as one
    // byte a pixel: a set bit 255, a clear one 0, eight pixels a table look-up.
    static void ExpandBitsRow(const std::uint8_t* bits, std::uint8_t* bytes, std::int64_t width);

    static void MemOr(void* dst, const void* src, std::size_t n);
    static void MemAnd(void* dst, const void* src, std::size_t n);
};

}  // namespace Kez::Morvi
