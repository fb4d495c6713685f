// A JPEG stream's headers up to its first scan, as the markers lay them
// out: the one walk over them for every reader that needs the frame's size
// or the scan's place before (or without) the codec, from the page readers
// of the tools to the data source's band cutter and the scanner
// simulation's sheet writer. Header only, every function inline: it adds no
// name to a library that includes it, and each layer may include it.
//
// The walk steps over fill bytes and the markers without a length (TEM and
// the restart markers), takes the first frame header (SOFn) and the JFIF
// header's density, and ends at the first scan header (SOS), at the end of
// the image, at a segment that runs past the bytes there are (a frame
// header cut there is given as far as it goes), or at the end of the bytes.
// It reads nothing past `size`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kez {

struct JpegHeaders {
    // The first frame header (SOFn): its marker and its fields (what
    // follows its length), with the size and component count they give
    // (0 where the fields are too short to hold them).
    bool frame = false;
    unsigned char frameMarker = 0;
    const unsigned char* frameFields = nullptr;
    std::size_t frameFieldsLength = 0;
    std::uint64_t width = 0, height = 0;
    int components = 0;
    // The density of the JFIF header (APP0 "JFIF"), when the stream has
    // one: its unit (0 none, an aspect ratio only; 1 dots per inch; 2 dots
    // per centimetre) and its two densities.
    bool jfif = false;
    int densityUnit = 0;
    unsigned xDensity = 0, yDensity = 0;
    // The first scan's header (SOS): its fields and the offset of its coded
    // data (the end of the header); null and 0 when the walk met none.
    const unsigned char* scanFields = nullptr;
    std::size_t scanFieldsLength = 0;
    std::size_t scanData = 0;

    // Whether the frame header holds the page's size.
    bool hasSize() const { return frame && frameFieldsLength >= 5; }
};

// A frame header's marker: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
inline bool isJpegFrameMarker(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers of the stream `data` of `size` bytes up to its first
// scan into `headers`. The first two bytes are the start of the image,
// which the caller has told the stream by; they are not read again. False
// only for a byte where a marker must be (a damaged stream); every other
// end of the walk is true, with what it met.
inline bool walkJpegHeaders(const unsigned char* data, std::size_t size, JpegHeaders& headers) {
    headers = JpegHeaders{};
    std::size_t at = 2;
    while (at + 2 <= size) {
        if (data[at] != 0xFF) return false;
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || at + 4 > size) return true;  // the end of the image, or of the bytes
        const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) return true;
        const unsigned char* fields = data + at + 4;
        const bool frame = isJpegFrameMarker(marker) && !headers.frame;
        // A segment past the bytes ends the walk; a frame header cut there
        // still gives what it holds (its size, for a caller's bound).
        const bool cut = length > size - at - 2;
        if (cut && !frame) return true;
        if (frame) {
            headers.frame = true;
            headers.frameMarker = marker;
            headers.frameFields = fields;
            headers.frameFieldsLength = cut ? size - (at + 4) : length - 2;
            if (headers.frameFieldsLength >= 5) {
                headers.height = static_cast<std::uint64_t>(fields[1]) << 8 | fields[2];
                headers.width = static_cast<std::uint64_t>(fields[3]) << 8 | fields[4];
            }
            if (headers.frameFieldsLength >= 6) headers.components = fields[5];
            if (cut) return true;
        } else if (marker == 0xE0 && !headers.jfif && length >= 2 + 12 && fields[0] == 'J' && fields[1] == 'F' &&
                   fields[2] == 'I' && fields[3] == 'F' && fields[4] == 0) {
            headers.jfif = true;
            headers.densityUnit = fields[7];
            headers.xDensity = static_cast<unsigned>(fields[8]) << 8 | fields[9];
            headers.yDensity = static_cast<unsigned>(fields[10]) << 8 | fields[11];
        } else if (marker == 0xDA) {  // the first scan
            headers.scanFields = fields;
            headers.scanFieldsLength = length - 2;
            headers.scanData = at + 2 + length;
            return true;
        }
        at += 2 + length;
    }
    return true;
}

// A JFIF density of `unit` in dots per inch, to the nearest whole dot (59
// dots per centimetre are 150 dpi); 0 for a density without a unit or of
// an unknown one.
inline long jfifDotsPerInch(int unit, unsigned density) {
    if (unit == 1) return static_cast<long>(density);
    if (unit == 2) return static_cast<long>((density * 254ul + 50) / 100);
    return 0;
}

// The size the frame header of the stream `data` of `size` bytes gives,
// and its component count (0 when its fields stop before it); false when
// the walk is damaged or meets no frame header holding the size before the
// first scan.
inline bool jpegFrameSize(const unsigned char* data, std::size_t size, std::uint64_t& width, std::uint64_t& height,
                          int& components) {
    JpegHeaders headers;
    if (!walkJpegHeaders(data, size, headers) || !headers.hasSize()) return false;
    width = headers.width;
    height = headers.height;
    components = headers.components;
    return true;
}

}  // namespace Kez
