// Name capabilities (a custom paper's, a favourite's, a gamma set's name):
// a length byte, then UTF-16 code units in machine order, in a 66-byte
// item. The length byte may come from a host or a preference file and say
// anything: a reader takes at most 32 units and never reads past the item.
// A length byte of 255 marks the full-automatic setting (kNameMarker) and is
// tested by the caller before a name is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Value.h"

namespace NameString {

inline constexpr std::size_t kMaxUnits = 32;
inline constexpr std::size_t kItemSize = 66;

// The units of a name item of `itemSize` bytes.
std::u16string Units(const std::uint8_t* item, std::size_t itemSize = kItemSize);

// The UTF-16 form of a UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::u16string> FromUtf8(const std::string& text);

// True when `name` is a string of at most kMaxUnits units equal to the item's name.
bool Matches(const std::uint8_t* item, const Kez::Platform::Value& name);

}  // namespace NameString
