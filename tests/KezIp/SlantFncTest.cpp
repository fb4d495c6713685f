#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KezIp/slant_fnc.h"
#include "support/TempRoots.h"

using V = std::vector<long>;

TEST(EdgeData, CrossGivesTheFootOfThePerpendicular) {
    Kez::tagPOINT p = cross(1, 1, 0, 10);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 5);
    p = cross2(1, 1, 0, 10);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 5);
    // A horizontal line y = 7 meets the vertical through x = 0... at (0, 7).
    p = cross(10, 0, 7, 50);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 7);
    // Direction (4, 1) through (0, 3), perpendicular through (0, 20):
    // x = 17 / (4 + 0.25) = 4, y = 4 * 0.25 + 3 = 4.
    p = cross(4, 1, 3, 20);
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 4);
    // A degenerate direction gives a defined point, not an undefined conversion.
    p = cross(0, 1, 3, 20);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST(EdgeData, LeftAndRightIndex) {
    const short v[] = {-1, -1, 4, 5, -1};
    EXPECT_EQ(leftindex(v, 5), 2);
    EXPECT_EQ(rightindex(v, 5), 3);
    const short none[] = {-1, -1, -1};
    EXPECT_EQ(leftindex(none, 3), 0);
    EXPECT_EQ(rightindex(none, 3), 2);
}

TEST(EdgeData, ShortRunsAreErased) {
    V v = {5, 6, 7, -1, 1, 2, 3, 4, -1, 9};
    filtering_edge_data(v.data(), static_cast<long>(v.size()), 3);
    EXPECT_EQ(v, (V{-1, -1, -1, -1, 1, 2, 3, 4, -1, -1}));
    // Negative values other than -1 still belong to a run here.
    V w = {-2, 5, -1, 1, 2};
    filtering_edge_data(w.data(), 5, 1);
    EXPECT_EQ(w, (V{-2, 5, -1, 1, 2}));
}

TEST(EdgeData, OnlyTheLongestRunIsKept) {
    V v = {1, 1, -1, 2, 2, -1, 3, 3};
    filtering_edge_data(v.data(), static_cast<long>(v.size()));
    EXPECT_EQ(v, (V{1, 1, -1, -1, -1, -1, -1, -1}));
    V w = {1, -1, 2, 2, 2, -5, 3};
    filtering_edge_data(w.data(), static_cast<long>(w.size()));
    EXPECT_EQ(w, (V{-1, -1, 2, 2, 2, -5, -1}));
    V none = {-1, -3};
    filtering_edge_data(none.data(), 2);
    EXPECT_EQ(none, (V{-1, -3}));
}

TEST(EdgeData, HistogramOutliersAreRemoved) {
    SlopeHist h = {1, 1, 1, 30};
    filtering_hist_data(h, 10);
    EXPECT_EQ(h, (SlopeHist{1, 1, 1}));
    SlopeHist zeros = {0, 0, 0};
    filtering_hist_data(zeros, 10);
    EXPECT_EQ(zeros.size(), 3u);
}

TEST(EdgeData, SlopeHistogramsOfAPeakAndAValley) {
    // A ridge rising by 2 per column to column 4, then falling by 3.
    const V ridge = {0, 2, 4, 6, 8, 5, 2, -1, 0};
    SlopeHist pair[2];
    get_hist(ridge.data(), static_cast<long>(ridge.size()), 1, pair, 2);
    EXPECT_EQ(pair[0], (SlopeHist{2, 2, 2}));     // p = 0..2
    EXPECT_EQ(pair[1], (SlopeHist{3, 3}));        // p = 4..5; 6 and 7 touch -1
    SlopeHist unused[2];
    get_hist(ridge.data(), static_cast<long>(ridge.size()), 1, unused, 1);
    EXPECT_TRUE(unused[0].empty() && unused[1].empty());

    // A top edge: falling to its minimum at 3, flat to 4, rising after.
    const V valley = {9, 6, 3, 0, 0, 4, 8, 40};
    SlopeHist vpair[2];
    get_hist2(valley.data(), static_cast<long>(valley.size()), 1, vpair, 2);
    EXPECT_EQ(vpair[0], (SlopeHist{3, 3}));  // p = 0..1 (i1 = 3)
    EXPECT_EQ(vpair[1], (SlopeHist{4, 4}));  // from i2 = 4: 4, 4, 32; 32 is above mean + 10
}

TEST(EdgeData, SixteenBitSlopeHistogram) {
    const short v[] = {-1, 9, 7, 5, 3, 3, 6, 9, -1};
    SlopeHist pair[2];
    short out[4] = {};
    get_hist(v, 9, 0, 1, pair, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(pair[0], (SlopeHist{2, 2}));  // v[j] - v[j + 1] for j = 1..2
    EXPECT_EQ(pair[1], (SlopeHist{3}));     // v[7] - v[6]
}

TEST(EdgeData, SlantFromTheLongerHistogram) {
    SlopeHist pair[2];
    pair[0] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 100};  // 10 values
    pair[1] = {1, 1, 1, 1};
    long x = 0, y = 0;
    get_slant(pair, 0, 5, &x, &y);
    EXPECT_EQ(x, 45);  // 9 * d
    EXPECT_EQ(y, 45);  // 1 + ... + 9
    EXPECT_EQ(pair[0].front(), 1);  // sorted in place

    SlopeHist second[2];
    second[0] = {4};
    second[1] = {2, 2};
    get_slant(second, 0, 3, &x, &y);
    EXPECT_EQ(x, 2);  // k = 2 * 9 / 10 = 1: s = 2
    EXPECT_EQ(y, 3);

    SlopeHist empty[2];
    get_slant(empty, 0, 5, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    SlopeHist flat[2];
    flat[1] = {0, 0};
    get_slant(flat, 0, 5, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
}

TEST(EdgeData, ConvexOutline) {
    const V line = {0, 1, 2, 3, 4};
    std::vector<long> outline;
    long extreme = -7;
    get_outline(line.data(), 0, 4, outline, &extreme);
    EXPECT_EQ(outline, (V{0, 4}));
    EXPECT_EQ(extreme, -7);

    const V valley = {10, 5, 0, 5, 10};
    outline.clear();
    get_outline(valley.data(), 0, 4, outline, &extreme);
    EXPECT_EQ(outline, (V{0, 2, 4}));
    EXPECT_EQ(extreme, 2);
    outline.clear();
    get_outline_ex(valley.data(), 0, 4, outline, &extreme, false);
    EXPECT_EQ(outline, (V{0, 4}));

    // Every point beyond the chord of its interval towards smaller values,
    // in order: 2, 4, 6 and 7 lie inside the hull.
    const V profile = {20, 12, 14, 6, 9, 3, 8, 15, 11, 20};
    outline.clear();
    get_outline(profile.data(), 0, 9, outline, &extreme);
    EXPECT_EQ(outline, (V{0, 1, 3, 5, 8, 9}));
    EXPECT_EQ(extreme, 5);
    // Undefined entries do not take part.
    const V gaps = {10, -1, -1, 4, 10};
    outline.clear();
    get_outline(gaps.data(), 0, 4, outline, &extreme);
    EXPECT_EQ(outline, (V{0, 3, 4}));
}

TEST(EdgeData, LongConvexProfileNeedsNoDeepRecursion) {
    // A parabola: every point is a contact point.
    V v(20000);
    for (long i = 0; i < 20000; ++i) v[i] = (i - 10000) * (i - 10000) / 1000;
    std::vector<long> outline;
    long extreme = 0;
    get_outline(v.data(), 0, 19999, outline, &extreme);
    EXPECT_GT(outline.size(), 100u);
    for (std::size_t i = 1; i < outline.size(); ++i) EXPECT_LT(outline[i - 1], outline[i]);
}

TEST(EdgeData, RunningMedian) {
    V v = {0, 10, 0, 10};
    revise_median(v.data(), 4, 3);
    EXPECT_EQ(v, (V{0, 0, 10, 10}));
    V single = {7};
    revise_median(single.data(), 1, 3);
    EXPECT_EQ(single, (V{7}));
    V same = {3, 1, 2};
    revise_median(same.data(), 3, 1);
    EXPECT_EQ(same, (V{3, 1, 2}));
    // Windows come from the original values; the ends are padded.
    V w = {5, -1, 9, 9, 1, 1, 1};
    revise_median(w.data(), 7, 5);
    EXPECT_EQ(w, (V{5, 5, 5, 1, 1, 1, 1}));

    const long m[] = {4, 1, 9, 7, 3};
    EXPECT_EQ(get_median_value(m + 2, 5), 4);
    EXPECT_EQ(get_median_value(m + 2, 3), 7);
    EXPECT_EQ(get_median_value(m + 2, 2), 9);
    EXPECT_EQ(get_median_value(nullptr, 3), 0);
}

TEST(EdgeData, HistogramDump) {
    KezTest::TempRoots roots;
    const std::string path = roots.tmp() + "hist.txt";
    dump_hist(SlopeHist{3, -2}, path.c_str());
    EXPECT_EQ(KezTest::TempRoots::readFile(path), "3 \n-2 \n");
    const short v[] = {1};
    dump_hist(v, 1, path.c_str());
    EXPECT_EQ(KezTest::TempRoots::readFile(path), "1 \n");
}
