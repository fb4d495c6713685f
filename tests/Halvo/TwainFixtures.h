// Containers as a host would send them, each in an allocation of exactly its
// declared shape, so a read outside it shows under AddressSanitizer; and the
// bytes of a container the source made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "Halvo/Core/Base/TwainMemory.h"

namespace HalvoTest {

struct HostBlock {
    explicit HostBlock(std::size_t n) : bytes(std::make_unique<std::uint8_t[]>(n)), size(n) {}
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
    TW_HANDLE handle() const { return bytes.get(); }
    void put16(std::size_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    void put32(std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void put(std::size_t at, const void* p, std::size_t n) { std::memcpy(&bytes[at], p, n); }
};

// A TW_ONEVALUE: 6 bytes, or 2 + the item's size for frames and strings.
inline HostBlock OneValue(TW_UINT16 itemType, const void* item, std::size_t itemBytes) {
    HostBlock b(2 + std::max<std::size_t>(itemBytes, 4));
    b.put16(0, itemType);
    b.put(2, item, itemBytes);
    return b;
}

inline HostBlock OneValue32(TW_UINT16 itemType, std::uint32_t item) { return OneValue(itemType, &item, 4); }

inline HostBlock OneValueFix(TW_FIX32 fix) { return OneValue(TWTY_FIX32, &fix, 4); }

// A TW_ENUMERATION of `count` items of `itemSize` bytes: 14 + count × size.
inline HostBlock Enumeration(TW_UINT16 itemType, std::uint32_t count, std::uint32_t current, const void* items,
                             std::size_t itemSize) {
    HostBlock b(14 + count * itemSize);
    b.put16(0, itemType);
    b.put32(2, count);
    b.put32(6, current);
    b.put32(10, 0);
    if (count) b.put(14, items, count * itemSize);
    return b;
}

inline HostBlock Range(TW_UINT16 itemType, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t current) {
    HostBlock b(sizeof(TW_RANGE));
    b.put16(0, itemType);
    b.put32(2, minimum);
    b.put32(6, maximum);
    b.put32(10, 1);
    b.put32(14, current);
    b.put32(18, current);
    return b;
}

// The bytes of a handle the source made (its known size), freed afterwards.
inline std::vector<std::uint8_t> Take(TW_HANDLE handle) {
    std::vector<std::uint8_t> out(TwainMemory::KnownSize(handle));
    if (handle) {
        TwainMemory::Locked locked(handle);
        std::memcpy(out.data(), locked.data(), out.size());
    }
    TwainMemory::Free(handle);
    return out;
}

inline std::uint16_t At16(const std::vector<std::uint8_t>& v, std::size_t at) {
    std::uint16_t x;
    (void)v.at(at + 1);  // throws past the end
    std::memcpy(&x, v.data() + at, 2);
    return x;
}

inline std::uint32_t At32(const std::vector<std::uint8_t>& v, std::size_t at) {
    std::uint32_t x;
    (void)v.at(at + 3);
    std::memcpy(&x, v.data() + at, 4);
    return x;
}

// A length-byte string item of `size` bytes.
inline std::vector<std::uint8_t> Pascal(const std::string& text, std::size_t size = 34) {
    std::vector<std::uint8_t> item(size, 0);
    item[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(item.data() + 1, text.data(), text.size());
    return item;
}

// A C-string item of `size` bytes.
inline std::vector<std::uint8_t> CText(const std::string& text, std::size_t size = 34) {
    std::vector<std::uint8_t> item(size, 0);
    std::memcpy(item.data(), text.data(), std::min(text.size(), size));
    return item;
}

inline TW_FIX32 Fix(std::int16_t whole, std::uint16_t frac) { return TW_FIX32{whole, frac}; }

}  // namespace HalvoTest
