// The JPEG-marker harness: every length of the input behind each of its
// first marker pairs, then the whole input.
#include "harness/JpegHarness.h"

#include <algorithm>
#include <vector>

#include "QZChip_Morvi/QZChipJpeg.h"
#include "harness/GuardedBuffer.h"
#include "harness/JpegView.h"

namespace KezFuzz {

JpegView::JpegView(const unsigned char* stream, std::size_t length) {
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(m_image);
    d.ulSize = Kez::kImageInfoSize;
    d.lpImage = const_cast<unsigned char*>(stream);
    d.lWidth = -1;
    d.lHeight = -1;
    d.lSync = -1;
    d.tImageSize = length;
    d.lBps = 8;
    d.lSpp = 1;
    d.ulRGBOrder = Kez::JPEG_ORDER;
}

// Clears the pointer before the image member is destroyed, so the image no longer refers to memory
// that belongs to the caller.
JpegView::~JpegView() { static_cast<Kez::tagIMAGEINFO*>(m_image)->lpImage = nullptr; }

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr int kMaxCutMarkers = 8;

// High byte first, as JPEG stores its numbers: 0x01 0x2C gives 300.
long big16(const unsigned char* p) { return static_cast<long>(p[0]) << 8 | p[1]; }

// The marker lies in the stream with `span` bytes from its start and is
// the pair asked for.
bool sound(const unsigned char* marker, const unsigned char* data, std::size_t length, std::size_t span, bool sof) {
    if (marker < data || marker + span > data + length || marker[0] != 0xFF) return false;
    return sof ? (marker[1] == 0xC0 || marker[1] == 0xC2) : marker[1] == 0xE0;
}

const char* checkStream(const std::uint8_t* input, std::size_t length) {
    GuardedBuffer stream(length, input, length);
    const unsigned char* data = stream.data();
    const long n = static_cast<long>(length);
    const unsigned char* app0 = searchApp0(data, n);
    const unsigned char* sof = searchSOF(data, n);
    // The densities sit at offsets 12 and 14 from the marker, so 16 bytes must be there; the
    // frame's height and width at 5 and 7 need 9. These checks come before the big16 reads below,
    // which would otherwise run past the stream.
    if (app0 != nullptr && !sound(app0, data, length, 16, false)) return "APP0 marker without its densities";
    if (sof != nullptr && !sound(sof, data, length, 9, true)) return "frame marker without its size";
    {
        // The block ends the view before the bytes are inverted in place below.
        JpegView view(data, length);
        const long x = get_xdpi_from_jpg(view.image()), y = get_ydpi_from_jpg(view.image());
        const long h = get_height_from_jpg(view.image()), w = get_width_from_jpg(view.image());
        if (app0 == nullptr ? (x != -1 || y != -1) : (x != big16(app0 + 12) || y != big16(app0 + 14)))
            return "densities not the ones behind the APP0 marker";
        if (sof == nullptr ? (h != -1 || w != -1) : (h != big16(sof + 5) || w != big16(sof + 7)))
            return "frame size not the one behind the frame marker";
    }
    // `data` points into the same buffer that gets inverted, so the old bytes must be copied
    // first. The cast drops the bits that promotion to int adds: ~0x0F becomes 0xF0.
    std::vector<unsigned char> before(data, data + length);
    memnegQZChip(reinterpret_cast<char*>(stream.data()), n);
    for (std::size_t i = 0; i < length; ++i)
        if (data[i] != static_cast<unsigned char>(~before[i])) return "a byte not inverted";
    if (!stream.intact()) return "guard changed";
    return nullptr;
}

}  // namespace

const char* runJpegMarkers(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) size = 0;
    size = std::min(size, kMaxInput);
    int cut = 0;
    // Each 0xFF counts towards the limit, whatever byte follows it, which bounds the cut runs at 8
    // times 17.
    for (std::size_t i = 0; i + 1 < size && cut < kMaxCutMarkers; ++i) {
        if (data[i] != 0xFF) continue;
        ++cut;
        // The cuts run from the lone 0xFF to 17 bytes. At 15 the last density byte is missing, at
        // 16 the fields just fit.
        for (std::size_t end = i + 1; end <= std::min(size, i + 17); ++end)
            if (const char* fault = checkStream(data, end)) return fault;
    }
    return checkStream(data, size);
}

}  // namespace KezFuzz
