// The family's stages as the Halvo model runs them (its profile): shading
// that only measures and paints the platen colour, sRGB conversion with
// the Halvo matrix, colour saturation with the Halvo parameter, corner
// detection on 200-byte corner records, the offset cut, the crop and the
// 180-degree correction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/CutStages.h"
#include "MorviZeddik/Detect4Points.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/SpecialFilter.h"
#include "support/ImageFixture.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"
#include "support/VectorPaths.h"

using namespace Kez::Morvi;
using Brenik::CShading;
using KezTest::allBytes;
using KezTest::makeImage;
using KezTest::rowBytes;

namespace {

// Every test here runs under the Halvo profile.
class HalvoStages : public ::testing::Test {
protected:
    // Being a fixture member, it is constructed before SetUp and the test body and destroyed after
    // TearDown, so a stage made inside a test meets the Halvo profile from its constructor to its
    // destructor.
    KezTest::ScopedModelProfile m_profile{halvoProfile()};
};

// A Halvo corner record as the family's stages take it (they read no field
// past the 200 bytes the two share).
Brenik::tagDETECT4POINTSINFO* family(Halvo::tagDETECT4POINTSINFO& c) {
    // The two record types are siblings under one base, so the pointer goes up to the shared part
    // and down again. Nothing is copied: what a stage writes through the result lands in the
    // caller's Halvo record, which has to outlive the stage's use of it.
    return static_cast<Brenik::tagDETECT4POINTSINFO*>(static_cast<Brenik::tagDETECT4POINTSCOMMON*>(&c));
}

// A one-line white reference of 16-bit samples.
CImg white16(std::int64_t width, std::int64_t spp, std::uint64_t order, const std::vector<std::uint16_t>& samples) {
    // The samples are copied as they lie in memory, so the caller gives width x spp of them
    // already in the stated order: pixel by pixel for PIXEL_ORDER, one whole plane after another
    // for LINE_ORDER.
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return makeImage(width, 1, 16, spp, order, bytes);
}

// The pixel at (x, y) of an 8-bit pixel-order page.
std::vector<std::uint8_t> pixelAt(const CImg& img, std::int64_t x, std::int64_t y) {
    // One sample is taken as one byte, so pixel x starts at byte x * spp. The result is a copy of
    // spp bytes and does not follow later changes to the page.
    const std::int64_t spp = img.info().lSpp;
    const std::vector<std::uint8_t> row = rowBytes(img, y, img.info().lWidth * spp);
    return {row.begin() + x * spp, row.begin() + (x + 1) * spp};
}

}  // namespace

// ---- shading and the platen colour

TEST_F(HalvoStages, ShadingOnlyLogsAndLeavesPagesByteIdentical) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");

    CShading stage;
    // The record is its declared size followed by two images. Only the white one is created here,
    // and the other may stay empty.
    Brenik::tagSHADINGINFO rec{232, CImg(), CImg()};
    ASSERT_TRUE(rec.imgWhite.createImg(4, 1, 16, 1, Kez::PIXEL_ORDER));
    CImg none;
    ASSERT_EQ(stage.setInfoFirst(none, &rec), RTN_OK);
    // The record goes in with the first band only; the later bands pass null and must still be
    // accepted.
    EXPECT_EQ(stage.setInfoMiddle(none, nullptr), RTN_OK);
    EXPECT_EQ(stage.setInfoLast(none, nullptr), RTN_OK);
    // One byte short of the 232-byte record is enough for a refusal.
    rec.ulSize = 231;
    EXPECT_EQ(stage.setInfo(none, &rec), RTN_PAR);

    // 8-bit colour, 16-bit gray (not narrowed) and plane-order colour.
    std::vector<CImg> pages;
    pages.push_back(makeImage(3, 2, 8, 3, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    pages.push_back(makeImage(2, 2, 16, 1, Kez::PIXEL_ORDER, {0x34, 0x12, 0xFF, 0xFF, 0, 1, 2, 3}));
    pages.push_back(makeImage(2, 1, 8, 3, Kez::LINE_ORDER, {10, 20, 30, 40, 50, 60}));
    for (CImg& page : pages) {
        // The bytes and the descriptor are both kept, because a stage could leave the pixels alone
        // and still narrow the depth or change the order. All five calls run on the same page, so
        // a change made by any of them shows in the comparison after the last.
        const std::vector<std::uint8_t> before = allBytes(page);
        const Kez::tagIMAGEINFO was = page.info();
        EXPECT_EQ(stage.IP(page), RTN_OK);
        EXPECT_EQ(stage.IPFirst(page), RTN_OK);
        EXPECT_EQ(stage.IPMiddle(page), RTN_OK);
        EXPECT_EQ(stage.IPLast(page), RTN_OK);
        EXPECT_EQ(stage.Shading(page), RTN_OK);
        EXPECT_EQ(allBytes(page), before);
        EXPECT_EQ(page.info().lBps, was.lBps);
        EXPECT_EQ(page.info().ulRGBOrder, was.ulRGBOrder);
    }
    // The logger is released before its file is read back, so the count below runs on a log that
    // nobody is still writing.
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    const std::string line = "CShading::Shading() does not need to work. The scanner has already done shading process.";
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    // Three pages times five calls (IP, IPFirst, IPMiddle, IPLast and Shading itself) make 15. A
    // band form that returned without reaching Shading, or one that logged twice, would change the
    // count.
    EXPECT_EQ(count, 15u) << log;
}

// The white line is reduced to one mean a channel, and the fraction is dropped. Colour fills red,
// green and blue and leaves gray at 0; gray does the reverse. The expected values stand in the
// order gray, red, green, blue, isColor.
TEST_F(HalvoStages, PlatenColourFromOneWhiteLine) {
    struct Case {
        const char* what;
        CImg white;
        CShading::tagSHADING_AVARAGE expected;
    };
    std::vector<Case> cases;
    // Red is (199 + 201) / 2 = 200, green (189 + 191) / 2 = 190 and blue (181 + 179) / 2 = 180.
    // Reading these bytes as planes would mix the channels and give other means.
    cases.push_back({"8-bit colour, pixel order",
                     makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {199, 189, 181, 201, 191, 179}),
                     {0, 200, 190, 180, true}});
    // The planes are {10, 11}, {20, 23} and {30, 35}: 21 / 2 = 10, 43 / 2 = 21 and 65 / 2 = 32,
    // each rounded down.
    cases.push_back({"8-bit colour, plane order", makeImage(2, 1, 8, 3, Kez::LINE_ORDER, {10, 11, 20, 23, 30, 35}),
                     {0, 10, 21, 32, true}});
    // The sums 601, 6001 and 24 over three pixels give 200, 2000 and 8. The green mean of 2000
    // shows that 16-bit colour is not brought down to 8 bits either.
    cases.push_back({"16-bit colour, plane order: the plane means",
                     white16(3, 3, Kez::LINE_ORDER, {100, 200, 301, 1000, 2000, 3001, 7, 8, 9}),
                     {0, 200, 2000, 8, true}});
    cases.push_back({"16-bit gray above 255 kept as measured", white16(2, 1, Kez::PIXEL_ORDER, {1000, 1001}),
                     {1000, 0, 0, 0, false}});
    cases.push_back({"8-bit gray", makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {0, 255, 255}), {170, 0, 0, 0, false}});
    for (Case& c : cases) {
        // A new stage for each case, so that the zeros expected in the unused channels cannot be
        // hidden by an earlier measurement.
        CShading stage;
        ASSERT_EQ(stage.makeShadingData(c.white), RTN_OK) << c.what;
        const CShading::tagSHADING_AVARAGE& p = stage.platenColor();
        EXPECT_EQ(p.gray, c.expected.gray) << c.what;
        EXPECT_EQ(p.red, c.expected.red) << c.what;
        EXPECT_EQ(p.green, c.expected.green) << c.what;
        EXPECT_EQ(p.blue, c.expected.blue) << c.what;
        EXPECT_EQ(p.isColor, c.expected.isColor) << c.what;
    }
}

TEST_F(HalvoStages, PlatenColourSumsInSixtyFourBits) {
    // 70000 samples of 65535: a 32-bit sum wraps (to 2^32 - 70000 past
    // 4 587 450 000) and would give a mean near 4.
    const std::int64_t width = 70000;
    CShading stage;
    CImg gray = white16(width, 1, Kez::PIXEL_ORDER, std::vector<std::uint16_t>(width, 65535));
    ASSERT_EQ(stage.makeShadingData(gray), RTN_OK);
    // Cut to 32 bits, the sum 4 587 450 000 would be 292 482 704 and the mean 4178. Only a wider
    // sum gives back the 65535 that every sample holds.
    EXPECT_EQ(stage.platenColor().gray, 65535);
    CImg colour = white16(width, 3, Kez::PIXEL_ORDER, std::vector<std::uint16_t>(3 * width, 65534));
    // The same stage measures again and the new result replaces the gray one. Each channel adds up
    // 70000 samples of 65534, so each of the three sums is past 32 bits too.
    ASSERT_EQ(stage.makeShadingData(colour), RTN_OK);
    EXPECT_EQ(stage.platenColor().red, 65534);
    EXPECT_EQ(stage.platenColor().blue, 65534);
}

TEST_F(HalvoStages, UnsuitableWhiteLinesAreRefusedAndTheColourStays) {
    CShading stage;
    CImg good = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {200, 190, 180});
    // A good measurement comes first, so that the stage holds values a refused line could spoil.
    // With a new stage, a colour that was wrongly cleared to 0 would go unnoticed.
    ASSERT_EQ(stage.makeShadingData(good), RTN_OK);
    struct Case {
        const char* what;
        CImg white;
    };
    std::vector<Case> cases;
    // Each case breaks one condition: a single line, a width above 0, 8 or 16 bits, 1 or 3
    // samples, one of the two known orders, and an image that exists. The buffers have the size
    // their descriptor calls for; 2 pixels of 12 bits, for example, take 3 bytes.
    cases.push_back({"two lines", makeImage(2, 2, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3, 4})});
    cases.push_back({"width 0", makeImage(0, 1, 8, 1, Kez::PIXEL_ORDER, {})});
    cases.push_back({"1 bit", makeImage(8, 1, 1, 1, Kez::PIXEL_ORDER, {0xFF})});
    cases.push_back({"12 bits", makeImage(2, 1, 12, 1, Kez::PIXEL_ORDER, {1, 2, 3})});
    cases.push_back({"2 samples", makeImage(2, 1, 8, 2, Kez::PIXEL_ORDER, {1, 2, 3, 4})});
    cases.push_back({"order 2", makeImage(2, 1, 8, 1, 2, {1, 2})});
    cases.push_back({"empty", CImg()});
    // One stage goes through all the cases, so the refusal has to come before the stored means are
    // touched: red 200, blue 180 and the colour flag must survive seven refusals in a row.
    for (Case& c : cases) {
        EXPECT_EQ(stage.makeShadingData(c.white), RTN_PAR) << c.what;
        EXPECT_EQ(stage.platenColor().red, 200) << c.what;
        EXPECT_EQ(stage.platenColor().blue, 180) << c.what;
        EXPECT_TRUE(stage.platenColor().isColor) << c.what;
    }
}

TEST_F(HalvoStages, PlatenFillPaintsPagesOfTheMeasuredKind) {
    // Without calibration: gray pages black, colour pages not filled.
    {
        // A stage that has measured nothing behaves as if it had measured gray 0. That is why a
        // gray page is painted black, while a colour page counts as the wrong kind and keeps its
        // bytes.
        CShading fresh;
        CImg gray = makeImage(2, 2, 8, 1, Kez::PIXEL_ORDER, {9, 9, 9, 9});
        EXPECT_EQ(fresh.fixPlatenImage(gray), RTN_OK);
        EXPECT_EQ(allBytes(gray), std::vector<std::uint8_t>(4, 0));
        CImg colour = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {9, 9, 9});
        EXPECT_EQ(fresh.fixPlatenImage(colour), RTN_PAR);
        EXPECT_EQ(allBytes(colour), (std::vector<std::uint8_t>{9, 9, 9}));
        CImg empty;
        EXPECT_EQ(fresh.fixPlatenImage(empty), RTN_PAR);
    }
    // Means (200, 190, 180) paint red 200, green 190, blue 180; a plane-order
    // page is re-made in pixel order first.
    {
        CShading stage;
        CImg white = makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {199, 189, 181, 201, 191, 179});
        ASSERT_EQ(stage.makeShadingData(white), RTN_OK);
        CImg page = makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(6, 0));
        ASSERT_EQ(stage.fixPlatenImage(page), RTN_OK);
        EXPECT_EQ(allBytes(page), (std::vector<std::uint8_t>{200, 190, 180, 200, 190, 180}));
        // The page object itself is changed: after the call its order is PIXEL_ORDER, so a caller
        // must not go on using an order it read before the fill.
        CImg planes = makeImage(2, 2, 8, 3, Kez::LINE_ORDER, std::vector<std::uint8_t>(12, 7));
        ASSERT_EQ(stage.fixPlatenImage(planes), RTN_OK);
        EXPECT_EQ(planes.info().ulRGBOrder, Kez::PIXEL_ORDER);
        // (1, 1) is the last pixel of the 2 x 2 page, so the fill has reached the end of the
        // second line after the change of order.
        EXPECT_EQ(pixelAt(planes, 1, 1), (std::vector<std::uint8_t>{200, 190, 180}));
        CImg gray = makeImage(1, 1, 8, 1, Kez::PIXEL_ORDER, {5});
        // The measured kind must match in this direction as well: after a colour measurement a
        // gray page is refused, not painted with the unused gray mean of 0.
        EXPECT_EQ(stage.fixPlatenImage(gray), RTN_PAR);
        EXPECT_EQ(allBytes(gray), std::vector<std::uint8_t>{5});
    }
    // A 16-bit mean above 255 paints 255, not its low byte (1000 & 255 = 232).
    {
        CShading stage;
        CImg white = white16(2, 1, Kez::PIXEL_ORDER, {1000, 1000});
        ASSERT_EQ(stage.makeShadingData(white), RTN_OK);
        CImg gray = makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3});
        // The rectangle marks what is kept, with right and bottom exclusive. {1, 0, 2, 1} covers
        // just the middle pixel, which stays 2 while the pixels on both sides of it are painted.
        ASSERT_EQ(stage.fixPlatenImage(gray, Kez::tagRECT{1, 0, 2, 1}), RTN_OK);
        EXPECT_EQ(allBytes(gray), (std::vector<std::uint8_t>{255, 2, 255}));
    }
}

// ---- sRGB conversion

TEST_F(HalvoStages, SRGBConversionWithTheHalvoMatrix) {
    // Matrix B for Type 0 and 1: (255, 0, 0) gives 255 (255 x 1062 is past
    // the limit), (25245 + 512) >> 10 = 25 and (53040 + 512) >> 10 = 52.
    CImg none;
    for (std::int32_t type : {0, 1}) {
        Brenik::CSRGBConversion stage;
        // The record's own matrix is all zero here. Were it used for these types, every output
        // would be 0, so the expected 255, 25, 52 also proves that Type 0 and 1 take the built-in
        // matrix.
        Brenik::tagSRGBCONVERSIONINFO rec{88, type, 0, {}};
        ASSERT_EQ(stage.setInfoFirst(none, &rec), RTN_OK);
        EXPECT_EQ(stage.setInfoMiddle(none, nullptr), RTN_OK);
        EXPECT_EQ(stage.setInfoLast(none, nullptr), RTN_OK);
        CImg px = makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {255, 0, 0, 255, 255, 255});
        ASSERT_EQ(stage.IP(px), RTN_OK);
        EXPECT_EQ(allBytes(px), (std::vector<std::uint8_t>{255, 25, 52, 255, 255, 255})) << type;
    }

    // Type 3 is refused on 24-bit pixel-order colour and has no effect on
    // any other page.
    Brenik::CSRGBConversion stage;
    Brenik::tagSRGBCONVERSIONINFO bad{88, 3, 0, {}};
    // setInfo accepts the unknown type; the refusal comes only when a page that would be converted
    // arrives. A caller therefore has to check the result of IP as well.
    ASSERT_EQ(stage.setInfo(none, &bad), RTN_OK);
    CImg colour = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {1, 2, 3});
    EXPECT_EQ(stage.IP(colour), RTN_PAR);
    EXPECT_EQ(allBytes(colour), (std::vector<std::uint8_t>{1, 2, 3}));
    // A gray, a plane-order and a 16-bit page, all run on the stage still set to Type 3. They
    // return RTN_OK, so the kind of page is looked at before the type is.
    std::vector<CImg> others;
    others.push_back(makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3}));
    others.push_back(makeImage(1, 1, 8, 3, Kez::LINE_ORDER, {1, 2, 3}));
    others.push_back(makeImage(1, 1, 16, 3, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6}));
    for (CImg& page : others) {
        const std::vector<std::uint8_t> before = allBytes(page);
        EXPECT_EQ(stage.IPMiddle(page), RTN_OK);
        EXPECT_EQ(allBytes(page), before);
    }
}

TEST_F(HalvoStages, SRGBRoundingAtTheLimits) {
    // Row sums s = 260607, 260608 and -513 from a Type-2 matrix within 16
    // bits (the vector path's), the pixels spread over a line long enough
    // for whole vector steps and a tail.
    const std::int64_t matrix[3][3] = {{1022, -1, 0}, {1022, -2, 0}, {-513, 0, 0}};
    Brenik::tagSRGBCONVERSIONINFO rec{88, 2, 0, {}};
    std::memcpy(rec.Matrix, matrix, sizeof matrix);
    std::vector<std::uint8_t> line;
    for (int x = 0; x < 37; ++x) {
        const bool top = x % 2 == 0;
        line.insert(line.end(), {static_cast<std::uint8_t>(top ? 255 : 1), static_cast<std::uint8_t>(top ? 3 : 0), 0});
    }
    KezTest::underBothPaths([&](bool vector) {
        // The page is made anew for each path because the conversion works in place; a shared page
        // would hand the second path the output of the first.
        CImg page = makeImage(37, 1, 8, 3, Kez::PIXEL_ORDER, line);
        Brenik::CSRGBConversion stage;
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        for (std::int64_t x = 0; x < 37; ++x) {
            // (255, 3, 0): 260607 -> 254, 260604 -> 254 (red and green);
            // blue -130815 -> 0. (1, 0, 0): 1022 -> 1, 1022 -> 1, -513 -> 0.
            const std::vector<std::uint8_t> want =
                x % 2 == 0 ? std::vector<std::uint8_t>{254, 254, 0} : std::vector<std::uint8_t>{1, 1, 0};
            EXPECT_EQ(pixelAt(page, x, 0), want) << x << (vector ? " vector" : " plain");
        }
        // The pixels are (255, 2, 0): red is 260610 - 2 = 260608, and 260608 + 512 is exactly 255
        // x 1024. One less gave 254 above, so the two pages together pin the rounding to a single
        // unit.
        CImg edge = makeImage(17, 1, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(51, 0));
        for (std::int64_t x = 0; x < 17; ++x) {
            static_cast<std::uint8_t*>(edge.info().lpImage)[3 * x] = 255;
            static_cast<std::uint8_t*>(edge.info().lpImage)[3 * x + 1] = 2;
        }
        ASSERT_EQ(stage.IP(edge), RTN_OK);
        // 260608 is the first sum that gives 255.
        for (std::int64_t x = 0; x < 17; ++x) EXPECT_EQ(pixelAt(edge, x, 0)[0], 255) << x;
    });
}

TEST_F(HalvoStages, SRGBVectorAndPlainPathsMatchTheSums) {
    // Random pages and matrices within 16 bits, within 2^21 and beyond:
    // every path gives clamp((s + 512) >> 10) of the exact sum.
    std::mt19937_64 rng(70);
    // The sizes of coefficient are chosen around the limits of narrower arithmetic. Even the
    // largest is exact in 64 bits: three products of at most 2^36 x 255 stay below 2^46, so the
    // plain reference sum cannot overflow.
    const std::int64_t bounds[] = {1300, 32767, 2'000'000, std::int64_t{1} << 36};
    for (std::int64_t bound : bounds) {
        std::int64_t m[3][3];
        std::uniform_int_distribution<std::int64_t> coef(-bound, bound);
        for (auto& row : m)
            for (auto& c : row) c = coef(rng);
        // A line of 53 pixels is 159 bytes, no multiple of 16, so a vector path has to deal with a
        // remainder on each of the three lines.
        const std::int64_t width = 53, height = 3;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height * 3));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> expected = bytes;
        for (std::size_t i = 0; i < expected.size(); i += 3)
            for (int c = 0; c < 3; ++c) {
                // The sum reads the untouched source and writes to the copy. Reading from the copy
                // would feed the new red into the green and blue sums of the same pixel.
                const std::int64_t s = m[c][0] * bytes[i] + m[c][1] * bytes[i + 1] + m[c][2] * bytes[i + 2];
                const std::int64_t o = (s + 512) >> 10;
                expected[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
            }
        Brenik::tagSRGBCONVERSIONINFO rec{88, 2, 0, {}};
        std::memcpy(rec.Matrix, m, sizeof m);
        KezTest::underBothPaths([&](bool vector) {
            CImg page = makeImage(width, height, 8, 3, Kez::PIXEL_ORDER, bytes);
            Brenik::CSRGBConversion stage;
            ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(page), RTN_OK);
            EXPECT_EQ(allBytes(page), expected) << "bound " << bound << (vector ? " vector" : " plain");
        });
    }
}

// ---- colour saturation

TEST_F(HalvoStages, ColorSaturationWithTheHalvoParameter) {
    // A light page with a darker block and a band of paper whose
    // neighbouring pixels differ by 16 a channel (48 in all, an edge for
    // 3 x 15 but not for 3 x 18): the stage's result is one ColorSaturation
    // call in mode 4 with parameters -1 and 15 and the page's corners.
    const std::int64_t w = 40, h = 30;
    std::vector<std::uint8_t> bytes;
    std::mt19937 rng(15);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const bool block = x > 10 && x < 25 && y > 8 && y < 20;
            const int band = y >= 24 && y < 27 && x % 2 == 1 ? 16 : 0;
            for (int c = 0; c < 3; ++c)
                bytes.push_back(
                    static_cast<std::uint8_t>((block ? 90 : 215 + 5 * c - band) + static_cast<int>(rng() % 3)));
        }
    // Two pages from the same bytes: one goes through the stage, the other through the library
    // call that serves as the reference. Both are changed in place.
    CImg page = makeImage(w, h, 8, 3, Kez::PIXEL_ORDER, bytes);
    CImg direct = makeImage(w, h, 8, 3, Kez::PIXEL_ORDER, bytes);
    tagCOLOR_SATURATION_INFO rec{};
    rec.ulSize = 104;
    rec.lCommand = 4;
    rec.lLevel = -1;
    rec.lEdgeLevel = 15;
    rec.ptCorner[0] = {0, 0};
    rec.ptCorner[1] = {w, 0};
    rec.ptCorner[2] = {0, h};
    rec.ptCorner[3] = {w, h};
    // A copy of the descriptor is handed over, but its pixel pointer still leads to the reference
    // page, so the call changes that page.
    Kez::tagIMAGEINFO d = direct.info();
    ASSERT_EQ(ColorSaturation(Kez::asKezImageInfo(&d), &rec), 0);

    Brenik::CColorSaturate stage;
    // The stage takes its settings from the profile and the page, not from this argument. A
    // pointer to a mere int is accepted, and reading it as a record would run past its end.
    int anything = 7;
    EXPECT_EQ(stage.setInfo(page, &anything), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(allBytes(page), allBytes(direct));
    // Without this check the comparison above would also pass if both calls had left the page
    // alone.
    EXPECT_NE(allBytes(page), bytes);
    {
        CImg other = makeImage(w, h, 8, 3, Kez::PIXEL_ORDER, bytes);
        // The stage was made and set up under Halvo and only runs under this other profile. The
        // result differs, so the parameter is looked up when IP runs, not when the stage is set
        // up. The Halvo profile applies again after the closing brace.
        KezTest::ScopedModelProfile brenik(brenikProfile());
        ASSERT_EQ(stage.IP(other), RTN_OK);
        EXPECT_NE(allBytes(other), allBytes(page));
    }

    // 16 bits are refused; the band forms are not offered.
    CImg deep = makeImage(2, 2, 16, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(24, 1));
    EXPECT_EQ(stage.IP(deep), RTN_PAR);
    EXPECT_EQ(stage.IPFirst(page), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(page), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(page), RTN_NOSPT);
}

// ---- corner detection

namespace {

// A detector that records what the stages hand it and answers fixed
// corners.
struct Seen {
    // Commands pile up over the calls, while setting and scan hold only what the last call
    // brought. live counts detectors constructed less those destroyed.
    std::vector<std::uint32_t> commands;
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO setting{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO scan{};
    int live = 0;
};
// Global, because the stages create their detectors through a plain function pointer, which leaves
// no way to pass the test's own object along. Every test, and every case that counts commands, has
// to start from an empty one.
Seen g_seen;

class CFixedCorners : public CDetectSlantAndSizeBase {
public:
    CFixedCorners() { ++g_seen.live; }
    ~CFixedCorners() override { --g_seen.live; }
    bool CanBandProcess() override { return true; }
    int Proc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC* record) override {
        // The base record can be read as the extended one because this class is registered for
        // SLANTSIZE_TYPE_ONERADIATE_EX alone, whose calls carry that layout.
        auto* ex = reinterpret_cast<tagDETECTSLANTSIZEEX_ONERADIATE_EX*>(record);
        g_seen.commands.push_back(record->dwCommand);
        // Both parts are copied by value, so a test can look at them after the stage and the
        // records it built are gone.
        g_seen.setting = *ex->pSettingInfo;
        g_seen.scan = *ex->pScanInfo;
        if (record->dwCommand == SLANTSIZE_CMD_RESULT) {
            // The values are position, size, the corners left top, right top, left bottom and
            // right bottom, and the slant. The corners differ slightly from the position and size,
            // which lets a test tell which of the two a rectangle was built from.
            WriteResult(record, {{10, 20}, {300, 400}, {12, 20}, {310, 24}, {10, 418}, {308, 420}, {300, 4}});
            ex->pScanInfo->backResult.dwFlags = record->dwFlags;
            // The back gets a position and size of 0, so a back rectangle with real numbers in it
            // can only come from the corners.
            WriteResult(&ex->pScanInfo->backResult, {{0, 0}, {0, 0}, {5, 7}, {95, 6}, {4, 88}, {96, 90}, {90, -1}});
        }
        return 0;
    }
    int InitProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
    int ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
};

class HalvoCorners : public HalvoStages {
protected:
    void SetUp() override {
        g_seen = Seen{};
        // The factory that was in place is kept for TearDown; otherwise later tests in the same
        // program would go on getting the fixed corners. The lambda captures nothing, as it must
        // to become a function pointer.
        m_saved = SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX,
                                              [] { return static_cast<CDetectSlantAndSizeBase*>(new CFixedCorners); });
    }
    void TearDown() override {
        SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX, m_saved);
        // TearDown runs after the body's local stages are destroyed, so any detector still counted
        // here was created by a stage and never deleted.
        EXPECT_EQ(g_seen.live, 0) << "a detector was left behind";
    }

    static Halvo::tagDETECT4POINTSINFO corners(std::uint64_t size) {
        Halvo::tagDETECT4POINTSINFO c{};
        // The size is only what the record claims: the fields behind it are always there and
        // filled. A stage that ignored the size would pick up the trims, and the test would see
        // it. The four trims all differ, so mixed-up sides show too.
        c.ulSize = size;
        c.Size = {2100, 2970};
        c.lTopMargin = 30;
        c.lBottomMargin = 40;
        c.lTopTrim = 1;
        c.lLeftTrim = 3;
        c.lRightTrim = 4;
        c.lBottomTrim = 2;
        return c;
    }

    static CImg band(std::int64_t lines) {
        CImg img;
        // EXPECT, since the fatal ASSERT form needs a function that returns void.
        EXPECT_TRUE(img.createImg(16, lines, 8, 3, Kez::PIXEL_ORDER, 300, 300));
        return img;
    }

    PFN_CREATESLANTSIZEDETECTOR m_saved = nullptr;
};

}  // namespace

TEST_F(HalvoCorners, SimplexRecordsOf168AndMoreTheTrimsOnlyFrom200) {
    struct Case {
        std::uint64_t size;
        tagRTN setInfo;
        std::int64_t topTrim;  // what the detector is handed
    };
    // 168 is the smallest record accepted. A trim block that is only partly declared counts as
    // absent: 199 hands over 0 just as 168 does, although the first trims would fit into it.
    for (const Case& c : {Case{167, RTN_PAR, 0}, Case{168, RTN_OK, 0}, Case{199, RTN_OK, 0}, Case{200, RTN_OK, 1}}) {
        g_seen = Seen{};
        Halvo::tagDETECT4POINTSINFO rec = corners(c.size);
        Brenik::tagDETECT4POINTSSTAGEINFO stageRec{72, family(rec), {-1, -1, -1, -1}, 16, 10, 1, 0, 0, {}};
        CImg page = band(10);
        Brenik::CDetect4Points stage;
        ASSERT_EQ(stage.setInfo(page, &stageRec), c.setInfo) << c.size;
        if (c.setInfo != RTN_OK) {
            // The refusal comes before the detector is given any command, so a bad record leaves
            // no half-started detection behind.
            EXPECT_TRUE(g_seen.commands.empty());
            continue;
        }
        ASSERT_EQ(stage.IP(page), RTN_OK) << c.size;
        EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 1, 6})) << c.size;
        EXPECT_EQ(g_seen.setting.revise_margin_front[0], c.topTrim) << c.size;
        // Entry 0 is the top trim and entry 2 the right trim of 4. Both are taken or both are 0,
        // depending on the declared size alone.
        EXPECT_EQ(g_seen.setting.revise_margin_front[2], c.topTrim == 0 ? 0 : 4) << c.size;
        EXPECT_EQ(rec.LeftTop.x, 12);
        EXPECT_EQ(rec.rectDoc.left, 10);
        // The simplex rectangle comes from position and size: 10 + 300 = 310 and, below, 20 + 400
        // = 420. The corner at (12, 20) does not move its left edge, which stays 10.
        EXPECT_EQ(rec.rectDoc.right, 310);  // x + width
        EXPECT_EQ(rec.rectDoc.bottom, 420);
        EXPECT_EQ(rec.vectorSlant.x, 300);
        // The results are written back without raising the size field, so a 168-byte caller still
        // holds a 168-byte record.
        EXPECT_EQ(rec.ulSize, c.size);
    }
}

TEST_F(HalvoCorners, DuplexTakesOnly200ByteRecords) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    Halvo::tagDETECT4POINTSINFO f = corners(200), b = corners(200);
    // The back's trim differs from the front's 1, so the 9 expected later proves that each side's
    // own record is read.
    b.lTopTrim = 9;
    CImg front = band(10), back = band(12);
    Brenik::tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, family(f), family(b), {-1, -1, -1, -1}, 16, 10, &back, 71, 1, 0, 1, 0, 0};
    // The family's 216 bytes, and the other sizes, are refused on either side.
    for (std::uint64_t size : {216u, 208u, 199u}) {
        // The stage record holds pointers, so a size changed here is seen at the next setInfo
        // without building it again. The front is put back to 200 before the back is changed,
        // which leaves just one wrong side in each call.
        f.ulSize = size;
        Brenik::CDetect4PointsDuplex stage;
        EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR) << size;
        f.ulSize = 200;
        b.ulSize = size;
        EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR) << size;
        b.ulSize = 200;
    }
    EXPECT_TRUE(g_seen.commands.empty());
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("CDetect4PointsDuplex::setInfo front or back size error."), std::string::npos) << log;

    {
        // A new stage, gone at the end of the block: the results are checked in the callers' own
        // records, which do not depend on the stage.
        Brenik::CDetect4PointsDuplex stage;
        ASSERT_EQ(stage.setInfo(front, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(front), RTN_OK);
    }
    // Simplex sends 0, 1, 6; duplex sends 5 in the middle, one call for both sides.
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 5, 6}));
    EXPECT_EQ(g_seen.setting.bIsBaseBack[1], 1);
    EXPECT_EQ(g_seen.setting.revise_margin_back[0], 9);
    // Each rectangle from the corners: the smaller x of the two left, the
    // smaller y of the two top, the smaller x of the two right, the smaller
    // y of the two bottom.
    EXPECT_EQ(f.rectDoc.left, 10);
    EXPECT_EQ(f.rectDoc.top, 20);
    // The smaller of 310 and 308, and below it the smaller of 418 and 420. On the same detector
    // answer the simplex stage gives 310 and 420, since it adds the size to the position instead.
    EXPECT_EQ(f.rectDoc.right, 308);
    EXPECT_EQ(f.rectDoc.bottom, 418);
    // From the corners (5, 7), (95, 6), (4, 88) and (96, 90): min(5, 4) = 4, min(7, 6) = 6,
    // min(95, 96) = 95 and min(88, 90) = 88.
    EXPECT_EQ(b.rectDoc.left, 4);
    EXPECT_EQ(b.rectDoc.top, 6);
    EXPECT_EQ(b.rectDoc.right, 95);
    EXPECT_EQ(b.rectDoc.bottom, 88);
    EXPECT_EQ(b.vectorSlant.y, -1);
    EXPECT_EQ(f.ulSize, 200u);
}

TEST_F(HalvoCorners, DuplexFilterTakesTheTurnFromTheFeedingDirectionRecords) {
    // 200-byte corner records carry no direction code: each side's flag
    // comes from its feeding-direction record (here the back was fed
    // turned round), and nothing past the 200 bytes is read.
    Halvo::tagDETECT4POINTSINFO f = corners(200), b = corners(200);
    Halvo::tagFEEDINGDIRECTIONINFO frontFeed{}, backFeed{};
    frontFeed.ulSize = backFeed.ulSize = 40;
    frontFeed.lLength = backFeed.lLength = 40;
    // Only the back differs from its zeroed twin, so the two flags checked at the end must come
    // out as 0 and 1. A single flag shared by both sides would fail.
    backFeed.ulDirection = 180;
    Halvo::tagCOLLECTMODEINFO mode{};
    mode.ulSize = 16;
    mode.nCollectMode = 1;
    Halvo::tagFILTERDUPLEXINFO r{};
    r.ulSize = sizeof r;
    CImg front = band(40), back = band(40);
    r.input = front.info();
    // The record describes the page without its pixels. Those arrive as the argument of IP for the
    // front and through setBackImage for the back.
    r.input.lpImage = nullptr;
    r.output = front.info();
    r.output.lpImage = nullptr;
    r.normalFront.ulSize = r.normalBack.ulSize = 160;
    r.specialFront.ulSize = r.specialBack.ulSize = 72;
    r.specialFront.pCollectModeInfo = &mode;
    r.specialFront.pDetect4PointsInfo = &f;
    r.specialBack.pDetect4PointsInfo = &b;
    r.specialFront.pFeedingDirectionInfo = &frontFeed;
    r.specialBack.pFeedingDirectionInfo = &backFeed;
    Brenik::CSpecialFilter filter;
    filter.setOffset(0);
    ASSERT_EQ(filter.setInfo(front, &r), RTN_OK);
    // The back image is handed over after setInfo and before IP, because the single IP call on the
    // front runs the detection for both sides.
    filter.setBackImage(back);
    ASSERT_EQ(filter.IP(front), RTN_OK);
    // Fatal, because the next check takes an iterator three places past the start. More commands
    // may follow the first three, and they are not compared.
    ASSERT_GE(g_seen.commands.size(), 3u);
    EXPECT_EQ((std::vector<std::uint32_t>(g_seen.commands.begin(), g_seen.commands.begin() + 3)),
              (std::vector<std::uint32_t>{0, 5, 6}));
    EXPECT_EQ(g_seen.setting.bIsBaseBack[0], 0);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[1], 1);
    EXPECT_EQ(g_seen.scan.bCarrierSheetMode, 0);
    EXPECT_EQ(f.ulSize, 200u);
    EXPECT_EQ(b.ulSize, 200u);
}

// ---- offset cut

namespace {

// A gray band of `lines` lines, 2 pixels wide, each byte the page line
// number (mod 256) it stands for.
CImg numberedBand(std::int64_t lines, std::int64_t first) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < lines; ++y) bytes.insert(bytes.end(), 2, static_cast<std::uint8_t>(first + y));
    return makeImage(2, lines, 8, 1, Kez::PIXEL_ORDER, bytes);
}

// The offset cut over a `total`-line page in bands of `band` lines: the
// line numbers each band kept.
std::vector<std::vector<int>> cutInBands(Brenik::tagCUTOFFSETINFO rec, std::int64_t total, std::int64_t band) {
    // One stage for the whole page: it has to count lines across the bands to know where in the
    // page a band lies.
    Brenik::CCutOffset stage;
    std::vector<std::vector<int>> kept;
    for (std::int64_t first = 0; first < total; first += band) {
        CImg b = numberedBand(std::min(band, total - first), first);
        // The first band goes through the First calls and all others through the Middle ones, the
        // last band included. The cut thus has to work without being told that the page ends.
        EXPECT_EQ(first == 0 ? stage.setInfoFirst(b, &rec) : stage.setInfoMiddle(b, &rec), RTN_OK);
        EXPECT_EQ(first == 0 ? stage.IPFirst(b) : stage.IPMiddle(b), RTN_OK);
        std::vector<int> lines;
        // A band that lost all its lines comes back as a null image. It is recorded as an empty
        // list, so the number of lists still equals the number of bands.
        if (!b.isNull())
            for (std::int64_t y = 0; y < b.info().lHeight; ++y) lines.push_back(rowBytes(b, y, 1)[0]);
        kept.push_back(lines);
    }
    return kept;
}

std::vector<int> lineRange(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i & 255);
    return v;
}

std::vector<int> joined(const std::vector<std::vector<int>>& bands) {
    std::vector<int> all;
    for (const auto& b : bands) all.insert(all.end(), b.begin(), b.end());
    return all;
}

}  // namespace

TEST_F(HalvoStages, OffsetCutOfOneHundredLinesInBandsOfThreeHundred) {
    // With offset 100 on side 0 the cut is at the bottom: lines are kept up to the length of 1000.
    // The band from 900 to 1199 keeps its first 100, and the band after it is dropped whole.
    const auto front = cutInBands({32, 100, 0, 0, 1000}, 1500, 300);
    ASSERT_EQ(front.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(front[i], lineRange(300 * i, 300 * i + 300)) << i;
    EXPECT_EQ(front[3], lineRange(900, 1000));
    EXPECT_TRUE(front[4].empty());

    const auto back = cutInBands({32, 100, 1, 0, 1000}, 1200, 300);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0], lineRange(100, 300));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(back[i], lineRange(300 * i, 300 * i + 300)) << i;

    // A negative offset cuts the top of the front and the bottom of the back.
    EXPECT_EQ(joined(cutInBands({32, -100, 0, 0, 1000}, 1200, 300)), lineRange(100, 1200));
    EXPECT_EQ(joined(cutInBands({32, -100, 1, 0, 1000}, 1200, 300)), lineRange(0, 1000));
}

TEST_F(HalvoStages, OffsetCutKeepsTheSameLinesForAnyBandHeights) {
    struct Case {
        std::int64_t offset;
        std::int32_t side;
    };
    for (const Case& c : {Case{100, 0}, Case{100, 1}, Case{-37, 0}, Case{-37, 1}, Case{1300, 1}, Case{-1300, 0}}) {
        const Brenik::tagCUTOFFSETINFO rec{32, c.offset, c.side, 0, 1000};
        // The page handed over as a single band is the reference. Two of the cases have an offset
        // of 1300, more than the 1200 lines there are, so a cut may outlast the page.
        const std::vector<int> whole = joined(cutInBands(rec, 1200, 1200));
        // 99, 100 and 101 put the edge of a band just before, on and just after a cut of 100
        // lines. Height 1 makes each line a band of its own, and 1199 leaves a last band of one
        // line.
        for (std::int64_t band : {1, 7, 99, 100, 101, 256, 1000, 1199})
            EXPECT_EQ(joined(cutInBands(rec, 1200, band)), whole) << c.offset << " side " << c.side << " band " << band;
    }
    // The most negative offset: its magnitude is taken without overflow.
    EXPECT_TRUE(joined(cutInBands({32, INT64_MIN, 0, 0, 1000}, 600, 200)).empty());
    // 2^63 has no positive value in 64 signed bits, so plain negation would fail. Here the cut is
    // at the bottom, where the length of 500 decides what stays and not the size of the offset;
    // above, at the top, it swallows the page.
    EXPECT_EQ(joined(cutInBands({32, INT64_MIN, 1, 0, 500}, 600, 200)), lineRange(0, 500));
}

// ---- crop

namespace {

// A colour page whose pixel (x, y) is (x, y, 99).
CImg coordinatePage(std::int64_t w, std::int64_t h) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99});
    return makeImage(w, h, 8, 3, Kez::PIXEL_ORDER, bytes);
}

tagRTN crop(CImg& page, const Brenik::tagCUTOUTINFO& rec) {
    Brenik::CCutOut stage;
    // The stage takes a pointer to non-const, hence the cast. A refused record ends the helper
    // before IP, so a returned RTN_PAR may stem from either step.
    const tagRTN r = stage.setInfo(page, const_cast<Brenik::tagCUTOUTINFO*>(&rec));
    return r != RTN_OK ? r : stage.IP(page);
}

}  // namespace

TEST_F(HalvoStages, CropBeyondThePageTakesThePlatenColourOrZero) {
    CShading measured;
    CImg white = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {200, 190, 180});
    ASSERT_EQ(measured.makeShadingData(white), RTN_OK);
    CShading fresh;
    struct Case {
        const char* what;
        IPlatenHook* platen;
        std::vector<std::uint8_t> outside;
    };
    for (const Case& c : {Case{"measured", &measured, {200, 190, 180}}, Case{"not calibrated", &fresh, {0, 0, 0}},
                          Case{"no shading stage", nullptr, {0, 0, 0}}}) {
        CImg page = coordinatePage(4, 3);
        // The source of 4 x 3 pixels at (1, 1) reaches past the 4 x 3 page and is clipped to 3 x
        // 2. Output (0, 0) to (2, 1) holds page (1, 1) to (3, 2), and all the rest of the 6 x 5
        // window is outside.
        ASSERT_EQ(crop(page, {80, 1, 1, 4, 3, 0, 0, 6, 5, c.platen}), RTN_OK) << c.what;
        ASSERT_EQ(page.info().lWidth, 6);
        ASSERT_EQ(page.info().lHeight, 5);
        EXPECT_EQ(pixelAt(page, 0, 0), (std::vector<std::uint8_t>{1, 1, 99})) << c.what;
        EXPECT_EQ(pixelAt(page, 2, 1), (std::vector<std::uint8_t>{3, 2, 99})) << c.what;
        EXPECT_EQ(pixelAt(page, 3, 0), c.outside) << c.what;  // right of the page
        EXPECT_EQ(pixelAt(page, 0, 2), c.outside) << c.what;  // below it
        EXPECT_EQ(pixelAt(page, 5, 4), c.outside) << c.what;
    }
}

TEST_F(HalvoStages, CropWithANegativeSourcePositionIsClipped) {
    // A source starting 2 left of and 1 above the page lands 2 right and 1
    // down, as a negative destination offset moves the source; what the
    // page does not cover takes the platen colour.
    CShading measured;
    CImg white = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {50, 60, 70});
    ASSERT_EQ(measured.makeShadingData(white), RTN_OK);
    CImg page = coordinatePage(4, 3);
    ASSERT_EQ(crop(page, {80, -2, -1, 4, 3, 0, 0, 4, 3, &measured}), RTN_OK);
    for (std::int64_t y = 0; y < 3; ++y)
        for (std::int64_t x = 0; x < 4; ++x) {
            // Output (2, 1) takes page (0, 0) and (3, 2) takes page (1, 1). The clipped part
            // shortens the copy and also moves it; without the move, page (0, 0) would land in the
            // corner.
            const bool covered = x >= 2 && y >= 1;
            const std::vector<std::uint8_t> want =
                covered ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(x - 2), static_cast<std::uint8_t>(y - 1), 99}
                        : std::vector<std::uint8_t>{50, 60, 70};
            EXPECT_EQ(pixelAt(page, x, y), want) << x << "," << y;
        }
    // Far outside: nothing copied, the whole window in the platen colour.
    CImg far = coordinatePage(4, 3);
    // The most negative position cannot be negated in 64 bits, so the clipping has to see that
    // nothing overlaps without overflowing. The 2 x 2 window is then 4 pixels of platen colour.
    ASSERT_EQ(crop(far, {80, INT64_MIN, -100, 4, 3, 0, 0, 2, 2, &measured}), RTN_OK);
    EXPECT_EQ(allBytes(far), (std::vector<std::uint8_t>{50, 60, 70, 50, 60, 70, 50, 60, 70, 50, 60, 70}));
}

TEST_F(HalvoStages, CardCropCentredOnTheDocumentRectangle) {
    // A 4 x 2 card at (3, 2) of a 10 x 6 page, the window 8 wide at x 0:
    // dx = (8 - 4) / 2 - 0 = 2, dy = 1 (the top margin at the same
    // resolution, less the window's y of 0).
    CImg page = coordinatePage(10, 6);
    const Kez::tagRECT rectDoc{3, 2, 7, 4};
    const std::int64_t outWidth = 8, outHeight = 4;
    ASSERT_EQ(crop(page, {80, rectDoc.left, rectDoc.top, rectDoc.right - rectDoc.left, rectDoc.bottom - rectDoc.top,
                          (outWidth - (rectDoc.right - rectDoc.left)) / 2, 1, outWidth, outHeight, nullptr}),
              RTN_OK);
    ASSERT_EQ(page.info().lWidth, 8);
    EXPECT_EQ(pixelAt(page, 2, 1), (std::vector<std::uint8_t>{3, 2, 99}));
    // The last pixel of the card: 3 + 3 = 6 across and 2 + 1 = 3 down. The checks after it look
    // just left, right and below, where page pixels outside the card must not show through.
    EXPECT_EQ(pixelAt(page, 5, 2), (std::vector<std::uint8_t>{6, 3, 99}));
    EXPECT_EQ(pixelAt(page, 1, 1), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(pixelAt(page, 6, 1), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(pixelAt(page, 2, 3), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST_F(HalvoStages, CropRefusesDeepPagesAndKeepsThePageForHeightZero) {
    CImg deep = makeImage(2, 2, 16, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(24, 5));
    EXPECT_EQ(crop(deep, {80, 0, 0, 2, 2, 0, 0, 1, 1, nullptr}), RTN_PAR);
    EXPECT_EQ(deep.info().lWidth, 2);
    CImg page = coordinatePage(3, 2);
    const std::vector<std::uint8_t> before = allBytes(page);
    // An output height of 0 counts as nothing to do: the call succeeds and the page stays whole,
    // not reduced to an empty image.
    EXPECT_EQ(crop(page, {80, 1, 1, 1, 1, 0, 0, 1, 0, nullptr}), RTN_OK);
    EXPECT_EQ(allBytes(page), before);
    EXPECT_EQ(page.info().lWidth, 3);
    // The declared size is below the 80 bytes of the full record, so setInfo refuses it before any
    // page is looked at.
    Brenik::tagCUTOUTINFO shortRec{72, 0, 0, 1, 1, 0, 0, 1, 1, nullptr};
    EXPECT_EQ(crop(page, shortRec), RTN_PAR);
}

// ---- direction correction

TEST_F(HalvoStages, DirectionCorrectionOfASmallPage) {
    // 6 x 12 lines, length 7 and margins 2 and 1: cut to 10 lines, turned;
    // the corners, rectangle and margins follow as (W, H) = (6, 10) minus
    // their opposites.
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x) bytes.push_back(static_cast<std::uint8_t>(10 * y + x));
    CImg page = makeImage(6, 12, 8, 1, Kez::PIXEL_ORDER, bytes);
    Halvo::tagDETECT4POINTSINFO c{};
    c.ulSize = 200;
    c.LeftTop = {1, 2};
    c.RightTop = {5, 3};
    c.LeftBottom = {0, 8};
    c.RightBottom = {4, 9};
    c.rectDoc = {0, 2, 5, 9};
    c.lTopMargin = 2;
    c.lBottomMargin = 1;
    c.lLeftMargin = 3;
    c.lRightMargin = 4;
    Halvo::tagRMVSHADOWINFO shadow{};
    shadow.ulSize = 32;
    shadow.lLength = 7;
    shadow.lScannerTopMargin = 2;
    shadow.lScannerBottomMargin = 1;
    Brenik::tagCORRECTUNUSUALINFO rec{2, 0, 7, 2, 1, family(c), &shadow, 1, {}};
    Brenik::CCorrectUnusualScanningDirection stage;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 10);
    EXPECT_EQ(rowBytes(page, 0, 6), (std::vector<std::uint8_t>{95, 94, 93, 92, 91, 90}));
    EXPECT_EQ(rowBytes(page, 9, 6), (std::vector<std::uint8_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(c.LeftTop.x, 2);  // (6, 10) - (4, 9)
    EXPECT_EQ(c.LeftTop.y, 1);
    // The corners count as edges and not as pixel numbers: x = 0 becomes 6, the width itself,
    // although the pixel in column 0 moves to column 5. Each corner takes over from the one
    // diagonally opposite, so all four old values are needed before any is overwritten.
    EXPECT_EQ(c.RightTop.x, 6);  // - (0, 8)
    EXPECT_EQ(c.RightTop.y, 2);
    EXPECT_EQ(c.LeftBottom.x, 1);  // - (5, 3)
    EXPECT_EQ(c.LeftBottom.y, 7);
    EXPECT_EQ(c.RightBottom.x, 5);  // - (1, 2)
    EXPECT_EQ(c.RightBottom.y, 8);
    EXPECT_EQ(c.rectDoc.left, 1);  // (6, 10) - (5, 9)
    EXPECT_EQ(c.rectDoc.top, 1);
    EXPECT_EQ(c.rectDoc.right, 6);  // (6, 10) - (0, 2)
    EXPECT_EQ(c.rectDoc.bottom, 8);
    // Margins are only exchanged, top with bottom and left with right, not subtracted from the
    // page size. The shadow record's scanner margins follow in the same way, so later steps find
    // them on the right side.
    EXPECT_EQ(c.lTopMargin, 1);
    EXPECT_EQ(c.lBottomMargin, 2);
    EXPECT_EQ(c.lLeftMargin, 4);
    EXPECT_EQ(c.lRightMargin, 3);
    EXPECT_EQ(shadow.lScannerTopMargin, 1);
    EXPECT_EQ(shadow.lScannerBottomMargin, 2);
    EXPECT_EQ(c.ulSize, 200u);
    // A half turn puts the last line first, which a single band cannot provide, so the band form
    // is not supported.
    EXPECT_EQ(stage.IPFirst(page), RTN_NOSPT);
}

TEST_F(HalvoStages, DirectionCorrectionRefusesLengthsBelowZeroOrOverflowing) {
    struct Case {
        const char* what;
        std::int64_t length, top, bottom;
    };
    // The total is length + top + bottom. The first row gives 5 - 3 - 4 = -2. INT64_MAX + 1
    // already overflows at the first addition, while INT64_MAX - 1 + 1 still fits and only the
    // second one overflows. Both additions therefore need a check, in both directions.
    const Case cases[] = {
        {"below 0", 5, -3, -4},
        {"negative length", -1, 0, 0},
        {"overflowing", INT64_MAX, 1, 0},
        {"overflowing with the bottom", INT64_MAX - 1, 1, 1},
        {"below the most negative", INT64_MIN, -1, 0},
    };
    for (const Case& c : cases) {
        CImg page = numberedBand(6, 0);
        const std::vector<std::uint8_t> before = allBytes(page);
        Halvo::tagDETECT4POINTSINFO corners{};
        corners.ulSize = 200;
        corners.LeftTop = {1, 1};
        corners.lTopMargin = 7;
        Halvo::tagRMVSHADOWINFO shadow{};
        shadow.lScannerTopMargin = 3;
        Brenik::tagCORRECTUNUSUALINFO rec{2, 0, c.length, c.top, c.bottom, family(corners), &shadow, 0, {}};
        Brenik::CCorrectUnusualScanningDirection stage;
        // The record is accepted here whatever its lengths are; they are added up and refused in
        // IP.
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK) << c.what;
        EXPECT_EQ(stage.IP(page), RTN_PAR) << c.what;
        EXPECT_EQ(page.info().lHeight, 6) << c.what;
        EXPECT_EQ(allBytes(page), before) << c.what;
        // The refusal has to come before anything is written. A page left as it was, beside
        // corners or margins already turned, would no longer match its records.
        EXPECT_EQ(corners.LeftTop.x, 1) << c.what;
        EXPECT_EQ(corners.lTopMargin, 7) << c.what;
        EXPECT_EQ(shadow.lScannerTopMargin, 3) << c.what;
    }
}
