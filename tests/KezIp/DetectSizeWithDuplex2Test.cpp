/*
 * Builds pairs of synthetic scans of one sheet, feeds them to the two-sided size detector in
 * bands, and compares the slant and corners it returns with the known geometry of the drawn sheet.
 * Other tests bypass the detector and call the shadow-edge filters and edge arrays directly,
 * setting members by hand so that a rule can be traced on a few columns. The last group watches a
 * log that detection may append to, under temporary root directories. The detector needs a
 * successful Initialize first, then matching bands of both sides, and gives its result at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezPaths.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/Hist.h"
#include "support/DetectSizeRun.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"
#include "support/TempRoots.h"

using KezTest::defaultDuplexOption;
using KezTest::detectDuplexInBands;
using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using D2 = CDetectSizeWithDuplex2;
using Info = D2::tagDETECTSIZEINFO;
using KezTest::kParam;

namespace {


void expectNearCorners(const Info& r, const SyntheticPage& p, long shiftUp, long tol, const char* side) {
    Kez::tagPOINT got[4];
    KezTest::namedCorners3(r, got);
    const Kez::tagPOINT truth[4] = {p.leftTop, p.rightTop, p.leftBottom, p.rightBottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, truth[i].x, tol) << side << " corner " << i;
        EXPECT_NEAR(got[i].y, truth[i].y - shiftUp, tol) << side << " corner " << i;
    }
}

// The offset counts lines and may be negative; its sign decides which side's corners come back
// shifted.
struct PairCase {
    long dpi;
    double angle;
    long offset;
};

class DuplexPairs : public ::testing::TestWithParam<PairCase> {};

INSTANTIATE_TEST_SUITE_P(Sheets, DuplexPairs,
                         ::testing::Values(PairCase{300, 0, 0}, PairCase{300, 2, 0}, PairCase{300, -2, 30},
                                           PairCase{600, 2, 30}, PairCase{600, -3, -20}));

TEST_P(DuplexPairs, BothSidesFindTheSlantAndCornersWithTheOffsetApplied) {
    const PairCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    SyntheticPage front = makeSyntheticPage(spec);
    // The same offset goes into the drawn back and into the option. If the two differed, the
    // shifts expected below would not hold.
    SyntheticPage back = makeSyntheticPage(spec.backSide(c.offset));
    D2::tagOPTION o = defaultDuplexOption(c.offset);
    o.lCornerMargin = 0;
    const KezTest::DuplexResult r = detectDuplexInBands(front, back, o);
    // The smaller slant component is divided by the larger, so neither the sign of the angle nor
    // which component is the long one matters. For 2 degrees the tangent is 0.0349, and ratios
    // from about 0.030 to 0.040 pass.
    const double t = std::tan(std::fabs(c.angle) * M_PI / 180);
    for (const Info* side : {&r.front, &r.back}) {
        if (c.angle == 0) {
            // A straight sheet has no ratio to compare, so the loop moves on; its corners are
            // still checked after the loop.
            EXPECT_EQ(side->slant.y, 0);
            continue;
        }
        // Ends the test before the division: with y above zero, the larger component b cannot be
        // zero.
        ASSERT_GT(side->slant.y, 0);
        const long a = std::min(side->slant.x, side->slant.y), b = std::max(side->slant.x, side->slant.y);
        EXPECT_NEAR(double(a) / b, t, 0.005);
    }
    // The back's lines come back shifted up by a positive offset, the
    // front's by a negative one.
    const long tol = 3 + c.dpi / 100;
    // The tolerance is 6 at 300 dpi and 9 at 600 dpi. An offset of 30 expects the front unshifted
    // and the back 30 lines higher; an offset of -20 expects the front 20 lines higher and the
    // back unshifted.
    expectNearCorners(r.front, front, c.offset < 0 ? -c.offset : 0, tol, "front");
    expectNearCorners(r.back, back, c.offset > 0 ? c.offset : 0, tol, "back");
}

TEST(DetectSizeWithDuplex2, ExchangedSidesAndShortFiltersFindTheSameSheet) {
    for (std::uint32_t flags : {0u, D2::FILTER_SHORT}) {
        SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(true);  // the front's shadow at the top
        spec.xdpi = spec.ydpi = 300;
        spec.angleDeg = 2;
        // The short filters reach 2 lines: they see the paper only below
        // a shadow that thin.
        if (flags != 0) spec.shadowMm = 0.15;
        // At 300 dpi a shadow of 0.15 mm is about 1.8 lines thick, just inside the short reach.
        SyntheticPage front = makeSyntheticPage(spec);
        SyntheticPage back = makeSyntheticPage(spec.backSide(0));
        D2::tagOPTION o = defaultDuplexOption();
        o.lCornerMargin = 0;
        o.dwFilterFlags = flags;
        // Bands of 100 lines, with the sides exchanged to match a front whose shadow is at the
        // top. The results are still named after the images passed in, so the front is compared
        // with the front.
        const KezTest::DuplexResult r = detectDuplexInBands(front, back, o, 100, true);
        ASSERT_GT(r.front.slant.y, 0) << flags;
        expectNearCorners(r.front, front, 0, 5, "front");
        expectNearCorners(r.back, back, 0, 5, "back");
    }
}

TEST(DetectSizeWithDuplex2, ABackWithoutShadowGivesBothScanAreas) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.angleDeg = 2;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPageSpec backSpec = spec.backSide(0);
    // The front keeps its shadow, yet one side without any is enough to make both sides fall back
    // to the scan area.
    backSpec.shadowAtTop = backSpec.shadowAtBottom = false;
    SyntheticPage back = makeSyntheticPage(backSpec);
    D2::tagOPTION o = defaultDuplexOption();
    o.lLeftMargin = 4;
    o.lTopMargin = 6;
    o.lRightMargin = 8;
    const KezTest::DuplexResult r = detectDuplexInBands(front, back, o);
    for (const Info* side : {&r.front, &r.back}) {
        // The fallback is recognised by the slant (1, 0) and by a rectangle made from the margins:
        // left 4, top 6, right 8 columns short of the width. With offset 0 the bottom is the full
        // height on both sides.
        EXPECT_EQ(side->slant.x, 1);
        EXPECT_EQ(side->slant.y, 0);
        EXPECT_EQ(side->lLeft, 4);
        EXPECT_EQ(side->lTop, 6);
        EXPECT_EQ(side->lRight, front.width - 8);
        EXPECT_EQ(side->lBottom, front.height);
    }
}

TEST(DetectSizeWithDuplex2, BandingDoesNotChangeTheResult) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.angleDeg = -2.5;
    spec.colour = true;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(12));
    const D2::tagOPTION o = defaultDuplexOption(12);
    // One band as high as the page is the reference: the detector sees the image without any cut.
    const KezTest::DuplexResult whole = detectDuplexInBands(front, back, o, front.height);
    for (long lines : {1L, 5L, 77L}) {
        const KezTest::DuplexResult banded = detectDuplexInBands(front, back, o, lines);
        // Compares both sides' records byte by byte, padding included, so the unused bytes have to
        // be reproducible too.
        EXPECT_EQ(std::memcmp(&whole, &banded, sizeof whole), 0) << lines;
    }
}

TEST(DetectSizeWithDuplex2, PairsAndRecordsThatDoNotMatch) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    SyntheticPage page = makeSyntheticPage(spec);
    spec.colour = true;
    SyntheticPage colour = makeSyntheticPage(spec);
    CImg::tagIMGSET g = page.geometry();
    {
        D2 d;
        D2::tagOPTION o = defaultDuplexOption();
        o.cbSize = 168;
        EXPECT_EQ(d.Initialize(g, g, o, false), kParam);
        // The option is rebuilt between cases so that a refusal has a single cause. The extreme
        // median and offset values are tried with a matching pair of geometries for the same
        // reason.
        o = defaultDuplexOption();
        CImg::tagIMGSET other = g;
        other.ydpi = 2 * g.ydpi;
        EXPECT_EQ(d.Initialize(g, other, o, false), kParam);
        o.lMedianMicrons = INT64_MAX;
        EXPECT_EQ(d.Initialize(g, g, o, false), kParam);
        o = defaultDuplexOption();
        o.lDuplexOffset = INT64_MIN;
        EXPECT_EQ(d.Initialize(g, g, o, false), kParam);
        Info info{};
        // No Initialize succeeded on this detector, so there is no result to hand out.
        EXPECT_EQ(d.result(info, o), kParam);
    }
    D2 d;
    D2::tagOPTION o = defaultDuplexOption();
    ASSERT_EQ(d.Initialize(g, g, o, false), 0);
    CImg::tagIMGSET band = page.band(0, 20), empty{};
    CImg::tagIMGSET shorter = page.band(0, 19);
    CImg::tagIMGSET deeper = colour.band(0, 20);
    // Two bands fed together must agree in line count, 20 against 19 here, and in pixel format,
    // grey against colour here.
    EXPECT_EQ(d.piece(band, shorter), kParam);
    EXPECT_EQ(d.piece(band, deeper), kParam);
    // One empty band beside a filled one gives code 13, whichever side is empty. Two empty bands
    // are a valid end, and the refused calls before have not spoiled the detector for it.
    EXPECT_EQ(d.last(band, empty), 13);
    EXPECT_EQ(d.last(empty, band), 13);
    EXPECT_EQ(d.last(empty, empty), 0);
}

// ---- the shadow-edge filters ----

D2::CEdgeFlt_TopShadowEdge topFilter(long width, long dpi, long trimMm) {
    D2::CEdgeFlt_TopShadowEdge f;
    // The image pointer is null: these filters are set up from the geometry alone.
    CImg::tagIMGSET g{0, width, 10, 0, dpi, dpi, 8, 0};
    f.init(g, trimMm);
    return f;
}

TEST(ShadowEdgeFilters, ReachesTrimAndMedianFollowTheResolution) {
    D2::CEdgeFlt_TopShadowEdge plain = topFilter(10, 300, 5);
    EXPECT_EQ(plain.m_top, 10);
    EXPECT_EQ(plain.m_bottom, 0);
    // 5 mm at 300 dpi is 5 / 25.4 * 300 = 59.06 columns, cut to 59.
    EXPECT_EQ(plain.m_trim, 59);
    D2::CEdgeFlt_BtmShadowEdge2 shortBottom;
    shortBottom.init(CImg::tagIMGSET{0, 10, 10, 0, 300, 300, 8, 0}, 5);
    EXPECT_EQ(shortBottom.m_bottom, 2);
    EXPECT_EQ(shortBottom.m_top, 0);
    EXPECT_EQ(get_median_range_ex(300, plain.m_medianMicrons), 23);
    // A top and a bottom filter look 10 + 10 lines around the line they
    // examine: the window is 21 lines.
    D2::CEdgeFltRunner runner;
    CImg::tagIMGSET g{0, 10, 10, 0, 300, 300, 8, 0};
    ASSERT_TRUE(runner.init(g, g, defaultDuplexOption()));
    EXPECT_EQ(runner.m_W, 21);
}

TEST(ShadowEdgeFilters, TopKeepsTheFirstDarkRunAndBottomTheLast) {
    // One column: backing, a dark run, paper, a dark run, paper.
    std::vector<unsigned char> column(40, 200);
    std::fill(column.begin(), column.begin() + 12, 240);
    std::fill(column.begin() + 12, column.begin() + 16, 70);
    std::fill(column.begin() + 25, column.begin() + 29, 70);
    CImg::tagIMGSET g{0, 1, 40, 1, 300, 300, 8, 0};
    D2::CImgLineBuffer lines;
    lines.init(g);
    // The image is one byte wide, so the address of a sample serves as the address of a line. The
    // vector must not grow after this point.
    for (const unsigned char& sample : column) lines.push_back(&sample);
    D2::CEdgeFlt_TopShadowEdge top;
    top.init(g, 0);
    D2::CEdgeFlt_BtmShadowEdge bottom;
    bottom.init(g, 0);
    for (long l = 0; l < 40; ++l) {
        if (l >= top.m_top) top.filterLine(lines, 1, l, 100, 40);
        if (l + bottom.m_bottom < 40) bottom.filterLine(lines, 1, l, 100, 40);
    }
    EXPECT_EQ(top.m_edge[0], 16);     // the first paper line below the first run
    EXPECT_EQ(bottom.m_edge[0], 24);  // the last paper line above the last run
}

TEST(ShadowEdgeFilters, TrimErasesOnlyStepsAwayFromTheDocument) {
    D2::CEdgeFlt_TopShadowEdge f = topFilter(12, 300, 0);
    // Set by hand after init, so that twelve columns are enough to show both ends and an untouched
    // middle.
    f.m_trim = 3;
    f.m_edge = {10, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11, 11};
    f.trim(true);
    EXPECT_EQ(f.m_edge, (std::vector<long>{-1, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11, 11}));
    // A held-back flat step is erased with the next step that rises.
    // From the right the columns that rise towards the end go, and a
    // held-back flat step stays when the walk ends.
    f.m_edge = {10, 10, 12, 9, 9, 9, 9, 9, 9, 9, 5, 3};
    // Columns 0 and 1 go together at the step from 10 to 12. From the right, 3 to 5 and 5 to 9
    // erase columns 11 and 10; column 9 is flat and is the last within the trim of 3, so it stays.
    f.trim(true);
    EXPECT_EQ(f.m_edge, (std::vector<long>{-1, -1, 12, 9, 9, 9, 9, 9, 9, 9, -1, -1}));
    // A bottom edge stops at the first step that does not rise.
    f.m_edge = {10, 8, 8, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    // Column 0 goes at the step from 10 to 8. The flat step from 8 to 8 ends the walk, so the
    // later step from 8 to 5 is not reached.
    f.trim(false);
    EXPECT_EQ(f.m_edge, (std::vector<long>{-1, 8, 8, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
}

TEST(ShadowEdgeFilters, NoiseGateErasesRunsOfFiveMillimetres) {
    // At 300 dpi 5 mm is 59 columns: a run of 59 goes, a run of 60 stays.
    D2::CEdgeFlt_TopShadowEdge f = topFilter(200, 300, 0);
    std::fill(f.m_edge.begin() + 10, f.m_edge.begin() + 69, 50);    // 59
    std::fill(f.m_edge.begin() + 100, f.m_edge.begin() + 160, 60);  // 60
    f.noizegate(300, 300);
    EXPECT_EQ(std::count(f.m_edge.begin(), f.m_edge.end(), 50), 0);
    EXPECT_EQ(std::count(f.m_edge.begin(), f.m_edge.end(), 60), 60);
}

TEST(ShadowEdgeFilters, NormalizeResamplesTheColumns) {
    D2::CEdge e;
    e.m_edge = {1, 2, 3, 4};
    // The arguments are the present and the wanted resolution. Columns are picked, not averaged:
    // new column i takes old column i * from / to, so column 3 takes column 1 here, and column 6
    // when going from 600 to 300.
    e.normalize(300, 600);
    EXPECT_EQ(e.m_edge, (std::vector<long>{1, 1, 2, 2, 3, 3, 4, 4}));
    e.normalize(600, 300);
    EXPECT_EQ(e.m_edge, (std::vector<long>{1, 2, 3, 4}));
    e.m_edge = {0, 1, 2, 3, 4, 5, 6, 7};
    e.normalize(600, 300);
    EXPECT_EQ(e.m_edge, (std::vector<long>{0, 2, 4, 6}));
}

// ---- the slant log ----

class SlantLog : public ::testing::Test {
protected:
    void SetUp() override {
        Kez::KezPaths::setRoots(roots.tmp(), roots.etc());
        // The choice to log is made once and then kept for the process; without the reset a test
        // would inherit the choice of an earlier one.
        ResetSlantLog();
    }
    void TearDown() override {
        ResetSlantLog();
        Kez::KezPaths::setRoots("", "");
    }
    void detectOneSheet() {
        SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
        spec.angleDeg = 2;
        SyntheticPage front = makeSyntheticPage(spec);
        SyntheticPage back = makeSyntheticPage(spec.backSide(0));
        detectDuplexInBands(front, back, defaultDuplexOption());
    }
    std::string log() const { return roots.tmp() + "detectslant.log"; }
    KezTest::TempRoots roots;
};

TEST_F(SlantLog, AnExistingOwnedLogGetsTheFirstSideOfEverySheet) {
    // The file has to exist before the first detection.
    roots.touchTmp("detectslant.log");
    detectOneSheet();
    detectOneSheet();
    const std::string text = KezTest::TempRoots::readFile(log());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find(','), std::string::npos);
}

TEST_F(SlantLog, IsNeverCreatedNorWrittenThroughALink) {
    detectOneSheet();
    EXPECT_FALSE(Kez::KezPaths::exists(log().c_str()));
    // A log made after the first slant of the process is not opened.
    roots.touchTmp("detectslant.log");
    detectOneSheet();
    EXPECT_EQ(KezTest::TempRoots::readFile(log()), "");

    // Makes the next slant look for the log again. Without it the link would stay unused merely
    // because logging was already given up, and the check would prove nothing.
    ResetSlantLog();
    ::unlink(log().c_str());
    const std::string target = roots.tmp() + "elsewhere";
    roots.touchTmp("elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), log().c_str()), 0);
    detectOneSheet();
    EXPECT_EQ(KezTest::TempRoots::readFile(target), "");
}

}  // namespace
