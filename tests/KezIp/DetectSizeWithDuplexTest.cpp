#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSizeWithDuplex.h"
#include "support/DetectSizeRun.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using DD = CDetectSizeWithDuplex;
using DuplexInfo = DD::tagDETECTSIZEINFO;
using KezTest::kParam;

namespace {

DD::tagOPTION defaultOption(long offset = 0) {
    DD::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = o.sensorPos[1] = {-1, -1};
    o.iEdgeTh0 = o.iEdgeTh1 = -1;
    o.lCornerMargin = o.lTrimLength = -1;
    o.lTopJump = o.lBottomJump = o.lTopDarkLevel = o.lBottomDarkLevel = -1;
    o.lDuplexOffset = offset;
    return o;
}

using Results = KezTest::PairResult<DD>;

Results detectPair(SyntheticPage& first, SyntheticPage& second, DD::tagOPTION option, bool swap = false) {
    return KezTest::runPairInBands<DD>(first, second, option, 64, swap);
}

// The corners named left-top, right-top, left-bottom, right-bottom.
void expectDuplexCorners(const DuplexInfo& r, const SyntheticPage& p, long shiftUp, const char* side) {
    const tagNAMEDCORNERS n = namedCorners(r, p.xdpi, p.ydpi);
    const Kez::tagPOINT got[4] = {n.leftTop, n.rightTop, n.leftBottom, n.rightBottom};
    KezTest::expectCornersNear(got, p, shiftUp, 2, side);
}

bool isFallback(const DuplexInfo& r) { return r.slant.x == 1 && r.slant.y == 0 && r.ptCorner[3].y == r.lTop; }

struct DuplexPairCase {
    long xdpi, ydpi;
    double angle;
    long offset;
};

class DuplexSheets : public ::testing::TestWithParam<DuplexPairCase> {};

INSTANTIATE_TEST_SUITE_P(Pairs, DuplexSheets,
                         ::testing::Values(DuplexPairCase{150, 150, 3, 0}, DuplexPairCase{300, 300, -2, 0},
                                           DuplexPairCase{300, 300, 2, 12}, DuplexPairCase{300, 150, 3, 0},
                                           DuplexPairCase{150, 300, -3, 0}));

}  // namespace

// The front shows the bottom shadow and the back the top shadow; each side
// gets its own corners, the back's moved up by a positive offset.
TEST_P(DuplexSheets, BothSidesFindTheirCorners) {
    const DuplexPairCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = c.xdpi;
    spec.ydpi = c.ydpi;
    spec.angleDeg = c.angle;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(c.offset));
    DD::tagOPTION o = defaultOption(c.offset);
    o.lCornerMargin = 0;
    const Results r = detectPair(front, back, o);
    const double t = std::tan(std::fabs(c.angle) * M_PI / 180);
    for (const DuplexInfo* side : {&r.front, &r.back}) {
        ASSERT_GT(side->slant.y, 0);
        // The slant at the page's resolutions: the lines' share scaled.
        const double sx = double(side->slant.x) / c.xdpi, sy = double(side->slant.y) / c.ydpi;
        EXPECT_NEAR(std::min(sx, sy) / std::max(sx, sy), t, 0.01);
    }
    expectDuplexCorners(r.front, front, 0, "front");
    expectDuplexCorners(r.back, back, c.offset, "back");
}

// Offset 12 with the front measured: nothing is shifted; for the back the
// page the fallback rectangle reaches is 12 lines shorter.
TEST(DetectSizeWithDuplex, OffsetShortensOnlyTheLaggingSide) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.sheet = spec.shadow = spec.background;  // no edges: margin rectangles
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    DD::tagOPTION o = defaultOption(12);
    o.lTopMargin = 2;
    o.lLeftMargin = 3;
    o.lRightMargin = 4;
    const Results r = detectPair(front, back, o);
    for (const DuplexInfo* side : {&r.front, &r.back}) {
        EXPECT_TRUE(isFallback(*side));
        EXPECT_EQ(side->lTop, 2);
        EXPECT_EQ(side->lLeft, 3);
        EXPECT_EQ(side->lRight, front.width - 4);
    }
    EXPECT_EQ(r.front.lBottom, front.height);
    EXPECT_EQ(r.back.lBottom, front.height - 12);
    // A negative offset makes the front lag.
    const Results n = detectPair(front, back, defaultOption(-5));
    EXPECT_EQ(n.front.lBottom, front.height - 5);
    EXPECT_EQ(n.back.lBottom, front.height);
}

// With the swap flag the top-shadow filter runs on the first image; the
// first image's result is still the one bFrontSide asks for.
TEST(DetectSizeWithDuplex, SwappedSidesStillAnswerForTheFirstImage) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(true);  // the front's shadow at the top
    spec.xdpi = spec.ydpi = 300;
    spec.angleDeg = 2;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    DD::tagOPTION o = defaultOption();
    o.lCornerMargin = 0;
    const Results swapped = detectPair(front, back, o, true);
    expectDuplexCorners(swapped.front, front, 0, "front");
    expectDuplexCorners(swapped.back, back, 0, "back");
}

TEST(DetectSizeWithDuplex, ShortPagesEmptyBandsAndMismatchedPairs) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = spec.ydpi = 300;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    CImg::tagIMGSET g = front.geometry();
    DD::tagOPTION o = defaultOption();

    // 20 lines at 300 dpi: one short of the 21 the filters need.
    {
        DD d;
        ASSERT_EQ(d.Initialize(g, g, o, false), 0);
        CImg::tagIMGSET a = front.band(400, 20), b = back.band(400, 20);
        EXPECT_EQ(d.first(a, b), 0);
        // One empty band: 13, and nothing fed.
        CImg::tagIMGSET empty{};
        empty.width = front.width;
        EXPECT_EQ(d.last(a, empty), 13);
        EXPECT_EQ(d.last(empty, b), 13);
        DuplexInfo r{};
        for (std::uint8_t side : {1, 0}) {
            o.bFrontSide = side;
            EXPECT_EQ(d.result(r, o), 0);
            EXPECT_TRUE(isFallback(r));
            EXPECT_EQ(r.lBottom, 20);
        }
    }
    // Pairs that do not match the page or each other.
    {
        DD d;
        ASSERT_EQ(d.Initialize(g, g, o, false), 0);
        CImg::tagIMGSET a = front.band(0, 30), b = back.band(0, 30);
        CImg::tagIMGSET shorter = back.band(0, 29);
        EXPECT_EQ(d.first(a, shorter), kParam);
        CImg::tagIMGSET narrow = b;
        narrow.width -= 1;
        EXPECT_EQ(d.first(narrow, narrow), kParam);
        CImg::tagIMGSET finer = b;
        finer.ydpi = 600;
        EXPECT_EQ(d.first(a, finer), kParam);
        EXPECT_EQ(d.first(a, b), 0);
    }
    DD d;
    DD::tagOPTION bad = o;
    bad.cbSize = 176;
    EXPECT_EQ(d.Initialize(g, g, bad, false), kParam);
    CImg::tagIMGSET noRes = g;
    noRes.ydpi = 0;
    EXPECT_EQ(d.Initialize(g, noRes, o, false), kParam);
    DuplexInfo r{};
    EXPECT_EQ(d.result(r, o), kParam);
}

// Within the trim length the ends lose the columns that step away from the
// document; flat steps are held back on both edges (the two-side
// detector's bottom edge stops at them).
TEST(DetectSizeWithDuplex, TrimHoldsFlatStepsBackOnBothEdges) {
    CImg::tagIMGSET set{nullptr, 12, 100, 12, 300, 300, 8, 0};
    DD::CEdgeFlt_BtmShadowEdge bottom;
    bottom.init(set, 5);
    bottom.m_trim = 3;
    bottom.m_edge = {10, 10, 9, 9, 12, 12, 12, 12, 12, 12, 12, 12};
    bottom.trim(false);
    EXPECT_EQ(bottom.m_edge, (std::vector<long>{-1, -1, 9, 9, 12, 12, 12, 12, 12, 12, 12, 12}));
    CDetectSizeWithDuplex2::CEdgeFlt_BtmShadowEdge other;
    other.init(set, 5);
    other.m_trim = 3;
    other.m_edge = {10, 10, 9, 9, 12, 12, 12, 12, 12, 12, 12, 12};
    other.trim(false);
    EXPECT_EQ(other.m_edge[0], 10);

    DD::CEdgeFlt_TopShadowEdge top;
    top.init(set, 5);
    top.m_trim = 3;
    top.m_edge = {10, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11, 11};
    top.trim(true);
    EXPECT_EQ(top.m_edge, (std::vector<long>{-1, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11, 11}));
}
