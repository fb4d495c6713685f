// JPEG compression of an image container in place, and the decoding of a
// container's JPEG stream back into pixels.
#pragma once

#include <cstdint>

#include "Kez/Img.h"

namespace Kez::Morvi {

class CImgJpg {
public:
    // The quality that asks for the codec's default (75).
    static constexpr int kDefaultQuality = -1;

    // Compresses an 8-bit gray or colour pixel-order image (order 0 or 2) in
    // place: the container then holds the whole stream (tImageSize its
    // length, ulRGBOrder 3) while lHeight, lSync and the other fields keep
    // describing the pixels. A stream (order 3) is left as it is (true).
    // Line order, other depths, an inconsistent descriptor or a codec error
    // answer false with the image unchanged; codec errors are logged. A
    // negative quality is the codec's default, 75.
    static bool Compress(CImg& img, int quality);
    // The same into `stream`, leaving `img` as it is: the pixels are read
    // where they lie, so a caller that keeps its page needs no copy of it.
    // `stream` may be `img` itself (the form above). A stream, line order,
    // other depths, an inconsistent descriptor or a codec error answer
    // false with `stream` unchanged.
    static bool Compress(const CImg& img, int quality, CImg& stream);

    // Decodes the stream of `jpeg` (order 3) into `out` as an 8-bit
    // pixel-order image with the stream's size and components, and the
    // resolutions of `jpeg`'s descriptor. False, with `out` unchanged, for
    // a corrupt stream or when memory runs out.
    static bool Decompress(const CImg& jpeg, CImg& out);
    // The same from bytes in memory, resolutions taken from the stream's
    // density when it gives dots per inch.
    static bool Decompress(const void* data, std::uint64_t size, CImg& out);
};

}  // namespace Kez::Morvi
