// Float-to-integer steps of the capability code.
//
// They truncate toward zero like a cast, but are defined for every input: a
// NaN gives 0 and a value beyond the target's range saturates, so a corrupt
// value (a damaged preference file, a host's odd Fix32) cannot reach an
// undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>

namespace FloatSteps {

inline std::int64_t TruncSaturate(double v, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(v);
}

// To a signed 32-bit value.
inline std::int32_t ToInt32(double v) {
    return static_cast<std::int32_t>(TruncSaturate(v, INT32_MIN, INT32_MAX));
}

// To 32 bits for an unsigned or narrower target: 0 ... 2^32 - 1 as they are,
// negative values down to -2^31 as their two's complement, like a signed
// integer written to the same item.
inline std::uint32_t ToBits32(double v) {
    return static_cast<std::uint32_t>(TruncSaturate(v, INT32_MIN, UINT32_MAX));
}

}  // namespace FloatSteps
