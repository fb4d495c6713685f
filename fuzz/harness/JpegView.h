// A view of a caller's JPEG stream as an image, for the helpers that take
// one: the tests and the JPEG-marker harness hand them exact-size buffers.
#pragma once

#include <cstddef>

#include "Kez/Img.h"

namespace KezFuzz {

// An image whose descriptor points at a caller's stream (JPEG order, its
// exact length), so reads past the stream show under the sanitizer; the
// stream stays the caller's.
class JpegView {
public:
    JpegView(const unsigned char* stream, std::size_t length);
    ~JpegView();
    JpegView(const JpegView&) = delete;
    JpegView& operator=(const JpegView&) = delete;
    const Kez::Morvi::CImg* image() const { return &m_image; }

private:
    Kez::Morvi::CImg m_image;
};

}  // namespace KezFuzz
