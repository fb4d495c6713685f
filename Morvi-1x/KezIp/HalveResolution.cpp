#include "KezIp/HalveResolution.h"

#include <array>
#include <cstdint>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"

namespace {

// Answers of HalveResolution; it allocates nothing, so a failure inside is
// a refusal.
constexpr int kHalved = 0;
constexpr int kRefused = -1;
constexpr Kez::EntryFaults<int> kHalveFaults{{kRefused}, {kRefused}};

// For each source byte the nibble of its pixels 0, 2, 4 and 6 (bits 7, 5,
// 3 and 1), pixel 0 in the nibble's top bit.
constexpr std::array<std::uint8_t, 256> makeHalvingTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = static_cast<std::uint8_t>(((b >> 4) & 0x8) | ((b >> 3) & 0x4) | ((b >> 2) & 0x2) | ((b >> 1) & 0x1));
    return t;
}
constexpr std::array<std::uint8_t, 256> kHalve = makeHalvingTable();

// Whether `rows` lines of `lineBytes` bytes, `step` lines apart, lie inside
// the image's line length and buffer. The measurement hands descriptors
// without a size: they hold their lHeight lines then.
bool linesFit(const tagKEZIMAGEINFO& img, std::int64_t lineBytes, std::int64_t rows, std::int64_t step) {
    if (lineBytes <= 0) return true;  // a line of no bytes touches nothing
    return Kez::rowsFit(img, {.rowBytes = lineBytes, .rows = rows, .step = step, .zeroSize = Kez::ZeroSize::FromHeight});
}

}  // namespace

void HalveLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width) {
    if (width <= 0) return;
    const std::int64_t whole = width >> 3;
    for (std::int64_t k = 0; k < whole; ++k)
        dst[k] = static_cast<std::uint8_t>((kHalve[src[2 * k]] << 4) | kHalve[src[2 * k + 1]]);
    const std::int64_t rest = width & 7;
    if (rest != 0) {
        // The low nibble only when more than four pixels remain.
        const std::uint8_t low = rest > 4 ? kHalve[src[2 * whole + 1]] : 0;
        dst[whole] = static_cast<std::uint8_t>((kHalve[src[2 * whole]] << 4) | low);
    }
}

extern "C" int HalveResolution(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) noexcept {
    return Kez::guardEntry(kHalveFaults, [&] {
        if (dst == nullptr || src == nullptr) return kRefused;
        if (src->lSpp != 1 || src->lBps != 1) return kRefused;
        // A destination that names its format must name the one written.
        if ((dst->lBps != 0 && dst->lBps != 1) || (dst->lSpp != 0 && dst->lSpp != 1)) return kRefused;
        const std::int64_t width = dst->lWidth, height = dst->lHeight;
        if (height < 0 || width < 0 || width > INT64_MAX - 7) return kRefused;
        if (dst->lpImage == nullptr) return kRefused;
        if (height == 0) return kHalved;
        if (src->lpImage == nullptr) return kRefused;
        // Lines of no pixels write nothing, however many a page claims.
        if (width == 0) return kHalved;
        if (!linesFit(*dst, (width + 7) / 8, height, 1) || !linesFit(*src, (width + 3) / 4, height, 2))
            return kRefused;
        const auto* in = static_cast<const std::uint8_t*>(src->lpImage);
        auto* out = static_cast<std::uint8_t*>(dst->lpImage);
        // Lines are addressed from the start: a step past the last line may not fit 64 bits.
        for (std::int64_t y = 0; y < height; ++y) HalveLine(out + y * dst->lSync, in + 2 * y * src->lSync, width);
        return kHalved;
    });
}
