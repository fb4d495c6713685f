#include "KezIp/DetectTextSlant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "KezIp/Binalize.h"
#include "support/RawImage.h"

namespace {

using KezTest::RawImage;
using TextSlant::dx_table;
using TextSlant::kUnsheared;

// A 1-bit page of text lines that run exactly along the sheared rows of
// slope `slope` (positive: descending to the right, one line further down
// every |slope| pixels; kUnsheared: level): every `pitch` lines a line of
// `thickness` rows of words, each word five bytes of `ink` and a blank byte.
RawImage textLines(std::int64_t width, std::int64_t height, std::int32_t slope, std::uint8_t ink = 0xFF,
                   std::int64_t pitch = 24, std::int64_t thickness = 9) {
    RawImage page(width, height, (width + 7) / 8, 1, 1, 0);
    const std::int64_t bytes = width / 8;
    const std::int32_t d = slope < 0 ? -slope : slope;
    const std::int64_t shift = slope == kUnsheared ? 0 : width / d;
    for (std::int64_t r = shift + pitch; r + shift + pitch < height; ++r) {
        if ((r % pitch) >= thickness) continue;
        for (std::int64_t b = 0; b < bytes; ++b) {
            if (b % 6 == 5) continue;
            const std::int64_t move = slope == kUnsheared ? 0 : b * 8 / d;
            page.row(slope < 0 ? r - move : r + move)[b] = ink;
        }
    }
    return page;
}

tagDETECTTEXTSLANTINFO record(tagBINFUNCINFO* bin = nullptr, std::int64_t halveAbove = 0) {
    tagDETECTTEXTSLANTINFO info{};
    info.cbsize = kDetectTextSlantInfoSize;
    info.pBinFuncInfo = bin;
    info.lHalveAbove = halveAbove;
    info.dAngle = 99.0;
    return info;
}

double measure(tagKEZIMAGEINFO* page, tagBINFUNCINFO* bin = nullptr, std::int64_t halveAbove = 0) {
    tagDETECTTEXTSLANTINFO info = record(bin, halveAbove);
    EXPECT_EQ(DetectTextSlant(page, &info), 0);
    return info.dAngle;
}

TEST(DetectTextSlant, TextAlongATableSlopeGivesItsAngle) {
    for (const std::int32_t slope : {565, -565, 144, -96, 41, -41, 19, -19}) {
        RawImage page = textLines(1200, 900, slope);
        EXPECT_DOUBLE_EQ(measure(page.desc()), std::atan(1.0 / slope)) << "slope " << slope;
    }
}

TEST(DetectTextSlant, LevelBlankAndNarrowPagesGiveNoSlant) {
    // Level text keeps the unsheared best: no sheared score is larger.
    RawImage level = textLines(1200, 900, kUnsheared);
    EXPECT_EQ(measure(level.desc()), 0.0);

    // A blank page scores 0 unsheared and searches no further.
    RawImage blank(1200, 900, 150, 1, 1, 0);
    TextSlant::ACCURACYINFO best;
    EXPECT_EQ(TextSlant::GetMaxAccuracy(blank.desc(), &best), 1);
    EXPECT_EQ(best.lSlope, kUnsheared);
    EXPECT_EQ(measure(blank.desc()), 0.0);

    // Fewer than 8 pixels a line: no whole byte is counted.
    RawImage narrow(7, 300, 1, 1, 1, 0);
    for (std::int64_t y = 0; y < 300; y += 3) narrow.row(y)[0] = 0xFE;
    EXPECT_EQ(measure(narrow.desc()), 0.0);
}

TEST(DetectTextSlant, HalvesFromTwiceTheLimitOn) {
    // Ink only on odd columns: the halved page (even columns) is blank.
    for (const auto& [dpi, angle] : {std::pair<std::int64_t, double>{300, 0.0}, {299, std::atan(1.0 / 57)}}) {
        RawImage page = textLines(1200, 900, 57, 0x55);
        page.info.lXResolution = dpi;
        EXPECT_DOUBLE_EQ(measure(page.desc(), nullptr, 150), angle) << dpi << " dpi";
        EXPECT_DOUBLE_EQ(measure(page.desc(), nullptr, 0), std::atan(1.0 / 57)) << "no limit";
    }
    // Halving a page of text keeps the angle.
    RawImage page = textLines(1600, 1200, -30);
    EXPECT_NEAR(measure(page.desc(), nullptr, 150), std::atan(1.0 / -30), 0.003);
}

TEST(DetectTextSlant, GrayAndColourPagesAreBinarisedFirst) {
    const std::int32_t slope = -72;
    RawImage bits = textLines(960, 700, slope);
    RawImage gray(960, 700, 960, 8, 1, 0);
    RawImage colour(960, 700, 960 * 3, 8, 3, 0);
    for (std::int64_t y = 0; y < 700; ++y) {
        for (std::int64_t x = 0; x < 960; ++x) {
            const std::uint8_t v = bits.bit(x, y) ? 30 : 220;
            gray.row(y)[x] = v;
            for (int c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = v;
        }
    }
    for (RawImage* page : {&gray, &colour}) {
        tagBINFUNCINFO bin{};
        bin.cbSize = kBinFuncInfoSize;
        bin.dwType = BFUNC_THRESHOLD;
        bin.lSlice1 = bin.lSlice2 = 128;
        EXPECT_DOUBLE_EQ(measure(page->desc(), &bin), std::atan(1.0 / slope)) << "spp " << page->info.lSpp;
        EXPECT_EQ(bin.pBFunc, nullptr) << "the binariser is released";
    }
}

TEST(DetectTextSlant, RefusesMissingRecordsAndPages) {
    RawImage gray(64, 64, 64, 8, 1, 200);
    tagDETECTTEXTSLANTINFO info = record();
    EXPECT_EQ(DetectTextSlant(gray.desc(), &info), 87) << "gray page without a binarisation record";
    EXPECT_EQ(info.dAngle, 99.0);
    EXPECT_EQ(DetectTextSlant(gray.desc(), nullptr), 87);
    info.cbsize = kDetectTextSlantInfoSize - 1;
    EXPECT_EQ(DetectTextSlant(gray.desc(), &info), 87);
    info = record();
    EXPECT_EQ(DetectTextSlant(nullptr, &info), 87);
    RawImage bits(64, 64, 8, 1, 1, 0xFF);
    bits.info.tImageSize = 8 * 63;  // one row short
    EXPECT_EQ(DetectTextSlant(bits.desc(), &info), 87);
    EXPECT_EQ(info.dAngle, 99.0);
}

// The counts from the line sums are those of the byte-by-byte walk, for
// every slope, both ways, on widths that are and are not whole bytes.
TEST(DetectTextSlant, LineSumsCountAsTheByteWalk) {
    std::mt19937 random(7);
    for (const std::int64_t width : {203, 640, 1000}) {
        RawImage page(width, 157, (width + 7) / 8 + 3, 1, 1, 0);
        for (auto& b : page.bytes) b = static_cast<std::uint8_t>(random() & random());
        TextSlant::CLineBitSums sums;
        ASSERT_TRUE(sums.Build(page.info));
        std::vector<std::int32_t> slopes(dx_table.begin(), dx_table.end());
        slopes.push_back(kUnsheared);
        for (const std::int32_t dx : slopes) {
            std::vector<unsigned> walked(157, 0), summed(157, 0);
            EXPECT_EQ(TextSlant::GetAccuracy<1>(page.desc(), dx, walked.data()),
                      TextSlant::GetAccuracy<1>(page.desc(), dx, summed.data(), &sums))
                << width << " down " << dx;
            EXPECT_EQ(walked, summed);
            EXPECT_EQ(TextSlant::GetAccuracy<-1>(page.desc(), dx, walked.data()),
                      TextSlant::GetAccuracy<-1>(page.desc(), dx, summed.data(), &sums))
                << width << " up " << dx;
            EXPECT_EQ(walked, summed);
        }
    }
}

TEST(DetectTextSlant, ScoreAveragesTheChangesAtOrAboveTheMean) {
    // Rows with 0, 8, 8, 0, 16 black pixels: changes 8, 0, 8, 16 over five
    // rows, mean 32 / 5; the strong ones 8, 8, 16 average 32 / 3.
    RawImage page(16, 5, 2, 1, 1, 0);
    page.row(1)[0] = 0xFF;
    page.row(2)[1] = 0xFF;
    page.row(4)[0] = page.row(4)[1] = 0xFF;
    std::vector<unsigned> counts(5);
    EXPECT_DOUBLE_EQ(TextSlant::GetAccuracy<1>(page.desc(), kUnsheared, counts.data()), 32.0 / 3);
    EXPECT_EQ(counts, (std::vector<unsigned>{0, 8, 8, 0, 16}));
    // Sheared by as many lines as the page has: no rows, score 0.
    RawImage wide(160, 8, 20, 1, 1, 0xF0);
    for (const int dir : {1, -1}) {
        const double score = dir > 0 ? TextSlant::GetAccuracy<1>(wide.desc(), 20, counts.data())
                                     : TextSlant::GetAccuracy<-1>(wide.desc(), 20, counts.data());
        EXPECT_EQ(score, 0.0) << dir;
    }
}

}  // namespace
