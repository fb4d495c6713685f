/*
 * Checks comparison and conversion of ratios held as 16-bit or 64-bit numerator and denominator.
 * One case table runs through all four pairings of the two types, with the six operators folded
 * into a string so that a single expected value covers them. The later tests pin extreme 64-bit
 * terms, narrowing by repeated halving and widening with sign.
 */
#include <gtest/gtest.h>

#include "KezIp/Ratio.h"

namespace {

// Every comparison of a with b, for one pair of types.
template <class A, class B>
std::string compareAll(const A& a, const B& b) {
    std::string s;
    // Each operator has a fixed position, so a mismatch shows which one disagrees.
    s += (a > b) ? '>' : '.';
    s += (a < b) ? '<' : '.';
    s += (a == b) ? '=' : '.';
    s += (a != b) ? '!' : '.';
    s += (a >= b) ? 'G' : '.';
    s += (a <= b) ? 'L' : '.';
    return s;
}

// Braces reject a narrowing int, hence the casts; terms beyond 16 bits would change value.
tagSHORTRAT s(int n, int d) { return {static_cast<std::int16_t>(n), static_cast<std::int16_t>(d)}; }
tagLONGRAT l(std::int64_t n, std::int64_t d) { return {n, d}; }

}  // namespace

TEST(Ratio, ComparisonsAgreeForEveryPairOfTypes) {
    struct Case {
        int an, ad, bn, bd;
        const char* expected;  // > < == != >= <=
    } cases[] = {
        {1, 3, 1, 2, ".<.!.L"},  {1, 2, 1, 3, ">..!G."}, {2, 4, 1, 2, "..=.GL"},
        {3, 4, 3, 4, "..=.GL"},  {0, 5, 0, 7, "..=.GL"}, {-3, 4, 1, 4, ".<.!.L"},
        {32767, 1, 1, 32767, ">..!G."},
    };
    for (const Case& c : cases) {
        const tagSHORTRAT sa = s(c.an, c.ad), sb = s(c.bn, c.bd);
        const tagLONGRAT la = l(c.an, c.ad), lb = l(c.bn, c.bd);
        EXPECT_EQ(compareAll(sa, sb), c.expected) << c.an << "/" << c.ad << " vs " << c.bn << "/" << c.bd;
        EXPECT_EQ(compareAll(la, lb), c.expected);
        EXPECT_EQ(compareAll(la, sb), c.expected);
        EXPECT_EQ(compareAll(sa, lb), c.expected);
    }
}

TEST(Ratio, CrossProductsOfLargeLongRatiosDoNotOverflow) {
    // 64-bit cross products of these would wrap.
    const tagLONGRAT a = l(INT64_MAX / 2, INT64_MAX), b = l(1, 3);
    EXPECT_TRUE(a > b);
    EXPECT_TRUE(b < a);
    // With M = INT64_MAX these are 1 + 1/(M-1) and 1 + 1/(M-2): the left is smaller, by too little
    // for a double to show.
    EXPECT_FALSE(l(INT64_MAX, INT64_MAX - 1) > l(INT64_MAX - 1, INT64_MAX - 2));
    EXPECT_TRUE(l(INT64_MAX - 1, INT64_MAX) < l(INT64_MAX, INT64_MAX));
}

// Both terms halve together until both fit: 100000/300000 takes four halvings to 6250/18750, while
// 32768/1 takes one and its denominator drops to 0.
TEST(Ratio, ToSHORTRATHalvesBothTerms) {
    struct Case {
        std::int64_t n, d;
        int sn, sd;
    } cases[] = {
        {100000, 300000, 6250, 18750}, {70000, 90000, 17500, 22500}, {1000, 3000, 1000, 3000},
        {32767, 1, 32767, 1},          {32768, 1, 16384, 0},         {0, 0, 0, 0},
        {4294967295LL, 4294967295LL, 32767, 32767},
    };
    for (const Case& c : cases) {
        const tagSHORTRAT r = ToSHORTRAT(l(c.n, c.d));
        EXPECT_EQ(r.sNumerator, c.sn) << c.n << "/" << c.d;
        EXPECT_EQ(r.sDenominator, c.sd) << c.n << "/" << c.d;
    }
    // Negative terms (outside what the blank-page test passes) stay in range
    // and keep their sign.
    const tagSHORTRAT neg = ToSHORTRAT(l(-100000, 300000));
    EXPECT_EQ(neg.sNumerator, -6250);
    EXPECT_EQ(neg.sDenominator, 18750);
}

TEST(Ratio, ToLONGRATSignExtends) {
    // Zero extension would turn -3 into 65533.
    const tagLONGRAT r = ToLONGRAT(s(-3, 4));
    EXPECT_EQ(r.lNumerator, -3);
    EXPECT_EQ(r.lDenominator, 4);
    EXPECT_TRUE(ToLONGRAT(s(-3, 4)) == s(-3, 4));
}
