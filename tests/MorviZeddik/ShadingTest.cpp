// The Brenik shading stage: gains from the references, the per-sample
// correction, tables narrower than the page, pages without tables, the
// platen colour and the hook the page-assembly stage paints through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/PutImageOnSide.h"
#include "MorviZeddik/Shading.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"
#include "support/VectorPaths.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;
using KezTest::rowBytes;

namespace {

// A one-line 16-bit table of the given samples (gray, or colour in the
// given order with the samples listed plane after plane or pixel by pixel).
CImg table16(const std::vector<std::uint16_t>& samples, std::int64_t spp = 1, std::uint64_t order = Kez::PIXEL_ORDER) {
    const std::int64_t width = static_cast<std::int64_t>(samples.size()) / spp;
    CImg img;
    EXPECT_TRUE(img.createImg(width, 1, 16, spp, order));
    std::memcpy(img.info().lpImage, samples.data(), 2 * samples.size());
    return img;
}

std::vector<std::uint16_t> words(const CImg& img) {
    const auto* p = static_cast<const std::uint16_t*>(img.info().lpImage);
    return std::vector<std::uint16_t>(p, p + img.info().tImageSize / 2);
}

// A stage holding the given tables.
void give(CShading& stage, CImg gain, CImg black) {
    tagSHADINGINFO info{232, gain, black};
    CImg page;
    ASSERT_EQ(stage.setInfo(page, &info), RTN_OK);
}

CImg page16(const std::vector<std::uint16_t>& samples) {
    return table16(samples);
}

}  // namespace

TEST(Shading, GainOfAWhiteSample) {
    struct Case {
        std::uint16_t white;
        int target;
        std::uint16_t gain;
    } cases[] = {
        {288, 4607, 65521},  // 4607 x 4096 / 288
        {4095, 4607, 4608},
        {0, 4607, 65535},
        {287, 4607, 65535},  // 287 x 16 does not exceed the target
        {288, 4608, 65535},  // nor does 288 x 16 = 4608
        {1000, 0, 0},        // a target of 0 clears the line
    };
    for (const Case& c : cases) {
        std::uint16_t w = c.white;
        CShading::makeWhiteDataLine(&w, 1, c.target);
        EXPECT_EQ(w, c.gain) << c.white << " for " << c.target;
    }
}

TEST(Shading, EachSampleLosesItsBlackAndTakesItsGain) {
    struct Case {
        int bits;
        std::uint16_t sample, black, gain;
        std::uint8_t out;
    } cases[] = {
        {8, 200, 10, 4096, 190}, {8, 200, 10, 65535, 255}, {8, 5, 10, 65535, 0},
        {16, 4000, 0, 4096, 250}, {16, 4000, 100, 65535, 255}, {16, 90, 100, 65535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.sample << ", black " << c.black << ", gain " << c.gain);
        CShading stage;
        give(stage, table16({c.gain}), table16({c.black}));
        CImg page = c.bits == 8 ? KezTest::makeImage(1, 1, 8, 1, Kez::PIXEL_ORDER, {static_cast<std::uint8_t>(c.sample)})
                                : page16({c.sample});
        ASSERT_EQ(stage.IP(page), RTN_OK);
        EXPECT_EQ(page.info().lBps, 8);
        EXPECT_EQ(rowBytes(page, 0, 1)[0], c.out);
    }
}

// A line long enough for the vectorised loops' bodies and tails: every
// sample of it, 8-bit and 16-bit, by the correction's formula, over
// samples, black levels and gains that reach both ends of their ranges.
TEST(Shading, LongLinesFollowTheFormulaInEverySample) {
    const std::int64_t n = 203;
    std::vector<std::uint16_t> gain(n), black(n), samples(n);
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (std::int64_t x = 0; x < n; ++x) {
        gain[x] = x % 17 == 0 ? 65535 : static_cast<std::uint16_t>(next());
        black[x] = static_cast<std::uint16_t>(next() % 300);
        samples[x] = static_cast<std::uint16_t>(x % 13 == 0 ? 65535 : next());
    }
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        CShading stage;
        give(stage, table16(gain), table16(black));
        std::vector<std::uint8_t> bytes(n);
        for (std::int64_t x = 0; x < n; ++x) bytes[x] = static_cast<std::uint8_t>(samples[x]);
        CImg page = bits == 8 ? KezTest::makeImage(n, 1, 8, 1, Kez::PIXEL_ORDER, bytes) : page16(samples);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        const std::vector<std::uint8_t> row = rowBytes(page, 0, n);
        for (std::int64_t x = 0; x < n; ++x) {
            const std::uint32_t s = bits == 8 ? bytes[x] : samples[x];
            const std::uint32_t d = s > black[x] ? s - black[x] : 0;
            const std::uint32_t v = (d * gain[x]) >> (bits == 8 ? 12 : 16);
            ASSERT_EQ(row[x], v > 255 ? 255 : v) << "column " << x;
        }
    }
}

// Columns past either table are not corrected and stay 0, in gray as in
// colour, and nothing past a table is read.
TEST(Shading, PagesWiderThanTheTables) {
    CShading gray;
    give(gray, table16({4096, 4096, 4096, 4096, 4096}), table16({0, 0, 0, 0}));
    CImg page = KezTest::makeImage(8, 2, 8, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(16, 100));
    ASSERT_EQ(gray.IP(page), RTN_OK);
    EXPECT_EQ(rowBytes(page, 1, 8), (std::vector<std::uint8_t>{100, 100, 100, 100, 0, 0, 0, 0}));

    // Plane-order colour: gains of three planes of four columns.
    CShading colour;
    give(colour, table16({4096, 4096, 4096, 4096, 8192, 8192, 8192, 8192, 2048, 2048, 2048, 2048}, 3, Kez::LINE_ORDER),
         table16({10, 10, 10, 10, 10, 10}));
    std::vector<std::uint8_t> planes;
    for (std::uint8_t v : {50, 60, 70})
        for (int x = 0; x < 6; ++x) planes.push_back(v);
    CImg rgb = KezTest::makeImage(6, 1, 8, 3, Kez::LINE_ORDER, planes);
    ASSERT_EQ(colour.IP(rgb), RTN_OK);
    EXPECT_EQ(rgb.info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(rgb.info().lSync, 18);
    // Red (50 - 10) x 1, green (60 - 10) x 2, blue (70 - 10) / 2.
    EXPECT_EQ(rowBytes(rgb, 0, 18), (std::vector<std::uint8_t>{40, 100, 30, 40, 100, 30, 40, 100, 30, 40, 100, 30,
                                                               0, 0, 0, 0, 0, 0}));

    // Pixel order takes the tables' entries of the same index.
    CShading pixels;
    give(pixels, table16({4096, 8192, 2048}, 3), table16({10, 10, 10}, 3));
    CImg interleaved = KezTest::makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {50, 60, 70, 50, 60, 70});
    ASSERT_EQ(pixels.IP(interleaved), RTN_OK);
    EXPECT_EQ(rowBytes(interleaved, 0, 6), (std::vector<std::uint8_t>{40, 100, 30, 0, 0, 0}));
}

TEST(Shading, RefusalsAndPagesWithoutTables) {
    CShading stage;
    // 16-bit samples are scaled from 12 bits and keep their high byte.
    CImg page = page16({4095, 4096, 65535, 0, 16, 2048});
    ASSERT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(rowBytes(page, 0, 6), (std::vector<std::uint8_t>{255, 255, 255, 0, 1, 128}));
    // An 8-bit page needs the tables; another depth passes.
    CImg gray8 = KezTest::makeImage(2, 1, 8, 1, Kez::PIXEL_ORDER, {1, 2});
    void* before = gray8.info().lpImage;
    EXPECT_EQ(stage.IP(gray8), RTN_PAR);
    EXPECT_EQ(gray8.info().lpImage, before);
    CImg bits = KezTest::makeImage(8, 1, 1, 1, Kez::PIXEL_ORDER, {0x55});
    EXPECT_EQ(stage.IP(bits), RTN_OK);
    EXPECT_EQ(bits.info().lBps, 1);

    // A record of the wrong size keeps the tables given before.
    give(stage, table16({4096}), table16({0}));
    CImg none;
    EXPECT_EQ(stage.setInfo(none, nullptr), RTN_PAR);
    tagSHADINGINFO wrong{231, CImg(), CImg()};
    EXPECT_EQ(stage.setInfo(none, &wrong), RTN_PAR);
    EXPECT_FALSE(stage.info().imgWhite.isNull());

    // A gain table in pixel order does not fit a plane-order page.
    CImg planes = KezTest::makeImage(1, 1, 8, 3, Kez::LINE_ORDER, {1, 2, 3});
    before = planes.info().lpImage;
    EXPECT_EQ(stage.IP(planes), RTN_PAR);
    EXPECT_EQ(planes.info().lpImage, before);

    // A model whose scanner shades leaves the page as it is.
    KezTest::ScopedModelProfile pavik(pavikProfile());
    CImg kept = KezTest::makeImage(2, 1, 8, 1, Kez::PIXEL_ORDER, {1, 2});
    EXPECT_EQ(stage.IP(kept), RTN_OK);
    EXPECT_EQ(rowBytes(kept, 0, 2), (std::vector<std::uint8_t>{1, 2}));
}

TEST(Shading, CalibrationMakesTablesAndThePlatenColour) {
    CShading stage;
    // White 1200 over black 160 gives 1040 and the gain 4607 x 4096 / 1040;
    // the black table holds 160 / 16. The platen colour is the untouched
    // white (here 800, 50 in 8 bits) corrected: (50 - 10) x 18144 / 4096.
    CImg white = table16({1200, 1200, 1200}), black = table16({160, 160, 160}), org = table16({800, 800, 800}), unused;
    ASSERT_EQ(stage.makeShadingData(white, black, org, unused, 0), RTN_OK);
    EXPECT_EQ(words(white), (std::vector<std::uint16_t>{18144, 18144, 18144}));
    EXPECT_EQ(words(black), (std::vector<std::uint16_t>{10, 10, 10}));
    EXPECT_FALSE(stage.platenColor().isColor);
    EXPECT_EQ(stage.platenColor().gray, 177);

    // White equal to black everywhere: every gain 65535. A colour channel
    // whose raw white / 16 is below its black level is 0; others clamp at 255.
    CImg same = table16({160, 160, 160, 160, 160, 160}, 3), blackC = table16({160, 160, 160, 160, 160, 160}, 3),
         orgC = table16({3000, 100, 1000, 3000, 100, 1000}, 3);
    ASSERT_EQ(stage.makeShadingData(same, blackC, orgC, unused, 1), RTN_OK);
    EXPECT_EQ(words(same), std::vector<std::uint16_t>(6, 65535));
    EXPECT_TRUE(stage.platenColor().isColor);
    EXPECT_EQ(stage.platenColor().red, 255);
    EXPECT_EQ(stage.platenColor().green, 0);
    EXPECT_EQ(stage.platenColor().blue, 255);

    // Wrong depth or unequal sizes: nothing changed.
    CImg w8 = KezTest::makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3}), b16 = table16({1, 2});
    CImg w16 = table16({500, 500, 500});
    EXPECT_EQ(stage.makeShadingData(w8, b16, org, unused, 0), RTN_PAR);
    EXPECT_EQ(stage.makeShadingData(w16, b16, org, unused, 0), RTN_PAR);
    EXPECT_EQ(stage.makeShadingData(w16, black, org, unused, 2), RTN_PAR);
    EXPECT_EQ(words(w16), (std::vector<std::uint16_t>{500, 500, 500}));
    EXPECT_TRUE(stage.platenColor().isColor);
}

TEST(Shading, PlatenColourOfALineAtAnOddAddress) {
    // A host's 16-bit line need not start on an even byte: two colour
    // pixels stored from byte 1 of a 13-byte buffer.
    const std::uint16_t samples[6] = {100, 200, 300, 300, 400, 500};
    std::vector<std::uint8_t> bytes(13, 0);
    std::memcpy(bytes.data() + 1, samples, sizeof samples);
    CImg line = KezTest::makeImage(13, 1, 8, 1, Kez::PIXEL_ORDER, bytes);
    Kez::tagIMAGEINFO* d = line;
    const Kez::tagIMAGEINFO whole = *d;
    d->lpImage = static_cast<std::uint8_t*>(whole.lpImage) + 1;
    d->lWidth = 2;
    d->lBps = 16;
    d->lSpp = 3;
    d->lSync = 12;
    d->tImageSize = 12;
    CShading stage;
    const tagRTN r = stage.makeShadingData(line);
    *d = whole;  // the image frees the buffer it was given
    ASSERT_EQ(r, RTN_OK);
    EXPECT_TRUE(stage.platenColor().isColor);
    EXPECT_EQ(stage.platenColor().red, 200);
    EXPECT_EQ(stage.platenColor().green, 300);
    EXPECT_EQ(stage.platenColor().blue, 400);
}

TEST(Shading, PlatenHookPaintsOnlyPagesOfItsKind) {
    CShading stage;
    CImg line = KezTest::makeImage(4, 1, 8, 3, Kez::PIXEL_ORDER, {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30});
    ASSERT_EQ(stage.makeShadingData(line), RTN_OK);
    // A colour platen does not paint a gray page.
    CImg gray = KezTest::makeImage(3, 2, 8, 1, Kez::PIXEL_ORDER, {9, 9, 9, 9, 9, 9});
    EXPECT_EQ(stage.fixPlatenImage(gray), RTN_PAR);
    EXPECT_EQ(rowBytes(gray, 1, 3), (std::vector<std::uint8_t>{9, 9, 9}));
    CImg empty;
    EXPECT_EQ(stage.fixPlatenImage(empty), RTN_PAR);
    // Outside the rectangle, in the measured colour.
    CImg rgb = KezTest::makeImage(3, 2, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(18, 1));
    ASSERT_EQ(stage.fixPlatenImage(rgb, Kez::tagRECT{1, 0, 3, 2}), RTN_OK);
    EXPECT_EQ(rowBytes(rgb, 1, 9), (std::vector<std::uint8_t>{10, 20, 30, 1, 1, 1, 1, 1, 1}));
    // A plane-order page becomes a pixel-order page, painted whole.
    CImg planes = KezTest::makeImage(2, 1, 8, 3, Kez::LINE_ORDER, {1, 1, 2, 2, 3, 3});
    ASSERT_EQ(stage.fixPlatenImage(planes), RTN_OK);
    EXPECT_EQ(planes.info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(rowBytes(planes, 0, 6), (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30}));
}

// The page-assembly stage, given the two sides' shading stages, fills the
// lines the shorter side lacks with that side's platen colour.
TEST(Shading, PageAssemblyPaintsEachSidesPlatenColour) {
    for (bool leftShorter : {false, true}) {
        SCOPED_TRACE(leftShorter);
        CShading leftShading, rightShading;
        CImg l = KezTest::makeImage(2, 1, 8, 1, Kez::PIXEL_ORDER, {30, 30});
        CImg r = KezTest::makeImage(2, 1, 8, 1, Kez::PIXEL_ORDER, {77, 77});
        ASSERT_EQ(leftShading.makeShadingData(l), RTN_OK);
        ASSERT_EQ(rightShading.makeShadingData(r), RTN_OK);
        CImg left = KezTest::makeImage(4, leftShorter ? 90 : 100, 8, 1, Kez::PIXEL_ORDER,
                                       std::vector<std::uint8_t>(leftShorter ? 360 : 400, 5));
        CImg right = KezTest::makeImage(3, leftShorter ? 100 : 90, 8, 1, Kez::PIXEL_ORDER,
                                        std::vector<std::uint8_t>(leftShorter ? 300 : 270, 6));
        CPutImageOnSide stage;
        tagPUTIMAGEONSIDEINFO info{48, 1, 0, &right, true, {}, &leftShading, &rightShading};
        ASSERT_EQ(stage.setInfo(left, &info), RTN_OK);
        ASSERT_EQ(stage.IP(left), RTN_OK);
        ASSERT_EQ(left.info().lWidth, 7);
        ASSERT_EQ(left.info().lHeight, 100);
        EXPECT_EQ(rowBytes(left, 10, 7), (std::vector<std::uint8_t>{5, 5, 5, 5, 6, 6, 6}));
        EXPECT_EQ(rowBytes(left, 95, 7), leftShorter ? (std::vector<std::uint8_t>{30, 30, 30, 30, 6, 6, 6})
                                                     : (std::vector<std::uint8_t>{5, 5, 5, 5, 77, 77, 77}));
    }
}

// With a gain of 1.0 and no black, a plane-order page comes out as the same
// samples in pixel order, at every column (whole groups of pixels and the
// rest).
// The planes' interleaving has a vector twin: both give the pixels.
TEST(Shading, UnitGainGivesThePlanesInPixelOrderOnBothPaths) {
    for (const std::int64_t width : {19, 32, 203}) {  // the tail alone, whole vectors, both
        std::vector<std::uint8_t> planes;
        for (int c = 0; c < 3; ++c)
            for (std::int64_t x = 0; x < width; ++x) planes.push_back(static_cast<std::uint8_t>(10 * c + 3 * x + 1));
        KezTest::underBothPaths([&](bool vector) {
            SCOPED_TRACE(testing::Message() << "width " << width << (vector ? ", vector" : ", plain"));
            CShading stage;
            give(stage, table16(std::vector<std::uint16_t>(3 * width, 4096), 3, Kez::LINE_ORDER),
                 table16(std::vector<std::uint16_t>(width, 0)));
            CImg page = KezTest::makeImage(width, 1, 8, 3, Kez::LINE_ORDER, planes);
            ASSERT_EQ(stage.IP(page), RTN_OK);
            const std::vector<std::uint8_t> row = rowBytes(page, 0, 3 * width);
            for (std::int64_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(row[static_cast<std::size_t>(3 * x + c)], planes[static_cast<std::size_t>(c * width + x)])
                        << x << "," << c;
        });
    }
}
