#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSize3Detail.h"
#include "support/DetectSizeRun.h"
#include "support/IpResult.h"
#include "support/SyntheticPage.h"
#include "support/VectorPaths.h"

using KezTest::defaultDetect3Option;
using KezTest::detect3InBands;
using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using Info = CDetectSize3::tagDETECTSIZEINFO;
using KezTest::kParam;

namespace {

bool sameResult(const Info& a, const Info& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


void expectScanArea(const Info& r, const CDetectSize3::tagOPTION& o, long width, long lines) {
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
    EXPECT_EQ(r.lLeft, o.lLeftMargin);
    EXPECT_EQ(r.lTop, o.lTopMargin);
    EXPECT_EQ(r.lRight, width - o.lRightMargin);
    EXPECT_EQ(r.lBottom, lines);
    EXPECT_EQ(r.ptCorner[0].x, r.lLeft);
    EXPECT_EQ(r.ptCorner[0].y, r.lBottom);
    EXPECT_EQ(r.ptCorner[2].x, r.lRight);
    EXPECT_EQ(r.ptCorner[2].y, r.lTop);
}

// An 8-bit page on white backing whose sheet spans, in column x, the lines
// top(x) to bottom(x), with a shadow band of `shadow` lines beyond the top
// (leading) or the bottom edge.
template <class Top, class Bottom>
SyntheticPage profilePage(long width, long height, long dpi, Top top, Bottom bottom, bool leading, long shadow) {
    SyntheticPage p;
    p.width = p.sync = width;
    p.height = height;
    p.xdpi = p.ydpi = dpi;
    p.pixels.assign(static_cast<std::size_t>(width * height), 240);
    for (long x = width / 10; x < width - width / 10; ++x) {
        const long t = top(x), b = bottom(x);
        for (long y = 0; y < height; ++y) {
            std::uint8_t v = 240 - static_cast<std::uint8_t>((x * 7 + y * 13) % 5);
            if (y >= t && y <= b) v = 205;
            else if (leading && y < t && y >= t - shadow) v = 70;
            else if (!leading && y > b && y <= b + shadow) v = 70;
            p.pixels[static_cast<std::size_t>(y * width + x)] = v;
        }
    }
    return p;
}

struct SheetCase {
    bool leading;
    long dpi;
    double angle;
    double slantTolDeg = 0.1;
    long cornerTol = 0;  // 0: 3 + dpi / 100
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << (c.leading ? "leading" : "trailing") << " shadow, " << c.dpi << " dpi, " << c.angle << " degrees";
}

class DetectSize3Sheets : public ::testing::TestWithParam<SheetCase> {};

// 160 dpi gives an even median window in the slant step; it is made odd.
INSTANTIATE_TEST_SUITE_P(Modes, DetectSize3Sheets,
                         ::testing::Values(SheetCase{false, 300, 0}, SheetCase{false, 300, 2}, SheetCase{false, 300, -2},
                                           SheetCase{false, 600, 2}, SheetCase{false, 600, -3},
                                           SheetCase{false, 160, 2}, SheetCase{true, 300, 0}, SheetCase{true, 300, 2},
                                           SheetCase{true, 300, -2}, SheetCase{true, 160, -2},
                                           // The last column of the leading edge escapes the median:
                                           // at 600 dpi the sheet's corner there pulls the slant by
                                           // about 0.3 degrees.
                                           SheetCase{true, 600, -2, 0.5, 14}, SheetCase{true, 600, 3, 0.5, 14}));

TEST_P(DetectSize3Sheets, FindTheSlantAndTheCornersAtTheEdgeCrossings) {
    const SheetCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(c.leading);
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize3::tagOPTION option = defaultDetect3Option(c.leading);
    option.lCornerMargin = 0;  // the corners where the edge lines cross
    const Info r = detect3InBands(page, option);

    if (c.angle == 0) {
        EXPECT_EQ(r.slant.y, 0);
    } else {
        ASSERT_GT(r.slant.x, 0);
        ASSERT_GT(r.slant.y, 0);
        // A sheet turned clockwise has its top edge falling to the right.
        const double got = c.angle > 0 ? double(r.slant.y) / r.slant.x : double(r.slant.x) / r.slant.y;
        EXPECT_NEAR(std::atan(got) * 180 / M_PI, std::fabs(c.angle), c.slantTolDeg);
        EXPECT_EQ(c.angle > 0, r.slant.x > r.slant.y);
    }
    Kez::tagPOINT got[4];
    KezTest::namedCorners3(r, got);
    const Kez::tagPOINT truth[4] = {page.leftTop, page.rightTop, page.leftBottom, page.rightBottom};
    const long tol = c.cornerTol != 0 ? c.cornerTol : 3 + c.dpi / 100;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, truth[i].x, tol) << "corner " << i;
        EXPECT_NEAR(got[i].y, truth[i].y, tol) << "corner " << i;
    }
}

TEST(DetectSize3, TheCornerMarginMovesTheCornersInward) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = spec.ydpi = 300;
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize3::tagOPTION option = defaultDetect3Option(false);
    option.lCornerMargin = 0;
    const Info crossing = detect3InBands(page, option);
    const Info inset = detect3InBands(page, defaultDetect3Option(false));  // 1 mm
    Kez::tagPOINT a[4], b[4];
    KezTest::namedCorners3(crossing, a);
    KezTest::namedCorners3(inset, b);
    EXPECT_GT(b[0].x, a[0].x);  // left-top: right and down
    EXPECT_GT(b[0].y, a[0].y);
    EXPECT_LT(b[1].x, a[1].x);  // right-top: left and down
    EXPECT_GT(b[1].y, a[1].y);
    EXPECT_LT(b[3].x, a[3].x);  // right-bottom: left and up
    EXPECT_LT(b[3].y, a[3].y);
}

TEST(DetectSize3, BandingAndSampleLayoutDoNotChangeTheResult) {
    for (bool leading : {false, true}) {
        SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(leading);
        spec.angleDeg = 2.5;
        spec.printed = true;
        SyntheticPage gray = makeSyntheticPage(spec);
        const CDetectSize3::tagOPTION o = defaultDetect3Option(leading);
        const Info whole = detect3InBands(gray, o, gray.height);
        ASSERT_NE(whole.slant.y, 0) << leading;
        EXPECT_TRUE(sameResult(whole, detect3InBands(gray, o, 1))) << leading;
        EXPECT_TRUE(sameResult(whole, detect3InBands(gray, o, 7))) << leading;  // shorter than the window
        spec.colour = true;
        spec.printed = false;  // the red heading differs between the layouts' middle samples
        SyntheticPage plain = makeSyntheticPage(spec);
        spec.colour = false;
        SyntheticPage plainGray = makeSyntheticPage(spec);
        const Info grayResult = detect3InBands(plainGray, o, 50);
        EXPECT_TRUE(sameResult(grayResult, detect3InBands(plain, o, 50))) << leading;
        spec.colour = spec.lineOrder = true;
        SyntheticPage planar = makeSyntheticPage(spec);
        EXPECT_TRUE(sameResult(grayResult, detect3InBands(planar, o, 33))) << leading;
    }
}

// The edge search's vector path against its plain twin, in both shadow
// modes, on pages of noisy stripes, dark and bright, where every column
// sees runs longer than R, second runs after a first, dark bands longer
// than the cap and second bands after a first: the raw entries of all four
// arrays. Widths around the 16-column step; both threshold orders; caps
// below and above the stripes' height. The last pass changes path every
// few lines, so that the vector path's own record of which entries are
// already found has to follow the plain loop's. Each line is its own
// exactly sized buffer, so that a read past the row shows under the
// sanitizers.
TEST(DetectSize3, EdgeSearchPathsAgree) {
    struct Case {
        long width;
        long ydpi;  // R = ydpi / 101.6 lines
        int runTh, bandTh;
        long cap, dark;
    };
    const Case cases[] = {{16, 300, 10, 50, 2, 100},  {33, 300, 10, 50, -1, 100}, {47, 1200, 50, 10, 3, 200},
                          {64, 300, 20, 20, 1, 100},  {100, 600, 0, 255, 5, 255}, {131, 300, 10, 30, 40, 120}};
    long defined[2][4] = {};
    for (std::size_t pass = 0; pass < 2 * std::size(cases); ++pass) {
        const Case& c = cases[pass / 2];
        const bool leading = pass % 2 == 0;
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(leading ? "leading" : "trailing");
        const long height = 120;
        KezTest::NoiseBytes next(static_cast<std::uint32_t>(c.width));
        // Stripes of a dark, a middle or a bright level a few lines high,
        // shifted from column to column, plus noise.
        std::vector<std::vector<std::uint8_t>> rows(height);
        for (long y = 0; y < height; ++y) {
            rows[y].resize(static_cast<std::size_t>(c.width));
            for (long x = 0; x < c.width; ++x) {
                const int level =
                    static_cast<int>(((y + 3 * x) / 9 + x / 7) % 3) * 100 + static_cast<int>(next() % 30);
                rows[y][x] = static_cast<std::uint8_t>(std::min(level, 255));
            }
        }
        CDetectSize3::tagOPTION option = defaultDetect3Option(leading);
        // The leading shadow's runs count above T1, the trailing's above T0.
        option.iEdgeTh0 = leading ? c.bandTh : c.runTh;
        option.iEdgeTh1 = leading ? c.runTh : c.bandTh;
        option.lDistance = 3;
        option.lRunCap = c.cap;
        option.lDarkLevel = c.dark;
        // switchEvery 0: one path throughout.
        auto edges = [&](long switchEvery) {
            CDetectSize3 d;
            CImg::tagIMGSET g{0, c.width, height, 0, 300, c.ydpi, 8, 0};
            EXPECT_EQ(d.Initialize(g, option), 0);
            const bool before = Kez::vectorPathsEnabled();
            for (long y = 0; y < height; ++y) {
                if (switchEvery > 0 && y % switchEvery == 0) Kez::enableVectorPaths(y / switchEvery % 2 == 0);
                CImg::tagIMGSET line{rows[y].data(), c.width, 1, 0, 300, c.ydpi, 8, 0};
                EXPECT_EQ(d.piece(line), 0);
            }
            Kez::enableVectorPaths(before);
            std::vector<long> all;
            for (int i = 0; i < 4; ++i) all.insert(all.end(), d.edge(i).begin(), d.edge(i).end());
            return all;
        };
        std::vector<long> reference;
        KezTest::underBothPaths([&](bool vector) {
            SCOPED_TRACE(vector ? "vector" : "plain");
            const std::vector<long> e = edges(0);
            if (reference.empty()) reference = e;
            EXPECT_EQ(e, reference);
        });
        EXPECT_EQ(edges(5), reference);
        for (int i = 0; i < 4; ++i) {
            const auto from = reference.begin() + i * c.width;
            defined[leading][i] += c.width - std::count(from, from + c.width, -1L);
        }
    }
    // The pages gave every kind of entry in both modes.
    for (const auto& mode : defined)
        for (long n : mode) EXPECT_GT(n, 0);
}

TEST(DetectSize3, EdgesThatDisagreeByMoreThanSixDegreesGiveNoSlant) {
    // Top edge turned by `deg`, bottom edge level; the shadow at the bottom.
    struct Case {
        double deg;
        bool slanted;
    };
    for (const Case c : {Case{8, false}, Case{0.5, true}}) {
        const double t = std::tan(c.deg * M_PI / 180);
        SyntheticPage p = profilePage(
            600, 900, 300, [t](long x) { return 150 + static_cast<long>(t * (x - 60)); }, [](long) { return 760L; },
            false, 8);
        CDetectSize3::tagOPTION o = defaultDetect3Option(false);
        const Info r = detect3InBands(p, o);
        EXPECT_EQ(r.slant.y != 0 && r.slant.x != 0, c.slanted) << c.deg << ": " << r.slant.x << "," << r.slant.y;
    }
}

TEST(DetectSize3, SensorsFarFromTheTopEdgeDropTheSlantOrTheWholeResult) {
    for (bool leading : {false, true}) {
        SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(leading);
        spec.xdpi = spec.ydpi = 300;
        spec.angleDeg = 2;
        SyntheticPage page = makeSyntheticPage(spec);
        CDetectSize3::tagOPTION o = defaultDetect3Option(leading);
        // Margins near the page's own, so that the length check lets the
        // chain go on to the sensors.
        o.lTopMargin = page.leftTop.y - 40;
        o.lBottomMargin = page.height - page.leftBottom.y;
        o.lLeftMargin = 7;
        o.lRightMargin = 9;
        const Info free = detect3InBands(page, o);
        ASSERT_NE(free.slant.y, 0);

        // On the top edge (within 10 mm): nothing changes.
        const Kez::tagPOINT mid{(page.leftTop.x + page.rightTop.x) / 2, (page.leftTop.y + page.rightTop.y) / 2};
        o.sensorPos[0] = o.sensorPos[1] = {mid.x, mid.y + 20};
        EXPECT_TRUE(sameResult(free, detect3InBands(page, o))) << leading;

        // Far below it.
        o.sensorPos[0] = o.sensorPos[1] = {mid.x, mid.y + 300};
        CDetectSize3 d;
        const Info r = detect3InBands(page, o, 64, &d);
        if (leading) {
            expectScanArea(r, o, page.width, d.lineCount());
        } else {
            EXPECT_EQ(r.slant.x, 1);
            EXPECT_EQ(r.slant.y, 0);
            EXPECT_EQ(r.lTop, o.lTopMargin);  // pulled up to the top margin
            EXPECT_EQ(r.lBottom, free.lBottom);
            EXPECT_EQ(r.ptCorner[3].x, r.lLeft);
            EXPECT_EQ(r.ptCorner[3].y, r.lTop);
        }
    }
}

// Runs the result checks on a result the test makes.
struct CheckProbe : CDetectSize3 {
    using CDetectSize3::revise_result;
};

TEST(DetectSize3, CornersOutOfOrderGiveTheScanArea) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    CheckProbe d;
    CDetectSize3::tagOPTION o = defaultDetect3Option(false);
    o.lLeftMargin = o.lTopMargin = 3;
    Info r = detect3InBands(page, o, 64, &d);
    ASSERT_NE(r.slant.y, 0);
    Info bad = r;
    std::swap(bad.ptCorner[0].y, bad.ptCorner[3].y);  // corner 0 above corner 3
    d.revise_result(bad);
    expectScanArea(bad, o, page.width, d.lineCount());
}

TEST(DetectSize3, APageShorterThanTheWindowGivesNoSlant) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.pageHeightMm = 1;  // 5 lines at 150 dpi; the window is 8
    SyntheticPage page = makeSyntheticPage(spec);
    CDetectSize3 d;
    const Info r = detect3InBands(page, defaultDetect3Option(false), 64, &d);
    EXPECT_EQ(d.lineCount(), 0);
    EXPECT_EQ(r.slant.x, 1);
    EXPECT_EQ(r.slant.y, 0);
}

TEST(DetectSize3, RunningMedianAndBottomRemoval) {
    std::vector<long> v = {0, 10, 0, 10};
    revise_median_ex(v.data(), 4, 3);
    EXPECT_EQ(v, (std::vector<long>{0, 0, 10, 10}));
    std::vector<long> w = {-1, 5, -1, -1, 7, 9};  // -1 takes part like any value
    revise_median_ex(w.data(), 6, 3);
    EXPECT_EQ(w, (std::vector<long>{-1, -1, -1, -1, 7, 9}));
    std::vector<long> e = {3, 8, -1, 5, 9};
    edge_remove_from_bottom(e.data(), 5, 5);
    EXPECT_EQ(e, (std::vector<long>{3, -1, -1, 5, -1}));
}

TEST(DetectSize3, RefusesRecordsGeometriesAndBandsBeyondThePage) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    SyntheticPage page = makeSyntheticPage(spec);
    spec.colour = true;
    SyntheticPage colour = makeSyntheticPage(spec);
    using Option = CDetectSize3::tagOPTION;
    struct InitCase {
        const char* what;
        void (*change)(Option&, CImg::tagIMGSET&);
    };
    const InitCase inits[] = {
        {"record size", [](Option& o, CImg::tagIMGSET&) { o.cbSize = 120; }},
        {"xdpi 0", [](Option&, CImg::tagIMGSET& g) { g.xdpi = 0; }},
        {"ydpi huge", [](Option&, CImg::tagIMGSET& g) { g.ydpi = INT64_MAX; }},
        {"width 0", [](Option&, CImg::tagIMGSET& g) { g.width = 0; }},
        {"depth 1", [](Option&, CImg::tagIMGSET& g) { g.bpp = 1; }},
        {"distance", [](Option& o, CImg::tagIMGSET&) { o.lDistance = INT64_MAX; }},
        {"margin", [](Option& o, CImg::tagIMGSET&) { o.lTopMargin = INT64_MIN; }},
        {"sensor", [](Option& o, CImg::tagIMGSET&) { o.sensorPos[1].x = INT64_MAX; }},
    };
    for (const InitCase& c : inits) {
        Option o = defaultDetect3Option(false);
        CImg::tagIMGSET g = page.geometry();
        c.change(o, g);
        CDetectSize3 d;
        EXPECT_EQ(d.Initialize(g, o), kParam) << c.what;
        Info info{};
        info.cbSize = sizeof info;
        EXPECT_EQ(d.result(info, o), kParam) << c.what;  // not initialised
    }

    struct BandCase {
        const char* what;
        CImg::tagIMGSET band;
    };
    CImg::tagIMGSET narrow = page.band(0, 10);
    narrow.width -= 1;
    CImg::tagIMGSET deeper = colour.band(0, 10);
    CImg::tagIMGSET shortLine = page.band(0, 10);
    shortLine.sync = page.width - 1;
    CImg::tagIMGSET noPixels = page.band(0, 10);
    noPixels.pImg = nullptr;
    const BandCase bands[] = {{"width", narrow}, {"depth", deeper}, {"line", shortLine}, {"pixels", noPixels}};
    for (BandCase c : bands) {
        CDetectSize3 d;
        Option o = defaultDetect3Option(false);
        CImg::tagIMGSET g = page.geometry();
        ASSERT_EQ(d.Initialize(g, o), 0);
        EXPECT_EQ(d.piece(c.band), kParam) << c.what;
    }
    Option o = defaultDetect3Option(false);
    Info info{};
    info.cbSize = 100;
    CImg::tagIMGSET whole = page.set();
    CDetectSize3 d;
    EXPECT_EQ(d.result(whole, info, o), kParam);
}

}  // namespace

TEST(DetectSize3, TheReferenceSegmentIsTheWidestThenTallestAndTheFirstOfEquals) {
    const std::vector<Kez::tagPOINT> segments = {{3, 9}, {5, 1}, {5, 2}, {-5, 2}, {4, 40}};
    const auto at = std::max_element(segments.begin(), segments.end(), SizeDetector3::CMaxLengthVec2{});
    EXPECT_EQ(at - segments.begin(), 2);
}
