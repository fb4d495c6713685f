// The exact 2:1 and 4:1 block reduction, vector and plain paths, against
// the truncated mean written out. Every row is a vector of exactly the
// bytes the blocks cover, so a read past the blocks shows under the address
// checker.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KezIp/AreaBlockKernels.h"
#include "support/VectorPaths.h"

namespace {

std::vector<std::uint8_t> reference(const std::vector<std::vector<std::uint8_t>>& rows, std::int64_t count, int f,
                                    int spp) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count * spp));
    for (std::int64_t k = 0; k < count; ++k) {
        for (int c = 0; c < spp; ++c) {
            int sum = 0;
            for (int r = 0; r < f; ++r)
                for (int i = 0; i < f; ++i) sum += rows[r][static_cast<std::size_t>((k * f + i) * spp + c)];
            out[static_cast<std::size_t>(k * spp + c)] = static_cast<std::uint8_t>(sum / (f * f));
        }
    }
    return out;
}

}  // namespace

// Counts around the 4- and 16-pixel steps, noise and the extremes (all 255
// gives the largest sums, 255 next to 0 the largest truncation).
TEST(AreaBlockKernels, BlocksAreTheTruncatedMeanOnBothPaths) {
    std::mt19937 rng(5);
    for (int f : {2, 4}) {
        for (int spp : {1, 3}) {
            for (std::int64_t count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 101}) {
                for (int content = 0; content < 3; ++content) {
                    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(f));
                    for (auto& row : rows) {
                        row.resize(static_cast<std::size_t>(count * f * spp));
                        for (std::size_t i = 0; i < row.size(); ++i)
                            row[i] = content == 0   ? static_cast<std::uint8_t>(rng())
                                     : content == 1 ? 255
                                                    : static_cast<std::uint8_t>(i % 2 ? 255 : 0);
                    }
                    const std::uint8_t* pointers[4] = {};
                    for (int r = 0; r < f; ++r) pointers[r] = rows[static_cast<std::size_t>(r)].data();
                    const auto expected = reference(rows, count, f, spp);
                    KezTest::underBothPaths([&](bool vector) {
                        std::vector<std::uint8_t> out(expected.size());
                        if (f == 2)
                            Kez::Morvi::AreaBlocks::reduce2(out.data(), pointers, count, spp);
                        else
                            Kez::Morvi::AreaBlocks::reduce4(out.data(), pointers, count, spp);
                        EXPECT_EQ(out, expected) << f << ":1 spp " << spp << " count " << count << " content "
                                                 << content << (vector ? " vector" : " plain");
                    });
                }
            }
        }
    }
}
