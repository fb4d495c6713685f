// The Brenik filter on a tilted sheet of the simulated scanner, its corners
// found by the real single-radiation detector.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/SpecialFilter.h"
#include "ScanSim/SyntheticPage.h"
#include "support/PageFixtures.h"

using Kez::Morvi::RTN_OK;
using Kez::Morvi::RTN_PAR;
using Kez::Morvi::Brenik::CSpecialFilter;
using Kez::Morvi::Brenik::tagCOLLECTMODEINFO;
using Kez::Morvi::Brenik::tagDETECT4POINTSINFO;
using Kez::Morvi::Brenik::tagFILTERSIMPLEXINFO;

namespace {

// A simplex request for a collected colour page, output at the same
// resolution; the input described at its raw width, dummy pixels included.
tagFILTERSIMPLEXINFO request(const Kez::Morvi::CImg& page, std::int64_t dpi, tagCOLLECTMODEINFO* mode) {
    const Kez::tagIMAGEINFO& d = page.info();
    tagFILTERSIMPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = Kez::Morvi::CImg::describe(0, 0, d.lWidth, d.lHeight, d.lSync, 8, 3, Kez::PIXEL_ORDER, dpi, dpi);
    r.output = r.input;
    const Kez::Morvi::tagDUMMYPIXELS dummy = CSpecialFilter::getDummyPixels(dpi, 0);
    r.input.lWidth += dummy.left + dummy.middle + dummy.right;
    r.normal.ulSize = sizeof r.normal;
    r.special.ulSize = sizeof r.special;
    r.special.pCollectModeInfo = mode;
    return r;
}

}  // namespace

TEST(SpecialFilter, TiltedSheetComesOutUprightThroughTheRealDetector) {
    // A colour sheet of 80 x 100 mm turned by 3 degrees at 150 dpi, deskewed
    // and cropped along the corners the filter finds in the same page. A
    // corner record of 168 bytes works (its corners within 1 mm of the
    // sheet's; no trims are read, so the crop keeps the sheet's edge and
    // its shadow); one of 167 is refused; a whole record asking for the
    // detector's own trims (1 mm a side, 2 mm at the shadow) crops to paper.
    KezSim::SyntheticPageSpec spec;
    spec.angleDeg = 3;
    spec.colour = true;
    const KezSim::SyntheticPage scan = KezSim::makeSyntheticPage(spec);
    Kez::Morvi::CImg page;
    Kez::tagIMAGEINFO d = Kez::Morvi::CImg::describe(0, 0, scan.width, scan.height, scan.sync, 8, 3, Kez::PIXEL_ORDER,
                                                     scan.xdpi, scan.ydpi);
    ASSERT_TRUE(page.createImg(d));
    std::memcpy(page.info().lpImage, scan.pixels.data(), scan.pixels.size());
    const double mm = scan.xdpi / 25.4;
    tagCOLLECTMODEINFO mode{16, 1, 0};
    std::int64_t untrimmedW = 0, untrimmedH = 0;
    for (const std::uint64_t size : {168u, 167u, 216u}) {
        tagDETECT4POINTSINFO corners{};
        corners.ulSize = size;
        corners.lTopTrim = corners.lBottomTrim = corners.lLeftTrim = corners.lRightTrim = -1;
        tagFILTERSIMPLEXINFO r = request(page, scan.xdpi, &mode);
        r.normal.bSkewCorrection = 1;
        r.normal.bAutoSize = 1;
        r.special.pDetect4PointsInfo = &corners;
        CSpecialFilter f;
        Kez::Morvi::CImg out = page;
        ASSERT_EQ(f.setInfo(out, &r), RTN_OK);
        if (size == 167) {
            EXPECT_EQ(f.IP(out), RTN_PAR);
            continue;
        }
        ASSERT_EQ(f.IP(out), RTN_OK) << size;
        const std::int64_t w = out.info().lWidth, h = out.info().lHeight;
        if (size == 168) {
            const Kez::tagPOINT found[4] = {corners.LeftTop, corners.RightTop, corners.LeftBottom,
                                            corners.RightBottom};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(found[i].x, scan.cornerX[i], mm) << i;
                EXPECT_NEAR(found[i].y, scan.cornerY[i], mm) << i;
            }
            // The sheet across; down, the sheet and its two shadow bands.
            EXPECT_NEAR(w, 80 * mm, mm);
            EXPECT_NEAR(h, (100 + 2 * spec.shadowMm) * mm, mm);
            untrimmedW = w;
            untrimmedH = h;
            continue;
        }
        // Trimmed: 2 mm across, 3 mm down, give or take a pixel or two.
        EXPECT_NEAR(w, untrimmedW - 2 * mm, 2);
        EXPECT_NEAR(h, untrimmedH - 3 * mm, 2);
        // Upright: no backing or shadow (gray 128, shadow 70) on any edge.
        for (std::int64_t x = 0; x < w; x += 5) {
            EXPECT_GT(KezTest::sample(out, x, 0, 1), 200) << x;
            EXPECT_GT(KezTest::sample(out, x, h - 1, 1), 200) << x;
        }
        for (std::int64_t y = 0; y < h; y += 5) {
            EXPECT_GT(KezTest::sample(out, 0, y, 1), 200) << y;
            EXPECT_GT(KezTest::sample(out, w - 1, y, 1), 200) << y;
        }
    }
}
