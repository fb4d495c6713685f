// The exact 2:1, 4:1 and 3:2 reductions, vector and plain paths, against
// the truncated mean written out. Every row is a vector of exactly the
// bytes the blocks cover, so a read past the blocks shows under the address
// checker.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KezIp/AreaBlockKernels.h"
#include "support/VectorPaths.h"

namespace {

// Works out a block reduction the slow way: output sample c of pixel k is the sum of the f by f
// samples of that channel starting at column k * f, divided by f * f. It expects at least f rows
// of count * f * spp bytes each.
std::vector<std::uint8_t> reference(const std::vector<std::vector<std::uint8_t>>& rows, std::int64_t count, int f,
                                    int spp) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count * spp));
    for (std::int64_t k = 0; k < count; ++k) {
        for (int c = 0; c < spp; ++c) {
            int sum = 0;
            for (int r = 0; r < f; ++r)
                for (int i = 0; i < f; ++i) sum += rows[r][static_cast<std::size_t>((k * f + i) * spp + c)];
            // Integer division drops the fraction, so 255, 255, 255 and 0 give 765 / 4 = 191, not
            // 191.25. A kernel that rounds to nearest fails wherever the fraction is a half or
            // more.
            out[static_cast<std::size_t>(k * spp + c)] = static_cast<std::uint8_t>(sum / (f * f));
        }
    }
    return out;
}

}  // namespace

// Counts around the 4- and 16-pixel steps, noise and the extremes (all 255
// gives the largest sums, 255 next to 0 the largest truncation).
TEST(AreaBlockKernels, BlocksAreTheTruncatedMeanOnBothPaths) {
    // The fixed seed makes a failing noise case come back on the next run. The generator runs on
    // through the loops, so adding or reordering cases changes the noise of those after them.
    std::mt19937 rng(5);
    for (int f : {2, 4}) {
        for (int spp : {1, 3}) {
            for (std::int64_t count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 101}) {
                // Content 2 alternates by byte, not by pixel. As spp is odd, every channel still
                // alternates from one pixel to the next, and each block sums to half its samples
                // times 255: 510 / 4 and 2040 / 16 both truncate to 127.
                for (int content = 0; content < 3; ++content) {
                    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(f));
                    for (auto& row : rows) {
                        row.resize(static_cast<std::size_t>(count * f * spp));
                        for (std::size_t i = 0; i < row.size(); ++i)
                            row[i] = content == 0   ? static_cast<std::uint8_t>(rng())
                                     : content == 1 ? 255
                                                    : static_cast<std::uint8_t>(i % 2 ? 255 : 0);
                    }
                    // Sized for the larger factor. At 2:1 the last two entries stay null, so the
                    // kernel may use only the first f.
                    const std::uint8_t* pointers[4] = {};
                    for (int r = 0; r < f; ++r) pointers[r] = rows[static_cast<std::size_t>(r)].data();
                    // Computed once, outside the callback, so both paths are held to the same
                    // bytes and not merely to each other.
                    const auto expected = reference(rows, count, f, spp);
                    KezTest::underBothPaths([&](bool vector) {
                        // A new zeroed buffer for each path keeps one path's output from passing
                        // as the other's. It has no spare bytes, so a write past the end shows
                        // under the address checker too.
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

// Every line count and run length against the truncated mean written out,
// gray and colour steps, lengths around the 16- and 32-byte steps; all 255
// gives the largest sums, 255 beside 0 the largest truncation, and the
// noise every remainder. Each row holds exactly the bytes read.
TEST(AreaBlockKernels, RunMeansAreTheTruncatedMeanOnBothPaths) {
    std::mt19937 rng(9);
    for (int nRows = 1; nRows <= 3; ++nRows) {
        for (int len = 1; len <= 4; ++len) {
            for (std::int64_t step : {1, 3}) {
                // Here n counts output samples, not pixels: with step 3 a length such as 16 or 100
                // ends in the middle of a pixel.
                for (std::int64_t n : {1, 15, 16, 17, 31, 32, 33, 63, 64, 100, 257}) {
                    for (int content = 0; content < 3; ++content) {
                        std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(nRows));
                        for (auto& row : rows) {
                            // The last output starts at sample n - 1 and reaches (len - 1) * step
                            // further. For n 16, len 4 and step 3 that is index 15 + 9 = 24, hence
                            // 25 bytes.
                            row.resize(static_cast<std::size_t>(n + (len - 1) * step));
                            // The alternating content changes every step bytes, so the samples of
                            // one run, which lie step apart, are 0 and 255 in turn. A run of two
                            // on one line gives 255 / 2 = 127.
                            for (std::size_t i = 0; i < row.size(); ++i)
                                row[i] = content == 0   ? static_cast<std::uint8_t>(rng())
                                         : content == 1 ? 255
                                                        : static_cast<std::uint8_t>((i / step) % 2 ? 255 : 0);
                        }
                        const std::uint8_t* pointers[3] = {};
                        std::vector<std::uint8_t> expected(static_cast<std::size_t>(n));
                        for (int r = 0; r < nRows; ++r) pointers[r] = rows[static_cast<std::size_t>(r)].data();
                        // Runs overlap: each output moves on by one sample, not by a whole run.
                        // With step 3 and runs of two, output 4 is the mean of samples 4 and 7
                        // over all the lines.
                        for (std::int64_t i = 0; i < n; ++i) {
                            int sum = 0;
                            for (int r = 0; r < nRows; ++r)
                                for (int t = 0; t < len; ++t) sum += pointers[r][i + t * step];
                            // The divisor takes the values 1, 2, 3, 4, 6, 8, 9 and 12, so the
                            // kernel has to truncate exactly for divisors that are not powers of
                            // two as well.
                            expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum / (nRows * len));
                        }
                        KezTest::underBothPaths([&](bool vector) {
                            std::vector<std::uint8_t> out(expected.size());
                            // A failed ASSERT leaves only this lambda, not the test, so the
                            // remaining cases still run.
                            ASSERT_TRUE(Kez::Morvi::AreaBlocks::runMeans(out.data(), pointers, nRows, len, n, step));
                            EXPECT_EQ(out, expected) << nRows << " lines, runs of " << len << ", step " << step
                                                     << ", n " << n << ", content " << content
                                                     << (vector ? " vector" : " plain");
                        });
                    }
                }
            }
        }
    }
    // Four lines, or runs of five, are refused by returning false. The buffers would still be
    // large enough for both calls (a run of five with n 4 reads 4 + 4 = 8 bytes), so the return
    // value alone decides the result.
    const std::uint8_t line[8] = {};
    const std::uint8_t* four[4] = {line, line, line, line};
    std::uint8_t out[4];
    EXPECT_FALSE(Kez::Morvi::AreaBlocks::runMeans(out, four, 4, 1, 4, 1));
    EXPECT_FALSE(Kez::Morvi::AreaBlocks::runMeans(out, four, 1, 5, 4, 1));
}

// Group counts around each path's step and the reach of its loads, over one
// and two lines: the first output of a group is its first pixel's mean, the
// second the mean of the other two. Each row holds exactly the bytes read.
TEST(AreaBlockKernels, ThirdsAreTheTruncatedMeanOnBothPaths) {
    std::mt19937 rng(3);
    for (int nRows = 1; nRows <= 2; ++nRows) {
        for (int spp : {1, 3}) {
            for (std::int64_t groups : {1, 2, 3, 4, 5, 6, 9, 10, 11, 17, 18, 19, 34, 35, 100}) {
                for (int content = 0; content < 3; ++content) {
                    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(nRows));
                    for (auto& row : rows) {
                        row.resize(static_cast<std::size_t>(3 * groups * spp));
                        // Alternating by whole pixels makes groups of 0, 255, 0 and 255, 0, 255 in
                        // turn. Their outputs are 0 and 127, then 255 and 127, so a mix-up of the
                        // single pixel and the pair shows.
                        for (std::size_t i = 0; i < row.size(); ++i)
                            row[i] = content == 0   ? static_cast<std::uint8_t>(rng())
                                     : content == 1 ? 255
                                                    : static_cast<std::uint8_t>((i / spp) % 2 ? 255 : 0);
                    }
                    const std::uint8_t* pointers[2] = {};
                    for (int r = 0; r < nRows; ++r) pointers[r] = rows[static_cast<std::size_t>(r)].data();
                    std::vector<std::uint8_t> expected;
                    for (std::int64_t k = 0; k < 2 * groups; ++k) {
                        // k counts output pixels, two to a group of three. Even k takes the
                        // group's first pixel alone, odd k the two after it: k = 5 gives first = 2
                        // * 3 + 1 = 7 and len = 2, so pixels 7 and 8.
                        const std::int64_t first = k / 2 * 3 + k % 2, len = 1 + k % 2;
                        for (int c = 0; c < spp; ++c) {
                            int sum = 0;
                            for (int r = 0; r < nRows; ++r)
                                for (std::int64_t t = 0; t < len; ++t) sum += pointers[r][(first + t) * spp + c];
                            // Samples are appended channel by channel within a pixel, the
                            // interleaved order the kernel has to write. The divisor is 1, 2 or 4.
                            expected.push_back(static_cast<std::uint8_t>(sum / (nRows * len)));
                        }
                    }
                    KezTest::underBothPaths([&](bool vector) {
                        std::vector<std::uint8_t> out(expected.size());
                        ASSERT_TRUE(Kez::Morvi::AreaBlocks::reduce3to2(out.data(), pointers, nRows, groups, spp));
                        EXPECT_EQ(out, expected) << nRows << " lines, spp " << spp << ", " << groups << " groups, content "
                                                 << content << (vector ? " vector" : " plain");
                    });
                }
            }
        }
    }
    // Three lines are refused. Nine bytes hold one group of three 3-sample pixels and out its two
    // results, so the sizes are not the reason.
    const std::uint8_t line[9] = {};
    const std::uint8_t* three[3] = {line, line, line};
    std::uint8_t out[6];
    EXPECT_FALSE(Kez::Morvi::AreaBlocks::reduce3to2(out, three, 3, 1, 3));
}
