// The deskew stage straightening a page by the slant of its text lines,
// with the real measurement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Kez/Img.h"
#include "MorviZeddik/SkewCorrection.h"
#include "support/SyntheticPage.h"

namespace {

using namespace Kez::Morvi;
using Kez::Morvi::CImg;  // not the detectors' image class

CImg imgOf(const KezTest::SyntheticPage& scan, bool colour) {
    CImg img;
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = scan.width;
    d.lHeight = scan.height;
    d.lSync = scan.sync;
    d.tImageSize = scan.pixels.size();
    d.lBps = 8;
    d.lSpp = colour ? 3 : 1;
    d.lXResolution = scan.xdpi;
    d.lYResolution = scan.ydpi;
    EXPECT_TRUE(img.adoptCopy(d, scan.pixels.data(), scan.pixels.size()));
    return img;
}

// Rows with ink (a sample below 100) in the middle columns, which every text
// line crosses.
int inkRows(const CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    int rows = 0;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        bool ink = false;
        for (std::int64_t x = d.lWidth * 3 / 10; x < d.lWidth * 7 / 10 && !ink; ++x)
            ink = p[y * d.lSync + x * d.lSpp] < 100;
        rows += ink ? 1 : 0;
    }
    return rows;
}

TEST(DeskewByText, PrintedSheetComesOutWithLevelLines) {
    struct Case {
        double angleDeg;
        bool colour;
    };
    for (const Case c : {Case{2.0, false}, Case{-1.5, false}, Case{-2.5, true}}) {
        KezTest::SyntheticPageSpec spec;
        spec.xdpi = spec.ydpi = 300;
        spec.pageWidthMm = 140;
        spec.pageHeightMm = 120;
        spec.sheetWidthMm = 120;
        spec.sheetHeightMm = 100;
        spec.sheetCentreXMm = 70;
        spec.sheetCentreYMm = 60;
        spec.printed = true;
        spec.colour = c.colour;
        KezTest::SyntheticPageSpec level = spec;
        level.angleDeg = 0;
        spec.angleDeg = c.angleDeg;
        // The ink rows of the same sheet lying straight.
        const int straight = inkRows(imgOf(KezTest::makeSyntheticPage(level), c.colour));

        KezTest::SyntheticPage scan = KezTest::makeSyntheticPage(spec);
        CImg img = imgOf(scan, c.colour);
        const int slanted = inkRows(img);
        ASSERT_GT(slanted, straight * 3 / 2) << "the slanted lines fill more rows";

        // The whole page, upright: only the text tells the slant.
        tagSKEWCORRECTIONINFO rec{};
        rec.ptTopLeft = {0, 0};
        rec.ptTopRight = {scan.width, 0};
        rec.ptBottomLeft = {0, scan.height};
        rec.ptBottomRight = {scan.width, scan.height};
        rec.ptSlant = {0, 1024};
        rec.bUseDetectedSize = 1;
        rec.rgbFill = {255, 255, 255, 0};
        rec.bByContents = 1;
        rec.byBinLevel = 128;
        CSkewCorrection stage;
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK);

        // Turning blends a row or two into each line's edges.
        EXPECT_LE(inkRows(img), straight * 5 / 4) << c.angleDeg << " degrees, " << slanted << " rows before";
        // The outline written back leans against the sheet's angle: the
        // text slopes of the table lie about 0.1 degree apart.
        const Kez::tagPOINT slant = stage.info().ptSlant;
        EXPECT_NEAR(std::atan2(static_cast<double>(slant.x), static_cast<double>(slant.y)) * 180 / M_PI,
                    -c.angleDeg, 0.1)
            << "slant (" << slant.x << ", " << slant.y << ")";
    }
}

}  // namespace
