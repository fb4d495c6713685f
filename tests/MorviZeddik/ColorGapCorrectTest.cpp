// The colour-gap stage: its record, the pages it leaves alone, the
// reshaping of bands in a kind-3 controller (held lines come out with the
// last band, also an empty one), and the parameter sets it picks for whole
// pages and bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KezIp/ColorGap.h"
#include "MorviZeddik/ColorGapCorrect.h"
#include "MorviZeddik/NormalFilter.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using KezTest::allBytes;

namespace {

using Controller = CIPController<CIPBase>;

tagCOLORGAPCORRECTINFO gapRecord(std::uint64_t order = 0) { return {sizeof(tagCOLORGAPCORRECTINFO), order}; }

// A colour page of neutral rows (black, gray, white) crossed by thin seams
// of random colours, in blocks four pixels wide so that the marks survive
// the clean-up of a flag row; padded rows.
CImg colourPage(std::int64_t w, std::int64_t h, std::int64_t res, std::uint32_t seed) {
    CImg img;
    const std::int64_t sync = w * 3 + 3;
    img.createImg(0, 0, w, h, sync, 8, 3, Kez::PIXEL_ORDER, res, res);
    std::mt19937 rng(seed);
    auto* bytes = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    const std::uint8_t neutral[] = {10, 128, 248};
    for (std::int64_t x0 = 0; x0 < w; x0 += 4) {
        std::uint8_t colour[3] = {248, 248, 248};
        for (std::int64_t y = 0; y < h; ++y) {
            if (rng() % 4 == 0) {
                for (auto& c : colour) c = static_cast<std::uint8_t>(rng());
            } else if (rng() % 2 == 0) {
                colour[0] = colour[1] = colour[2] = neutral[rng() % 3];
            }
            for (std::int64_t x = x0; x < std::min(w, x0 + 4); ++x) std::memcpy(bytes + y * sync + 3 * x, colour, 3);
        }
    }
    return img;
}

CImg copyOf(const CImg& page) {
    CImg c;
    const Kez::tagIMAGEINFO& p = page.info();
    c.createImg(p.lXpos, p.lYpos, p.lWidth, p.lHeight, p.lSync, p.lBps, p.lSpp, p.ulRGBOrder, p.lXResolution,
                p.lYResolution);
    std::memcpy(static_cast<Kez::tagIMAGEINFO*>(c)->lpImage, p.lpImage, p.tImageSize);
    return c;
}

// The page corrected by the entry alone, whole, with a parameter set.
std::vector<std::uint8_t> entryWhole(const CImg& page, const tagGAPPARAM* param) {
    CImg c = copyOf(page);
    COLORGAPINFO r{};
    r.ulSize = kColorGapInfoSize;
    r.bLast = 1;
    r.pGapParam = param;
    tagKEZIMAGEINFO* d = Kez::asKezImageInfo(c);
    EXPECT_EQ(ColorGapCorrect(d, d, &r), 0);
    return allBytes(c);
}

std::vector<std::uint8_t> stageWhole(const CImg& page) {
    CImg c = copyOf(page);
    CColorGapCorrect stage;
    tagCOLORGAPCORRECTINFO rec = gapRecord();
    EXPECT_EQ(stage.setInfo(c, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(c), RTN_OK);
    EXPECT_FALSE(stage.holdsCorrector());
    return allBytes(c);
}

// The page cut into bands of the given heights (0: an empty band) and run
// through a kind-3 controller: the output heights and bytes.
std::vector<std::uint8_t> stageBands(const CImg& page, const std::vector<std::int64_t>& heights,
                                     std::vector<std::int64_t>& outHeights) {
    const Kez::tagIMAGEINFO& p = page.info();
    Controller c;
    c.setStage(std::make_unique<CColorGapCorrect>(), Controller::KIND_STREAM_FLUSH);
    tagCOLORGAPCORRECTINFO rec = gapRecord();
    std::vector<std::uint8_t> out;
    std::int64_t row = 0;
    for (std::size_t k = 0; k < heights.size(); ++k) {
        CImg band;
        if (heights[k] > 0) {
            band.createImg(0, 0, p.lWidth, heights[k], p.lSync, 8, 3, Kez::PIXEL_ORDER, p.lXResolution, p.lYResolution);
            std::memcpy(static_cast<Kez::tagIMAGEINFO*>(band)->lpImage,
                        static_cast<const std::uint8_t*>(p.lpImage) + row * p.lSync, band.info().tImageSize);
        }
        row += heights[k];
        const auto state = k == 0 ? CNormalFilter::IMAGESTATE_FIRST
                                  : k + 1 == heights.size() ? CNormalFilter::IMAGESTATE_LAST
                                                            : CNormalFilter::IMAGESTATE_MIDDLE;
        EXPECT_EQ(CNormalFilter::execIP(&c, band, &rec, state), RTN_OK) << "band " << k;
        outHeights.push_back(band.isNull() ? 0 : band.info().lHeight);
        const std::vector<std::uint8_t> b = allBytes(band);
        out.insert(out.end(), b.begin(), b.end());
    }
    auto* stage = static_cast<CColorGapCorrect*>(c.m_pIP.get());
    EXPECT_FALSE(stage->holdsCorrector());
    EXPECT_EQ(stage->pendingLines(), 0);
    return out;
}

}  // namespace

TEST(ColorGapCorrectStage, RecordAndPagesItLeavesAlone) {
    CImg page = colourPage(20, 30, 300, 1);
    CColorGapCorrect stage;
    EXPECT_STREQ(stage.getName(), "ColorGapCorrect");
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);
    for (std::uint64_t size : {15u, 17u, 0u}) {
        tagCOLORGAPCORRECTINFO rec{size, 0};
        EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR) << size;
    }
    tagCOLORGAPCORRECTINFO rec = gapRecord();
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);

    CImg gray = KezTest::makeImage(20, 30, 8, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(600, 7));
    const std::vector<std::uint8_t> before = allBytes(gray);
    EXPECT_EQ(stage.IP(gray), RTN_NOSPT);
    EXPECT_EQ(stage.IPFirst(gray), RTN_NOSPT);
    EXPECT_EQ(allBytes(gray), before);
    EXPECT_FALSE(stage.holdsCorrector());
    CImg empty;
    EXPECT_EQ(stage.IP(empty), RTN_OK);
    EXPECT_TRUE(empty.isNull());
}

TEST(ColorGapCorrectStage, BandsComeOutReshapedAndAddUpToTheWholePage) {
    // 250 dpi has no fixed whole-page set: whole pages and bands use the
    // same band of the rule and must agree byte for byte.
    const CImg page = colourPage(37, 80, 250, 7);
    const std::vector<std::uint8_t> whole = stageWhole(page);
    EXPECT_NE(whole, allBytes(page));  // something was corrected
    struct Case { std::vector<std::int64_t> in, out; };
    const Case cases[] = {
        {{30, 20, 30}, {17, 20, 43}},          // a > 13: a - 13, b, c + 13
        {{10, 30, 40}, {0, 27, 53}},           // a first band of 13 or fewer comes out empty
        {{13, 1, 66}, {0, 1, 79}},
        {{40, 40, 0}, {27, 40, 13}},           // an empty last band brings the held lines
        {{20, 5, 5, 5, 45, 0}, {7, 5, 5, 5, 45, 13}},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> heights;
        EXPECT_EQ(stageBands(page, c.in, heights), whole);
        EXPECT_EQ(heights, c.out);
    }
    // A page shorter than the delay: everything comes out with the empty last band.
    const CImg shortPage = colourPage(9, 8, 250, 3);
    std::vector<std::int64_t> heights;
    EXPECT_EQ(stageBands(shortPage, {5, 3, 0}, heights), stageWhole(shortPage));
    EXPECT_EQ(heights, (std::vector<std::int64_t>{0, 0, 8}));
}

TEST(ColorGapCorrectStage, WholePagesAndBandsPickTheirParameterSets) {
    // Whole pages at 400 dpi take the set of the band up to 150 and at 600
    // that of 301-400; bands follow the rule's band, 301-400 and above 400.
    struct Case { std::int64_t res; ColorGapBand whole, bands; };
    const Case cases[] = {{150, GAPBAND_150, GAPBAND_150},
                          {200, GAPBAND_200, GAPBAND_200},
                          {300, GAPBAND_300, GAPBAND_300},
                          {400, GAPBAND_150, GAPBAND_400},
                          {600, GAPBAND_400, GAPBAND_ABOVE}};
    for (const Case& c : cases) {
        const CImg page = colourPage(160, 120, c.res, 11);
        EXPECT_EQ(stageWhole(page), entryWhole(page, &ColorGapBandParam(c.whole))) << c.res;
        std::vector<std::int64_t> heights;
        const std::vector<std::uint8_t> bands = stageBands(page, {50, 50, 20}, heights);
        EXPECT_EQ(bands, entryWhole(page, &ColorGapBandParam(c.bands))) << c.res;
        if (c.whole != c.bands) {
            EXPECT_NE(bands, stageWhole(page)) << c.res;
        }
    }
}

TEST(ColorGapCorrectStage, DestroyingTheStageMidPageReleasesTheCorrector) {
    CImg page = colourPage(16, 30, 300, 5);
    auto stage = std::make_unique<CColorGapCorrect>();
    tagCOLORGAPCORRECTINFO rec = gapRecord();
    ASSERT_EQ(stage->setInfoFirst(page, &rec), RTN_OK);
    ASSERT_EQ(stage->IPFirst(page), RTN_OK);
    EXPECT_TRUE(stage->holdsCorrector());
    EXPECT_EQ(stage->pendingLines(), 13);
    EXPECT_EQ(page.info().lHeight, 17);
    stage.reset();  // the sanitizer build sees a leak otherwise
}
