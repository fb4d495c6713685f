/*
 * Checks the side edge detector on synthetic sheets with a black backing and on small hand-made
 * buffers. The sheet tests go through detect, which keeps the order the detector is used in:
 * Initialize with the page's geometry, Image for each strip from the top down, then Calc and
 * GetResult. Their results are held against the known corners of the page or against a run with
 * other strip heights. The remaining tests call single steps directly, such as the choice of the
 * slant, the line functions and the removal of narrow lines, with inputs small enough to work out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSideEdge.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using SideEdge = CDetectSlantAndSize_SideEdge;
using KezTest::kParam;

namespace {

SideEdge::tagOPTION frontEndOption(long marginMicrons = 0) {
    SideEdge::tagOPTION o{};
    o.cbsize = sizeof o;
    o.iBlackLevel = 50;
    o.lMinRunMicrons = 2000;
    o.lMarginMicrons = marginMicrons;
    return o;
}

// The strip test compares two of these with memcmp, so a new member that brings padding could make
// equal results differ.
struct SideResult {
    Kez::tagRECT rect{};  // left, bottom, right, top
    Kez::tagPOINT slant{};
    Kez::tagPOINT points[4]{};
};

// Feeds the page in strips of `lines` and fetches the result.
SideResult detect(SyntheticPage& page, SideEdge::tagOPTION o, long lines, SideEdge* detector = nullptr) {
    SideEdge own;
    SideEdge& d = detector ? *detector : own;
    tagKEZIMAGEINFO info = page.info();
    // The checks in this function are EXPECT and not ASSERT, because a failing ASSERT returns
    // without a value and so compiles only in void functions.
    EXPECT_EQ(d.Initialize(&info, &o), 0);
    const long rowBytes = page.sync;  // all planes of a line
    for (long y = 0; y < page.height; y += lines) {
        tagKEZIMAGEINFO strip = page.info();
        strip.lpImage = page.pixels.data() + y * rowBytes;
        // The last strip may be shorter: 250 lines in strips of 100 go in as 100, 100 and 50. The
        // size below must shrink with it, as Image checks the lines against the buffer size.
        strip.lHeight = std::min(lines, page.height - y);
        strip.tImageSize = static_cast<std::uint64_t>(strip.lHeight * rowBytes);
        EXPECT_EQ(d.Image(&strip), 0);
    }
    EXPECT_EQ(d.Calc(&o), 0);
    SideResult r;
    EXPECT_EQ(d.GetResult(&r.rect, &r.slant, r.points), 0);
    return r;
}

struct BlackCase {
    long dpi;
    double angle;
    bool colour;
};

class SideEdgeSheets : public ::testing::TestWithParam<BlackCase> {};

// 160 dpi gives even median windows; they are made odd.
INSTANTIATE_TEST_SUITE_P(Black, SideEdgeSheets,
                         ::testing::Values(BlackCase{300, 0, false}, BlackCase{300, 3, false},
                                           BlackCase{300, -3, false}, BlackCase{600, 2, false},
                                           BlackCase{300, 2.5, true}, BlackCase{160, -2, false}));

TEST_P(SideEdgeSheets, FindTheSlantAndTheCorners) {
    const BlackCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    spec.colour = c.colour;
    SyntheticPage page = makeSyntheticPage(spec);
    const SideResult r = detect(page, frontEndOption(), 100);
    ASSERT_GT(r.slant.x, 0);
    ASSERT_GE(r.slant.y, 0);
    // The slant may run along either axis, so the smaller part over the larger gives the angle's
    // size both ways: (1000, 52) and (52, 1000) are both about 3 degrees. The sign is lost here;
    // the corners below show the direction of the turn.
    const double lo = std::min(r.slant.x, r.slant.y), hi = std::max(r.slant.x, r.slant.y);
    EXPECT_NEAR(std::atan(lo / hi) * 180 / M_PI, std::fabs(c.angle), 0.15);
    // Corners by the slant's direction: a wide slant starts bottom-left,
    // a tall one top-left.
    const Kez::tagPOINT* p = r.points;
    Kez::tagPOINT lt, rt, lb, rb;
    if (r.slant.x > r.slant.y || r.slant.y == 0) {
        // Both orders go round the sheet the same way, down the left side and along the bottom;
        // the tall slant just starts one corner earlier.
        lb = p[0], rb = p[1], rt = p[2], lt = p[3];
    } else {
        lt = p[0], lb = p[1], rb = p[2], rt = p[3];
    }
    const Kez::tagPOINT got[4] = {lt, rt, lb, rb};
    const Kez::tagPOINT truth[4] = {page.leftTop, page.rightTop, page.leftBottom, page.rightBottom};
    // In pixels, with integer division: 6 at 300 dpi, 9 at 600 and 4 at 160.
    const long tol = 3 + c.dpi / 100;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, truth[i].x, tol) << "corner " << i;
        EXPECT_NEAR(got[i].y, truth[i].y, tol) << "corner " << i;
    }
}

TEST(SideEdge, StripsGiveTheSameResultAsTheWholePage) {
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    spec.xdpi = spec.ydpi = 200;
    spec.angleDeg = -2.5;
    spec.colour = true;
    // Each line holds its colour planes one after another, so a strip may only be cut between
    // whole lines; detect does this by stepping page.sync bytes.
    spec.lineOrder = true;
    SyntheticPage page = makeSyntheticPage(spec);
    const SideResult whole = detect(page, frontEndOption(), page.height);
    for (long lines : {1L, 37L}) {
        const SideResult strips = detect(page, frontEndOption(), lines);
        EXPECT_EQ(std::memcmp(&whole, &strips, sizeof whole), 0) << lines;
    }
}

TEST(SideEdge, AMarginOfHalfTheWidthGivesTheWholeImage) {
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    spec.angleDeg = 3;
    SyntheticPage page = makeSyntheticPage(spec);
    // An inch has 25400 microns. The divisions round down, and the extra 100 microns push the
    // margin past half the width, so that the left and right margins together leave no column. For
    // 1000 pixels at 200 dpi this gives 63500 + 100.
    const long halfMicrons = page.width * 25400 / page.xdpi / 2 + 100;
    SideEdge d;
    const SideResult r = detect(page, frontEndOption(halfMicrons), 50, &d);
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    EXPECT_EQ(r.rect.left, 0);
    EXPECT_EQ(r.rect.top, page.height);  // the bottom line
    EXPECT_EQ(r.rect.right, page.width);
    EXPECT_EQ(r.rect.bottom, 0);  // the top line
    // An upright result starts at the bottom left, so point 2 is the opposite corner. Right and
    // bottom line are given as width and height, one past the last pixel.
    EXPECT_EQ(r.points[0].x, 0);
    EXPECT_EQ(r.points[0].y, page.height);
    EXPECT_EQ(r.points[2].x, page.width);
    EXPECT_EQ(r.points[2].y, 0);
}

TEST(SideEdge, SlantsNormaliseIntoTheFirstQuadrant) {
    // Each expected vector is its input turned by a multiple of 90 degrees, so the length stays
    // the same. (-2, 5) becomes (5, 2) by taking (y, -x).
    const struct {
        Kez::tagPOINT in, out;
    } cases[] = {{{-3, -1}, {-1, 3}}, {{0, -4}, {4, 0}}, {{5, 0}, {5, 0}}, {{-2, 5}, {5, 2}}, {{0, 7}, {7, 0}}};
    for (const auto& c : cases) {
        const Kez::tagPOINT got = SideEdge::NormaliseSlant(c.in);
        EXPECT_EQ(got.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(got.y, c.out.y) << c.in.x << "," << c.in.y;
    }
}

TEST(SideEdge, TheSlantComesFromThePairNearestARightAngle) {
    Kez::tagPOINT slant{-1, 0};
    // Top (100, 3) and left (-3, 100) meet at a right angle: the top wins.
    const Kez::tagPOINT square[4] = {{100, 3}, {-3, 100}, {100, 3}, {-3, 100}};
    // All neighbouring sides have the scalar product 0 here, such as 100 * -3 + 3 * 100, so this
    // case settles a tie.
    EXPECT_TRUE(SideEdge::SelectSlantFromSquare(square, &slant));
    EXPECT_EQ(slant.x, 100);
    EXPECT_EQ(slant.y, 3);
    // The left and bottom pair is the squarer one here.
    const Kez::tagPOINT skewed[4] = {{100, 30}, {0, 100}, {100, 0}, {40, 100}};
    // The products of neighbours are 3000 for top and left, 0 for left and bottom, 4000 for bottom
    // and right, and 7000 for right and top. The slant is the first side of the best pair, the
    // left one.
    EXPECT_TRUE(SideEdge::SelectSlantFromSquare(skewed, &slant));
    EXPECT_EQ(slant.x, 0);
    EXPECT_EQ(slant.y, 100);
    // No pair near a right angle, all scalar products positive: q1.
    const Kez::tagPOINT flat[4] = {{100, 1}, {100, 2}, {100, 3}, {100, 4}};
    // The first pair has the smallest product, 10002, yet the result is the second vector and not
    // the first: this is the fallback, and it still returns true.
    EXPECT_TRUE(SideEdge::SelectSlantFromSquare(flat, &slant));
    EXPECT_EQ(slant.y, 2);
}

TEST(SideEdge, HoldsAtMost65536Lines) {
    std::vector<std::uint8_t> strip(8 * 65536, 20);
    tagKEZIMAGEINFO info{};
    info.ulSize = Kez::kImageInfoSize;
    info.lpImage = strip.data();
    info.lWidth = 8;
    info.lHeight = 65536;
    info.lSync = 8;
    info.lBps = 8;
    info.lSpp = 1;
    info.lXResolution = info.lYResolution = 300;
    info.tImageSize = strip.size();
    SideEdge::tagOPTION o = frontEndOption();
    SideEdge d;
    ASSERT_EQ(d.Initialize(&info, &o), 0);
    ASSERT_EQ(d.Image(&info), 0);
    // tImageSize still covers the full buffer, so only the line limit can refuse this strip. The
    // refusal leaves the count as it was.
    info.lHeight = 1;
    EXPECT_EQ(d.Image(&info), kParam);
    EXPECT_EQ(d.lineCount(), 65536);
}

TEST(SideEdge, RefusesRecordsAndStripsThatDoNotFit) {
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    SyntheticPage page = makeSyntheticPage(spec);
    SideEdge::tagOPTION o = frontEndOption();
    struct Case {
        const char* what;
        void (*change)(tagKEZIMAGEINFO&);
    };
    const Case inits[] = {
        {"16-bit", [](tagKEZIMAGEINFO& i) { i.lBps = 16; }},
        {"no resolution", [](tagKEZIMAGEINFO& i) { i.lYResolution = 0; }},
        {"width", [](tagKEZIMAGEINFO& i) { i.lWidth = 0; }},
        {"samples", [](tagKEZIMAGEINFO& i) { i.lSpp = 0; }},
        {"order", [](tagKEZIMAGEINFO& i) { i.dwRGBOrder = 7; }},
    };
    for (const Case& c : inits) {
        SideEdge d;
        tagKEZIMAGEINFO info = page.info();
        c.change(info);
        EXPECT_EQ(d.Initialize(&info, &o), kParam) << c.what;
    }
    SideEdge d;
    tagKEZIMAGEINFO info = page.info();
    EXPECT_EQ(d.Initialize(nullptr, &o), kParam);
    EXPECT_EQ(d.Initialize(&info, nullptr), kParam);
    ASSERT_EQ(d.Initialize(&info, &o), 0);
    const Case strips[] = {
        {"narrower", [](tagKEZIMAGEINFO& i) { i.lWidth -= 1; }},
        {"short line", [](tagKEZIMAGEINFO& i) { i.lSync = i.lWidth - 1; }},
        {"past the buffer", [](tagKEZIMAGEINFO& i) { i.tImageSize = static_cast<std::uint64_t>(i.lSync * 3); }},
        {"no pixels", [](tagKEZIMAGEINFO& i) { i.lpImage = nullptr; }},
    };
    // The same detector takes all the bad strips in turn. The count of 0 afterwards shows that
    // none of them was stored in part.
    for (const Case& c : strips) {
        tagKEZIMAGEINFO strip = page.info();
        c.change(strip);
        EXPECT_EQ(d.Image(&strip), kParam) << c.what;
    }
    EXPECT_EQ(d.lineCount(), 0);
}

}  // namespace

TEST(SideEdge, ColourLinesJudgedByTheirSecondSampleGiveTheGrayLinesEdges) {
    // A gray page of random dark and bright runs, and a colour page whose
    // second sample is that gray (the others dark or bright at random).
    constexpr long W = 300, H = 40;
    std::vector<unsigned char> gray(W * H), colour(3 * W * H);
    unsigned seed = 7;
    // A linear congruential generator with a fixed seed, so each run sees the same page. The upper
    // bits are used because the lowest bit of such a generator merely alternates, which would
    // spoil next() % 2.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (long y = 0; y < H; ++y) {
        long x = 0;
        while (x < W) {
            // Runs of 1 to 60 pixels lie on both sides of the minimum run, 11 pixels here.
            // Neighbouring runs may draw the same level and merge into a longer one.
            const long run = 1 + static_cast<long>(next() % 60);
            const unsigned char v = next() % 2 ? 200 : 20;
            for (long k = 0; k < run && x < W; ++k, ++x) gray[y * W + x] = v;
        }
    }
    for (long i = 0; i < W * H; ++i) {
        // The outer samples are extremes, so mixing them into the judgement would move many pixels
        // across the black level of 50.
        colour[3 * i] = next() % 2 ? 255 : 0;
        colour[3 * i + 1] = gray[i];
        colour[3 * i + 2] = next() % 2 ? 255 : 0;
    }
    // The records carry no pixels: Initialize needs only the geometry, and the lines are handed
    // over by pointer below.
    tagKEZIMAGEINFO g{}, c{};
    g.ulSize = c.ulSize = Kez::kImageInfoSize;
    g.lWidth = c.lWidth = W, g.lHeight = c.lHeight = H, g.lBps = c.lBps = 8;
    g.lSpp = 1, c.lSpp = 3, g.lSync = W, c.lSync = 3 * W;
    g.lXResolution = c.lXResolution = g.lYResolution = c.lYResolution = 300;
    SideEdge::tagOPTION o = frontEndOption();
    o.lMinRunMicrons = 1000;
    SideEdge fromGray, fromColour;
    ASSERT_EQ(fromGray.Initialize(&g, &o), 0);
    ASSERT_EQ(fromColour.Initialize(&c, &o), 0);
    for (long y = 0; y < H; ++y) {
        ASSERT_EQ(fromGray.Line(gray.data() + y * W, 0), 0);
        ASSERT_EQ(fromColour.ColorLine(colour.data() + 3 * y * W), 0);
    }
    EXPECT_EQ(fromColour.CombineEdge(true), fromGray.CombineEdge(true));
    EXPECT_EQ(fromColour.CombineEdge(false), fromGray.CombineEdge(false));
    // Not every line is without edges, or the comparison says little.
    const std::vector<long> left = fromGray.CombineEdge(true);
    EXPECT_GT(std::count_if(left.begin(), left.end(), [](long v) { return v >= 0; }), H / 2);

    // The flat copy; the narrow-line removal on it.
    std::vector<long> l(H), r(H);
    EXPECT_EQ(fromGray.CompressLine(l.data(), r.data()), H);
    EXPECT_EQ(l, left);
    EXPECT_EQ(fromGray.CompressLine(nullptr, r.data()), static_cast<long>(Kez::IPERR_PARAM));
    l = {10, 10, -1, 30};
    r = {20, 50, -1, 33};
    // The widths are 10, 40, none and 3. Those below 11 lose both ends together, and a line
    // already without edges stays at -1.
    fromGray.ReviseWorm(l.data(), r.data(), 4);  // 1 mm at 300 dpi: 11 pixels
    EXPECT_EQ(l, (std::vector<long>{-1, 10, -1, -1}));
    EXPECT_EQ(r, (std::vector<long>{-1, 50, -1, -1}));
    // A gray detector takes no colour line.
    EXPECT_EQ(fromGray.ColorLine(colour.data()), kParam);
}
