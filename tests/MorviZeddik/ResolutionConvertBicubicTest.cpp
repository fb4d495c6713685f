#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Kez/Img.h"
#include "KezIp/Bicubic.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "support/PageFixtures.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CResolutionConvertNormal;
using Kez::Morvi::RTN_OK;
using Kez::Morvi::RTN_PAR;
using KezTest::flatPage;
using KezTest::makePage;
using KezTest::noisePage;
using KezTest::resolutionRecord;
using KezTest::rows;
using KezTest::sample;

namespace {

Kez::Morvi::tagRTN convertPage(CImg& page, tagRESOLUTIONCONVERTINFO rec) {
    CResolutionConvertNormal stage;
    Kez::Morvi::tagRTN r = stage.setInfo(page, &rec);
    if (r == RTN_OK) r = stage.IP(page);
    return r;
}

int clampDiv(int sum, int divisor) {
    const int q = sum / divisor;
    return std::clamp(q, 0, 255);
}

}  // namespace

// Flat pages stay flat in every mode; in 2:3 the interpolated samples of a
// flat area come out one lower (the weights sum to 8191 of 8192).
TEST(ResolutionConvertBicubic, FlatPagesStayFlat) {
    struct Case {
        std::int64_t inRes, outRes, spp;
    } cases[] = {{300, 600, 1}, {300, 600, 3}, {150, 600, 1}, {200, 600, 3}, {300, 700, 1}};
    for (const Case& c : cases) {
        CImg page = flatPage(13, 11, c.spp, c.inRes, c.inRes, 100);
        const auto rec = resolutionRecord(13, 11, c.inRes, c.inRes, c.outRes, c.outRes);
        ASSERT_EQ(convertPage(page, rec), RTN_OK);
        ASSERT_EQ(page.info().lWidth, rec.lOutWidth);
        ASSERT_EQ(page.info().lHeight, rec.lOutHeight);
        for (auto v : rows(page)) ASSERT_EQ(v, 100) << c.inRes << "->" << c.outRes;
    }

    CImg page = flatPage(12, 10, 1, 400, 300, 100);
    ASSERT_EQ(convertPage(page, resolutionRecord(12, 10, 400, 300, 600, 600)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 18);
    ASSERT_EQ(page.info().lHeight, 20);
    for (std::int64_t y = 0; y < 20; ++y) {
        // Outputs 4, 5, 7, 8, ... (3m + 4, 3m + 5) are interpolated; 3m + 3
        // copies; the head and the right end follow their own rules.
        for (std::int64_t m = 0; m <= 12 / 2 - 3; ++m) {
            EXPECT_EQ(sample(page, 3 * m + 3, y), 100);
            EXPECT_EQ(sample(page, 3 * m + 4, y), 99);
            EXPECT_EQ(sample(page, 3 * m + 5, y), 99);
        }
        EXPECT_EQ(sample(page, 0, y), 100);
        EXPECT_EQ(sample(page, 17, y), 100);
    }
}

// 300 to 600: output line 2k copies input line k; line 1 is the plain
// average of lines 0 and 1; interior odd lines are (-a + 5b + 5c - d) / 8.
TEST(ResolutionConvertBicubic, DoublingVertically) {
    const std::uint8_t v[8] = {10, 200, 30, 250, 0, 90, 180, 60};
    CImg page = makePage(4, 8, 1, 300, 300, [&](std::int64_t, std::int64_t y, int) { return v[y]; });
    auto rec = resolutionRecord(4, 8, 300, 300, 300, 600);
    ASSERT_EQ(convertPage(page, rec), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 16);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(sample(page, 2, 2 * k), v[k]) << k;
    EXPECT_EQ(sample(page, 2, 1), (v[0] + v[1]) / 2);
    for (int k = 1; k <= 5; ++k) {
        const int sum = -v[k - 1] + 5 * v[k] + 5 * v[k + 1] - v[k + 2];
        EXPECT_EQ(sample(page, 2, 2 * k + 1), sum < 0 ? 0 : clampDiv(sum, 8)) << k;
    }
    // Bottom: between the last two lines linearly, then beyond the last
    // line by linear extrapolation, clamped.
    EXPECT_EQ(sample(page, 2, 13), (v[6] + v[7]) / 2);
    EXPECT_EQ(sample(page, 2, 15), std::clamp((3 * v[7] - v[6]) / 2, 0, 255));
}

TEST(ResolutionConvertBicubic, DoublingHorizontally) {
    const std::uint8_t v[7] = {10, 200, 30, 250, 0, 90, 180};
    CImg page = makePage(7, 3, 3, 300, 300, [&](std::int64_t x, std::int64_t, int c) {
        return static_cast<std::uint8_t>(v[x] / (c + 1));
    });
    ASSERT_EQ(convertPage(page, resolutionRecord(7, 3, 300, 300, 600, 600)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 14);
    for (int c = 0; c < 3; ++c) {
        auto s = [&](int i) { return v[i] / (c + 1); };
        EXPECT_EQ(sample(page, 0, 0, c), s(0));
        EXPECT_EQ(sample(page, 1, 0, c), (s(0) + s(1)) / 2);
        for (int m = 1; m <= 7 - 3; ++m) {
            const int sum = -64 * (s(m - 1) + s(m + 2)) + 320 * (s(m) + s(m + 1));
            EXPECT_EQ(sample(page, 2 * m + 1, 0, c), sum < 0 ? 0 : clampDiv(sum, 512)) << m;
            EXPECT_EQ(sample(page, 2 * m + 2, 0, c), s(m + 1));
        }
        EXPECT_EQ(sample(page, 11, 0, c), (s(5) + s(6)) / 2);
        EXPECT_EQ(sample(page, 12, 0, c), s(6));
        EXPECT_EQ(sample(page, 13, 0, c), std::clamp((3 * s(6) - s(5)) / 2, 0, 255));
    }
}

// 200 to 600: the general expander copies source sample k to output 3k in
// the interior.
TEST(ResolutionConvertBicubic, TriplingCopiesTheSourceSamples) {
    CImg page = noisePage(9, 4, 1, 200, 200, 21);
    CImg source = page;
    ASSERT_EQ(convertPage(page, resolutionRecord(9, 4, 200, 200, 600, 600)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 27);
    ASSERT_EQ(page.info().lHeight, 12);
    for (int k = 0; k <= 7; ++k) EXPECT_EQ(sample(page, 3 * k, 0), sample(source, k, 0)) << k;
}

// Three lines to twelve: 0-3 linear between lines 0 and 1, 4-7 between 1
// and 2, 8 the copy of line 2 and 9-11 its extrapolation.
TEST(ResolutionConvertBicubic, ThreeLinesToTwelve) {
    const std::uint8_t v[3] = {0, 128, 192};
    CImg page = makePage(3, 3, 1, 100, 100, [&](std::int64_t, std::int64_t y, int) { return v[y]; });
    auto rec = resolutionRecord(3, 3, 100, 100, 100, 400);
    ASSERT_EQ(convertPage(page, rec), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 12);
    const int expected[12] = {0, 32, 64, 96, 128, 144, 160, 176, 192, 208, 224, 240};
    for (int y = 0; y < 12; ++y) EXPECT_EQ(sample(page, 1, y), expected[y]) << y;
}

TEST(ResolutionConvertBicubic, ExactlyOnePointFourTimesTakesTheCubicPath) {
    // A spike line: the cubic step overshoots where repetition would not.
    const std::uint8_t v[10] = {50, 50, 50, 50, 250, 50, 50, 50, 50, 50};
    CImg page = makePage(4, 10, 1, 300, 300, [&](std::int64_t, std::int64_t y, int) { return v[y]; });
    auto rec = resolutionRecord(4, 10, 300, 300, 300, 300);
    rec.lOutHeight = 14;
    rec.lOutYResolution = 420;
    ASSERT_EQ(convertPage(page, rec), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 14);
    bool undershoot = false;
    for (int y = 0; y < 14; ++y) undershoot |= sample(page, 0, y) < 50;
    EXPECT_TRUE(undershoot);
}

TEST(ResolutionConvertBicubic, PagesTheExpandersCannotTakeAreRefused) {
    // A smaller output width with a height enlarged 1.4 times or more.
    CImg page = noisePage(10, 10, 1, 300, 300, 2);
    const auto before = rows(page);
    EXPECT_EQ(convertPage(page, resolutionRecord(10, 10, 300, 300, 200, 600)), RTN_PAR);
    EXPECT_EQ(rows(page), before);
    // Narrower or lower than three samples.
    CImg narrow = noisePage(2, 10, 3, 300, 300, 2);
    EXPECT_EQ(convertPage(narrow, resolutionRecord(2, 10, 300, 300, 600, 600)), RTN_PAR);
    CImg low = noisePage(10, 2, 1, 300, 300, 2);
    EXPECT_EQ(convertPage(low, resolutionRecord(10, 2, 300, 300, 600, 600)), RTN_PAR);
    // A record whose input height is not the page's.
    CImg other = noisePage(10, 10, 1, 300, 300, 2);
    auto rec = resolutionRecord(10, 10, 300, 300, 600, 600);
    rec.lInHeight = 11;
    CResolutionConvertNormal stage;
    ASSERT_EQ(stage.setInfo(other, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(other), RTN_PAR);
}

// A dark-to-light step in 2:3 overshoots and is clamped.
TEST(ResolutionConvertBicubic, TwoToThreeStepIsClamped) {
    CImg page = makePage(12, 4, 1, 400, 400, [](std::int64_t x, std::int64_t, int) {
        return static_cast<std::uint8_t>(x < 6 ? 0 : 255);
    });
    ASSERT_EQ(convertPage(page, resolutionRecord(12, 4, 400, 400, 600, 600)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 18);
    std::vector<int> line;
    for (int x = 0; x < 18; ++x) line.push_back(sample(page, x, 0));
    EXPECT_EQ(*std::min_element(line.begin(), line.end()), 0);
    EXPECT_EQ(*std::max_element(line.begin(), line.end()), 255);
    EXPECT_TRUE(std::is_sorted(line.begin(), line.begin() + 7));
}

TEST(BicubicKernel, WeightsAtTheMidpoint) {
    EXPECT_EQ(Kez::Morvi::GetOutValue(96, -8), -32768);
    EXPECT_EQ(Kez::Morvi::GetInValue(32, -8), 163840);
    EXPECT_EQ(Kez::Morvi::GetInValue(0, -8), 262144);
    EXPECT_EQ(Kez::Morvi::GetOutValue(64, -8), 0);
    EXPECT_EQ(Kez::Morvi::GetOutValue(128, -8), 0);
    // Every weight set sums to one.
    for (int t = 0; t <= 64; ++t) {
        const auto sum = Kez::Morvi::GetOutValue(t + 64, -8) + Kez::Morvi::GetInValue(t, -8) +
                         Kez::Morvi::GetInValue(64 - t, -8) + Kez::Morvi::GetOutValue(128 - t, -8);
        EXPECT_EQ(sum, 262144) << t;
    }
}

TEST(BicubicKernel, QuadrupleExpanderOnOneLine) {
    const std::uint8_t s[5] = {0, 64, 128, 64, 0};
    std::uint8_t d[20] = {};
    Kez::tagIMAGEINFO src{};
    src.lpImage = const_cast<std::uint8_t*>(s);
    src.lWidth = 5;
    src.lSpp = 1;
    Kez::tagIMAGEINFO dst{};
    dst.lpImage = d;
    dst.lWidth = 20;
    ASSERT_EQ(Kez::Morvi::ExpandOneLine_Bicubic_Quadruple_Template(src, dst, -8), RTN_OK);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 16);
    EXPECT_EQ(d[2], 32);
    EXPECT_EQ(d[3], 48);
    EXPECT_EQ(d[4], 64);
    // m = 1: (s0, s1, s2, s3) = (0, 64, 128, 64).
    EXPECT_EQ(d[5], (456 * 64 + 152 * 128 - 24 * 64) / 512);
    EXPECT_EQ(d[6], (320 * 64 + 320 * 128 - 64 * 64) / 512);
    EXPECT_EQ(d[7], (152 * 64 + 456 * 128 - 72 * 64) / 512);
    EXPECT_EQ(d[8], 128);
    EXPECT_EQ(d[16], 0);  // position 4: the last sample
    EXPECT_EQ(d[19], 0);  // extrapolated below 0, clamped
    // A destination not wider than the source is refused by the general form.
    dst.lWidth = 5;
    EXPECT_EQ(Kez::Morvi::ExpandOneLine_Bicubic_Template(src, dst, -8), RTN_PAR);
}

// The stage expands whole lines by weight phases; the one-line expanders
// apply the taps one output at a time. On a page whose lines are all the
// same (so the vertical pass changes nothing) both give the same samples.
TEST(ResolutionConvertBicubic, LineExpansionMatchesTheOneLineExpanders) {
    struct Case {
        std::int64_t width, spp, inRes, outRes;
    } cases[] = {{37, 3, 300, 600}, {37, 1, 150, 600}, {36, 3, 400, 600}, {33, 1, 200, 600},
                 {41, 3, 300, 700}, {200, 1, 300, 1200}, {150, 3, 100, 600}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.width + c.outRes));
        std::vector<std::uint8_t> line(static_cast<std::size_t>(c.width * c.spp));
        for (auto& v : line) v = static_cast<std::uint8_t>(rng() & 0xFF);
        CImg page = makePage(c.width, 5, c.spp, c.inRes, c.inRes, [&](std::int64_t x, std::int64_t, int ch) {
            return line[static_cast<std::size_t>(x * c.spp + ch)];
        });
        const auto rec = resolutionRecord(c.width, 5, c.inRes, c.inRes, c.outRes, c.outRes);
        ASSERT_EQ(convertPage(page, rec), RTN_OK);

        std::vector<std::uint8_t> expected(static_cast<std::size_t>(rec.lOutWidth * c.spp));
        Kez::tagIMAGEINFO src{};
        src.lpImage = line.data();
        src.lWidth = c.width;
        src.lSpp = c.spp;
        Kez::tagIMAGEINFO dst{};
        dst.lpImage = expected.data();
        dst.lWidth = rec.lOutWidth;
        Kez::Morvi::tagRTN r;
        if (rec.lOutWidth == 2 * c.width) {
            r = Kez::Morvi::ExpandOneLine_Bicubic_Twice_Template(src, dst, -8);
        } else if (rec.lOutWidth == 4 * c.width) {
            r = Kez::Morvi::ExpandOneLine_Bicubic_Quadruple_Template(src, dst, -8);
        } else if (2 * rec.lOutWidth == 3 * c.width) {
            r = Kez::Morvi::ExpandOneLine_Bicubic_2to3_Template(src, dst, -8);
        } else {
            r = Kez::Morvi::ExpandOneLine_Bicubic_Template(src, dst, -8);
        }
        ASSERT_EQ(r, RTN_OK);
        for (std::int64_t y = 0; y < page.info().lHeight; ++y) {
            const std::uint8_t* row = KezTest::row(page, y);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), row)) << c.inRes << "->" << c.outRes << " line " << y;
        }
    }
}

// Output line j stands for input position j x in / out: the first interval
// is linear, inner intervals cubic, the last interval linear, and the
// positions past the last line are extrapolated from the last two lines.
TEST(ResolutionConvertBicubic, VerticalPassFollowsThePositions) {
    const std::int64_t sizes[][2] = {{7, 17}, {10, 14}, {5, 23}, {12, 30}, {4, 8}, {3, 5}};
    for (const auto& sz : sizes) {
        const std::int64_t in = sz[0], out = sz[1];
        CImg page = noisePage(5, in, 1, 100, 100, static_cast<unsigned>(in * 100 + out));
        CImg source = page;
        auto rec = resolutionRecord(5, in, 100, 100, 100, 100);
        rec.lOutHeight = out;
        rec.lOutYResolution = 100 * out / in + 1;
        ASSERT_EQ(convertPage(page, rec), RTN_OK);
        ASSERT_EQ(page.info().lHeight, out);
        auto inner = [](std::int64_t t) { return t * t * t - 128 * t * t + 262144; };
        auto outer = [](std::int64_t u) { return -u * u * u + 320 * u * u - 32768 * u + 1048576; };
        for (std::int64_t x = 0; x < 5; ++x) {
            auto s = [&](std::int64_t y) { return static_cast<std::int64_t>(sample(source, x, y)); };
            for (std::int64_t j = 0; j < out; ++j) {
                const std::int64_t i = j * in / out;
                const std::int64_t t = (j * in % out) * 64 / out;
                std::int64_t v;
                if (i == 0) {
                    v = (s(1) * t + s(0) * (64 - t)) / 64;
                } else if (i <= in - 3) {
                    const std::int64_t sum =
                        s(i - 1) * outer(t + 64) + s(i) * inner(t) + s(i + 1) * inner(64 - t) + s(i + 2) * outer(128 - t);
                    v = std::clamp<std::int64_t>(sum / 262144, 0, 255);
                } else {
                    const std::int64_t T = t + 64 * (i - (in - 2));
                    v = std::clamp<std::int64_t>((s(in - 1) * T + s(in - 2) * (64 - T)) / 64, 0, 255);
                }
                EXPECT_EQ(sample(page, x, j), v) << in << "->" << out << " line " << j << " column " << x;
            }
        }
    }
}
