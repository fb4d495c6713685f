// What the routines of the threshold-image binarisation share: the format
// and bounds tests of their descriptors, the guard of their exported
// entries, and the zero-filled working images they make and free within
// one call.
//
// An exported routine runs its body through Kez::guardEntry with
// kEntryFaults, so no exception
// leaves it: memory that cannot be had answers IPERR_NOMEM, anything else
// IPERR_PARAM. A body throws std::bad_alloc for a working buffer it cannot
// get; it writes its destination only in its last step, so the
// destination stays untouched then.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"
#include "Kez/PageMemory.h"

namespace ThresholdWork {

// The family's answers when an exception reaches an entry.
inline constexpr Kez::EntryFaults<std::uint32_t> kEntryFaults{{Kez::IPERR_NOMEM}, {Kez::IPERR_PARAM}};

// Bits a pixel (lBps x lSpp); -1 for products that do not fit.
inline std::int64_t depth(const tagKEZIMAGEINFO* d) {
    std::int64_t bits = 0;
    return __builtin_mul_overflow(d->lBps, d->lSpp, &bits) ? std::int64_t{-1} : bits;
}

inline bool hasPixels(const tagKEZIMAGEINFO* d) { return d != nullptr && d->lpImage != nullptr; }

// Whether rows of `lineBytes` bytes, lHeight of them lSync apart, lie in the
// descriptor's buffer (the shared rule, on the rows as these routines read
// them: one plain sample line each).
inline bool byteRowsFit(const tagKEZIMAGEINFO* d, std::int64_t lineBytes) {
    tagKEZIMAGEINFO rows = *d;
    rows.lWidth = lineBytes;
    rows.lBps = 8;
    rows.lSpp = 1;
    rows.dwRGBOrder = Kez::PIXEL_ORDER;
    return lineBytes >= 0 && Kez::descriptorHoldsRows(&rows);
}

// An 8-bit image whose width x height pixels lie in its buffer.
inline bool grayRowsFit(const tagKEZIMAGEINFO* d) { return byteRowsFit(d, d->lWidth); }

// A 1-bit image whose packed rows lie in its buffer.
inline bool bitRowsFit(const tagKEZIMAGEINFO* d) {
    return d->lWidth >= 0 && byteRowsFit(d, d->lWidth / 8 + (d->lWidth % 8 != 0));
}

inline std::uint8_t* row(const tagKEZIMAGEINFO* d, std::int64_t y) {
    return static_cast<std::uint8_t*>(d->lpImage) + y * d->lSync;
}

// Bytes of a width x height image of `cell`-byte cells; throws bad_alloc
// for sizes no buffer can have.
inline std::size_t cellBytes(std::int64_t width, std::int64_t height, std::size_t cell) {
    std::size_t n = 0;
    if (width < 0 || height < 0 || __builtin_mul_overflow(static_cast<std::size_t>(width),
                                                          static_cast<std::size_t>(height), &n) ||
        __builtin_mul_overflow(n, cell, &n) || n > (std::size_t{1} << 46))
        throw std::bad_alloc();
    return n;
}

// A zero-filled buffer of the page allocator, released with the object.
template <class T>
class WorkBuffer {
public:
    WorkBuffer() = default;
    explicit WorkBuffer(std::size_t bytes) : m_p(static_cast<T*>(Kez::PageMemory::allocZeroed(bytes))) {
        if (m_p == nullptr) throw std::bad_alloc();
    }
    ~WorkBuffer() { Kez::PageMemory::release(m_p); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    T* get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// A working 8-bit image: lSync = width, both resolutions `resolution`, a
// zero-filled buffer owned here.
class WorkImage {
public:
    WorkImage(std::int64_t width, std::int64_t height, std::int64_t resolution)
        : m_buf(cellBytes(width, height, 1)) {
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = m_buf.get();
        info.lWidth = width;
        info.lHeight = height;
        info.lSync = width;
        info.tImageSize = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        info.lBps = 8;
        info.lSpp = 1;
        info.lXResolution = info.lYResolution = resolution;
    }
    tagKEZIMAGEINFO* desc() { return &info; }

    tagKEZIMAGEINFO info{};

private:
    WorkBuffer<std::uint8_t> m_buf;
};

}  // namespace ThresholdWork
