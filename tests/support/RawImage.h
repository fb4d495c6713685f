// Descriptors for the descriptor-based routines and the image record: over
// a test-owned buffer (RawImage), over a caller's vector (wrap), or with no
// buffer at all (imageInfo) for the checks that refuse a descriptor before
// reading pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"

namespace KezTest {

// A descriptor of width x height pixels of bps x spp bits in rows of `sync`
// bytes, in the given order, over `buffer` of `size` bytes (a null buffer
// and a size of 0: none given). Position and resolutions are 0.
inline tagKEZIMAGEINFO kezImageInfo(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps,
                                    std::int64_t spp, std::uint32_t order = 0, std::uint64_t size = 0,
                                    void* buffer = nullptr) {
    tagKEZIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lpImage = buffer;
    d.lWidth = width;
    d.lHeight = height;
    d.lSync = sync;
    d.tImageSize = size;
    d.lBps = bps;
    d.lSpp = spp;
    d.dwRGBOrder = order;
    return d;
}

// The same as the image record names it (all 64 bits of the order word).
inline Kez::tagIMAGEINFO imageInfo(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps,
                                   std::int64_t spp, std::uint64_t order = 0, std::uint64_t size = 0,
                                   void* buffer = nullptr) {
    tagKEZIMAGEINFO d = kezImageInfo(width, height, sync, bps, spp, 0, size, buffer);
    Kez::tagIMAGEINFO info = *Kez::asImageInfo(&d);
    info.ulRGBOrder = order;
    return info;
}

// A descriptor over the caller's `bytes`, whose size it gives.
inline tagKEZIMAGEINFO wrap(std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height,
                            std::int64_t sync, std::int64_t bps, std::int64_t spp, std::uint32_t order = 0) {
    return kezImageInfo(width, height, sync, bps, spp, order, bytes.size(), bytes.data());
}

struct RawImage {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};

    // `rows` stored rows of `sync` bytes, every byte `fill`; tImageSize is
    // the buffer size. Resolutions are 300 dpi.
    RawImage(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
             std::uint8_t fill = 0, std::uint32_t order = 0)
        : bytes(static_cast<std::size_t>(sync * height * (order == 1 ? spp : 1)), fill) {
        info = wrap(bytes, width, height, sync, bps, spp, order);
        info.lXResolution = 300;
        info.lYResolution = 300;
    }

    tagKEZIMAGEINFO* desc() { return &info; }
    std::uint8_t* row(std::int64_t y) { return bytes.data() + y * info.lSync; }
    // 1-bit pixel (x, y): 1 when set.
    int bit(std::int64_t x, std::int64_t y) const {
        return (bytes[static_cast<std::size_t>(y * info.lSync + (x >> 3))] >> (7 - (x & 7))) & 1;
    }
    // A band of rows [first, first + rows) sharing this image's buffer.
    tagKEZIMAGEINFO band(std::int64_t first, std::int64_t rows) {
        tagKEZIMAGEINFO b = info;
        b.lpImage = row(first);
        b.lHeight = rows;
        return b;
    }
};

}  // namespace KezTest
