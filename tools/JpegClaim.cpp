#include "JpegClaim.h"

#include <cstdint>
#include <utility>

#include "Kez/JpegMarkers.h"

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

bool jpegCanHoldItsPage(const unsigned char* b, std::size_t size, std::string& why) {
    Kez::JpegHeaders h;
    if (!Kez::walkJpegHeaders(b, size, h)) return fail(why, "a damaged marker before its first scan");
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

std::string jpegComponentsRefused(int components) {
    if (components == 1 || components == 3) return "";
    return "a JPEG stream of " + std::to_string(components) + " component" + (components == 1 ? "" : "s") +
           " (gray and colour are read)";
}

}  // namespace KezTools
