#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "KezIp/ByteTableKernels.h"
#include "support/VectorPaths.h"

using Kez::Morvi::ByteTables::ByteTable;
using Bytes = std::vector<std::uint8_t>;

// Every byte value through tables whose rows, halves and neighbouring
// entries all differ, on both paths and at lengths that leave every tail
// of the vector steps; each run is a vector of exactly its bytes, so a read
// or write past it shows under the address checker.
TEST(ByteTable, VectorAndPlainPathsMapAlike) {
    std::mt19937 rng(11);
    std::vector<Bytes> tables;
    Bytes random(256), reversed(256), steps(256);
    for (auto& v : random) v = static_cast<std::uint8_t>(rng());
    for (int v = 0; v < 256; ++v) {
        reversed[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 - v);
        steps[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v < 128 ? v / 16 : 200 + v % 7);
    }
    tables = {random, reversed, steps};
    KezTest::underBothPaths([&](bool vector) {
        for (const Bytes& t : tables) {
            const ByteTable table(t.data());
            EXPECT_FALSE(table.identity());
            Bytes all(256);
            std::iota(all.begin(), all.end(), std::uint8_t{0});
            table.mapRow(all.data(), 256);
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(all[static_cast<std::size_t>(v)], t[static_cast<std::size_t>(v)])
                    << "value " << v << (vector ? " vector" : " plain");
            for (std::int64_t n = 0; n <= 100; ++n) {
                Bytes row(static_cast<std::size_t>(n)), expected(row.size());
                for (std::size_t i = 0; i < row.size(); ++i) {
                    row[i] = static_cast<std::uint8_t>(rng());
                    expected[i] = t[row[i]];
                }
                table.mapRow(row.data(), n);
                ASSERT_EQ(row, expected) << "length " << n << (vector ? " vector" : " plain");
            }
        }
    });
}

TEST(ByteTable, OnlyTheIdentityTableIsTheIdentity) {
    Bytes t(256);
    std::iota(t.begin(), t.end(), std::uint8_t{0});
    EXPECT_TRUE(ByteTable(t.data()).identity());
    t[255] = 254;
    EXPECT_FALSE(ByteTable(t.data()).identity());
}
