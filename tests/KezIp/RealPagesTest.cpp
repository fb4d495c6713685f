// Real scanned pages through the size detector and the median binariser.
// Pages with a sheet edge are made from the shared pages the way a scanner
// shows a sheet: a white border, turned by a few degrees on a gray or black
// backing.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "KezIp/Binalize.h"
#include "KezIp/DetectSize.h"
#include "support/DetectSizeRun.h"
#include "support/RawImage.h"
#include "support/RealPages.h"

using KezSim::PlacedSheetSpec;
using KezSim::SyntheticPage;
using KezTest::kRealPages;
using KezTest::RawImage;
using KezTest::RealPage;

using KezTest::defaultDetectOption;
using KezTest::detectInBands;

namespace {

bool load(const RealPage& p, SyntheticPage& sheet, bool gray = false) {
    std::string why;
    if (KezTest::loadRealPage(p, sheet, why, gray)) return true;
    ADD_FAILURE() << p.file << ": " << why;
    return false;
}

struct Control {
    double angle;
    std::uint8_t backing;
    int noise;  // 0: a backing clipped flat, whose lines are uniform
};

}  // namespace

// ---------------------------------------------------------------- size detector

class RealPageControls : public ::testing::TestWithParam<RealPage> {};

INSTANTIATE_TEST_SUITE_P(Shared, RealPageControls, ::testing::ValuesIn(kRealPages),
                         [](const ::testing::TestParamInfo<RealPage>& info) {
                             std::string name;
                             for (const char* c = info.param.file; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_P(RealPageControls, OnABackingComeOutStraightAndWhole) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    // Both signs of slant on both backings; the flat black backing needs the
    // uniform bands fed.
    const Control controls[] = {{-3, 128, 2}, {-1, 0, 0}, {1.5, 128, 2}, {3, 0, 0}};
    const RealPage& p = GetParam();
    SyntheticPage sheet;
    if (!load(p, sheet)) return;
    {
        for (const Control& c : controls) {
            PlacedSheetSpec spec;
            spec.angleDeg = c.angle;
            spec.backing = c.backing;
            spec.noise = c.noise;
            SyntheticPage page = placeSheet(sheet, spec);
            const std::string at = std::string(p.file) + " at " + std::to_string(c.angle) + " degrees on " +
                                   std::to_string(c.backing);
            const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption(CDetectSize::OPTION_PROCESS_UNIFORM), 512);

            // Straight: the slant within 0.15 degrees of the turn, its sign
            // from which side the slant vector runs along.
            ASSERT_GT(r.slant.x, 0) << at;
            ASSERT_GT(r.slant.y, 0) << at;
            const double found = c.angle > 0 ? std::atan2(static_cast<double>(r.slant.y), static_cast<double>(r.slant.x))
                                             : -std::atan2(static_cast<double>(r.slant.x), static_cast<double>(r.slant.y));
            EXPECT_NEAR(found * 180 / M_PI, c.angle, 0.15) << at;

            // Whole: every named corner within 1 mm (the corner margin) and a
            // few pixels of the sheet's corner, well inside the white border,
            // so no line of print is cut.
            const tagNAMEDCORNERS n = namedCorners(r, page.xdpi, page.ydpi);
            const Kez::tagPOINT got[4] = {n.leftTop, n.rightTop, n.leftBottom, n.rightBottom};
            const double tolerance = 2.0 * page.xdpi * 10 / 254 + 3;
            ASSERT_LT(tolerance, spec.border) << at;
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(got[i].x, page.cornerX[i], tolerance) << at << ", corner " << i;
                EXPECT_NEAR(got[i].y, page.cornerY[i], tolerance) << at << ", corner " << i;
            }
        }
    }
}

TEST(RealPages, UniformBandsSkippedLoseLinesUnlessTheyAreFed) {
    // On a backing clipped flat the bands that begin on the backing are
    // skipped without the flag, and the lines they held are not counted.
    SyntheticPage sheet;
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    if (!load(kRealPages[2], sheet)) return;
    PlacedSheetSpec spec;
    spec.angleDeg = -2;
    spec.backing = 0;
    spec.noise = 0;
    SyntheticPage page = placeSheet(sheet, spec);
    const tagDETECTSIZEINFO skipped = detectInBands(page, defaultDetectOption(), 512);
    const tagDETECTSIZEINFO fed = detectInBands(page, defaultDetectOption(CDetectSize::OPTION_PROCESS_UNIFORM), 512);
    EXPECT_LT(skipped.lBottom, page.leftBottom.y - 200);
    EXPECT_NEAR(fed.lBottom, std::max(page.leftBottom.y, page.rightBottom.y), page.ydpi * 30 / 254);
}

TEST(RealPages, PagesWithoutASheetEdgeGiveTheOutlineOfTheirPrint) {
    // Without a sheet edge the first and last changes in each column are
    // the print's: the result is the printed area's outline, the same for
    // every band height when every band is fed.
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    for (const RealPage& p : kRealPages) {
        SyntheticPage sheet;
        if (!load(p, sheet)) continue;
        const auto option = defaultDetectOption(CDetectSize::OPTION_PROCESS_UNIFORM);
        const tagDETECTSIZEINFO whole = detectInBands(sheet, option, sheet.height);
        for (long band : {37L, 512L}) {
            const tagDETECTSIZEINFO banded = detectInBands(sheet, option, band);
            EXPECT_EQ(std::memcmp(&banded, &whole, sizeof whole), 0) << p.file << " in bands of " << band;
        }
        EXPECT_GE(whole.lLeft, 0) << p.file;
        EXPECT_GE(whole.lTop, 0) << p.file;
        EXPECT_LE(whole.lRight, sheet.width) << p.file;
        EXPECT_LE(whole.lBottom, sheet.height) << p.file;
    }
}

// ---------------------------------------------------------------- median binariser

namespace {

tagBINFUNCINFO binRecord(std::uint32_t type, std::int32_t slice) {
    tagBINFUNCINFO r{};
    r.cbSize = kBinFuncInfoSize;
    r.dwType = type;
    r.lSlice1 = r.lSlice2 = slice;
    return r;
}

}  // namespace

// ---------------------------------------------------------------- median binariser

TEST(RealPages, MedianBinariserInBandsGivesTheWholePage) {
    // Gray pages in bands of random heights through one record equal the
    // page binarised whole, line for line, the last line included.
    std::mt19937 rng(43);
    for (const RealPage& p : {kRealPages[2], kRealPages[3], kRealPages[4]}) {
        KezSim::SyntheticPage sheet;
        if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
        if (!load(p, sheet, true)) continue;
        tagKEZIMAGEINFO src = sheet.info();
        const std::int64_t dstSync = (sheet.width + 7) / 8;
        RawImage whole(sheet.width, sheet.height, dstSync, 1, 1);
        tagBINFUNCINFO wholeRec = binRecord(BFUNC_MEDIAN, 128);
        ASSERT_EQ(BinalizeRectEx(whole.desc(), &src, &wholeRec), 0);
        ReleaseBinalizeHandle(&wholeRec);

        RawImage banded(sheet.width, sheet.height, dstSync, 1, 1);
        tagBINFUNCINFO rec = binRecord(BFUNC_MEDIAN, 128);
        for (std::int64_t y = 0; y < sheet.height;) {
            const std::int64_t lines = std::min<std::int64_t>(sheet.height - y, 1 + rng() % 300);
            tagKEZIMAGEINFO s = src, d = *banded.desc();
            s.lpImage = sheet.pixels.data() + y * sheet.sync;
            s.lHeight = lines;
            s.tImageSize = static_cast<std::uint64_t>(lines * sheet.sync);
            d.lpImage = banded.row(y);
            d.lHeight = lines;
            d.tImageSize = static_cast<std::uint64_t>(lines * dstSync);
            ASSERT_EQ(BinalizeRectEx(&d, &s, &rec), 0);
            y += lines;
        }
        ReleaseBinalizeHandle(&rec);
        for (std::int64_t y = 0; y < sheet.height; ++y)
            ASSERT_EQ(std::memcmp(banded.row(y), whole.row(y), static_cast<std::size_t>(dstSync)), 0) << p.file << " line " << y;
    }
}
