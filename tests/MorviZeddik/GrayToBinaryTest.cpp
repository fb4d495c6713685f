#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/GrayToBinary.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;

namespace {

CGrayToBinary::tagINFO record(std::uint64_t method, std::uint64_t brightness, std::uint64_t contrast = 0,
                              std::int32_t curveSet = 0) {
    return CGrayToBinary::tagINFO{sizeof(CGrayToBinary::tagINFO), method, brightness, contrast, curveSet, 0};
}

CImg grayPage(std::int64_t w, std::int64_t h, std::uint8_t value, std::int64_t res = 300) {
    CImg img;
    img.createImg(w, h, 8, 1, 0, res, res);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    std::fill(p, p + img.info().tImageSize, value);
    return img;
}

CImg randomPage(std::int64_t w, std::int64_t h, unsigned seed) {
    CImg img = grayPage(w, h, 0);
    std::mt19937 rng(seed);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(rng());
    return img;
}

int blackPixels(const CImg& img) {
    int n = 0;
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < img.info().lHeight; ++y)
        for (std::int64_t x = 0; x < img.info().lWidth; ++x) n += (p[y * img.info().lSync + (x >> 3)] >> (7 - (x & 7))) & 1;
    return n;
}

}  // namespace

TEST(GrayToBinary, SlicesComeFromTheModelsTables) {
    struct Case {
        const ModelProfile& (*profile)();
        std::uint64_t method, brightness, contrast;
        std::int32_t curveSet;
        std::int32_t slice1, slice2;
    } const cases[] = {
        {brenikProfile, 0, 128, 0, 0, 147, 147},
        {brenikProfile, 0, 128, 0, 1, 144, 144},
        {brenikProfile, 0, 256 + 128, 0, 0, 147, 147},  // brightness modulo 256
        {brenikProfile, 8, 128, 77, 0, 112, 77},       // 255 - Pramix[128], then the contrast
        {pavikProfile, 1, 128, 0, 1, 146, 146},        // one table, selector ignored
        {pavikProfile, 8, 128, 60, 0, 255 - 143, 60},
        {halvoProfile, 5, 128, 0, 1, 132, 132},        // the Lirrin table for every method
        {halvoProfile, 8, 0, 90, 0, 255 - 245, 90},
    };
    for (const Case& c : cases) {
        KezTest::ScopedModelProfile use(c.profile());
        CImg img = grayPage(16, 4, 200);
        CGrayToBinary stage;
        auto rec = record(c.method, c.brightness, c.contrast, c.curveSet);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        stage.IPFirst(img);
        EXPECT_EQ(stage.binFuncInfo().lSlice1, c.slice1) << c.profile().modelName << " method " << c.method;
        if (c.method == 8) {
            EXPECT_EQ(stage.binFuncInfo().lSlice2, c.slice2) << c.profile().modelName;
        }
    }
    EXPECT_EQ(Brenik::BinarizeTableBuilder::getThresholdTable(128, 1), 144);
    EXPECT_EQ(Brenik::BinarizeTableBuilder::getThresholdTablePramix(128, 1), 143);
    EXPECT_EQ(Pavik::BinarizeTableBuilder::getThresholdTablePramix(255), 48);
    EXPECT_EQ(Lirrin::BinarizeTableBuilder::getThresholdTable(255), 40);
}

TEST(GrayToBinary, SetInfoTakesOnlyGrayPagesAndItsOwnRecord) {
    CGrayToBinary stage;
    auto rec = record(0, 128);
    CImg binary;
    binary.createImg(8, 2, 1, 1, 0);
    CImg colour;
    colour.createImg(8, 2, 8, 3, 0);
    CImg gray = grayPage(8, 2, 0);
    EXPECT_EQ(stage.setInfo(binary, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(colour, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_PAR);
    auto wrong = rec;
    wrong.ulSize = 32;
    EXPECT_EQ(stage.setInfo(gray, &wrong), RTN_PAR);
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_OK);
    EXPECT_STREQ(stage.getName(), "GrayToBinary");
}

TEST(GrayToBinary, DoublingMethodsDeliverTwiceTheSizeAndResolution) {
    for (std::uint64_t method : {11u, 12u, 13u}) {
        CImg img = grayPage(100, 50, 20, 200);  // dark: every output pixel black
        CGrayToBinary stage;
        auto rec = record(method, 128);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK) << method;
        EXPECT_EQ(img.info().lWidth, 200);
        EXPECT_EQ(img.info().lHeight, 100);
        EXPECT_EQ(img.info().lXResolution, 400);
        EXPECT_EQ(img.info().lYResolution, 400);
        EXPECT_EQ(img.info().lBps, 1);
        EXPECT_EQ(blackPixels(img), 200 * 100) << method;
        EXPECT_EQ(stage.binFuncInfo().pBFunc, nullptr);
    }
}

TEST(GrayToBinary, BandsShareOneBinariserAndANewPageStartsAFreshOne) {
    CGrayToBinary stage;
    auto rec = record(1, 128);  // error diffusion carries rows across bands
    CImg whole = randomPage(24, 18, 2);
    CImg bands[3] = {randomPage(24, 6, 2), CImg(), CImg()};
    // The same page cut in three bands of six lines.
    for (int b = 0; b < 3; ++b) {
        bands[b].createImg(24, 6, 8, 1, 0, 300, 300);
        std::memcpy(static_cast<Kez::tagIMAGEINFO*>(bands[b])->lpImage,
                    static_cast<const std::uint8_t*>(whole.info().lpImage) + 6 * b * 24, 6 * 24);
    }
    ASSERT_EQ(stage.setInfo(whole, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(whole), RTN_OK);

    ASSERT_EQ(stage.setInfoFirst(bands[0], &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(bands[0]), RTN_OK);
    CBFunc* binariser = stage.binFuncInfo().pBFunc;
    ASSERT_NE(binariser, nullptr);
    ASSERT_EQ(stage.IPMiddle(bands[1]), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().pBFunc, binariser);
    EXPECT_EQ(stage.binFuncInfo().lLineCount, 12);
    ASSERT_EQ(stage.IPLast(bands[2]), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().pBFunc, nullptr);
    for (int b = 0; b < 3; ++b) {
        ASSERT_EQ(bands[b].info().lBps, 1);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(KezTest::rowBytes(bands[b], y, 3), KezTest::rowBytes(whole, 6 * b + y, 3)) << b << "," << y;
    }

    // A new page: the counter starts again from the first band.
    CImg next = randomPage(24, 6, 3);
    ASSERT_EQ(stage.IPFirst(next), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().lLineCount, 6);
    stage.releaseBinalizeHandle();
}

TEST(GrayToBinary, AFailedBinarisationStillReplacesThePage) {
    // Method 8's binariser is not part of this build, and method 4 takes
    // colour only: both report RTN_PAR with a 1-bit page in place.
    for (std::uint64_t method : {8u, 4u, 9u}) {
        CImg img = grayPage(16, 4, 10);
        CGrayToBinary stage;
        auto rec = record(method, 128, 100);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), RTN_PAR) << method;
        EXPECT_EQ(img.info().lBps, 1);
        EXPECT_EQ(img.info().lWidth, 16);
    }
}

TEST(GrayToBinary, ActiveThresholdOnASmallPageUsesTheFixedSlices) {
    // Brightness 200: first slice 256 - 200 = 56, the setting around the
    // middle level.
    CImg img = grayPage(16, 3, 56);
    static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage)[0] = 55;
    CGrayToBinary stage;
    auto rec = record(CGrayToBinary::METHOD_ACTIVE_THRESHOLD, 200, 154);
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(img), RTN_OK);  // a band: the working record stays to be read
    EXPECT_EQ(img.info().lBps, 1);
    EXPECT_EQ(blackPixels(img), 1);
    const tagBINFUNC_ITHRESHOLD_INFO& ith = stage.iThresholdInfo();
    EXPECT_EQ(ith.cbSize, 112u);
    EXPECT_EQ(ith.lSlice, 56);
    EXPECT_EQ(ith.lEdgeSlice, 128);
    EXPECT_EQ(ith.lGaussian, 332);
    EXPECT_EQ(ith.ptFourPoint[3].x, 16);
    EXPECT_EQ(ith.ptFourPoint[3].y, 3);
}

TEST(GrayToBinary, ActiveThresholdKeepsTextOnAShadedSheet) {
    // Strokes 70 levels darker than a background that darkens from 245 to
    // 95 across the sheet: one fixed threshold loses the strokes on one
    // side or the background on the other; the threshold image keeps both.
    constexpr std::int64_t w = 400, h = 300;
    auto stroke = [](std::int64_t x, std::int64_t y) { return (x % 16 < 3 && y % 40 > 6) || (y % 16 < 3 && x % 40 > 6); };
    auto page = [&] {
        CImg img = grayPage(w, h, 0);
        auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                const int background = 245 - static_cast<int>(150 * x / w);
                p[y * w + x] = static_cast<std::uint8_t>(stroke(x, y) ? background - 70 : background);
            }
        return img;
    };
    // Shares of stroke pixels kept black and of background pixels kept white.
    auto score = [&](const CImg& bin) {
        const auto* p = static_cast<const std::uint8_t*>(bin.info().lpImage);
        double strokes = 0, black = 0, ground = 0, white = 0;
        for (std::int64_t y = 8; y < h - 8; ++y)
            for (std::int64_t x = 8; x < w - 8; ++x) {
                const bool b = (p[y * bin.info().lSync + (x >> 3)] >> (7 - (x & 7))) & 1;
                if (stroke(x, y)) {
                    ++strokes;
                    black += b;
                } else {
                    ++ground;
                    white += !b;
                }
            }
        return std::pair{black / strokes, white / ground};
    };
    KezTest::ScopedModelProfile brenik(brenikProfile());
    CImg active = page(), fixed = page();
    CGrayToBinary stage;
    auto rec = record(CGrayToBinary::METHOD_ACTIVE_THRESHOLD, 128, 128);
    ASSERT_EQ(stage.setInfo(active, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(active), RTN_OK);
    rec = record(0, 128);
    ASSERT_EQ(stage.setInfo(fixed, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(fixed), RTN_OK);
    const auto [activeStrokes, activeGround] = score(active);
    const auto [fixedStrokes, fixedGround] = score(fixed);
    EXPECT_GT(activeStrokes, 0.9);
    EXPECT_GT(activeGround, 0.9);
    EXPECT_LT(std::min(fixedStrokes, fixedGround), 0.8);
}
