// Small images for stage tests, built from listed bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Kez/Img.h"
#include "Kez/PageMemory.h"

namespace KezTest {

// An image of the given format whose stored rows are filled from `bytes`
// row by row (each row's first bytes; the rest of a row stays zero). Rows
// are `sync` bytes apart (0: the minimum line length).
inline Kez::Morvi::CImg makeImage(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp,
                                  std::uint64_t order, const std::vector<std::uint8_t>& bytes,
                                  std::int64_t sync = 0) {
    Kez::Morvi::CImg img;
    if (sync == 0) sync = Kez::Morvi::CImg::calcMinSync(width, bps, spp, order);
    img.createImg(width, height, sync, bps, spp, order);
    if (img.isNull()) return img;
    const std::int64_t rows = img.storedRows();
    const std::size_t perRow = bytes.size() / static_cast<std::size_t>(rows);
    auto* dst = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::int64_t r = 0; r < rows; ++r) {
        std::memcpy(dst + r * sync, bytes.data() + r * perRow, perRow);
    }
    return img;
}

// The first byte of the buffer, to write into.
inline std::uint8_t* pixels(Kez::Morvi::CImg& img) {
    return static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
}

// The bytes of one stored row.
inline std::vector<std::uint8_t> rowBytes(const Kez::Morvi::CImg& img, std::int64_t row, std::int64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage) + row * img.info().lSync;
    return std::vector<std::uint8_t>(p, p + count);
}

// All bytes of the buffer.
inline std::vector<std::uint8_t> allBytes(const Kez::Morvi::CImg& img) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    return p == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(p, p + img.info().tImageSize);
}

// Buffers of these sizes, all held at once, filled with `pattern` and
// released: the next pages of those sizes (1 MiB and more, which the
// allocator recycles) get them back with another page's bytes in them.
inline void leaveRecycledBuffers(std::initializer_list<std::size_t> sizes, std::uint8_t pattern) {
    std::vector<void*> held;
    for (std::size_t size : sizes) {
        held.push_back(Kez::PageMemory::allocUninitialised(size));
        if (held.back() != nullptr) std::memset(held.back(), pattern, size);
    }
    for (void* buffer : held) Kez::PageMemory::release(buffer);
}

}  // namespace KezTest
