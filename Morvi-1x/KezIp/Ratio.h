// Exact comparison of ratios and the conversions between the two ratio
// types.
//
// a op b is decided on the cross products a.numerator x b.denominator and
// a.denominator x b.numerator, so equal ratios in different terms compare
// equal and nothing is divided. The products are formed in 128 bits, so no
// pair of 64-bit fields can overflow them. Denominators are expected to be
// positive; a zero or negative one is not refused.
#pragma once

#include <cstdint>
#include <type_traits>

#include "KezIp/IpInfo.h"

namespace KezRatio {

struct Terms {
    __int128 num;
    __int128 den;
};
constexpr Terms terms(const tagLONGRAT& r) { return {r.lNumerator, r.lDenominator}; }
constexpr Terms terms(const tagSHORTRAT& r) { return {r.sNumerator, r.sDenominator}; }
// Left and right cross products of a op b.
constexpr __int128 left(const Terms& a, const Terms& b) { return a.num * b.den; }
constexpr __int128 right(const Terms& a, const Terms& b) { return a.den * b.num; }

template <class A, class B>
concept RatioPair = (std::is_same_v<A, tagLONGRAT> || std::is_same_v<A, tagSHORTRAT>) &&
                    (std::is_same_v<B, tagLONGRAT> || std::is_same_v<B, tagSHORTRAT>);

}  // namespace KezRatio

// The six comparisons for every pair of the two types.
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator>(const A& a, const B& b) {
    return KezRatio::left(KezRatio::terms(a), KezRatio::terms(b)) > KezRatio::right(KezRatio::terms(a), KezRatio::terms(b));
}
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator<(const A& a, const B& b) {
    return KezRatio::left(KezRatio::terms(a), KezRatio::terms(b)) < KezRatio::right(KezRatio::terms(a), KezRatio::terms(b));
}
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator==(const A& a, const B& b) {
    return KezRatio::left(KezRatio::terms(a), KezRatio::terms(b)) == KezRatio::right(KezRatio::terms(a), KezRatio::terms(b));
}
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator!=(const A& a, const B& b) {
    return !(a == b);
}
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator>=(const A& a, const B& b) {
    return !(a < b);
}
template <class A, class B>
    requires KezRatio::RatioPair<A, B>
constexpr bool operator<=(const A& a, const B& b) {
    return !(a > b);
}

// Both fields sign-extended.
constexpr tagLONGRAT ToLONGRAT(const tagSHORTRAT& r) { return {r.sNumerator, r.sDenominator}; }

// Numerator and denominator are halved together (arithmetic shift) until
// both fit in 16 bits, which keeps the ratio up to the truncation of the
// shifts: 100000/300000 becomes 6250/18750. A denominator can halve to 0
// (32768/1 becomes 16384/0).
constexpr tagSHORTRAT ToSHORTRAT(const tagLONGRAT& r) {
    std::int64_t n = r.lNumerator, d = r.lDenominator;
    while (n > INT16_MAX || d > INT16_MAX || n < INT16_MIN || d < INT16_MIN) {
        n >>= 1;
        d >>= 1;
    }
    return {static_cast<std::int16_t>(n), static_cast<std::int16_t>(d)};
}
