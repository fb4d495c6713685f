// The stand-in model filter: its model steps through the driver's chain,
// whole and in bands.
#include <gtest/gtest.h>

#include <vector>

#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/SkewCorrection.h"
#include "SimFilter/SimFilter.h"
#include "support/FilterFixtures.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using namespace KezTest;
using KezSim::CSimFilter;

namespace {

// Builds the request from the page's own description, so size, depth and input resolution cannot
// drift from the pixels fed in later.
tagNORMALFILTERREQUEST pageRequest(const CImg& page, std::int64_t outSpp, std::int64_t outDpi,
                                   const tagNORMALFILTERINFO& side) {
    tagNORMALFILTERREQUEST r = request(outSpp, 8, side);
    r.imgIn = page.info();
    // The request only describes the page; the pixels arrive through execNormalFilter, band by
    // band.
    r.imgIn.lpImage = nullptr;
    r.imgOut.lXResolution = r.imgOut.lYResolution = outDpi;
    return r;
}

// Runs the page through a new filter, so no state carries over between runs and the caller may
// reuse req. An empty heights list stands for the whole page in one go. The outcome is in r, which
// is set on every path; if setInfo fails, the image returned is empty.
CImg throughFilter(const CImg& page, tagNORMALFILTERREQUEST& req, const std::vector<std::int64_t>& heights,
                   tagRTN& r) {
    CSimFilter f;
    CImg none;
    r = f.setInfo(none, &req);
    if (r != RTN_OK) return CImg();
    return runBands(page, heights,
                    [&](CImg& band, CNormalFilter::tagIMAGESTATE state) {
                        return f.execNormalFilter(band, SIDE_FRONT, state);
                    },
                    r);
}

}  // namespace

TEST(SimFilter, ResolutionConversionInBandsEqualsTheWholePage) {
    for (bool moire : {false, true}) {
        for (std::int64_t spp : {1, 3}) {
            // Noise rather than a flat page, so a row resampled from the wrong neighbours at a
            // band seam changes the bytes.
            const CImg page = noisePage(301, 257, spp, 300, 300, 11);
            tagNORMALFILTERINFO side = sideRecord();
            side.bReduceMoire = moire ? 1 : 0;
            auto req = pageRequest(page, spp, 200, side);
            tagRTN r;
            const CImg whole = throughFilter(page, req, {}, r);
            ASSERT_EQ(r, RTN_OK);
            ASSERT_EQ(whole.info().lXResolution, 200);
            // Each list adds up to the page's 257 rows, such as 64 + 64 + 64 + 65. The very short
            // bands, 3 and 4 rows or a last band of 1, test rows whose neighbours lie in another
            // band.
            for (const std::vector<std::int64_t>& heights :
                 std::vector<std::vector<std::int64_t>>{{64, 64, 64, 65}, {100, 100, 57}, {3, 250, 4}, {256, 1}}) {
                const CImg banded = throughFilter(page, req, heights, r);
                ASSERT_EQ(r, RTN_OK) << moire << " " << spp;
                EXPECT_EQ(banded.info().lHeight, whole.info().lHeight) << moire << " " << spp << " " << heights[0];
                EXPECT_EQ(rows(banded), rows(whole)) << moire << " " << spp << " " << heights[0];
            }
        }
    }
}

TEST(SimFilter, DeskewCornersFollowThePagesResolution) {
    // A light rectangle on a dark page, its corners given at 300 dpi; the
    // page reaches the deskew at 150 dpi.
    const CImg page = makePage(400, 300, 1, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        return static_cast<std::uint8_t>(x >= 40 && x < 360 && y >= 20 && y < 260 ? 220 : 30);
    });
    tagSKEWCORRECTIONINFO skew{};
    skew.ptTopLeft = {40, 20};
    // Right and bottom corners lie one past the last light pixel (x < 360, y < 260), so the sheet
    // measures 320 x 240.
    skew.ptTopRight = {360, 20};
    skew.ptBottomLeft = {40, 260};
    skew.ptBottomRight = {360, 260};
    skew.ptSlant = {0, 1024};
    skew.bUseDetectedSize = 1;
    skew.rgbFill = {255, 255, 255, 255};
    tagNORMALFILTERINFO side = sideRecord();
    side.bSkewCorrection = 1;
    // Only the address is stored, so skew has to outlive the runs below.
    side.pSkewCorrectionInfo = &skew;
    auto req = pageRequest(page, 1, 150, side);
    for (const std::vector<std::int64_t>& heights : std::vector<std::vector<std::int64_t>>{{}, {128, 128, 44}}) {
        tagRTN r;
        const CImg out = throughFilter(page, req, heights, r);
        ASSERT_EQ(r, RTN_OK);
        // 320 x 240 at 300 dpi halves to 160 x 120 at 150 dpi. Corners left unscaled would give
        // about twice that, far outside the tolerance of 2.
        EXPECT_NEAR(out.info().lWidth, 160, 2);
        EXPECT_NEAR(out.info().lHeight, 120, 2);
        EXPECT_EQ(sample(out, out.info().lWidth / 2, out.info().lHeight / 2), 220);
    }
}

TEST(SimFilter, ColourOrGrayVerdictOfTheWholePage) {
    tagDETECTCOLORSETTINGS settings{sizeof settings, 0, 0, 1, 0, 0};
    // A starting value that is no expected verdict, so the check against 99 below proves the
    // filter wrote its answer through the pointer in detect.
    std::uint32_t verdict = 99;
    tagDETECTCOLORORGRAYINFO detect{64, &settings, nullptr, {0, 0, 0, 0}, 0, &verdict, {0, 0}, 0};
    tagNORMALFILTERINFO side = sideRecord();
    side.pDetectColorOrGrayInfo = &detect;
    const CImg gray = flatPage(300, 300, 3, 300, 300, 128);
    // Set after detect was filled in, yet still seen through its pointer to settings; it must
    // precede the run.
    settings.lLength = 300;
    auto req = pageRequest(gray, 3, 300, side);
    tagRTN r;
    const CImg out = throughFilter(gray, req, {100, 100, 100}, r);
    ASSERT_EQ(r, RTN_OK);
    EXPECT_EQ(out.info().lHeight, 300);
    EXPECT_NE(verdict, 99u);
    // The page has three channels but one flat level, 128, so it must not be judged colour merely
    // for its channel count.
    EXPECT_NE(verdict, static_cast<std::uint32_t>(DETECTCOLORORGRAY_COLOR));
}
