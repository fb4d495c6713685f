// The row kernels of background painting mark the same bits on the vector
// and the plain paths: rows of every length around the vector blocks, each
// in a buffer of exactly its bytes (a read past it shows under the address
// checker), noisy paper with specks, ranges touching 0 and 255 and levels
// on both sides of the vector path's 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "KezIp/BackgroundMaskKernels.h"
#include "support/VectorPaths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noisyRow(std::mt19937& rng, std::int64_t samples) {
    Bytes row(static_cast<std::size_t>(samples));
    for (auto& b : row) {
        const unsigned r = rng() % 100;
        b = static_cast<std::uint8_t>(r < 10 ? rng() : r < 20 ? (r < 15 ? 0 : 255) : 200 + rng() % 24);
    }
    return row;
}

}  // namespace

TEST(BackgroundMask, VectorAndPlainPathsMarkTheSameBits) {
    std::mt19937 rng(7);
    const std::uint8_t ranges[][2][3] = {{{196, 200, 204}, {216, 220, 224}}, {{0, 0, 0}, {255, 255, 255}},
                                         {{0, 210, 0}, {210, 255, 205}}};
    for (int spp : {1, 3})
        for (std::int64_t w : {1, 2, 15, 16, 17, 18, 31, 32, 33, 48, 63, 64, 65, 131}) {
            SCOPED_TRACE(testing::Message() << spp << " samples, " << w << " pixels");
            const Bytes p = noisyRow(rng, w * spp), q = noisyRow(rng, w * spp);
            const auto rowBytes = static_cast<std::size_t>((w + 7) / 8);
            for (const auto& range : ranges) {
                Bytes marks[2], scratch(static_cast<std::size_t>(w));
                KezTest::underBothPaths([&](bool vector) {
                    Bytes mask(rowBytes, 0);
                    BackgroundMask::outsideRow(p.data(), w, spp, range[0], range[1], scratch.data(), mask.data());
                    marks[vector] = mask;
                });
                EXPECT_EQ(marks[1], marks[0]);
            }
            for (std::uint16_t level : {0, 12, 54, 254, 255, 300}) {
                Bytes marks[2];
                KezTest::underBothPaths([&](bool vector) {
                    Bytes below(static_cast<std::size_t>(w), 0), right(below), here(below);
                    // Bits already set stay set.
                    Bytes maskP(rowBytes, 0), maskQ(rowBytes, 0x01);
                    BackgroundMask::edgeRows(p.data(), q.data(), w, spp, level, below.data(), right.data(), here.data(),
                                             maskP.data(), maskQ.data());
                    marks[vector] = maskP;
                    marks[vector].insert(marks[vector].end(), maskQ.begin(), maskQ.end());
                });
                EXPECT_EQ(marks[1], marks[0]) << "level " << level;
            }
        }
}
