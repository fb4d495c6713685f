// The colour-mode decision over colour and gray detection.
#include <gtest/gtest.h>

#include <cstdint>

#include "Kez/KezResult.h"
#include "KezIp/DetectColorMode.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

// The stride of 120 is 3 * 40, so rows are packed without padding, and one colour fills the whole
// page, which leaves the outcome to depend on that colour and the request alone.
RawImage rgbPage(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RawImage img(40, 40, 120, 8, 3);
    img.info.lXResolution = img.info.lYResolution = 75;
    for (std::int64_t y = 0; y < 40; ++y)
        for (std::int64_t x = 0; x < 40; ++x) {
            img.row(y)[3 * x] = r;
            img.row(y)[3 * x + 1] = g;
            img.row(y)[3 * x + 2] = b;
        }
    return img;
}

// The mode record points at the colour and gray records beside it in the same object. A copied
// Records would still point into its source, so the tests build one per case and use it in place.
struct Records {
    tagDETECT_COLOR_INFO colour{};
    tagDETECT_GRAY_INFO gray{};
    tagDETECT_COLOR_MODE_INFO mode{};

    Records(const RawImage& page, std::uint32_t request) {
        colour.ulSize = 360;
        colour.lWidth = page.info.lWidth;
        colour.lHeight = page.info.lHeight;
        colour.lXResolution = page.info.lXResolution;
        colour.lYResolution = page.info.lYResolution;
        gray.ulSize = 120;
        gray.byBinarizeLevel = 128;
        gray.lIntensity = 2;
        gray.byWhiteLevel = 230;
        gray.byGrayLevel1 = 80;
        gray.byGrayLevel2 = 190;
        mode.ulSize = 32;
        mode.ulRequest = request;
        mode.pColorInfo = &colour;
        mode.pGrayInfo = &gray;
    }
};

}  // namespace

TEST(DetectColorMode, NarrowsTheRequestToOneOutcome) {
    RawImage red = rgbPage(220, 40, 40);
    RawImage paper = rgbPage(250, 250, 250);
    // The request is a set of bits: 0x800000 colour, 0x80 gray, 0x1 binary. For example 0x800081
    // leaves all three open, while 0x800001 becomes binary once the page is found not to be
    // colour.
    const struct {
        const char* name;
        RawImage* page;
        std::uint32_t request;
        std::uint32_t result;
        bool grayRecord;  // false: none given (it must not be needed)
    } cases[] = {
        {"colour page, any", &red, 0x800081, COLORMODE_FLAG_COLOR, true},
        {"white page, any", &paper, 0x800081, COLORMODE_FLAG_BINARY, true},
        {"not colour, colour or binary", &paper, 0x800001, COLORMODE_FLAG_BINARY, false},
        {"not colour, colour or gray", &paper, 0x800080, COLORMODE_FLAG_GRAY, false},
        {"only colour asked", &paper, 0x800000, COLORMODE_FLAG_COLOR, false},
    };
    for (const auto& c : cases) {
        Records r(*c.page, c.request);
        // Ruling out colour in a two-outcome request leaves one answer, so gray detection must not
        // run. The null record would turn an attempt to use it into a failure.
        if (!c.grayRecord) r.mode.pGrayInfo = nullptr;
        ASSERT_EQ(DetectColorMode(c.page->desc(), &r.mode), 0u) << c.name;
        EXPECT_EQ(r.mode.ulResult, c.result) << c.name;
    }
}

TEST(DetectColorMode, OneOutcomeIsAnsweredWithoutLookingAtThePage) {
    RawImage none(40, 40, 120, 8, 3);
    // Without pixels, a success here shows that a single requested bit is returned as the result
    // before the image is examined.
    none.info.lpImage = nullptr;
    for (std::uint32_t request : {0x1u, 0x80u, 0x800000u}) {
        Records r(none, request);
        ASSERT_EQ(DetectColorMode(none.desc(), &r.mode), 0u);
        EXPECT_EQ(r.mode.ulResult, request);
    }
}

TEST(DetectColorMode, GrayPages) {
    RawImage gray(40, 40, 40, 8, 1, 250);
    gray.info.lXResolution = gray.info.lYResolution = 75;
    Records open(gray, 0x800081);
    EXPECT_EQ(DetectColorMode(gray.desc(), &open.mode), Kez::IPERR_PARAM);
    EXPECT_EQ(open.mode.ulResult, 0x800081u);  // colour still open, the page not 24-bit
    // 0x81 drops the colour bit, so the 8-bit page is acceptable and the choice between gray and
    // binary falls to the gray record alone.
    Records grayOnly(gray, 0x81);
    grayOnly.mode.pColorInfo = nullptr;  // colour is not asked for
    ASSERT_EQ(DetectColorMode(gray.desc(), &grayOnly.mode), 0u);
    EXPECT_EQ(grayOnly.mode.ulResult, COLORMODE_FLAG_BINARY);
}

TEST(DetectColorMode, Refusals) {
    RawImage red = rgbPage(220, 40, 40);
    Records r(red, 0x800081);
    EXPECT_EQ(DetectColorMode(nullptr, &r.mode), Kez::IPERR_PARAM);
    EXPECT_EQ(DetectColorMode(red.desc(), nullptr), Kez::IPERR_PARAM);
    // One byte below the 32 that Records sets.
    r.mode.ulSize = 31;
    EXPECT_EQ(DetectColorMode(red.desc(), &r.mode), Kez::IPERR_PARAM);

    // An empty request and the bit 0x2 are refused with a cleared result. 0x83 is 0x81 plus 0x2,
    // so one unknown bit spoils an otherwise valid set.
    const struct {
        std::uint32_t request;
        std::uint32_t code;
        std::uint32_t result;
    } sets[] = {{0, Kez::IPERR_PARAM, 0}, {0x2, Kez::IPERR_PARAM, 0}, {0x83, Kez::IPERR_PARAM, 0}};
    RawImage paper = rgbPage(250, 250, 250);
    for (const auto& s : sets) {
        Records q(paper, s.request);
        EXPECT_EQ(DetectColorMode(paper.desc(), &q.mode), s.code) << s.request;
        EXPECT_EQ(q.mode.ulResult, s.result) << s.request;
    }

    // A colour failure comes back unchanged with no answer.
    Records bad(red, 0x800081);
    bad.colour.ulSize = 100;
    EXPECT_EQ(DetectColorMode(red.desc(), &bad.mode), static_cast<std::uint32_t>(-4));
    EXPECT_EQ(bad.mode.ulResult, 0u);
    Records missing(red, 0x800081);
    missing.mode.pColorInfo = nullptr;
    EXPECT_EQ(DetectColorMode(red.desc(), &missing.mode), Kez::IPERR_PARAM);
    // A missing colour record leaves the request in ulResult, unlike the failed colour detection
    // above, which clears it.
    EXPECT_EQ(missing.mode.ulResult, 0x800081u);
}

TEST(DetectColorMode, TheCallersDetectorIsLeftAlone) {
    RawImage red = rgbPage(220, 40, 40);
    Records r(red, 0x800081);
    // A detector is opened first, so DetectColorMode receives a record whose handle is already in
    // use. It must deliver its verdict there without replacing or finishing that detector.
    r.colour.ulCommand = DETECTCOLOR_CREATE;
    ASSERT_EQ(IsColorImage(red.desc(), &r.colour), 0);
    Kez::Morvi::CDetectColor* mine = r.colour.hDetector;
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(DetectColorMode(red.desc(), &r.mode), 0u);
    EXPECT_EQ(r.mode.ulResult, COLORMODE_FLAG_COLOR);
    EXPECT_EQ(r.colour.hDetector, mine);
    EXPECT_EQ(r.colour.bColor, 1u);
    EXPECT_TRUE(mine->hasReducer());  // still unfinished, still the caller's
    // The handle still belongs to the test, which has to release it; no image is needed for that.
    r.colour.ulCommand = DETECTCOLOR_RELEASE;
    EXPECT_EQ(IsColorImage(nullptr, &r.colour), 0);
}
