#include "QZChip_Morvi/QZChipJpeg.h"

#include <cstdint>
#include <limits>

#include "Kez/InvertBytes.h"

namespace {

constexpr long kApp0Span = 16;  // FF E0 up to the y density's second byte
constexpr long kSofSpan = 9;    // FF C0 up to the width's second byte

bool isApp0(unsigned char second) { return second == 0xE0; }
bool isSof(unsigned char second) { return (second | 0x02) == 0xC2; }

// The first FF `second` pair with `span` bytes of the stream from its
// start.
template <bool (*Second)(unsigned char)>
const unsigned char* firstMarker(const unsigned char* data, long length, long span) {
    if (data == nullptr || length < span) return nullptr;
    const long last = length - span;
    for (long i = 0; i <= last; ++i)
        if (data[i] == 0xFF && Second(data[i + 1])) return data + i;
    return nullptr;
}

long big16(const unsigned char* p) { return static_cast<long>(p[0]) << 8 | p[1]; }

// The image's stream and its length, capped to what a long counts.
const unsigned char* streamOf(const Kez::Morvi::CImg* image, long& length) {
    length = 0;
    if (image == nullptr || image->isNull()) return nullptr;
    const std::uint64_t size = image->info().tImageSize;
    length = size > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ? std::numeric_limits<long>::max()
                                                                                 : static_cast<long>(size);
    return static_cast<const unsigned char*>(image->info().lpImage);
}

using Search = const unsigned char* (*)(const unsigned char*, long);

// The 16-bit field `offset` bytes behind the marker the search finds.
long fieldBehind(const Kez::Morvi::CImg* image, Search search, long offset) {
    long length;
    const unsigned char* data = streamOf(image, length);
    const unsigned char* marker = search(data, length);
    return marker != nullptr ? big16(marker + offset) : -1;
}

}  // namespace

const unsigned char* searchApp0(const unsigned char* data, long length) {
    return firstMarker<isApp0>(data, length, kApp0Span);
}

const unsigned char* searchSOF(const unsigned char* data, long length) {
    return firstMarker<isSof>(data, length, kSofSpan);
}

long get_xdpi_from_jpg(const Kez::Morvi::CImg* image) { return fieldBehind(image, searchApp0, 12); }
long get_ydpi_from_jpg(const Kez::Morvi::CImg* image) { return fieldBehind(image, searchApp0, 14); }
long get_height_from_jpg(const Kez::Morvi::CImg* image) { return fieldBehind(image, searchSOF, 5); }
long get_width_from_jpg(const Kez::Morvi::CImg* image) { return fieldBehind(image, searchSOF, 7); }

void memnegQZChip(char* data, long length) { Kez::invertBytes(data, length); }
