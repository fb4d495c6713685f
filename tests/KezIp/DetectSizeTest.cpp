#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "support/DetectSizeRun.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"
#include "support/VectorPaths.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;

using KezTest::defaultDetectOption;
using KezTest::detectInBands;
using KezTest::kParam;

namespace {

bool sameResult(const tagDETECTSIZEINFO& a, const tagDETECTSIZEINFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The sheet's corners moved inwards as the detector moves them: by the
// corner margin m along the sides, m below the top edge and 2m above the
// bottom edge. Order: left-top, right-top, left-bottom, right-bottom.
void insetCorners(const SyntheticPage& p, double m, double outX[4], double outY[4]) {
    // Unit vectors along the top edge and down the left edge, in pixels.
    double tx = p.cornerX[1] - p.cornerX[0], ty = p.cornerY[1] - p.cornerY[0];
    double nx = p.cornerX[2] - p.cornerX[0], ny = p.cornerY[2] - p.cornerY[0];
    const double tl = std::hypot(tx, ty), nl = std::hypot(nx, ny);
    tx /= tl, ty /= tl, nx /= nl, ny /= nl;
    const double along[4] = {m, -m, m, -m};
    const double down[4] = {m, m, -2 * m, -2 * m};
    for (int i = 0; i < 4; ++i) {
        outX[i] = p.cornerX[i] + along[i] * tx + down[i] * nx;
        outY[i] = p.cornerY[i] + along[i] * ty + down[i] * ny;
    }
}

// The result's corners as left-top, right-top, left-bottom, right-bottom,
// named by the library.
void namedCorners(const tagDETECTSIZEINFO& r, const SyntheticPage& page, Kez::tagPOINT out[4]) {
    const tagNAMEDCORNERS n = ::namedCorners(r, page.xdpi, page.ydpi);
    out[0] = n.leftTop, out[1] = n.rightTop, out[2] = n.leftBottom, out[3] = n.rightBottom;
}

}  // namespace

TEST(DetectSize, UntiltedSheetHasNoSlantAndCornersInsetByTheMargin) {
    SyntheticPageSpec spec;
    SyntheticPage page = makeSyntheticPage(spec);
    const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption());
    const long m = page.xdpi * 10 / 254;  // 1 mm
    const long shadow = page.mmToY(spec.shadowMm) + 1;

    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    // Bottom-left, bottom-right, top-right, top-left: in by m/2 from the
    // sides and by m from the top and the bottom edge the detector found
    // (the shadow bands widen the sheet by up to their depth).
    EXPECT_NEAR(r.ptCorner[0].x, page.leftTop.x + m / 2, 2);
    EXPECT_NEAR(r.ptCorner[1].x, page.rightTop.x - m / 2, 2);
    EXPECT_NEAR(r.ptCorner[3].y, page.leftTop.y + m, shadow);
    EXPECT_NEAR(r.ptCorner[0].y, page.leftBottom.y - m, shadow);
    EXPECT_EQ(r.ptCorner[0].y, r.ptCorner[1].y);
    EXPECT_EQ(r.ptCorner[2].y, r.ptCorner[3].y);
    EXPECT_EQ(r.ptCorner[1].x, r.ptCorner[2].x);
    EXPECT_EQ(r.ptCorner[0].x, r.ptCorner[3].x);
    EXPECT_EQ(r.lLeft, r.ptCorner[0].x);
    EXPECT_EQ(r.lBottom, r.ptCorner[1].y);
    EXPECT_EQ(r.lRight, r.ptCorner[2].x);
    EXPECT_EQ(r.lTop, r.ptCorner[3].y);
}

TEST(DetectSize, BandingAndSampleLayoutDoNotChangeTheResult) {
    SyntheticPageSpec spec;
    spec.angleDeg = 3;
    SyntheticPage gray = makeSyntheticPage(spec);
    const tagDETECTSIZEINFO whole = detectInBands(gray, defaultDetectOption(), gray.height);
    ASSERT_NE(whole.slant.y, 0);
    EXPECT_TRUE(sameResult(whole, detectInBands(gray, defaultDetectOption(), 1)));
    EXPECT_TRUE(sameResult(whole, detectInBands(gray, defaultDetectOption(), 7)));  // bands shorter than the window

    spec.colour = true;
    SyntheticPage interleaved = makeSyntheticPage(spec);
    EXPECT_TRUE(sameResult(whole, detectInBands(interleaved, defaultDetectOption(), 50)));
    spec.lineOrder = true;
    SyntheticPage planar = makeSyntheticPage(spec);
    EXPECT_TRUE(sameResult(whole, detectInBands(planar, defaultDetectOption(), 50)));
}

struct TiltCase {
    double angle;
    long dpi;
    bool blackBacking;
};

void PrintTo(const TiltCase& c, std::ostream* os) {
    *os << c.angle << " degrees at " << c.dpi << " dpi" << (c.blackBacking ? " on black" : "");
}

class DetectSizeTilt : public ::testing::TestWithParam<TiltCase> {};

// 160 and 254 dpi give an even median window in the slant step; it is made
// odd (a debug build asserts on an even one).
INSTANTIATE_TEST_SUITE_P(Sheets, DetectSizeTilt,
                         ::testing::Values(TiltCase{2, 150, false}, TiltCase{-2, 150, false}, TiltCase{4, 150, false},
                                           TiltCase{-5, 150, false}, TiltCase{3, 160, false},
                                           TiltCase{-3, 254, false}, TiltCase{2.5, 200, true},
                                           TiltCase{-2.5, 200, true}, TiltCase{-0.5, 300, false},
                                           TiltCase{-1.5, 300, false}, TiltCase{0.5, 300, false}),
                         [](const ::testing::TestParamInfo<TiltCase>& info) {
                             const TiltCase& c = info.param;
                             std::string name = (c.angle < 0 ? "minus" : "plus") +
                                                std::to_string(static_cast<int>(std::fabs(c.angle) * 10)) + "tenths" +
                                                std::to_string(c.dpi) + "dpi";
                             return c.blackBacking ? name + "Black" : name;
                         });

TEST_P(DetectSizeTilt, GivesTheSlantAndCornersNearTheInsetCorners) {
    const TiltCase c = GetParam();
    SyntheticPageSpec spec = c.blackBacking ? SyntheticPageSpec::blackBacking() : SyntheticPageSpec{};
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    SyntheticPage page = makeSyntheticPage(spec);
    const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption());

    // The slant follows the top edge when it falls to the right, the left
    // edge when the top edge rises.
    const double t = std::tan(std::fabs(c.angle) * M_PI / 180);
    ASSERT_GT(r.slant.x, 0);
    ASSERT_GT(r.slant.y, 0);
    if (c.angle > 0) {
        EXPECT_GT(r.slant.x, r.slant.y);
        EXPECT_NEAR(static_cast<double>(r.slant.y) / r.slant.x, t, 0.004);
    } else {
        EXPECT_LT(r.slant.x, r.slant.y);
        EXPECT_NEAR(static_cast<double>(r.slant.x) / r.slant.y, t, 0.004);
    }

    const double m = static_cast<double>(page.xdpi * 10 / 254);
    double ex[4], ey[4];
    insetCorners(page, m, ex, ey);
    Kez::tagPOINT got[4];
    namedCorners(r, page, got);
    // The shadow bands move the found top and bottom edges out by up to
    // their depth.
    const double shadow = spec.shadowMm * page.ydpi / 25.4;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, ex[i], 3) << "corner " << i;
        EXPECT_NEAR(got[i].y, ey[i], shadow + 3.5) << "corner " << i;
    }
}

TEST(DetectSize, SheetCornerRunningIntoTheFirstLinesKeepsItsSlant) {
    // The sheet's high corner touches the first line of the
    // scan: near it the searcher cannot place an edge (it gives every such
    // column the line of its first window). Those columns are dropped as
    // too near the top; the outline's end must not take the last of them.
    for (double angle : {-2.0, 2.0}) {
        SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
        spec.xdpi = spec.ydpi = 300;
        spec.angleDeg = angle;
        const double rise = spec.sheetWidthMm / 2 * std::sin(2 * M_PI / 180);
        spec.sheetCentreYMm = spec.sheetHeightMm / 2 * std::cos(2 * M_PI / 180) + rise + 0.05;
        SyntheticPage page = makeSyntheticPage(spec);
        ASSERT_LT(std::min(page.cornerY[0], page.cornerY[1]), 5) << angle;
        const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption());
        ASSERT_GT(r.slant.x, 0);
        ASSERT_GT(r.slant.y, 0);
        const double ratio = angle > 0 ? static_cast<double>(r.slant.y) / r.slant.x : static_cast<double>(r.slant.x) / r.slant.y;
        EXPECT_NEAR(std::atan(ratio) * 180 / M_PI, 2.0, 0.15) << angle;
    }
}

TEST(DetectSize, BlurredSideEdgesOnGrayLeaveTheTopCornerLineOnTheSheet) {
    // A white sheet on a mid-gray backing, its edges blurred across (as a
    // scan or a turn by interpolation leaves them). The step onto the
    // sheet's blurred first line is short of 255 and counts as a bottom
    // edge; a column beside a top corner leaves the sheet through the side
    // edge, which crosses it over some 30 lines, too slowly for a step
    // above T1 within one window, so nothing later replaces that entry.
    // Taken as a bottom edge it would put the top corner line up to a
    // window above the sheet (7 lines at 200 dpi, 11 at 300).
    struct Case {
        double angle;
        long dpi;
    };
    for (const Case& c : {Case{-2.5, 200}, Case{2.5, 200}, Case{-1.5, 300}, Case{1.5, 300}, Case{2, 300}}) {
        const double angle = c.angle;
        SyntheticPageSpec spec;
        spec.xdpi = spec.ydpi = c.dpi;
        spec.angleDeg = angle;
        spec.background = 128;
        spec.sheet = 255;
        spec.shadowMm = 0;
        spec.noise = 0;
        SyntheticPage page = makeSyntheticPage(spec);
        // Each pixel takes the share of it the sheet covers, to a pixel's
        // width across the edge: the ramp an interpolating turn draws.
        const double* cx = page.cornerX;
        const double* cy = page.cornerY;
        const int ring[4] = {0, 1, 3, 2};  // clockwise on screen
        for (long y = 0; y < page.height; ++y)
            for (long x = 0; x < page.width; ++x) {
                double inside = 1e9;
                for (int k = 0; k < 4; ++k) {
                    const int i = ring[k], j = ring[(k + 1) % 4];
                    const double dx = cx[j] - cx[i], dy = cy[j] - cy[i];
                    inside = std::min(inside, ((static_cast<double>(y) - cy[i]) * dx - (static_cast<double>(x) - cx[i]) * dy) /
                                                  std::hypot(dx, dy));
                }
                const double cover = std::clamp(inside + 0.5, 0.0, 1.0);
                page.pixels[y * page.sync + x] = static_cast<std::uint8_t>(std::lround(128 + 127 * cover));
            }
        // Without noise the first bands are uniform: fed all the same.
        const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption(CDetectSize::OPTION_PROCESS_UNIFORM));
        const double m = static_cast<double>(page.xdpi * 10 / 254);
        double ex[4], ey[4];
        insetCorners(page, m, ex, ey);
        Kez::tagPOINT got[4];
        namedCorners(r, page, got);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i].x, ex[i], 3) << angle << " at " << c.dpi << ", corner " << i;
            EXPECT_NEAR(got[i].y, ey[i], 3) << angle << " at " << c.dpi << ", corner " << i;
        }
    }
}

TEST(DetectSize, CornerNamesFollowTheSlantAtTheCommonResolution) {
    // Corners numbered 0 .. 3 at x = 10 .. 13 show which one each name got.
    struct Case {
        Kez::tagPOINT slant;
        long xdpi, ydpi;
        int leftTop, rightTop, leftBottom, rightBottom;
    };
    const Case cases[] = {
        {{1, 0}, 300, 300, 3, 2, 0, 1},      // no slant, and the margin rectangle
        {{0, 0}, 300, 300, 3, 2, 0, 1},      // no segment left: the untilted corners
        {{0, 40}, 300, 300, 3, 2, 0, 1},     // one side 0: the untilted corners too
        {{900, 30}, 300, 300, 3, 2, 0, 1},   // top edge falls to the right
        {{30, 900}, 300, 300, 0, 3, 1, 2},   // top edge falls to the left
        {{30, 30}, 300, 300, 0, 3, 1, 2},    // sx <= sy
        {{30, 20}, 300, 150, 0, 3, 1, 2},    // at 150 x 150 dpi the slant is (15, 20)
        {{30, 40}, 150, 300, 3, 2, 0, 1},    // at 150 x 150 dpi it is (30, 20)
    };
    for (const Case& c : cases) {
        tagDETECTSIZEINFO r{};
        r.slant = c.slant;
        for (int i = 0; i < 4; ++i) r.ptCorner[i] = {10 + i, 0};
        const tagNAMEDCORNERS n = namedCorners(r, c.xdpi, c.ydpi);
        const std::string at = std::to_string(c.slant.x) + "," + std::to_string(c.slant.y);
        EXPECT_EQ(n.leftTop.x, 10 + c.leftTop) << at;
        EXPECT_EQ(n.rightTop.x, 10 + c.rightTop) << at;
        EXPECT_EQ(n.leftBottom.x, 10 + c.leftBottom) << at;
        EXPECT_EQ(n.rightBottom.x, 10 + c.rightBottom) << at;
    }
}

TEST(DetectSize, SwappedThresholdsStillFindTheSheet) {
    // With T1 < T0 the runs are counted above T1 and the last run wins.
    SyntheticPageSpec spec;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize::tagOPTION option = defaultDetectOption();
    option.iEdgeTh0 = 60;
    option.iEdgeTh1 = 20;
    const tagDETECTSIZEINFO r = detectInBands(page, option);
    ASSERT_GT(r.slant.x, 0);
    EXPECT_NEAR(static_cast<double>(r.slant.y) / r.slant.x, std::tan(2 * M_PI / 180), 0.004);
    EXPECT_NEAR(r.lLeft, page.leftBottom.x, 6);
    EXPECT_NEAR(r.lRight, page.rightTop.x, 6);
    EXPECT_NEAR(r.lTop, page.leftTop.y, 8);
    EXPECT_NEAR(r.lBottom, page.rightBottom.y, 15);
}

TEST(DetectSize, UnequalResolutionsAreEqualisedAndRestored) {
    SyntheticPageSpec spec;
    spec.xdpi = 150;
    spec.ydpi = 300;
    spec.angleDeg = 3;
    SyntheticPage page = makeSyntheticPage(spec);
    const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption());
    // The slant comes back in page pixels: sy doubled at twice the lines.
    EXPECT_NEAR(static_cast<double>(r.slant.y) / r.slant.x, 2 * std::tan(3 * M_PI / 180), 0.01);
    // The corners are made at 150 x 150 dpi and their lines doubled back.
    SyntheticPage working = page;
    for (double& y : working.cornerY) y /= 2;
    double ex[4], ey[4];
    insetCorners(working, static_cast<double>(page.xdpi * 10 / 254), ex, ey);
    Kez::tagPOINT got[4];
    namedCorners(r, page, got);
    const double shadow = spec.shadowMm * page.ydpi / 25.4;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, ex[i], 3) << "corner " << i;
        EXPECT_NEAR(got[i].y, 2 * ey[i], shadow + 7) << "corner " << i;
    }
}

TEST(DetectSize, PageShorterThanTheWindowGivesTheMarginRectangle) {
    SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;  // window D = 11 lines
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize::tagOPTION option = defaultDetectOption();
    option.lLeftMargin = 12;
    option.lTopMargin = 7;
    option.lRightMargin = 20;

    CDetectSize d;
    CImg::tagIMGSET g = page.geometry();
    ASSERT_EQ(d.Initialize(g, option), 0);
    CImg::tagIMGSET b = page.band(page.height / 2, 10);
    ASSERT_EQ(d.first(b), 0);
    EXPECT_EQ(d.lineCount(), 0);
    tagDETECTSIZEINFO r{};
    r.cbSize = sizeof r;
    ASSERT_EQ(d.result(r, option), 0);

    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    EXPECT_EQ(r.lLeft, 12);
    EXPECT_EQ(r.lTop, 7);
    EXPECT_EQ(r.lRight, page.width - 20);
    EXPECT_EQ(r.lBottom, 0);
    EXPECT_EQ(r.ptCorner[0].x, 12);
    EXPECT_EQ(r.ptCorner[0].y, 0);
    EXPECT_EQ(r.ptCorner[2].x, page.width - 20);
    EXPECT_EQ(r.ptCorner[2].y, 7);
}

TEST(DetectSize, BlankPageGivesTheMarginRectangleWithNegativeMarginsClamped) {
    SyntheticPageSpec spec;
    spec.sheetWidthMm = spec.sheetHeightMm = 0;
    spec.shadowMm = 0;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize::tagOPTION option = defaultDetectOption();
    option.lLeftMargin = -5;
    option.lTopMargin = -1;
    option.lRightMargin = page.width + 10;  // right falls below 0
    CDetectSize d;
    const tagDETECTSIZEINFO r = detectInBands(page, option, 64, &d);
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    EXPECT_EQ(r.lLeft, 0);
    EXPECT_EQ(r.lTop, 0);
    EXPECT_EQ(r.lRight, page.width);
    EXPECT_EQ(r.lBottom, d.lineCount());
    EXPECT_EQ(d.lineCount(), page.height - (d.distance() - 1));
}

TEST(DetectSize, FirstComparisonWhenTheWindowIsFull) {
    SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize d;
    CImg::tagIMGSET g = page.geometry();
    CDetectSize::tagOPTION option = defaultDetectOption();
    ASSERT_EQ(d.Initialize(g, option), 0);
    ASSERT_EQ(d.distance(), 11);
    CImg::tagIMGSET ten = page.band(0, 10);
    ASSERT_EQ(d.first(ten), 0);
    EXPECT_EQ(d.lineCount(), 0);
    CImg::tagIMGSET one = page.band(10, 1);
    ASSERT_EQ(d.mid(one), 0);
    EXPECT_EQ(d.lineCount(), 1);  // line 10 compared with line 0
}

TEST(DetectSize, BandWithUniformFirstLineIsSkippedUnlessAsked) {
    SyntheticPageSpec spec;
    spec.noise = 0;  // the platen lines above the sheet are uniform
    SyntheticPage page = makeSyntheticPage(spec);
    CImg::tagIMGSET top = page.band(0, 20);
    CImg::tagIMGSET g = page.geometry();

    CDetectSize::tagOPTION option = defaultDetectOption();
    CDetectSize skipping;
    ASSERT_EQ(skipping.Initialize(g, option), 0);
    ASSERT_EQ(skipping.first(top), 0);
    EXPECT_EQ(skipping.lineCount(), 0);

    option.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
    CDetectSize processing;
    ASSERT_EQ(processing.Initialize(g, option), 0);
    ASSERT_EQ(processing.first(top), 0);
    EXPECT_EQ(processing.lineCount(), 20 - (processing.distance() - 1));
}

TEST(DetectSize, SensorAwayFromTheTopEdgeRollsTheResultBack) {
    SyntheticPageSpec spec;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize::tagOPTION option = defaultDetectOption();
    const long topMid = (page.leftTop.y + page.rightTop.y) / 2;
    option.sensorPos[0] = {page.width / 2, topMid};
    option.sensorPos[1] = {page.width / 2, topMid + page.mmToY(40)};
    EXPECT_NE(detectInBands(page, option).slant.y, 0);  // the first sensor sees the edge

    option.sensorPos[0] = {page.width / 2, topMid + page.mmToY(30)};
    const tagDETECTSIZEINFO r = detectInBands(page, option);
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
}

TEST(DetectSize, ExpectedPaperLongerThanThePageRollsTheResultBack) {
    SyntheticPageSpec spec;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize::tagOPTION option = defaultDetectOption();
    option.lPaperLength = page.height;
    const tagDETECTSIZEINFO r = detectInBands(page, option);
    EXPECT_EQ(r.slant.y, 0);
    EXPECT_EQ(r.lTop, 0);

    option.lPaperLength = page.mmToY(90);
    EXPECT_NE(detectInBands(page, option).slant.y, 0);
}

TEST(DetectSize, RefusesBadRecordsAndBands) {
    SyntheticPage page = makeSyntheticPage(SyntheticPageSpec{});
    CImg::tagIMGSET g = page.geometry();
    CDetectSize::tagOPTION option = defaultDetectOption();

    CDetectSize d;
    CDetectSize::tagOPTION shortOption = option;
    shortOption.cbSize = 112;
    EXPECT_EQ(d.Initialize(g, shortOption), kParam);
    CImg::tagIMGSET noRes = g;
    noRes.ydpi = 0;
    EXPECT_EQ(d.Initialize(noRes, option), kParam);
    CImg::tagIMGSET deep = g;
    deep.bpp = 16;
    EXPECT_EQ(d.Initialize(deep, option), kParam);
    CImg::tagIMGSET empty = g;
    empty.width = 0;
    EXPECT_EQ(d.Initialize(empty, option), static_cast<int>(Kez::IPERR_NOMEM));

    tagDETECTSIZEINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(d.result(info, option), kParam);  // never initialised

    ASSERT_EQ(d.Initialize(g, option), 0);
    CImg::tagIMGSET narrow = page.band(0, 10);
    narrow.width -= 1;
    EXPECT_EQ(d.first(narrow), kParam);
    CImg::tagIMGSET shortLines = page.band(0, 10);
    shortLines.sync = page.width - 1;
    EXPECT_EQ(d.first(shortLines), kParam);
    CImg::tagIMGSET noPixels = page.band(0, 10);
    noPixels.pImg = 0;
    EXPECT_EQ(d.first(noPixels), kParam);

    CDetectSize oneShot;
    CImg::tagIMGSET whole = page.set();
    info.cbSize = 100;
    EXPECT_EQ(oneShot.result(whole, info, option), kParam);
    info.cbSize = sizeof info;
    EXPECT_EQ(oneShot.result(whole, info, option), 0);
    EXPECT_EQ(info.slant.x, 1);
    EXPECT_GT(info.lRight, info.lLeft);
}

TEST(DetectSize, RepeatedResultGivesTheSameRecord) {
    SyntheticPageSpec spec;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize d;
    const tagDETECTSIZEINFO first = detectInBands(page, defaultDetectOption(), 64, &d);
    tagDETECTSIZEINFO again{};
    again.cbSize = sizeof again;
    CDetectSize::tagOPTION option = defaultDetectOption();
    ASSERT_EQ(d.result(again, option), 0);
    EXPECT_TRUE(sameResult(first, again));
}

TEST(DetectSize2, ReportsTheExtremeEdgesWithoutSlant) {
    SyntheticPageSpec spec;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize2 d;
    const tagDETECTSIZEINFO r = detectInBands(page, defaultDetectOption(), 64, &d);
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    // The darkening run starts at the leading shadow; the last strong step
    // is the trailing shadow; both span the sheet's columns.
    const long shadow = page.mmToY(spec.shadowMm) + 2;
    EXPECT_NEAR(r.lTop, page.leftTop.y - shadow, shadow + 2);
    EXPECT_NEAR(r.lBottom, page.rightBottom.y + shadow, shadow + 2);
    EXPECT_NEAR(r.lLeft, page.leftBottom.x, 3);
    EXPECT_NEAR(r.lRight, page.rightTop.x, 3);
}

TEST(DetectSizeFunctions, UniformFirstLineTest) {
    unsigned char gray[2][4] = {{9, 9, 9, 9}, {1, 2, 3, 4}};
    CImg::tagIMGSET s{gray[0], 4, 2, 4, 100, 100, 8, 0};
    EXPECT_TRUE(is_artful_image(s));
    gray[0][3] = 8;
    EXPECT_FALSE(is_artful_image(s));

    unsigned char rgb[6] = {1, 2, 3, 1, 2, 3};
    CImg::tagIMGSET c{rgb, 2, 1, 6, 100, 100, 24, 0};
    EXPECT_TRUE(is_artful_image(c));
    rgb[5] = 4;
    EXPECT_FALSE(is_artful_image(c));
    // Planar: each plane uniform on its own.
    unsigned char planes[6] = {1, 1, 2, 2, 3, 3};
    CImg::tagIMGSET p{planes, 2, 1, 6, 100, 100, 24, 1};
    EXPECT_TRUE(is_artful_image(p));

    CImg::tagIMGSET none{0, 0, 0, 0, 100, 100, 8, 0};
    EXPECT_TRUE(is_artful_image(none));
    CImg::tagIMGSET bits{gray[0], 4, 1, 1, 100, 100, 1, 0};
    EXPECT_FALSE(is_artful_image(bits));
}

TEST(DetectSizeFunctions, OutlineSplitAndSegments) {
    // Lowest value 2 at indexes 3 and 5 of the outline's points.
    const long v[] = {9, 0, 0, 2, 0, 2, 0, 7};
    const Outline outline = {0, 3, 5, 7};
    Outline parts[2];
    get_sep_xvec(v, outline, parts);
    EXPECT_EQ(parts[0], (Outline{0, 3}));
    EXPECT_EQ(parts[1], (Outline{7, 5}));
    get_sep_xvec_ex(v, outline, parts, false);
    EXPECT_EQ(parts[0], (Outline{0}));
    EXPECT_EQ(parts[1], (Outline{7, 5, 3, 0}));

    std::vector<Kez::tagPOINT> segments;
    get_pvec(v, Outline{7, 5, 0}, segments);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].x, 2);
    EXPECT_EQ(segments[0].y, 5);
    EXPECT_EQ(segments[1].x, 5);
    EXPECT_EQ(segments[1].y, 7);
}

// The edge search's vector path against its plain twin, on pages of noise
// and steps where every column sees runs, first and last steps, and the
// sampled green of a colour line against the same bytes as a gray line
// (red and blue carry other noise). Widths around the 16-column step, run
// lengths below and beyond what a byte counter can reach, and both
// threshold orders. Each line is its own exactly sized buffer, so that a
// read past the row shows under the sanitizers.
TEST(DetectSize, EdgeSearchPathsAndSampleLayoutsAgree) {
    struct Case {
        long width;
        long ydpi;  // run = ydpi / 101.6 lines
        int t0, t1;
        long band;  // lines fed at a time: a line pair read in the band or from the searcher's own lines
    };
    const Case cases[] = {{16, 300, 10, 50, 1},  {33, 300, 10, 50, 2},   {47, 300, 60, 20, 90}, {48, 600, 10, 10, 7},
                          {100, 300, 0, 255, 1}, {61, 30000, 5, 30, 13}, {17, 300, 10, 50, 4},  {15, 300, 10, 50, 90}};
    long defined[4] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const long height = 90;
        KezTest::NoiseBytes next(static_cast<std::uint32_t>(c.width));
        // Gray samples: a level that changes every few lines in stripes,
        // plus noise; now and then a white sample.
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(height * c.width)),
            colour(static_cast<std::size_t>(height * 3 * c.width));
        for (long y = 0; y < height; ++y) {
            std::uint8_t* grayRow = gray.data() + y * c.width;
            std::uint8_t* colourRow = colour.data() + y * 3 * c.width;
            for (long x = 0; x < c.width; ++x) {
                const int level = ((y / 7 + x / 5) % 3) * 90 + static_cast<int>(next() % 24);
                const std::uint8_t v = next() % 17 == 0 ? 255 : static_cast<std::uint8_t>(std::min(level, 254));
                grayRow[x] = v;
                colourRow[3 * x] = static_cast<std::uint8_t>(next());
                colourRow[3 * x + 1] = v;
                colourRow[3 * x + 2] = static_cast<std::uint8_t>(next());
            }
        }
        CDetectSize::tagOPTION option = defaultDetectOption(CDetectSize::OPTION_PROCESS_UNIFORM);
        option.iEdgeTh0 = c.t0;
        option.iEdgeTh1 = c.t1;
        option.lDistance = 3;
        auto edges = [&](bool colourPage) {
            CDetectSize d;
            CImg::tagIMGSET g{0, c.width, height, 0, 300, c.ydpi, colourPage ? 24 : 8, 0};
            EXPECT_EQ(d.Initialize(g, option), 0);
            // Each band a copy that is gone after its call, as a scan's
            // band buffer is refilled.
            const long lineBytes = colourPage ? 3 * c.width : c.width;
            for (long y = 0; y < height; y += c.band) {
                const long lines = std::min(c.band, height - y);
                const std::uint8_t* from = (colourPage ? colour.data() : gray.data()) + y * lineBytes;
                std::vector<std::uint8_t> band(from, from + lines * lineBytes);
                CImg::tagIMGSET set{band.data(), c.width, lines, 0, 300, c.ydpi, colourPage ? 24 : 8, 0};
                EXPECT_EQ(d.piece(set), 0);
                std::fill(band.begin(), band.end(), 0x5A);
            }
            std::vector<long> all;
            for (int i = 0; i < 4; ++i) all.insert(all.end(), d.edge(i), d.edge(i) + d.edgeCount(i));
            return all;
        };
        std::vector<long> reference;
        KezTest::underBothPaths([&](bool vector) {
            SCOPED_TRACE(vector ? "vector" : "plain");
            const std::vector<long> g = edges(false);
            if (reference.empty()) reference = g;
            EXPECT_EQ(g, reference);
            EXPECT_EQ(edges(true), reference);
        });
        for (int i = 0; i < 4; ++i) {
            const auto from = reference.begin() + i * c.width;
            defined[i] += c.width - std::count(from, from + c.width, -1L);
        }
    }
    // The pages gave every kind of entry.
    for (long n : defined) EXPECT_GT(n, 0);
}
