// The colour-or-gray and resolution-detection stages and the threshold
// builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KezIp/DetectColorMode.h"
#include "MorviZeddik/ColorOrGrayThresholdBuilder.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DetectRes.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;

namespace {

// A 24-bit page: paper, with black text bars, a red band or a gray patch.
CImg page(const char* kind, std::int64_t dpi = 150) {
    // The pixel size is fixed and dpi goes into the header alone, so pages of one kind hold the
    // same bytes at any resolution.
    const std::int64_t w = 300, h = 300;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w * h * 3), 245);
    // Writes without a bounds check; the loops below stay inside the page.
    auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &bytes[static_cast<std::size_t>((y * w + x) * 3)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    // Bars of 5 x 3 pixels, every 9 across and every 12 down. The last one starts at (272, 272)
    // and ends at (276, 274), inside the 300 x 300 page.
    for (std::int64_t y = 20; y < 280; y += 12)
        for (std::int64_t x = 20; x < 280; x += 9)
            for (std::int64_t dy = 0; dy < 3; ++dy)
                for (std::int64_t dx = 0; dx < 5; ++dx) put(x + dx, y + dy, 15, 15, 15);
    const std::string k = kind;
    // The patch of 180 x 150 pixels covers the bars beneath it, but bars remain around it. A kind
    // other than "colour" or "gray" paints nothing and leaves the text page.
    for (std::int64_t y = 100; y < 250; ++y)
        for (std::int64_t x = 60; x < 240; ++x) {
            if (k == "colour") put(x, y, 220, 50, 50);
            if (k == "gray") put(x, y, 140, 140, 140);
        }
    CImg img = KezTest::makeImage(w, h, 8, 3, Kez::PIXEL_ORDER, bytes);
    // The resolution is written through the image's own header after the pixels are in place.
    auto* d = static_cast<Kez::tagIMAGEINFO*>(img);
    d->lXResolution = d->lYResolution = dpi;
    return img;
}

// A ready record whose pointers lead to the settings and result beside it. A copy would still
// point into the object it was copied from, so each test makes its own.
struct StageSetup {
    tagDETECTCOLORSETTINGS settings{40, 2, 2, 0, 0, 0};
    // A starting value the tests do not expect, so a stage that writes nothing fails the
    // comparison.
    std::uint32_t result = 99;
    // The four levels are binarize 128, white 230 and the two gray levels 80 and 190; the null
    // pointer is the optional threshold builder.
    tagDETECTCOLORORGRAYINFO info{64, &settings, nullptr, {128, 230, 80, 190}, 0, &result, {0, 0}, 2};
};

}  // namespace

// Mode 0 may give all three answers. Mode 1 gives no binary answer, so the text page comes out
// gray; mode 2 gives no gray one, so the gray patch comes out binary.
TEST(DetectColorOrGray, ColourGrayAndBinaryPagesByMode) {
    const struct {
        const char* kind;
        std::uint32_t mode;
        std::uint32_t expected;
    } cases[] = {
        {"colour", 0, DETECTCOLORORGRAY_COLOR}, {"gray", 0, DETECTCOLORORGRAY_GRAY},
        {"text", 0, DETECTCOLORORGRAY_BINARY},  {"text", 1, DETECTCOLORORGRAY_GRAY},
        {"gray", 2, DETECTCOLORORGRAY_BINARY},  {"colour", 1, DETECTCOLORORGRAY_COLOR},
    };
    for (const auto& c : cases) {
        StageSetup s;
        s.settings.Mode = c.mode;
        CImg img = page(c.kind);
        // Taken before the stage runs, to show that detection reads the page and leaves its bytes
        // alone.
        const std::vector<std::uint8_t> before = KezTest::allBytes(img);
        CDetectColorOrGray stage;
        ASSERT_EQ(stage.setInfo(img, &s.info), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK) << c.kind << " mode " << c.mode;
        EXPECT_EQ(s.result, c.expected) << c.kind << " mode " << c.mode;
        EXPECT_EQ(KezTest::allBytes(img), before);
    }
}

TEST(DetectColorOrGray, RecordsAsFilledForThePage) {
    StageSetup s;
    s.settings.lLength = 1234;
    CDetectColorOrGray stage;
    CImg img = page("text", 300);
    ASSERT_EQ(stage.setInfo(img, &s.info), RTN_OK);
    tagDETECT_COLOR_INFO colour;
    stage.fillColorInfo(img.info(), DETECTCOLOR_PAGE, colour);
    EXPECT_EQ(colour.ulSize, 424u);
    EXPECT_EQ(colour.ulCommand, DETECTCOLOR_PAGE);
    EXPECT_EQ(colour.ulFlags, 0u);
    EXPECT_EQ(colour.ulTableMode, 2u);  // no builder: preset table, caller's table zero
    EXPECT_EQ(colour.byChromaTable[200], 0);
    EXPECT_EQ(colour.lAreaLength, 1234);
    // One dpi below the 300 of the first page, to pin the edge: 300 still gives flags of 0, 299
    // gives the low-resolution flags.
    CImg low = page("text", 299);
    stage.fillColorInfo(low.info(), DETECTCOLOR_PAGE, colour);
    EXPECT_EQ(colour.ulFlags, 0x10000005u);

    tagDETECT_GRAY_INFO gray;
    stage.fillGrayInfo(img.info(), gray);
    EXPECT_EQ(gray.ulSize, 120u);
    EXPECT_EQ(gray.byBinarizeLevel, 128);
    EXPECT_EQ(gray.byWhiteLevel, 230);
    EXPECT_EQ(gray.byGrayLevel1, 80);
    EXPECT_EQ(gray.byGrayLevel2, 190);
    EXPECT_EQ(gray.lIntensity, 2);
    EXPECT_EQ(gray.lLength, 1234);
    EXPECT_EQ(gray.lTop, 0);
    // 300 * 20 / 254 = 23 after the division drops its remainder: 20 tenths of a millimetre, at
    // 254 tenths to the inch.
    EXPECT_EQ(gray.lLeftMargin, 300 * 20 / 254);
    EXPECT_EQ(gray.lRightMargin, 300 * 20 / 254);

    ColorOrGrayThresholdBuilderImp builder;
    s.info.pBuilder = &builder;
    // The record is handed over again so that the stage picks up the builder.
    ASSERT_EQ(stage.setInfo(img, &s.info), RTN_OK);
    stage.fillColorInfo(img.info(), DETECTCOLOR_PAGE, colour);
    EXPECT_EQ(colour.ulTableMode, 3u);
    EXPECT_NE(colour.byChromaTable[200], 0);
    // No new setInfo follows, so the table must be built each time the record is filled and not
    // when the builder is handed over.
    builder.setSensitivity(8);  // a threshold that cannot be built: the preset table
    stage.fillColorInfo(img.info(), DETECTCOLOR_PAGE, colour);
    EXPECT_EQ(colour.ulTableMode, 2u);
}

TEST(DetectColorOrGray, RequestsAndResultCodes) {
    // Indexed by Mode. The request of mode 0 is the other two joined, 0x800080 | 0x800001 =
    // 0x800081; modes 3 and 4 ask for nothing.
    const std::uint32_t requests[] = {0x800081, 0x800080, 0x800001, 0, 0};
    for (std::uint32_t mode = 0; mode < 5; ++mode) {
        StageSetup s;
        s.settings.Mode = mode;
        CDetectColorOrGray stage;
        CImg img = page("text");
        ASSERT_EQ(stage.setInfo(img, &s.info), RTN_OK);
        EXPECT_EQ(stage.request(), requests[mode]) << mode;
    }
    const struct {
        std::uint32_t code;
        tagRTN rtn;
    } codes[] = {{0, RTN_OK},
                 {0x80000002u, RTN_NOMEM},
                 {static_cast<std::uint32_t>(-2), RTN_NOMEM},
                 {0x80000003u, RTN_PAR},
                 {0x80000001u, RTN_PAR},
                 {static_cast<std::uint32_t>(-1), RTN_PAR},
                 {static_cast<std::uint32_t>(-4), RTN_PAR},
                 {static_cast<std::uint32_t>(-7), RTN_PAR},
                 {5, RTN_DEBUG}};
    // The negative codes come in as unsigned values, so -2 is 0xFFFFFFFE. A code outside the known
    // ones, such as 5, becomes RTN_DEBUG.
    for (const auto& c : codes) EXPECT_EQ(CDetectColorOrGray::resultOf(c.code), c.rtn) << std::hex << c.code;

    // A Mode outside 0-2 asks for nothing: a bad parameter.
    StageSetup s;
    s.settings.Mode = 7;
    CDetectColorOrGray stage;
    CImg img = page("colour");
    // setInfo does not judge the mode; the refusal comes from IP, once the request turns out
    // empty.
    ASSERT_EQ(stage.setInfo(img, &s.info), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_PAR);
}

TEST(DetectColorOrGray, RecordChecksAndBands) {
    StageSetup s;
    CDetectColorOrGray stage;
    CImg img = page("colour");
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    s.info.pSettings = nullptr;
    EXPECT_EQ(stage.setInfo(img, &s.info), RTN_PAR);
    s.info.pSettings = &s.settings;
    s.info.ulSize = 56;
    EXPECT_EQ(stage.setInfo(img, &s.info), RTN_PAR);
    // The refused calls above must leave no settings behind, or this would run with a record that
    // was turned down.
    EXPECT_EQ(stage.IP(img), RTN_PAR);  // no settings taken yet
    // The decision needs the whole page, so the band calls are refused whatever was set before.
    EXPECT_EQ(stage.IPFirst(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(img), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "DetectColorOrGray");
}

TEST(ColorOrGrayThresholdBuilder, ThresholdAndOffsets) {
    ColorOrGrayThresholdBuilderImp builder;
    unsigned char table[256];
    // Sensitivity runs from 1 to 7; these are the values just outside it and a negative one.
    for (int s : {0, 8, -1}) {
        builder.setSensitivity(s);
        EXPECT_FALSE(builder.BuildThreshold(table, 256)) << s;
    }
    builder.setSensitivity(1);
    // The table has to be exactly 256 entries, one for each 8-bit value.
    EXPECT_FALSE(builder.BuildThreshold(table, 255));
    ASSERT_TRUE(builder.BuildThreshold(table, 256));
    for (int i = 0; i < 30; ++i) EXPECT_EQ(table[i], i) << i;  // gmm at most 45
    // Above the straight start the curve may lower a value but not raise it.
    for (int i = 30; i < 256; ++i) EXPECT_LE(table[i], i) << i;
    EXPECT_LT(table[128], 128);

    double offset = -1;
    EXPECT_EQ(builder.GetOffset(&offset, 0), 0);
    EXPECT_DOUBLE_EQ(offset, 0.001);
    EXPECT_EQ(builder.GetOffset(&offset, 7), 0);
    EXPECT_DOUBLE_EQ(offset, 0.3);
    // An index outside 0-7 is reported by its own code, 87 below and 259 above, before the null
    // pointer matters.
    EXPECT_EQ(builder.GetOffset(nullptr, -1), 87);
    EXPECT_EQ(builder.GetOffset(nullptr, 8), 259);
    builder.setSensitivity(0);
    // The index and pointer are good here, so the refusal comes from the sensitivity alone.
    EXPECT_EQ(builder.GetOffset(&offset, 0), 87);
}

TEST(ColorOrGrayThresholdBuilder, EachModelsCurve) {
    const struct {
        const ModelProfile& (*profile)();
        double gmm255, gmm10;
    } cases[] = {{brenikProfile, 391 - 103 + 0.5, 13.33},
                 {pavikProfile, 391.25 - 102.75 + 0.5, 13.06},
                 {halvoProfile, 391.25 - 102.75 + 0.5, 13.06}};
    for (const auto& c : cases) {
        // Set before the builder is made, so the builder meets the right curve whether it reads
        // the profile at once or later.
        KezTest::ScopedModelProfile use(c.profile());
        ColorOrGrayThresholdBuilderImp builder;
        EXPECT_DOUBLE_EQ(builder.gmm(255), c.gmm255) << c.profile().modelName;
        EXPECT_NEAR(builder.gmm(10), c.gmm10, 1e-9);
        EXPECT_NEAR(builder.gmminv(builder.gmm(200)), 200, 1e-6);
        // The low end is a straight line through zero, so its inverse is a plain division: with
        // 13.33 at 10 the slope is 1.333, and 20 goes back to about 15.
        EXPECT_NEAR(builder.gmminv(20), 20 / c.profile().colorOrGrayCurve.slope, 1e-12);
    }
}

TEST(DetectRes, DecidesOnSquarePagesOnly) {
    // -5 is no resolution, so it shows whether the stage has written a result.
    std::int64_t result = -5;
    tagDETECTRESINFO info{48, &result, 0, 0, 0, 0};
    CDetectRes stage;
    CImg img = page("text", 300);
    const std::vector<std::uint8_t> before = KezTest::allBytes(img);
    ASSERT_EQ(stage.setInfo(img, &info), RTN_OK);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    EXPECT_GE(result, 150);
    EXPECT_EQ(KezTest::allBytes(img), before);

    result = -5;
    // Changes the header alone, after setInfo; the stage looks at the resolutions when IP runs,
    // refuses, and leaves the result as it was.
    static_cast<Kez::tagIMAGEINFO*>(img)->lYResolution = 200;
    EXPECT_EQ(stage.IP(img), RTN_NOSPT);
    EXPECT_EQ(result, -5);
    static_cast<Kez::tagIMAGEINFO*>(img)->lYResolution = 300;

    // The record's third and fourth margins are the left and right ones:
    // together the page's width, they leave nothing.
    tagDETECTRESINFO wide{48, &result, 10, 10, 150, 150};
    ASSERT_EQ(stage.setInfo(img, &wide), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_PAR);
    // 150 + 149 = 299 of the 300 lines are margin. The one line left is enough for the stage to
    // run.
    tagDETECTRESINFO tall{48, &result, 150, 149, 0, 0};
    ASSERT_EQ(stage.setInfo(img, &tall), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_OK);

    tagDETECTRESINFO bad{40, &result, 0, 0, 0, 0};
    EXPECT_EQ(stage.setInfo(img, &bad), RTN_PAR);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(stage.IPFirst(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(img), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "DetectRes");
}
