#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSlantAndSize.h"
#include "support/DetectSizeRun.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using KezTest::kParam;

namespace {

constexpr int kSize = static_cast<int>(Kez::IPERR_SIZE);
constexpr int kNoMem = static_cast<int>(Kez::IPERR_NOMEM);

tagSLANTSIZEINFO freshRecord() {
    tagSLANTSIZEINFO r{};
    r.cbsize = sizeof r;
    r.sensorPos[0] = r.sensorPos[1] = {-1, -1};
    return r;
}

tagSLANTSIZEINFO2 freshRecord2() {
    tagSLANTSIZEINFO2 r{};
    r.info = freshRecord();
    r.info.cbsize = sizeof r;
    r.iEdgeTh0 = r.iEdgeTh1 = 0xFFFFFFFFu;  // negative: the detector's defaults
    r.lCornerMargin = r.lDistance = -1;
    return r;
}

using KezTest::bandInfo;

// Runs a page through one of the two band entries: initialise with the
// page's geometry, bands, an empty last band, the result.
template <class Record, class Entry>
int runPage(SyntheticPage& page, Record& r, tagSLANTSIZEINFO& info, Entry entry, long bandLines = 64) {
    tagKEZIMAGEINFO geometry = page.info();
    geometry.lpImage = nullptr;
    geometry.tImageSize = 0;
    info.dwCommand = SLANTSIZE1_CMD_INIT;
    if (int rc = entry(&geometry, &r); rc != 0) return rc;
    for (long y = 0; y < page.height; y += bandLines) {
        tagKEZIMAGEINFO band = bandInfo(page, y, std::min(bandLines, page.height - y));
        info.dwCommand = y == 0 ? SLANTSIZE1_CMD_FIRST : SLANTSIZE1_CMD_MIDDLE;
        if (int rc = entry(&band, &r); rc != 0) return rc;
    }
    tagKEZIMAGEINFO empty = bandInfo(page, 0, 0);
    info.dwCommand = SLANTSIZE1_CMD_LAST;
    if (int rc = entry(&empty, &r); rc != 0) return rc;
    info.dwCommand = SLANTSIZE1_CMD_RESULT;
    return entry(nullptr, &r);
}

int releaseDetector(tagSLANTSIZEINFO& r) {
    r.dwCommand = SLANTSIZE1_CMD_RELEASE;
    return DetectSlantAndSize(nullptr, &r);
}

struct ResolutionCase {
    long xdpi, ydpi;
    double angle;
};

class SlantAndSizeResolutions : public ::testing::TestWithParam<ResolutionCase> {};

INSTANTIATE_TEST_SUITE_P(Pages, SlantAndSizeResolutions,
                         ::testing::Values(ResolutionCase{150, 150, 3}, ResolutionCase{150, 150, -3},
                                           ResolutionCase{300, 150, 4}, ResolutionCase{300, 150, -4},
                                           ResolutionCase{150, 300, 4}, ResolutionCase{150, 300, -4},
                                           ResolutionCase{100, 400, -2}));

}  // namespace

// The entry gives the detector's own result, its corners named for the
// page: left-top is the sheet's left-top whichever way it leans and
// whichever resolution is the larger.
TEST_P(SlantAndSizeResolutions, ResultIsTheDetectorsWithCornersNamedForThePage) {
    const ResolutionCase c = GetParam();
    SyntheticPageSpec spec;
    spec.xdpi = c.xdpi;
    spec.ydpi = c.ydpi;
    spec.angleDeg = c.angle;
    SyntheticPage page = makeSyntheticPage(spec);

    tagSLANTSIZEINFO r = freshRecord();
    ASSERT_EQ(runPage(page, r, r, DetectSlantAndSize), 0);
    EXPECT_NE(r.pDetector, nullptr);  // kept until released
    EXPECT_EQ(releaseDetector(r), 0);
    EXPECT_EQ(r.pDetector, nullptr);

    const tagDETECTSIZEINFO direct = KezTest::detectInBands(page, KezTest::defaultDetectOption());
    EXPECT_EQ(r.slantVector.x, direct.slant.x);
    EXPECT_EQ(r.slantVector.y, direct.slant.y);
    EXPECT_EQ(r.rcPaper.left, direct.lLeft);
    EXPECT_EQ(r.rcPaper.top, direct.lTop);
    EXPECT_EQ(r.rcPaper.right, direct.lRight);
    EXPECT_EQ(r.rcPaper.bottom, direct.lBottom);
    ASSERT_GT(r.slantVector.y, 0) << "the sheet's slant is found";

    const Kez::tagPOINT got[4] = {r.leftTop, r.rightTop, r.leftBottom, r.rightBottom};
    KezTest::expectCornersNear(got, page, 0, 3, "named");
}

TEST(DetectSlantAndSize, RecordsCommandsAndMissingDetectors) {
    EXPECT_EQ(DetectSlantAndSize(nullptr, nullptr), kSize);
    tagSLANTSIZEINFO r = freshRecord();
    r.cbsize = 215;
    EXPECT_EQ(DetectSlantAndSize(nullptr, &r), kSize);
    r = freshRecord();
    // Band and result commands without a detector, a command past 5.
    for (std::uint32_t command : {1u, 2u, 3u, 5u, 6u, 0xFFFFFFFFu}) {
        r.dwCommand = command;
        EXPECT_EQ(DetectSlantAndSize(nullptr, &r), kSize) << "command " << command;
        EXPECT_EQ(r.pDetector, nullptr);
    }
    // Release without a detector.
    EXPECT_EQ(releaseDetector(r), 0);

    // A failed initialisation (no resolution) still leaves the detector in
    // the record, for the caller to release; its bands are then refused by
    // the detector itself.
    SyntheticPageSpec spec;
    SyntheticPage page = makeSyntheticPage(spec);
    tagKEZIMAGEINFO geometry = page.info();
    geometry.lXResolution = 0;
    r.dwCommand = SLANTSIZE1_CMD_INIT;
    EXPECT_EQ(DetectSlantAndSize(&geometry, &r), kParam);
    EXPECT_NE(r.pDetector, nullptr);
    tagKEZIMAGEINFO band = bandInfo(page, 0, 16);
    r.dwCommand = SLANTSIZE1_CMD_FIRST;
    EXPECT_EQ(DetectSlantAndSize(&band, &r), kParam);
    // Initialising again replaces the kept detector (no leak), and bands
    // of another width, or whose rows pass their buffer, are refused.
    geometry.lXResolution = page.xdpi;
    r.dwCommand = SLANTSIZE1_CMD_INIT;
    EXPECT_EQ(DetectSlantAndSize(&geometry, &r), 0);
    tagKEZIMAGEINFO narrow = band;
    narrow.lWidth -= 1;
    r.dwCommand = SLANTSIZE1_CMD_FIRST;
    EXPECT_EQ(DetectSlantAndSize(&narrow, &r), kParam);
    tagKEZIMAGEINFO past = band;
    past.tImageSize -= 1;
    EXPECT_EQ(DetectSlantAndSize(&past, &r), kParam);
    EXPECT_EQ(DetectSlantAndSize(&band, &r), 0);
    EXPECT_EQ(releaseDetector(r), 0);
    EXPECT_EQ(r.pDetector, nullptr);
}

// The longer record reads its two vertical margins the other way round and
// hands its thresholds, margins and window to the detector at the start.
TEST(DetectSlantAndSize2, MarginsSwappedAndDetectorSettingsPassed) {
    SyntheticPageSpec spec;
    spec.sheet = spec.shadow = spec.background;  // no edge anywhere: the margin rectangle
    SyntheticPage page = makeSyntheticPage(spec);
    auto setMargins = [](tagSLANTSIZEINFO& info) {
        info.topMargin = 7;     // offset 184
        info.bottomMargin = 3;  // offset 192
        info.leftMargin = 5;
        info.rightMargin = 6;
    };
    tagSLANTSIZEINFO r1 = freshRecord();
    setMargins(r1);
    ASSERT_EQ(runPage(page, r1, r1, DetectSlantAndSize), 0);
    releaseDetector(r1);
    tagSLANTSIZEINFO2 r2 = freshRecord2();
    setMargins(r2.info);
    ASSERT_EQ(runPage(page, r2, r2.info, DetectSlantAndSize2), 0);
    r2.info.dwCommand = SLANTSIZE1_CMD_RELEASE;
    EXPECT_EQ(DetectSlantAndSize2(nullptr, &r2), 0);

    EXPECT_EQ(r1.slantVector.x, 1);
    EXPECT_EQ(r1.slantVector.y, 0);
    EXPECT_EQ(r1.rcPaper.top, 7);
    EXPECT_EQ(r2.info.rcPaper.top, 3);
    EXPECT_EQ(r2.info.rcPaper.left, 5);
    EXPECT_EQ(r2.info.rcPaper.right, page.width - 6);

    // A window longer than the page: no line pair is compared, and the
    // rectangle ends at line 0.
    tagSLANTSIZEINFO2 wide = freshRecord2();
    wide.lDistance = page.height + 1;
    ASSERT_EQ(runPage(page, wide, wide.info, DetectSlantAndSize2), 0);
    EXPECT_EQ(wide.info.rcPaper.bottom, 0);
    wide.info.dwCommand = SLANTSIZE1_CMD_RELEASE;
    DetectSlantAndSize2(nullptr, &wide);

    tagSLANTSIZEINFO2 shortRecord = freshRecord2();
    shortRecord.info.cbsize = sizeof(tagSLANTSIZEINFO);
    EXPECT_EQ(DetectSlantAndSize2(nullptr, &shortRecord), kSize);
}

// ---- straight lines ----

namespace {

tagSTRAIGHT through(Kez::tagPOINT p1, Kez::tagPOINT p2) {
    tagSTRAIGHT s;
    EXPECT_EQ(CalcStraight(s, p1, p2), 0);
    return s;
}

}  // namespace

TEST(StraightLines, KindsFromTwoPoints) {
    tagSTRAIGHT s;
    Kez::tagPOINT p{4, 4};
    EXPECT_EQ(CalcStraight(s, p, p), 5);
    const tagSTRAIGHT v = through({0, 1}, {0, 9});
    EXPECT_EQ(v.kind, tagSTRAIGHT::VERTICAL);
    EXPECT_EQ(v.x, 0);
    const tagSTRAIGHT h = through({2, 0}, {8, 0});
    EXPECT_EQ(h.kind, tagSTRAIGHT::HORIZONTAL);
    EXPECT_EQ(h.y, 0);
    tagSTRAIGHT sl = through({0, 1}, {10, 6});
    EXPECT_EQ(sl.kind, tagSTRAIGHT::SLOPED);
    EXPECT_DOUBLE_EQ(sl.a, 0.5);
    EXPECT_DOUBLE_EQ(sl.b, 1);
    EXPECT_EQ(SetXGetY(sl, 5), 3);   // 3.5 truncated
    EXPECT_EQ(SetXGetY(sl, -5), -1);  // -1.5 truncated toward zero
}

TEST(StraightLines, IntersectionsOfEveryKind) {
    struct Case {
        tagSTRAIGHT l1, l2;
        int code;
        Kez::tagPOINT pt;
    };
    const tagSTRAIGHT x0 = through({0, 2}, {0, 50});     // vertical at x = 0
    const tagSTRAIGHT x7 = through({7, 2}, {7, 50});     // vertical at x = 7
    const tagSTRAIGHT y0 = through({3, 0}, {60, 0});     // horizontal at y = 0
    const tagSTRAIGHT y5 = through({3, 5}, {60, 5});     // horizontal at y = 5
    const tagSTRAIGHT up = through({0, 1}, {10, 6});     // y = x / 2 + 1
    const tagSTRAIGHT down = through({0, 9}, {3, 0});    // y = -3x + 9
    const tagSTRAIGHT upAgain = through({0, 3}, {2, 4});  // parallel to `up`
    const Case cases[] = {
        {x0, y5, 0, {0, 5}},   // a vertical line at x = 0 is not the line y = 0
        {y5, x0, 0, {0, 5}},
        {x7, y0, 0, {7, 0}},
        {x0, y0, 0, {0, 0}},
        {x0, up, 0, {0, 1}},
        {up, x7, 0, {7, 4}},   // 4.5 truncated
        {y5, up, 0, {8, 5}},
        {up, y0, 0, {-2, 0}},
        {up, down, 0, {2, 2}},  // (16/7, 15/7) truncated
        {x0, x7, 3, {}},
        {y0, y5, 3, {}},
        {up, upAgain, 4, {}},
        {y5, tagSTRAIGHT{}, 4, {}},  // a new line is the sloped line y = 0
    };
    int i = 0;
    for (Case c : cases) {
        Kez::tagPOINT pt{-99, -99};
        EXPECT_EQ(CalcPointFrom2Straights(c.l1, c.l2, pt), c.code) << "case " << i;
        if (c.code == 0) {
            EXPECT_EQ(pt.x, c.pt.x) << "case " << i;
            EXPECT_EQ(pt.y, c.pt.y) << "case " << i;
        } else {
            EXPECT_EQ(pt.x, -99) << "case " << i;
        }
        ++i;
    }
}

// ---- the whole page ----

namespace {

// An 8-bit page of `fill` with a bright quadrilateral (value 230) whose
// corners are left-top, right-top, right-bottom, left-bottom.
struct GrayPage {
    long w, h;
    std::vector<std::uint8_t> px;
    GrayPage(long width, long height, std::uint8_t fill) : w(width), h(height), px(width * height, fill) {}
    void fillQuad(const double x[4], const double y[4], std::uint8_t v = 230) {
        for (long r = 0; r < h; ++r)
            for (long c = 0; c < w; ++c) {
                bool inside = true;
                for (int i = 0; i < 4 && inside; ++i) {
                    const int j = (i + 1) % 4;
                    inside = (x[j] - x[i]) * (r + 0.5 - y[i]) - (y[j] - y[i]) * (c + 0.5 - x[i]) >= 0;
                }
                if (inside) px[r * w + c] = v;
            }
    }
    tagKEZIMAGEINFO info() {
        tagKEZIMAGEINFO d{};
        d.ulSize = Kez::kImageInfoSize;
        d.lpImage = px.data();
        d.lWidth = w;
        d.lHeight = h;
        d.lSync = w;
        d.tImageSize = static_cast<std::uint64_t>(w * h);
        d.lBps = 8;
        d.lSpp = 1;
        d.lXResolution = d.lYResolution = 100;
        return d;
    }
};

}  // namespace

TEST(DetectSlantAndSize3, TurnedSheetCornersFromItsFourEdges) {
    GrayPage page(400, 500, 40);
    const double a = 3 * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = 200, cy = 250, hw = 140, hh = 190;
    // Left-top, right-top, right-bottom, left-bottom, turned clockwise.
    const double dx[4] = {-hw, hw, hw, -hw}, dy[4] = {-hh, -hh, hh, hh};
    double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = cx + dx[i] * c - dy[i] * s;
        y[i] = cy + dx[i] * s + dy[i] * c;
    }
    page.fillQuad(x, y);
    tagKEZIMAGEINFO d = page.info();
    tagSLANTSIZEINFO2 r = freshRecord2();
    ASSERT_EQ(DetectSlantAndSize3(&d, &r), 0);
    const Kez::tagPOINT got[4] = {r.info.leftTop, r.info.rightTop, r.info.rightBottom, r.info.leftBottom};
    // The lines run through the first paper pixels, up to a pixel inside
    // the sheet, and the corners are truncated.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, x[i], 3) << "corner " << i;
        EXPECT_NEAR(got[i].y, y[i], 3) << "corner " << i;
    }
    EXPECT_EQ(r.info.pDetector, nullptr);
    EXPECT_EQ(r.info.rcPaper.right, 0) << "only the corners are written";
}

TEST(DetectSlantAndSize3, UprightEdgesGiveExactCornersAtColumnAndLineZero) {
    // The sheet fills the page from column 0 and line 0: its left and top
    // edges are the lines x = 0 and y = 0, which must not read as the
    // sloped line y = 0.
    GrayPage page(200, 240, 40);
    const double x[4] = {0, 150, 150, 0}, y[4] = {0, 0, 180, 180};
    page.fillQuad(x, y);
    tagKEZIMAGEINFO d = page.info();
    tagSLANTSIZEINFO2 r = freshRecord2();
    ASSERT_EQ(DetectSlantAndSize3(&d, &r), 0);
    EXPECT_EQ(r.info.leftTop.x, 0);
    EXPECT_EQ(r.info.leftTop.y, 0);
    EXPECT_EQ(r.info.leftBottom.x, 0);
    EXPECT_EQ(r.info.leftBottom.y, 179);
    EXPECT_EQ(r.info.rightTop.x, 149);
    EXPECT_EQ(r.info.rightTop.y, 0);
    EXPECT_EQ(r.info.rightBottom.x, 149);
    EXPECT_EQ(r.info.rightBottom.y, 179);
}

TEST(DetectSlantAndSize3, ProbeOffsetsAndMissingEdges) {
    // W = 80: the top and bottom probes are columns 30 - k and 50 + k. With
    // columns 24 to 30 dark from top to bottom, the top edge is found first
    // at k = 7, through (23, 10) and (57, 10).
    GrayPage page(80, 80, 40);
    const double x[4] = {2, 78, 78, 2}, y[4] = {10, 10, 70, 70};
    page.fillQuad(x, y);
    for (long r = 0; r < page.h; ++r)
        for (long col = 24; col <= 30; ++col) page.px[r * page.w + col] = 40;
    CImg::tagIMGSET set{page.px.data(), page.w, page.h, page.w, 100, 100, 8, 0};
    CImg* img = CImg::Set(set);
    ASSERT_NE(img, nullptr);
    tagSTRAIGHT top, bottom, left, right;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(GetTopStraight(top, img, k), 1) << k;
    EXPECT_EQ(GetTopStraight(top, img, 7), 0);
    EXPECT_EQ(GetPaperLine(top, bottom, left, right, img), 0);
    EXPECT_EQ(top.kind, tagSTRAIGHT::HORIZONTAL);
    EXPECT_EQ(top.y, 10);
    EXPECT_EQ(bottom.y, 69);
    EXPECT_EQ(left.kind, tagSTRAIGHT::VERTICAL);
    EXPECT_EQ(left.x, 2);
    delete img;

    // No paper on the top probes at any offset: 1, and no corner written.
    GrayPage dark(80, 80, 40);
    tagKEZIMAGEINFO d = dark.info();
    tagSLANTSIZEINFO2 r = freshRecord2();
    r.info.leftTop = {-5, -5};
    EXPECT_EQ(DetectSlantAndSize3(&d, &r), 1);
    EXPECT_EQ(r.info.leftTop.x, -5);
}

TEST(DetectSlantAndSize3, RecordsAndPagesItCannotRead) {
    GrayPage page(64, 64, 200);
    tagKEZIMAGEINFO d = page.info();
    tagSLANTSIZEINFO2 r = freshRecord2();
    EXPECT_EQ(DetectSlantAndSize3(&d, nullptr), kSize);
    r.info.cbsize = 216;
    EXPECT_EQ(DetectSlantAndSize3(&d, &r), kSize);
    r.info.cbsize = sizeof r;
    EXPECT_EQ(DetectSlantAndSize3(nullptr, &r), kNoMem);
    tagKEZIMAGEINFO bits = d;
    bits.lBps = 1;
    bits.lSync = 8;
    bits.tImageSize = 8 * 64;
    EXPECT_EQ(DetectSlantAndSize3(&bits, &r), kNoMem);
    tagKEZIMAGEINFO past = d;
    past.lHeight = 65;
    EXPECT_EQ(DetectSlantAndSize3(&past, &r), kNoMem);
    // A page that is paper from edge to edge meets itself at every probe.
    EXPECT_EQ(DetectSlantAndSize3(&d, &r), 0);
}
