// The threshold image from gradient histograms, the threshold-image path of
// Binalize_iThreshold and its steps, and the fixed threshold it falls back
// to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/BinFunc_iThreshold.h"
#include "KezIp/ThresholdImage.h"
#include "KezIp/ThresholdImagePath.h"
#include "KezIp/ThresholdScaling.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

RawImage gray(std::int64_t w, std::int64_t h, std::uint8_t fill = 0, std::int64_t res = 300) {
    RawImage img(w, h, w, 8, 1, fill);
    img.info.lXResolution = img.info.lYResolution = res;
    return img;
}

RawImage bits(std::int64_t w, std::int64_t h, std::uint8_t fill = 0) { return RawImage(w, h, (w + 7) / 8, 1, 1, fill); }

// The record the gray-to-binary stage fills for a page.
tagBINFUNC_ITHRESHOLD_INFO stageRecord(std::int64_t w, std::int64_t h, std::int32_t brightness = 128,
                                       std::int32_t contrast = 128) {
    tagBINFUNC_ITHRESHOLD_INFO r{};
    r.cbSize = kBinFuncIThresholdInfoSize;
    r.lSlice = 256 - brightness;
    r.lEdgeSlice = 282 - contrast;
    r.lMaxThreshold = 170;
    r.lMinThreshold = 45;
    r.lMinEdgeLevel = 20;
    r.ulDarkRatio = 38;
    r.lGaussian = 332;
    r.ptFourPoint[0] = {0, 0};
    r.ptFourPoint[1] = {w, 0};
    r.ptFourPoint[2] = {0, h};
    r.ptFourPoint[3] = {w, h};
    return r;
}

// A page with dark strokes on a background that darkens from left to
// right, as a shaded or tinted sheet gives; stroke pixels are marked.
struct ShadedPage {
    RawImage page;
    std::vector<bool> stroke;
    ShadedPage(std::int64_t w, std::int64_t h, std::int64_t res)
        : page(gray(w, h, 0, res)), stroke(static_cast<std::size_t>(w * h)) {
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                const int background = 245 - static_cast<int>(150 * x / w);
                // Strokes 3 pixels wide every 16 columns and rows, 70 darker.
                const bool s = (x % 16 < 3 && y % 40 > 6) || (y % 16 < 3 && x % 40 > 6);
                stroke[static_cast<std::size_t>(y * w + x)] = s;
                page.row(y)[x] = static_cast<std::uint8_t>(s ? background - 70 : background);
            }
    }
    // Shares of stroke pixels black and of background pixels white, away
    // from the page's edges.
    std::pair<double, double> score(const RawImage& bin) const {
        double strokes = 0, black = 0, ground = 0, white = 0;
        const std::int64_t w = page.info.lWidth, h = page.info.lHeight;
        for (std::int64_t y = 8; y < h - 8; ++y)
            for (std::int64_t x = 8; x < w - 8; ++x) {
                const bool s = stroke[static_cast<std::size_t>(y * w + x)];
                const bool b = bin.bit(x, y) != 0;
                if (s) {
                    ++strokes;
                    black += b;
                } else {
                    ++ground;
                    white += !b;
                }
            }
        return {black / strokes, white / ground};
    }
};

}  // namespace

TEST(ThresholdImage, PeakSearchOnAGivenProfile) {
    // Means 1, 5, 3, 8, 2, 2 at levels 0-5 (10 pixels each), none above:
    // peaks at 1 (20 pixels counted) and 3 (40).
    std::uint32_t counts[256] = {};
    std::uint64_t totals[256] = {};
    const double mean[6] = {1, 5, 3, 8, 2, 2};
    for (int k = 0; k < 6; ++k) {
        counts[k] = 10;
        totals[k] = static_cast<std::uint64_t>(mean[k] * 10);
    }
    struct Case {
        std::uint32_t total, ratio, peak;
    } const cases[] = {{1000, 38, 3}, {100, 38, 1}, {200, 38, 1}, {0, 256, 3}, {1000, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(GetThresholdFromHistgrams(c.total, counts, totals, c.ratio), c.peak) << c.total << " " << c.ratio;
    // Equal neighbours are no peak.
    std::uint32_t flat[256] = {};
    std::uint64_t flatTotals[256] = {};
    const int profile[4] = {2, 5, 5, 2};
    for (int k = 0; k < 4; ++k) {
        flat[k + 10] = 1;
        flatTotals[k + 10] = static_cast<std::uint64_t>(profile[k]);
    }
    EXPECT_EQ(GetThresholdFromHistgrams(0, flat, flatTotals, 38), 0u);
}

TEST(ThresholdImage, SplineFillsBetweenTheOriginalKnots) {
    struct Case {
        std::vector<double> in, out;
    } const cases[] = {
        {{-1, -1, 4, -1, -1, 10, -1}, {0, 0, 4, 6, 8, 10, 0}},
        {{2, -1, 6, -1, -1, 3}, {2, 4.15, 6, 16.0 / 3, 64.0 / 15, 3}},
        {{-1, -1, -1}, {0, 0, 0}},
        {{-1, 7, -1}, {0, 7, 0}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.in;
        SplineInterpolation_for_Buffer(v.data(), static_cast<std::int32_t>(v.size()), -1.0);
        ASSERT_EQ(v.size(), c.out.size());
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.out[i], 1e-9) << i;
    }
}

TEST(ThresholdImage, PageAndEdgeLevelsFromARegionOfOneLevel) {
    // A square of one level whose border picks up gradients from the frame
    // around it: that level is the peak. The edge level is out of reach,
    // so T is the page level everywhere.
    struct Case {
        std::uint8_t level;
        std::int32_t slice, minEdge, edgeSlice;
        std::uint8_t page;
    } const cases[] = {
        {30, 128, 65535, 128, 45},  {100, 128, 65535, 128, 100}, {200, 128, 65535, 128, 170},
        {100, 138, 65535, 128, 110}, {100, 128, -1, 0, 100},      // an edge level of -1 is 65535
    };
    for (const Case& c : cases) {
        RawImage G = gray(20, 20, static_cast<std::uint8_t>(c.level / 2)), T = gray(20, 20, 1);
        for (int y = 5; y <= 14; ++y) std::memset(G.row(y) + 5, c.level, 10);
        tagBINFUNC_ITHRESHOLD_INFO r = stageRecord(20, 20);
        r.lSlice = c.slice;
        r.lEdgeSlice = c.edgeSlice;
        r.lMinEdgeLevel = c.minEdge;
        r.ulEdgeRatio = c.edgeSlice == 0 ? 0 : 51;
        r.ptFourPoint[0] = {5, 5};
        r.ptFourPoint[1] = {14, 5};
        r.ptFourPoint[2] = {5, 14};
        r.ptFourPoint[3] = {14, 14};
        ASSERT_EQ(CreateThresholdImageCore(G.desc(), T.desc(), &r), 0u) << int(c.level);
        EXPECT_EQ(T.bytes, std::vector<std::uint8_t>(400, c.page)) << int(c.level);
    }
}

TEST(ThresholdImage, RegionsWithNothingNearThePeakDecline) {
    RawImage G = gray(20, 20, 90), T = gray(20, 20, 7);
    tagBINFUNC_ITHRESHOLD_INFO r = stageRecord(20, 20);
    // Uniform: no peak, answer 0, no pixel at levels 0-2.
    EXPECT_EQ(CreateThresholdImageCore(G.desc(), T.desc(), &r), Kez::IPERR_DECLINED);
    // Right corner left of the left one: nothing counted.
    G.row(3)[3] = 10;
    r.ptFourPoint[1].x = -3;
    EXPECT_EQ(CreateThresholdImageCore(G.desc(), T.desc(), &r), Kez::IPERR_DECLINED);
    EXPECT_EQ(T.bytes, std::vector<std::uint8_t>(400, 7));
    // A uniform page at level 2 or below is answered.
    RawImage dark = gray(20, 20, 2);
    r = stageRecord(20, 20);
    EXPECT_EQ(CreateThresholdImageCore(dark.desc(), T.desc(), &r), 0u);
    EXPECT_EQ(T.bytes, std::vector<std::uint8_t>(400, 45));
}

TEST(ThresholdImage, RegionsAreCutToTheImage) {
    RawImage G = gray(10, 8, 5);
    std::vector<std::uint16_t> sums(80, 3);
    std::uint32_t counts[256] = {};
    std::uint64_t totals[256] = {};
    const Kez::tagPOINT all[4] = {{-5, -5}, {100, -5}, {-5, 100}, {100, 100}};
    EXPECT_EQ(BuildHistgramGradientData(G.desc(), sums.data(), all, counts, totals), 80u);
    EXPECT_EQ(counts[5], 80u);
    EXPECT_EQ(totals[5], 240u);
    // A skewed region whose top lies above the image: rows from 0, right
    // ends cut at the last column: the left edge runs from (-1, -2) to
    // (3, 6) and on to (44, 7), the right edge beyond the image.
    const Kez::tagPOINT skew[4] = {{-1, -2}, {40, -1}, {3, 6}, {44, 7}};
    std::uint32_t c2[256] = {};
    std::uint64_t t2[256] = {};
    const std::uint32_t n = BuildHistgramGradientData(G.desc(), sums.data(), skew, c2, t2);
    std::uint32_t expect = 0;
    for (std::int64_t y = 0; y < 7; ++y) {
        const std::int64_t lx = y < 6 ? -1 + (y + 2) * 4 / 8 : 3 + (y - 6) * 41 / 1;
        expect += static_cast<std::uint32_t>(10 - std::max<std::int64_t>(lx, 0));
    }
    EXPECT_EQ(n, expect);
    EXPECT_EQ(GetXValue_wz_2Point({0, 3}, {9, 3}, 5), 0x7FFFFFFF);
    EXPECT_EQ(GetXValue_wz_2Point({0, 0}, {10, 4}, 2), 5);
    EXPECT_EQ(GetXValue_wz_2Point({0, 0}, {-10, 4}, 3), -7);  // truncating toward zero
}

TEST(ThresholdImagePath, CornerNormalisation) {
    struct Case {
        Kez::tagPOINT in[4];
        std::int32_t resolution;
        Kez::tagPOINT out[4];
    } const cases[] = {
        {{{0, 0}, {2480, 0}, {0, 3508}, {2480, 3508}}, 300, {{1, -1}, {2478, -1}, {1, 3509}, {2478, 3509}}},
        {{{0, 0}, {2480, 0}, {0, 3508}, {2480, 3508}}, 0, {{1, -1}, {2478, -1}, {1, 3509}, {2478, 3509}}},
        {{{0, 0}, {2, 0}, {0, 100}, {2, 100}}, 300, {{0, 0}, {2, 0}, {0, 100}, {2, 100}}},
        {{{7, 7}, {7, 7}, {7, 7}, {7, 7}}, 300, {{7, 7}, {7, 7}, {7, 7}, {7, 7}}},
        // Nearly straight: squared up to the inner rectangle first.
        {{{2, 1}, {2480, 3}, {0, 3508}, {2478, 3505}}, 0, {{3, 1}, {2476, 1}, {3, 3506}, {2476, 3506}}},
    };
    for (const Case& c : cases) {
        tagBINFUNC_ITHRESHOLD_INFO r{};
        std::memcpy(r.ptFourPoint, c.in, sizeof c.in);
        CordinateFourPoint(&r, c.resolution);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r.ptFourPoint[k].x, c.out[k].x) << c.resolution << " corner " << k;
            EXPECT_EQ(r.ptFourPoint[k].y, c.out[k].y) << c.resolution << " corner " << k;
        }
    }
    const Kez::tagPOINT skewed[4] = {{100, 0}, {2500, 300}, {0, 3400}, {2400, 3700}};
    EXPECT_FALSE(IsRectType(skewed));
}

TEST(ThresholdImagePath, RecordClampsAndDefaultsOnACopy) {
    tagBINFUNC_ITHRESHOLD_INFO src = stageRecord(100, 100);
    src.lMaxThreshold = 1000;
    src.lMinThreshold = -5;
    src.ulDarkRatio = 0;
    src.ulEdgeRatio = 0;
    const tagBINFUNC_ITHRESHOLD_INFO before = src;
    tagBINFUNC_ITHRESHOLD_INFO target{};
    target.cbSize = kBinFuncIThresholdInfoSize;
    ASSERT_EQ(Load_iThreashold_Info(&target, &src, 300), 0u);
    EXPECT_EQ(target.lMaxThreshold, 255);
    EXPECT_EQ(target.lMinThreshold, 0);
    EXPECT_EQ(target.ulDarkRatio, 38u);
    EXPECT_EQ(target.ulEdgeRatio, 51u);
    EXPECT_EQ(std::memcmp(&src, &before, sizeof src), 0);
    src.cbSize = 111;
    EXPECT_EQ(Load_iThreashold_Info(&target, &src, 300), Kez::IPERR_PARAM);
    src = stageRecord(100, 100);
    src.ptFourPoint[3].x = INT64_MAX;
    EXPECT_EQ(Load_iThreashold_Info(&target, &src, 300), Kez::IPERR_PARAM);
}

TEST(ThresholdImagePath, ReductionLevels) {
    struct Case {
        std::uint32_t w, h;
        std::int32_t res;
        std::uint32_t level;
    } const cases[] = {
        {2480, 3508, 300, 0}, {4960, 7016, 600, 1}, {4960, 7016, 400, 1}, {65534, 65534, 399, 0},
        {65535, 10, 300, 1},  {10, 140000, 0, 2},    {0xFFFFFFFFu, 1, 300, 2}, {70000, 70000, 300, 1},
        {140000, 140000, 300, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(get_rescon_level(c.w, c.h, c.res), c.level) << c.w << "x" << c.h;
}

TEST(ThresholdImagePath, BinarisationComparesPixelByPixel) {
    RawImage G = gray(11, 2, 100), T = gray(11, 2, 100), B(11, 2, 3, 1, 1, 0xFF);
    G.row(0)[0] = 99;
    G.row(0)[10] = 0;
    G.row(1)[8] = 101;
    T.row(1)[9] = 101;
    ASSERT_EQ(BinarizeImage_wz_ThresholdImage(G.desc(), T.desc(), B.desc()), 0u);
    EXPECT_EQ(B.bytes, (std::vector<std::uint8_t>{0x80, 0x20, 0xFF, 0x00, 0x40, 0xFF}));
    RawImage B8 = gray(11, 2);
    EXPECT_EQ(BinarizeImage_wz_ThresholdImage(G.desc(), T.desc(), B8.desc()), Kez::IPERR_PARAM);
}

TEST(ThresholdImagePath, OneCentimetreDecidesThePath) {
    // 118 pixels at 300 dpi is 1 cm: the fixed threshold; 119 the
    // threshold image, which here keeps strokes the fixed one loses.
    for (const std::int64_t w : {118, 119}) {
        ShadedPage p(w, 160, 300);
        RawImage viaEntry = bits(w, 160), fixed = bits(w, 160), path = bits(w, 160);
        auto r = stageRecord(w, 160);
        ASSERT_EQ(Binalize_iThreshold(viaEntry.desc(), p.page.desc(), &r), 0u);
        ASSERT_EQ(binarize_simple(fixed.desc(), p.page.desc(), &r), 0u);
        ASSERT_EQ(BinFunc_for_iThreshold(path.desc(), p.page.desc(), &r), 0u);
        EXPECT_NE(fixed.bytes, path.bytes);
        EXPECT_EQ(viaEntry.bytes, w == 118 ? fixed.bytes : path.bytes) << w;
    }
}

TEST(ThresholdImagePath, ShortRecordOnALargePageTouchesNothing) {
    RawImage src = gray(200, 200, 128), dst = bits(200, 200, 0x5A);
    auto r = stageRecord(200, 200);
    r.cbSize = 111;
    EXPECT_EQ(Binalize_iThreshold(dst.desc(), src.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(BinFunc_for_iThreshold(dst.desc(), src.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), 0x5A));
    RawImage gray8 = gray(200, 200), colour(200, 200, 600, 8, 3);
    r.cbSize = 112;
    EXPECT_EQ(BinFunc_for_iThreshold(gray8.desc(), src.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(BinFunc_for_iThreshold(dst.desc(), colour.desc(), &r), Kez::IPERR_UNSUPPORTED);
    r.ptFourPoint[0].y = INT64_MIN;
    EXPECT_EQ(Binalize_iThreshold(dst.desc(), src.desc(), &r), Kez::IPERR_PARAM);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), 0x5A));
}

TEST(ThresholdImagePath, HighResolutionWorksAtHalfSize) {
    // At 600 dpi the threshold image is made from the half-size page with
    // halved corners and doubled back.
    ShadedPage p(300, 260, 600);
    RawImage S = gray(300, 260, 0, 600), T = gray(300, 260, 0, 600);
    auto r = stageRecord(300, 260);
    tagBINFUNC_ITHRESHOLD_INFO copy = r;
    ASSERT_EQ(Load_iThreashold_Info(&copy, &r, 600), 0u);
    const tagBINFUNC_ITHRESHOLD_INFO kept = copy;
    ASSERT_EQ(CreateThresholdImage(p.page.desc(), T.desc(), &copy), 0u);
    EXPECT_EQ(std::memcmp(&copy, &kept, sizeof copy), 0);  // corners halved on a copy of its own

    tagKEZIMAGEINFO half{};
    ASSERT_EQ(GetHalfImage(p.page.desc(), &half), 0u);
    RawImage Th = gray(half.lWidth, half.lHeight, 0, 300);
    tagBINFUNC_ITHRESHOLD_INFO halved = copy;
    for (auto& pt : halved.ptFourPoint) pt = {pt.x / 2, pt.y / 2};
    ASSERT_EQ(CreateThresholdImageCore(&half, Th.desc(), &halved), 0u);
    ASSERT_EQ(GetDoubleImage(Th.desc(), S.desc()), 0u);
    DeleteImageInfo(&half);
    EXPECT_EQ(T.bytes, S.bytes);

    RawImage out = bits(300, 260);
    ASSERT_EQ(Binalize_iThreshold(out.desc(), p.page.desc(), &r), 0u);
    const auto [strokes, ground] = p.score(out);
    EXPECT_GT(strokes, 0.9);
    EXPECT_GT(ground, 0.9);
}

TEST(ThresholdImagePath, TinyWorkingPagesAndUnknownResolutionTakeTheFixedThreshold) {
    // Resolution 0: every page is over 1 cm; below 4 columns or 7 rows (at
    // the working size) the path declines and the fixed threshold answers.
    for (const auto& size : {std::pair{3, 50}, std::pair{50, 6}}) {
        ShadedPage p(size.first, size.second, 0);
        RawImage viaEntry = bits(size.first, size.second), fixed = bits(size.first, size.second),
                 path = bits(size.first, size.second, 0x33);
        auto r = stageRecord(size.first, size.second);
        ASSERT_EQ(Binalize_iThreshold(viaEntry.desc(), p.page.desc(), &r), 0u);
        ASSERT_EQ(binarize_simple(fixed.desc(), p.page.desc(), &r), 0u);
        EXPECT_EQ(BinFunc_for_iThreshold(path.desc(), p.page.desc(), &r), Kez::IPERR_DECLINED);
        EXPECT_EQ(path.bytes, std::vector<std::uint8_t>(path.bytes.size(), 0x33));
        EXPECT_EQ(viaEntry.bytes, fixed.bytes);
    }
    // The working size counts: 6 columns are 3 at the half size of 600 dpi.
    ShadedPage p(6, 300, 600);
    RawImage path = bits(6, 300, 0x33);
    auto r = stageRecord(6, 300);
    EXPECT_EQ(BinFunc_for_iThreshold(path.desc(), p.page.desc(), &r), Kez::IPERR_DECLINED);
    EXPECT_EQ(path.bytes, std::vector<std::uint8_t>(path.bytes.size(), 0x33));
}

TEST(ThresholdImagePath, BlankPagesAtAnyBrightness) {
    // White stays white and black turns black whatever the brightness; a
    // mid-gray sheet turns black only at a dark setting. The white and
    // gray pages are declined by the path and take the fixed threshold.
    struct Case {
        std::uint8_t level;
        std::int32_t brightness;
        std::uint8_t expect;  // every byte of the result
    } const cases[] = {
        {255, 1, 0x00},   {255, 128, 0x00}, {255, 255, 0x00}, {128, 1, 0xFF}, {128, 128, 0x00},
        {128, 255, 0x00}, {0, 1, 0xFF},     {0, 128, 0xFF},   {0, 255, 0xFF},
    };
    for (const Case& c : cases) {
        RawImage src = gray(200, 180, c.level), dst = bits(200, 180, 0x5A);
        auto r = stageRecord(200, 180, c.brightness);
        ASSERT_EQ(Binalize_iThreshold(dst.desc(), src.desc(), &r), 0u);
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), c.expect))
            << int(c.level) << " at brightness " << c.brightness;
    }
}
