// Parameter records and small value types of the colour, resolution and
// rotation routines.
//
// Records here cross the library's boundaries, so their layouts are fixed
// and checked at compile time. Records of further colour, resolution and
// rotation routines belong in this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A ratio kept as numerator and denominator, compared without division
// (operators in KezIp/Ratio.h).
struct tagLONGRAT {
    std::int64_t lNumerator;
    std::int64_t lDenominator;
};

// The same in 16-bit fields, as the blank-page test stores it.
struct tagSHORTRAT {
    std::int16_t sNumerator;
    std::int16_t sDenominator;
};

static_assert(std::is_standard_layout_v<tagLONGRAT> && std::is_trivial_v<tagLONGRAT>);
static_assert(sizeof(tagLONGRAT) == 16 && offsetof(tagLONGRAT, lDenominator) == 8);
static_assert(std::is_standard_layout_v<tagSHORTRAT> && std::is_trivial_v<tagSHORTRAT>);
static_assert(sizeof(tagSHORTRAT) == 4 && offsetof(tagSHORTRAT, sDenominator) == 2);

namespace Kez::Morvi {

// The record of the right-angle rotation stage.
struct tagROTATE90XINFO {
    std::uint64_t ulSize;  // 16
    std::int64_t lDegree;  // a multiple of 90; -180 flips top to bottom
};

inline constexpr std::uint64_t kRotate90xInfoSize = 16;

static_assert(std::is_standard_layout_v<tagROTATE90XINFO> && std::is_trivial_v<tagROTATE90XINFO>);
static_assert(sizeof(tagROTATE90XINFO) == 16 && offsetof(tagROTATE90XINFO, lDegree) == 8);

}  // namespace Kez::Morvi
