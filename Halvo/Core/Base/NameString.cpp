/*
 * Reads the names held in capability items and compares them with names kept as UTF-8 text.
 * Matches converts the stored text with FromUtf8, takes the item's units with Units and compares
 * the two as UTF-16. Nothing is kept between calls, and bad input gives an empty or absent result,
 * not an error.
 */
#include "Halvo/Core/Base/NameString.h"

#include <algorithm>
#include <cstring>

namespace NameString {

std::u16string Units(const std::uint8_t* item, std::size_t itemSize) {
    if (!item || itemSize == 0) return {};
    // The smallest of three bounds wins: a length byte of 255 in a 66-byte item gives min(255, 32,
    // 32) = 32 units.
    const std::size_t count = std::min({std::size_t{item[0]}, kMaxUnits, (itemSize - 1) / 2});
    std::u16string units(count, u'\0');
    // The units start at an odd offset, after the length byte, so they are copied as bytes and not
    // read through a char16_t pointer.
    if (count) std::memcpy(units.data(), item + 1, count * 2);
    return units;
}

std::optional<std::u16string> FromUtf8(const std::string& text) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        std::size_t extra;
        char32_t c;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (n - i <= extra) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return std::nullopt;
        if (c >= 0x10000) {
            // A value above 0xFFFF takes two units: U+1F600 leaves 0xF600, giving 0xD83D and then
            // 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return out;
}

bool Matches(const std::uint8_t* item, const Kez::Platform::Value& name) {
    const std::string* text = name.string();
    if (!text) return false;
    const std::optional<std::u16string> units = FromUtf8(*text);
    // A null item reads as an empty name, so it matches an empty text.
    return units && units->size() <= kMaxUnits && *units == Units(item);
}

}  // namespace NameString
