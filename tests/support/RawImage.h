// A descriptor over a test-owned buffer, for the descriptor-based routines.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"

namespace KezTest {

struct RawImage {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};

    // `rows` stored rows of `sync` bytes, every byte `fill`; tImageSize is
    // the buffer size.
    RawImage(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
             std::uint8_t fill = 0, std::uint32_t order = 0)
        : bytes(static_cast<std::size_t>(sync * height * (order == 1 ? spp : 1)), fill) {
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = bytes.data();
        info.lWidth = width;
        info.lHeight = height;
        info.lSync = sync;
        info.tImageSize = bytes.size();
        info.lBps = bps;
        info.lSpp = spp;
        info.dwRGBOrder = order;
        info.lXResolution = 300;
        info.lYResolution = 300;
    }

    tagKEZIMAGEINFO* desc() { return &info; }
    std::uint8_t* row(std::int64_t y) { return bytes.data() + y * info.lSync; }
    // 1-bit pixel (x, y): 1 when set.
    int bit(std::int64_t x, std::int64_t y) const {
        return (bytes[static_cast<std::size_t>(y * info.lSync + (x >> 3))] >> (7 - (x & 7))) & 1;
    }
};

}  // namespace KezTest
