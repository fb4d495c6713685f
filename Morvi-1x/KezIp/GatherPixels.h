// Copying chosen pixels out of a worked line, in order: the last step of
// the expanders, the area reduction and the moire filter.
#pragma once

#include <cstdint>
#include <cstring>

#include "KezIp/KernelClones.h"

namespace Kez::Morvi {

// out[k] is the SPP-byte pixel at byte offset[k] x STEP of `line` (STEP 1:
// the offsets are in bytes; STEP = SPP: they are pixel numbers). Colour
// pixels move as 4-byte words: the line has slack behind it, and the fourth
// byte written is overwritten by the next pixel; the last pixel moves as 3
// bytes.
template <int SPP, int STEP = 1>
KEZ_NO_CALL_PATTERNS void gatherPixels(std::uint8_t* __restrict out, const std::uint8_t* __restrict line,
                                       const std::int32_t* __restrict offset, std::int64_t count) {
    if (count <= 0) return;
    if constexpr (SPP == 3) {
        for (std::int64_t k = 0; k + 1 < count; ++k) {
            std::uint32_t v;
            std::memcpy(&v, line + static_cast<std::int64_t>(offset[k]) * STEP, 4);
            std::memcpy(out + k * 3, &v, 4);
        }
        const std::uint8_t* last = line + static_cast<std::int64_t>(offset[count - 1]) * STEP;
        for (int c = 0; c < 3; ++c) out[(count - 1) * 3 + c] = last[c];
    } else {
        for (std::int64_t k = 0; k < count; ++k) out[k] = line[static_cast<std::int64_t>(offset[k]) * STEP];
    }
}

// A whole line of gray (spp 1) or colour (spp 3) pixels at byte offsets;
// the choice is made once a line.
inline void gatherLine(std::uint8_t* out, const std::uint8_t* line, const std::int32_t* offset, std::int64_t count,
                       std::int64_t spp) {
    if (spp == 3) {
        gatherPixels<3>(out, line, offset, count);
    } else {
        gatherPixels<1>(out, line, offset, count);
    }
}

}  // namespace Kez::Morvi
