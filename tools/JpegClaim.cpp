#include "JpegClaim.h"

#include <cstdint>
#include <utility>

namespace KezTools {

namespace {

struct Component {
    int id = 0, h = 1, v = 1;
};

std::uint64_t divUp(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

bool fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

}  // namespace

bool jpegHeaders(const unsigned char* b, std::size_t size, JpegHeaders& h, std::string& why) {
    h = JpegHeaders{};
    std::size_t at = 2;  // past the start of the image
    while (at + 2 <= size) {
        if (b[at] != 0xFF) return fail(why, "a damaged marker before its first scan");
        const unsigned char marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || at + 4 > size) return true;  // the end of the image, or of the bytes
        const std::size_t length = static_cast<std::size_t>(b[at + 2] << 8 | b[at + 3]);
        if (length < 2) return true;
        const unsigned char* fields = b + at + 4;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A segment past the bytes ends the walk; a frame header cut there
        // still gives what it holds (its size, for the caller's bound).
        const bool cut = at + 2 + length > size;
        if (cut && !(sof && !h.frame)) return true;
        if (sof && !h.frame) {
            h.frame = true;
            h.frameMarker = marker;
            h.frameFields = fields;
            h.frameFieldsLength = cut ? size - (at + 4) : length - 2;
            if (h.frameFieldsLength >= 5) {
                h.height = static_cast<std::uint64_t>(fields[1] << 8 | fields[2]);
                h.width = static_cast<std::uint64_t>(fields[3] << 8 | fields[4]);
            }
            if (h.frameFieldsLength >= 6) h.components = fields[5];
            if (cut) return true;
        } else if (marker == 0xDA) {  // the first scan
            h.scanFields = fields;
            h.scanFieldsLength = length - 2;
            h.scanData = at + 2 + length;
            return true;
        }
        at += 2 + length;
    }
    return true;
}

bool jpegCanHoldItsPage(const unsigned char* b, std::size_t size, std::string& why) {
    JpegHeaders h;
    if (!jpegHeaders(b, size, h, why)) return false;
    if (h.scanFields != nullptr && !h.frame) return fail(why, "a scan before its frame header");
    if (!h.frame) return true;
    Component comps[4];
    int count = h.components, hmax = 1, vmax = 1;
    const unsigned char* s = h.frameFields;
    if (h.frameFieldsLength < 6 || count < 1 || count > 4 || h.frameFieldsLength < 6u + 3u * static_cast<unsigned>(count))
        return fail(why, "a damaged frame header");
    for (int c = 0; c < count; ++c) {
        comps[c].id = s[6 + 3 * c];
        comps[c].h = s[7 + 3 * c] >> 4;
        comps[c].v = s[7 + 3 * c] & 15;
        if (comps[c].h < 1 || comps[c].h > 4 || comps[c].v < 1 || comps[c].v > 4) return fail(why, "a damaged frame header");
        if (comps[c].h > hmax) hmax = comps[c].h;
        if (comps[c].v > vmax) vmax = comps[c].v;
    }
    const bool arithmetic = h.frameMarker >= 0xC9;
    const bool lossless = (h.frameMarker & 3) == 3;  // predicted samples, a bit each at least: no fewer than blocks
    if (h.scanFields == nullptr) return fail(why, "no scan after its frame header");
    if (arithmetic) {
        // No least size: a stream cut short is told by its missing end (in
        // coded data a 0xFF is followed by 0 or a restart marker, so 0xFF
        // 0xD9 there is the end of the image).
        for (std::size_t i = h.scanData; i + 1 < size; ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
        return fail(why, "cut short: an arithmetic-coded stream without its end of image");
    }
    const std::uint64_t width = h.width, height = h.height;
    if (width == 0 || height == 0) return true;  // a height given later (DNL): the caller's size check
    const unsigned char* scan = h.scanFields;
    const int n = h.scanFieldsLength >= 1 ? scan[0] : 0;
    if (n < 1 || n > count || h.scanFieldsLength < 4u + 2u * static_cast<unsigned>(n))
        return fail(why, "a damaged scan header");
    if (!lossless && scan[1 + 2 * n] != 0) return fail(why, "a first scan without the DC coefficients");
    std::uint64_t blocks = 0;
    for (int i = 0; i < n; ++i) {
        const Component* c = nullptr;
        for (int k = 0; k < count; ++k)
            if (comps[k].id == scan[1 + 2 * i]) c = &comps[k];
        if (c == nullptr) return fail(why, "a scan of a component the frame does not have");
        if (n == 1) {  // one component alone: its own blocks
            blocks += divUp(divUp(width * c->h, hmax), 8) * divUp(divUp(height * c->v, vmax), 8);
        } else {  // interleaved: whole units of every component's blocks
            blocks += divUp(width, 8u * hmax) * divUp(height, 8u * vmax) * c->h * c->v;
        }
    }
    const std::uint64_t need = divUp(blocks, 8);
    const std::uint64_t have = size - h.scanData;
    if (have < need)
        return fail(why, "cut short: its " + std::to_string(width) + " x " + std::to_string(height) +
                             " page needs at least " + std::to_string(need) + " bytes of coded data, the file holds " +
                             std::to_string(have));
    return true;
}

}  // namespace KezTools
