// Colour-to-gray tables shared by the monochrome binariser and the
// line-to-gray filter: entry x is the integer part of x * c + 0.5 with
// c = 0.29 (red), 0.587 (green) and 0.114 (blue), so white becomes
// 74 + 150 + 29 = 253.
#pragma once

#include <array>
#include <cstdint>

namespace Kez::Morvi {

namespace detail {
constexpr std::array<std::uint8_t, 256> makeGrayTable(double c) {
    std::array<std::uint8_t, 256> t{};
    for (int x = 0; x < 256; ++x) t[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * c + 0.5);
    return t;
}
}  // namespace detail

inline constexpr std::array<std::uint8_t, 256> RedToGray = detail::makeGrayTable(0.29);
inline constexpr std::array<std::uint8_t, 256> GreenToGray = detail::makeGrayTable(0.587);
inline constexpr std::array<std::uint8_t, 256> BlueToGray = detail::makeGrayTable(0.114);

static_assert(RedToGray[50] == 14 && RedToGray[150] == 44 && RedToGray[250] == 73 && RedToGray[255] == 74);
static_assert(GreenToGray[255] == 150 && BlueToGray[250] == 29 && BlueToGray[255] == 29);

}  // namespace Kez::Morvi
