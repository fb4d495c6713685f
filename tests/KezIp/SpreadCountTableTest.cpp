/*
 * Checks the tables that say how many output samples each input sample yields when an axis is
 * resized, and the fixed-point positions used for linear scaling. A table has one entry per input
 * sample and its entries sum to the output length. Small cases are pinned entry by entry, while
 * sweeps and long axes are checked by sum, range and last entry. The builders take the output
 * length before the input length, the reverse of the order in the case lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "KezIp/AreaResolution.h"
#include "KezIp/SpreadCountTable.h"

using Kez::Morvi::BuildSpreadCountTable;
using Kez::Morvi::MakeSpreadCountTable;
using Kez::Morvi::SpreadResult;

namespace {

std::vector<std::uint64_t> table64(std::int64_t out, std::int64_t in) {
    // Prefilled with 99, a count no case here expects, so an entry the builder skips shows up in
    // the comparisons.
    std::vector<std::uint64_t> t(static_cast<std::size_t>(in), 99);
    EXPECT_EQ(BuildSpreadCountTable(t.data(), out, in), SpreadResult::Ok);
    return t;
}

}  // namespace

TEST(SpreadCountTable, WorkedExamples) {
    struct Case {
        std::int64_t in, out;
        std::vector<std::uint64_t> table;
    } cases[] = {
        {3, 2, {1, 0, 1}},
        {4, 3, {1, 1, 0, 1}},
        {7, 3, {0, 1, 0, 0, 1, 0, 1}},
        {2, 1, {0, 1}},
        {5, 3, {1, 0, 1, 0, 1}},
        {2, 3, {1, 2}},
        {2, 5, {3, 2}},
        {4, 4, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(table64(c.out, c.in), c.table) << c.in << " -> " << c.out;
}

TEST(SpreadCountTable, ReductionsMarkEveryOutputAndEndOnTheLastSample) {
    for (std::int64_t in = 2; in <= 60; ++in) {
        for (std::int64_t out = 1; out <= 90; ++out) {
            const auto t = table64(out, in);
            EXPECT_EQ(std::accumulate(t.begin(), t.end(), std::uint64_t(0)), static_cast<std::uint64_t>(out))
                << in << " -> " << out;
            // Equal lengths take the else branch: with every entry at least 1 and the sum equal to
            // the length, each must be exactly 1.
            if (out < in) {
                EXPECT_EQ(t.back(), 1u) << in << " -> " << out;
                for (auto e : t) EXPECT_LE(e, 1u);
            } else {
                for (auto e : t) EXPECT_GE(e, 1u);
            }
        }
    }
}

// 600 to 400 lines and 300 to 400 lines, as the resolution stage sees them.
TEST(SpreadCountTable, CommonScanRatios) {
    const auto down = table64(400, 600);
    // Two of every three lines are kept, in the repeating pattern 1, 0, 1.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(down[i], (i % 3 == 1) ? 0u : 1u) << i;
    const auto up = table64(400, 300);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(up[i], (i % 3 == 2) ? 2u : 1u) << i;
}

// Running values of 32 bits would overflow past about 46341 x 46341; the
// tables of very long axes still hold their count and end marks.
TEST(SpreadCountTable, LongAxesDoNotOverflow) {
    // The product of these lengths is 1.2e11, far beyond 32 bits.
    const std::int64_t in = 400000, out = 300000;
    const auto t = table64(out, in);
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), std::uint64_t(0)), static_cast<std::uint64_t>(out));
    EXPECT_EQ(t.back(), 1u);
    // The pattern of a 4:3 reduction repeats all along: 1, 1, 0, 1 then
    // the same shifted, never two zeros in a row.
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_FALSE(t[i] == 0 && t[i - 1] == 0) << i;
    // Arguments swapped: 300000 samples now grow to 400000, so every count is 1 or 2.
    const auto up = table64(in, out);
    EXPECT_EQ(std::accumulate(up.begin(), up.end(), std::uint64_t(0)), static_cast<std::uint64_t>(in));
    for (auto e : up) ASSERT_TRUE(e == 1 || e == 2);
}

TEST(SpreadCountTable, SixteenBitFormAndItsCodes) {
    std::vector<std::uint16_t> t;
    EXPECT_EQ(MakeSpreadCountTable(t, 3, 5), 0);
    EXPECT_EQ(t, (std::vector<std::uint16_t>{1, 0, 1, 0, 1}));
    // The vector still holds the previous table here, so the check below shows that a refusal
    // empties it.
    EXPECT_EQ(MakeSpreadCountTable(t, 3, 0), -2);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(MakeSpreadCountTable(t, 0, 5), -4);
    // An enlargement whose counts do not fit 16 bits.
    EXPECT_EQ(MakeSpreadCountTable(t, 70000, 1), -4);
    // 65535 is the largest count an entry can hold.
    EXPECT_EQ(MakeSpreadCountTable(t, 65535, 1), 0);
    EXPECT_EQ(t, (std::vector<std::uint16_t>{65535}));
}

TEST(SpreadCountTable, AbsurdAxesAreRefusedNotAllocated) {
    std::vector<std::uint16_t> t;
    EXPECT_EQ(MakeSpreadCountTable(t, 10, std::int64_t(1) << 40), -2);
    EXPECT_TRUE(t.empty());
}

TEST(SpreadCountTable, LinearPositionsInStepsOfA256th) {
    struct Case {
        std::int64_t n, m;
        // Entry i is i * (m - 1) * 256 / (n - 1), truncated: for 3 from 5, entry 1 is 4 * 256 / 2
        // = 512, and the last entry always falls on the last input sample.
        std::vector<std::int32_t> want;
    } cases[] = {
        {3, 5, {0, 512, 1024}},
        {4, 2, {0, 85, 170, 256}},  // 256 / 3 truncated
        {2, 7, {0, 1536}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> table(static_cast<std::size_t>(c.n), -1);
        Kez::Morvi::CAreaResolution::makeLinearCountTable(table.data(), c.n, c.m);
        EXPECT_EQ(table, c.want) << c.n << " from " << c.m;
    }
    // With n = 1 the divisor n - 1 would be zero; the entry must keep its -1.
    std::int32_t one = -1;
    Kez::Morvi::CAreaResolution::makeLinearCountTable(&one, 1, 5);  // no positions for one output
    EXPECT_EQ(one, -1);
}
