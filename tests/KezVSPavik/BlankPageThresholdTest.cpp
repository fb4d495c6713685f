// The blank-page thresholds: the worked values, the table's corner points
// and the depths without a threshold.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "PavikFixtures.h"
#include "Pavik_Morvi/BlankPageThreshold.h"

using namespace PavikBlank;

namespace {

struct Case {
    long bpp, param, dpi;
    std::int64_t threshold;
};

TEST(PavikBlankThreshold, WorkedValues) {
    const Case cases[] = {
        {8, 30, 300, 266},  {8, 30, 1200, 532},  {8, 30, 100, 144},   {8, 30, 500, 221},  {8, 30, 600, 266},
        {24, 30, 300, 784}, {1, 30, 300, 2130},  {24, 35, 300, 934},  {24, 75, 300, 11192},
        {8, 0, 300, 0},     {1, 0, 100, 0},      {24, 0, 1200, 0},
        // Each range's upper end lies on its own line; the next value on
        // the next one.
        {1, 10, 200, 640},  {1, 11, 200, 708},   {8, 20, 240, 168},   {8, 21, 240, 177},  {8, 50, 150, 462},
        {8, 51, 150, 592},  {24, 100, 400, 21000}, {8, 100, 100, 4000}, {24, 20, 100, 280}, {1, 50, 100, 2250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetThresh(c.param, c.bpp, c.dpi), c.threshold) << c.bpp << " bits, p " << c.param << ", " << c.dpi;
}

TEST(PavikBlankThreshold, TheLinesJoinAtTheTableCorners) {
    const long corners[] = {0, 10, 20, 50, 100};
    struct Row {
        long bpp;
        std::int64_t mid[5], low[5];
    };
    const Row rows[] = {
        {1, {0, 640, 1320, 3750, 80000}, {0, 400, 840, 2250, 45000}},
        {8, {0, 84, 168, 462, 7000}, {0, 50, 96, 240, 4000}},
        {24, {0, 260, 484, 1386, 21000}, {0, 160, 280, 710, 13000}},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 5; ++i) {
            const long p = corners[i];
            // The corner values themselves, evaluated on both neighbouring
            // lines (the doubles of the colour lines come within 1).
            EXPECT_NEAR(GetThresh(p, r.bpp, 300), r.mid[i], 1) << r.bpp << " bits, p " << p;
            EXPECT_NEAR(GetThresh(p, r.bpp, 100), r.low[i], 1) << r.bpp << " bits, p " << p;
            if (i == 0) continue;
            // Each line through two neighbouring corners.
            const std::int64_t mid =
                GetThreshFrom2Point(corners[i - 1], r.mid[i - 1], p, r.mid[i], (corners[i - 1] + p) / 2.0);
            EXPECT_NEAR(mid, GetThresh((corners[i - 1] + p) / 2, r.bpp, 300), 1) << r.bpp << " bits, p " << p;
        }
    }
    // Exactly at the ends the two-point line gives the corners.
    EXPECT_EQ(GetThreshFrom2Point(0, 0, 10, 640, 5), 320);
    EXPECT_EQ(GetThreshFrom2Point(20, 484, 50, 1386, 50), 1386);
    EXPECT_EQ(GetThreshFrom2Point(50, 7000, 100, 4000, 75), 5500);
}

TEST(PavikBlankThreshold, OtherDepthsHaveNone) {
    KezPavikTest::Roots roots;
    for (long bpp : {4L, 16L, 0L, 48L}) EXPECT_EQ(GetThresh(30, bpp, 300), 0) << bpp;
    EXPECT_NE(roots.mainLog().find("Unknown bpp! : 16"), std::string::npos);
}

TEST(PavikBlankThreshold, AbsurdParametersStayInRange) {
    EXPECT_EQ(GetThreshBin(LONG_MAX, 300), INT64_MAX);
    EXPECT_EQ(GetThreshColor(LONG_MAX, LONG_MAX), INT64_MAX);
    EXPECT_EQ(GetThreshGray(LONG_MIN, 300), INT64_MIN);
}

}  // namespace
