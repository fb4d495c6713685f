// The switch and the level of the vector paths, and every intrinsic path
// against its plain twin, byte for byte: the plain threshold, the median
// binariser (column histograms, block counts and the final comparison), and
// the gray and colour quarter turns (against their definition too). The
// rotation runs have their own comparison in RotateImageTest.cpp. scripts/test.sh runs these comparisons, and those of
// the other kernels, once more at each level below the processor's
// (KEZ_VECTOR_LEVEL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "Kez/VectorPaths.h"
#include "KezIp/Binalize.h"
#include "KezIp/QuarterTurn.h"
#include "KezIp/cbfunc.h"
#include "KezIp/cbfunc_line.h"
#include "support/RawImage.h"
#include "support/VectorPaths.h"

namespace {

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

}  // namespace

TEST(VectorPaths, TheEnvironmentChoosesThePlainPaths) {
    const char* plain = std::getenv("KEZ_PLAIN_PATHS");
    const bool wantPlain = plain != nullptr && *plain != '\0' && std::string(plain) != "0";
    EXPECT_EQ(Kez::vectorPathsEnabled(), !wantPlain);
}

// A run asked for a level must get it (or the processor's, if lower): a
// misspelt name would otherwise leave the comparisons at the top level.
TEST(VectorPaths, TheEnvironmentCapsTheLevel) {
    const char* name = std::getenv("KEZ_VECTOR_LEVEL");
    if (name != nullptr) {
        const std::optional<Kez::VectorLevel> asked = Kez::vectorLevelNamed(name);
        ASSERT_TRUE(asked.has_value()) << "KEZ_VECTOR_LEVEL=" << name << " names no level";
        EXPECT_EQ(Kez::vectorLevelCap(), *asked);
    } else {
        EXPECT_EQ(Kez::vectorLevelCap(), Kez::VectorLevel::AVX512);
    }
    const Kez::VectorLevel runs = std::min(Kez::vectorLevelCap(), Kez::processorLevel());
    EXPECT_EQ(Kez::vectorLevel(), Kez::vectorPathsEnabled() ? runs : Kez::VectorLevel::Plain);
    std::printf("vector paths %s at %s (processor: %s)\n", Kez::vectorPathsEnabled() ? "on" : "off",
                Kez::vectorLevelName(runs), Kez::vectorLevelName(Kez::processorLevel()));
}

// The cap survives the switch going off and on (the comparisons switch
// between the paths under a cap), and a path runs only at or below both the
// cap and the processor's level.
TEST(VectorPaths, TheCapAndTheSwitchAreIndependent) {
    using L = Kez::VectorLevel;
    const bool enabled = Kez::vectorPathsEnabled();
    const L cap = Kez::vectorLevelCap();
    const L top = Kez::processorLevel();
    for (L c : {L::Plain, L::SSE2, L::SSSE3, L::SSE41, L::AVX2, L::AVX512}) {
        Kez::capVectorLevel(c);
        Kez::enableVectorPaths(false);
        EXPECT_EQ(Kez::vectorLevel(), L::Plain);
        EXPECT_FALSE(Kez::vectorPathsAt(L::SSE2));
        Kez::enableVectorPaths(true);
        EXPECT_EQ(Kez::vectorLevelCap(), c);
        for (L need : {L::SSE2, L::SSSE3, L::SSE41, L::AVX2, L::AVX512})
            EXPECT_EQ(Kez::vectorPathsAt(need), need <= c && need <= top)
                << "cap " << Kez::vectorLevelName(c) << ", needs " << Kez::vectorLevelName(need);
        EXPECT_EQ(Kez::vectorLevelNamed(Kez::vectorLevelName(c)), c);
    }
    EXPECT_EQ(Kez::vectorLevelNamed("SSE4.1"), L::SSE41);
    EXPECT_EQ(Kez::vectorLevelNamed("AVX512"), L::AVX512);
    EXPECT_EQ(Kez::vectorLevelNamed("sse4"), std::nullopt);
    EXPECT_EQ(Kez::vectorLevelNamed(""), std::nullopt);
#if defined(__x86_64__)
    EXPECT_GE(top, L::SSE2);
#endif
    Kez::capVectorLevel(cap);
    Kez::enableVectorPaths(enabled);
}

// Widths around the 16-pixel steps, slices at and beyond the byte range, and
// a destination whose bits past the width must keep their values.
TEST(VectorPaths, ThresholdLineMatchesThePlainLoop) {
    const std::vector<std::uint8_t> src = noise(200, 1);
    for (std::int64_t width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 199}) {
        for (std::int32_t slice : {-5, 0, 1, 77, 128, 255, 256, 400}) {
            std::vector<std::uint8_t> out[2];
            KezTest::underBothPaths([&](bool vector) {
                std::vector<std::uint8_t> dst(32, 0xA5);
                ThresholdLine(dst.data(), src.data(), width, slice);
                out[vector ? 0 : 1] = dst;
            });
            EXPECT_EQ(out[0], out[1]) << "width " << width << " slice " << slice;
        }
    }
}

// Whole pages through the median binariser: widths below, at and above the
// block and the 16-lane steps, noise and a smooth gradient (long runs of
// equal counts in the histograms).
TEST(VectorPaths, MedianBinariserMatchesThePlainLoops) {
    for (std::int64_t width : {9, 16, 24, 25, 40, 77}) {
        for (int content = 0; content < 2; ++content) {
            const std::int64_t height = 23;
            KezTest::RawImage src(width, height, width + 3, 8, 1);
            src.bytes = noise(src.bytes.size(), static_cast<unsigned>(width));
            src.info.lpImage = src.bytes.data();
            if (content == 1)
                for (std::int64_t y = 0; y < height; ++y)
                    for (std::int64_t x = 0; x < width; ++x) src.row(y)[x] = static_cast<std::uint8_t>(3 * x + 5 * y);
            std::vector<std::uint8_t> out[2];
            KezTest::underBothPaths([&](bool vector) {
                KezTest::RawImage dst(width, height, (width + 7) / 8 + 1, 1, 1, 0x3C);
                tagBINFUNCINFO rec{};
                rec.cbSize = kBinFuncInfoSize;
                rec.dwType = BFUNC_MEDIAN;
                rec.lSlice1 = rec.lSlice2 = 128;
                ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &rec), 0);
                ReleaseBinalizeHandle(&rec);
                out[vector ? 0 : 1] = dst.bytes;
            });
            EXPECT_EQ(out[0], out[1]) << "width " << width << " content " << content;
        }
    }
}

// The block medians are the way when the column histograms cannot be had.
TEST(VectorPaths, BlockMediansMatchThePlainCount) {
    for (std::int64_t width : {9, 24, 25, 41, 100}) {
        std::vector<std::vector<std::uint8_t>> rows;
        std::vector<const std::uint8_t*> ptrs;
        for (int r = 0; r < CBFuncMedian::kBlock; ++r) rows.push_back(noise(static_cast<std::size_t>(width), 50 + r));
        for (const auto& r : rows) ptrs.push_back(r.data());
        std::vector<std::uint8_t> med[2];
        KezTest::underBothPaths([&](bool vector) {
            std::vector<std::uint8_t> m(static_cast<std::size_t>(width), 0);
            CBFuncMedian::BlockMedians(ptrs.data(), width, m.data());
            med[vector ? 0 : 1] = m;
        });
        EXPECT_EQ(med[0], med[1]) << "width " << width;
    }
}

namespace {

// Result pixel (x', y') of a W x H page turned by a quarter: page pixel
// (y', H - 1 - x') clockwise, (W - 1 - y', x') anticlockwise; the rest of
// each destination row `fill`.
std::vector<std::uint8_t> turnedByDefinition(const std::vector<std::uint8_t>& page, std::int64_t sS, std::int64_t W,
                                             std::int64_t H, int bytes, bool clockwise, std::int64_t dS,
                                             std::uint8_t fill) {
    std::vector<std::uint8_t> d(static_cast<std::size_t>(dS * W), fill);
    for (std::int64_t yr = 0; yr < W; ++yr)
        for (std::int64_t xr = 0; xr < H; ++xr) {
            const std::int64_t x = clockwise ? yr : W - 1 - yr, y = clockwise ? H - 1 - xr : xr;
            for (int c = 0; c < bytes; ++c) d[yr * dS + xr * bytes + c] = page[y * sS + x * bytes + c];
        }
    return d;
}

}  // namespace

// Gray and colour quarter turns both ways, on both paths, against the
// turn's definition (which also finds the destination's padding untouched):
// single pixels, rows and columns; pages of whole blocks (gray 8 x 8, colour
// four pixels by four or eight rows) and of partial ones at the right and
// bottom, and the colour strips' last columns, whose 16-byte loads must
// stop at the row's end; rows with and without padding; tiles of more than
// one 32 or 64, with the rows a tile's blocks leave; a page of A4 at 150 dpi.
TEST(VectorPaths, QuarterTurnsMatchThePlainTilesAndTheDefinition) {
    const struct {
        std::int64_t w, h;
    } sizes[] = {{1, 1},   {1, 37},  {37, 1},  {5, 7},    {6, 4},     {6, 8},    {7, 12},    {8, 8},
                 {9, 13},  {13, 9},  {16, 24}, {17, 33},  {1, 17},    {33, 100}, {70, 45},   {131, 70},
                 {68, 76}, {71, 67}, {64, 64}, {129, 131}, {1240, 1754}};
    for (int bytes : {1, 3}) {
        for (const auto& s : sizes) {
            for (std::int64_t pad : {0, 7}) {
                const std::int64_t sS = s.w * bytes + pad;
                const std::vector<std::uint8_t> page = noise(static_cast<std::size_t>(sS * s.h), 7);
                for (bool clockwise : {true, false}) {
                    const std::int64_t dS = s.h * bytes + 5;
                    const std::vector<std::uint8_t> want =
                        turnedByDefinition(page, sS, s.w, s.h, bytes, clockwise, dS, 0xEE);
                    KezTest::underBothPaths([&](bool vector) {
                        std::vector<std::uint8_t> d(static_cast<std::size_t>(dS * s.w), 0xEE);
                        Kez::Morvi::turnBytes(d.data(), dS, page.data(), sS, s.w, s.h, bytes, clockwise);
                        EXPECT_TRUE(d == want) << s.w << "x" << s.h << " bytes " << bytes << " padding " << pad
                                               << (clockwise ? " clockwise" : " anticlockwise")
                                               << (vector ? " vector" : " plain");
                    });
                }
            }
        }
    }
}
