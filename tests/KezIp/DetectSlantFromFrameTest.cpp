/*
 * Builds the left and right edge profiles of a turned sheet from plain geometry, feeds them to the
 * slant detector as a frame instead of pixels, and compares the slant, rectangle and corners that
 * come back with the known sheet. sheetFrame makes the profiles, and Request wraps them in a
 * record whose pointers lead into the Frame, so the Frame has to outlive the Request. Further
 * tests call the FrameSlant helpers directly with small hand-worked values. The last ones cover
 * refused requests, missing pointers and the switch for data dumps, which is state shared by the
 * whole process.
 */
#include "KezIp/DetectSlantFromFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Kez/KezPaths.h"
#include "support/TempRoots.h"

namespace {

// The left and right edge x of every line of a w x h sheet whose centre is
// at (cx, cy), turned clockwise by `deg` degrees, in a page of `lines`
// lines; -1 on lines the sheet does not cross.
struct Frame {
    // Both vectors are indexed by line and have one entry per page line, so a single count serves
    // the two of them.
    std::vector<std::int64_t> low, high;
    Kez::tagPOINT corners[4];  // left-top, right-top, left-bottom, right-bottom
};

// Turns the four corners about the centre, then cuts the outline with each line y. As y grows
// downwards, a positive angle lowers the right end of the top edge, which is a clockwise turn on
// the page.
Frame sheetFrame(double w, double h, double cx, double cy, double deg, std::int64_t lines) {
    Frame f;
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double us[4] = {-w / 2, w / 2, -w / 2, w / 2}, vs[4] = {-h / 2, -h / 2, h / 2, h / 2};
    double px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        px[i] = cx + us[i] * c - vs[i] * s;
        py[i] = cy + us[i] * s + vs[i] * c;
        f.corners[i] = {std::lround(px[i]), std::lround(py[i])};
    }
    // The corners are stored row by row, so joining them in index order would run along the
    // diagonals. The order 0, 1, 3, 2 walks round the outline instead.
    const int ring[4] = {0, 1, 3, 2};
    for (std::int64_t y = 0; y < lines; ++y) {
        // Starting values that cross over: lo stays above hi when no edge meets the line, and that
        // is what yields -1 below.
        double lo = 1e9, hi = -1e9;
        for (int e = 0; e < 4; ++e) {
            const int p = ring[e], q = ring[(e + 1) % 4];
            const double y0 = py[p], y1 = py[q];
            // A level edge would divide by zero. Skipping it loses nothing, because the two edges
            // next to it end in the same corners and supply both x values on that line.
            if ((y < std::min(y0, y1)) || (y > std::max(y0, y1)) || y0 == y1) continue;
            const double x = px[p] + (px[q] - px[p]) * (y - y0) / (y1 - y0);
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        f.low.push_back(lo <= hi ? std::llround(lo) : -1);
        f.high.push_back(lo <= hi ? std::llround(hi) : -1);
    }
    return f;
}

struct Request {
    tagDETECTSLANTSIZEEX_FROMFRAME rec{};
    // Carries just the structure size and the resolution. No image is attached, so the frame is
    // the sole source of edges.
    tagKEZIMAGEINFO page{};

    // Takes the Frame by non-const reference because the record stores raw pointers to its
    // vectors. Resizing them after this call would leave the pointers and lFrameCount stale.
    Request(Frame& f, std::uint32_t kind = FRAMEKIND_LINES, std::int64_t dpi = 300) {
        rec.basic.cbsize = kFromFrameRecordSize;
        rec.basic.dwType = SLANTSIZE_TYPE_FROMFRAME;
        rec.basic.dwCommand = SLANTSIZE_CMD_PAGE;
        rec.basic.dwFlags = SLANTSIZE_FLAG_RECT | SLANTSIZE_FLAG_CORNERS | SLANTSIZE_FLAG_SLANT;
        rec.dwFrameKind = kind;
        rec.lFrameCount = static_cast<std::int64_t>(f.low.size());
        rec.pFrameLow = f.low.data();
        rec.pFrameHigh = f.high.data();
        page.ulSize = Kez::kImageInfoSize;
        page.lXResolution = page.lYResolution = dpi;
    }
    // Frees the detector kept in the record, also when a failed ASSERT leaves the test early. In
    // the test that has already sent the release command, it runs on a record whose pDetector is
    // null.
    ~Request() { ReleaseSlantSizeExHandle(&rec.basic); }

    int run(std::uint32_t command = SLANTSIZE_CMD_PAGE) {
        rec.basic.dwCommand = command;
        return DetectSlantAndSizeEx(&page, &rec.basic);
    }
};

void expectPoint(const Kez::tagPOINT& p, std::int64_t x, std::int64_t y, const char* what) {
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
}

TEST(SlantFromFrame, StraightSheetGivesNoSlantAndTheRectangle) {
    // Lines 50-449, x 100-700.
    Frame f = sheetFrame(600, 399, 400, 249.5, 0, 520);
    // Checks the profile itself first, so that a mistake in sheetFrame is not taken for one in the
    // detector.
    ASSERT_EQ(f.low[50], 100);
    ASSERT_EQ(f.high[449], 700);
    ASSERT_EQ(f.low[49], -1);
    // A burr on one line: the median takes it away.
    f.low[200] = 20;
    {
        // The burr at x = 20 must not move the left side, which stays at 100.
        Request r(f);
        ASSERT_EQ(r.run(), 0);
        expectPoint(r.rec.basic.slantVector, 1, 0, "slant");
        EXPECT_EQ(r.rec.basic.rectXY.cx, 100);
        EXPECT_EQ(r.rec.basic.rectXY.cy, 50);
        // Both end positions count: 700 - 100 + 1 = 601 across and 449 - 50 + 1 = 400 down.
        EXPECT_EQ(r.rec.basic.rectSize.cx, 601);
        EXPECT_EQ(r.rec.basic.rectSize.cy, 400);
        // Without a slant the fitted corners are the rectangle's, the
        // first two at the frame's last position.
        expectPoint(r.rec.basic.leftTop, 100, 449, "left top");
        expectPoint(r.rec.basic.rightTop, 700, 449, "right top");
        expectPoint(r.rec.basic.leftBottom, 100, 50, "left bottom");
        expectPoint(r.rec.basic.rightBottom, 700, 50, "right bottom");
        // A second fetch computes the same again.
        r.rec.basic.rectSize = {};
        // The size was cleared just before, so 601 can appear again only if this command writes
        // it.
        ASSERT_EQ(r.run(SLANTSIZE_CMD_RESULT), 0);
        EXPECT_EQ(r.rec.basic.rectSize.cx, 601);
    }
    {
        // The same profiles read per column: x and y change places.
        Request r(f, FRAMEKIND_COLUMNS);
        // The index now runs along x. The sheet therefore starts at x = 50, y = 100, measures 400
        // by 601, and the unslanted direction reads (0, 1) instead of (1, 0).
        ASSERT_EQ(r.run(), 0);
        expectPoint(r.rec.basic.slantVector, 0, 1, "slant");
        EXPECT_EQ(r.rec.basic.rectXY.cx, 50);
        EXPECT_EQ(r.rec.basic.rectXY.cy, 100);
        EXPECT_EQ(r.rec.basic.rectSize.cx, 400);
        EXPECT_EQ(r.rec.basic.rectSize.cy, 601);
    }
}

TEST(SlantFromFrame, SlantedSheetGivesItsSlantAndCorners) {
    for (const double deg : {3.0, -2.0, 5.0}) {
        // The sheet stays inside the page at these angles. At 5 degrees it spans about 1400 ± 1274
        // lines, within 0 to 2799, and its smallest x is about 99, so no real edge comes near the
        // -1 marker.
        Frame f = sheetFrame(1800, 2400, 1100, 1400, deg, 2800);
        Request r(f);
        ASSERT_EQ(r.run(), 0) << deg;
        const Kez::tagPOINT s = r.rec.basic.slantVector;
        ASSERT_TRUE(s.x > 0 && s.y > 0) << deg << ": (" << s.x << ", " << s.y << ")";
        // The larger component tells the way: x for a clockwise turn.
        EXPECT_EQ(s.x > s.y, deg > 0) << deg << ": (" << s.x << ", " << s.y << ")";
        // Dividing the smaller component by the larger gives the size of the angle for either
        // turn, which is why it is compared with the absolute value. The direction was checked
        // separately above.
        const double found = std::atan2(static_cast<double>(std::min(s.x, s.y)), static_cast<double>(std::max(s.x, s.y)));
        EXPECT_NEAR(found * 180 / M_PI, std::fabs(deg), 0.1) << deg;
        // The fitted corners lie on the sheet's corners, in some order,
        // within the median window (a millimetre each way).
        const Kez::tagPOINT got[4] = {r.rec.basic.leftTop, r.rec.basic.rightTop, r.rec.basic.leftBottom,
                                      r.rec.basic.rightBottom};
        for (const Kez::tagPOINT& want : f.corners) {
            double nearest = 1e9;
            for (const Kez::tagPOINT& p : got) nearest = std::min(nearest, std::hypot(p.x - want.x, p.y - want.y));
            // A millimetre at 300 dpi is 300 / 25.4, about 11.8 pixels, so 14 leaves roughly two
            // more for rounding and the fit.
            EXPECT_LE(nearest, 14.0) << deg << ": corner (" << want.x << ", " << want.y << ")";
        }

        // Read per column, the slant comes back with its components exchanged.
        Request columns(f, FRAMEKIND_COLUMNS);
        ASSERT_EQ(columns.run(), 0);
        expectPoint(columns.rec.basic.slantVector, s.y, s.x, "exchanged slant");
    }
}

TEST(SlantFromFrame, ValuesAreSixteenBit) {
    Frame f = sheetFrame(1800, 2400, 1100, 1400, 3.0, 2800);
    Frame wide = f;
    // Adding 65536 leaves the low 16 bits alone: 100 becomes 65636, which reads as 100 again. The
    // -1 entries are kept as they are, and both requests must then agree.
    for (auto* v : {&wide.low, &wide.high})
        for (auto& x : *v)
            if (x >= 0) x += 65536;
    Request a(f), b(wide);
    ASSERT_EQ(a.run(), 0);
    ASSERT_EQ(b.run(), 0);
    expectPoint(b.rec.basic.slantVector, a.rec.basic.slantVector.x, a.rec.basic.slantVector.y, "slant");
    expectPoint(b.rec.basic.leftTop, a.rec.basic.leftTop.x, a.rec.basic.leftTop.y, "left top");
    EXPECT_EQ(b.rec.basic.rectSize.cx, a.rec.basic.rectSize.cx);
}

// One line gives no length to fit a direction to, yet the call must return 0 and report the
// unslanted (1, 0) rather than fail.
TEST(SlantFromFrame, SingleEntryStillSucceeds) {
    Frame f;
    f.low = {-1, -1, 40, -1};
    f.high = {-1, -1, 90, -1};
    Request r(f);
    ASSERT_EQ(r.run(), 0);
    expectPoint(r.rec.basic.slantVector, 1, 0, "slant");
}

TEST(SlantFromFrame, DirectionReducesToASlant) {
    struct Case {
        std::int64_t x, y;
        Kez::tagPOINT slant;
    };
    // The expected slants drop signs, divide out the common factor and put the smaller component
    // first: (2400, 125) divided by 25 is (96, 5), given as (5, 96). A zero component, given or
    // left after digits are dropped, yields (1, 0).
    for (const Case c : {Case{123456, 7, {1, 0}},  // one digit too many: (12345, 0)
                         Case{6, 4, {2, 3}}, Case{-6, 4, {2, 3}}, Case{300000, 200000, {2, 3}},
                         Case{1000001, 3, {1, 0}}, Case{0, 5, {1, 0}}, Case{40, 0, {1, 0}}, Case{2400, 125, {5, 96}}}) {
        const Kez::tagPOINT s = FrameSlant::SlantOfDirection(c.x, c.y);
        EXPECT_EQ(s.x, c.slant.x) << c.x << ", " << c.y;
        EXPECT_EQ(s.y, c.slant.y) << c.x << ", " << c.y;
    }
}

TEST(SlantFromFrame, KeyIndicesOfAProfile) {
    struct Case {
        std::vector<long> profile;
        long i0, i1, i2, i3;
    };
    // i0 and i3 are the first and last entries other than -1, while i1 and i2 are the first and
    // last places of the smallest non-negative value. In the second profile the entries run from
    // index 2 to 5 and the smallest value, 2, stands at 3 and 4.
    for (const Case& c : {Case{{5, 3, -1, 3, 7}, 0, 1, 3, 4},
                          Case{{-1, -1, 8, 2, 2, 9, -1}, 2, 3, 4, 5},
                          Case{{-1, -1, -1}, 0, 2, 0, 2},  // no edge: the defaults
                          Case{{-2, -1, 4}, 0, 2, 2, 2},   // -2 is an edge, but not a value
                          Case{{6}, 0, 0, 0, 0}}) {
        const FrameSlant::Indexes r = FrameSlant::get_4index(c.profile);
        EXPECT_EQ(r.i0, c.i0) << ::testing::PrintToString(c.profile);
        EXPECT_EQ(r.i1, c.i1) << ::testing::PrintToString(c.profile);
        EXPECT_EQ(r.i2, c.i2) << ::testing::PrintToString(c.profile);
        EXPECT_EQ(r.i3, c.i3) << ::testing::PrintToString(c.profile);
    }
}

TEST(SlantFromFrame, SameDirectionSegmentsAddAlongOneDirection) {
    struct Case {
        std::int64_t sx, sy, x, y;  // running sum, added segment
        std::int64_t ex, ey;        // the sum after
    };
    // Turning means exchanging the segment's components so that its larger one lines up with the
    // sum's: (3, 20) is added to (10, 2) as (20, 3), giving (30, 5).
    for (const Case& c : {Case{0, 0, 10, 2, 10, 2},    // an empty sum takes the segment as it is
                          Case{10, 2, 20, 3, 30, 5},   // flat and flat
                          Case{10, 2, 3, 20, 30, 5},   // flat sum, steep segment: turned
                          Case{2, 10, 20, 3, 5, 30},   // steep sum, flat segment: turned
                          Case{2, 10, 3, 20, 5, 30},   // steep and steep
                          Case{5, 5, 1, 9, 6, 14}}) {  // a diagonal sum turns nothing
        tagVECTOR_INFO sum{c.sx, c.sy, 0.0, 4.0, 33.0, 0.25};
        const tagVECTOR_INFO segment{c.x, c.y, 7.0, 2.5, 11.0, 0.5};
        FrameSlant::add_same_dir_vec(sum, segment);
        EXPECT_EQ(sum.x, c.ex) << c.sx << "," << c.sy << " + " << c.x << "," << c.y;
        EXPECT_EQ(sum.y, c.ey) << c.sx << "," << c.sy << " + " << c.x << "," << c.y;
        // Length and confidence add up whether or not the segment was turned: 4 + 2.5 and 0.25 +
        // 0.5.
        EXPECT_DOUBLE_EQ(sum.length, 6.5);
        EXPECT_DOUBLE_EQ(sum.confidence, 0.75);
        EXPECT_DOUBLE_EQ(sum.degree, 33.0);  // the caller takes the degree of the whole sum
    }
}

TEST(SlantFromFrame, LongerCandidateOfASide) {
    struct Case {
        const char* what;
        double firstLength, secondLength, secondConfidence;
        bool second;
    };
    for (const Case& c : {Case{"longer second", 10, 12, 0.1, true}, Case{"equal lengths go to the second", 10, 10, 0.1, true},
                          Case{"shorter second", 10, 9, 0.1, false},
                          Case{"a discarded second never wins", 10, 50, -1.0, false}}) {
        const tagVECTOR_INFO first{3, 1, 0.0, c.firstLength, 18.4, 0.2};
        const tagVECTOR_INFO second{5, 1, 0.0, c.secondLength, 11.3, c.secondConfidence};
        // Comparing addresses shows which argument was chosen. The result refers to one of the
        // two, so both must outlive it.
        EXPECT_EQ(&FrameSlant::max_vec_info(first, second), c.second ? &second : &first) << c.what;
    }
}

TEST(SlantFromFrame, RefusedRequestsLeaveTheRecord) {
    Frame f = sheetFrame(600, 399, 400, 249.5, 0, 520);
    struct Case {
        const char* what;
        void (*spoil)(Request&);
        int code;
    };
    // The oversized count, 40000, would fit an unsigned 16-bit number, so that case holds the
    // count to the signed range. The profiles have just 520 entries, so the refusal has to come
    // before they are read that far.
    const Case cases[] = {
        {"unknown kind", [](Request& r) { r.rec.dwFrameKind = 0x22; }, Kez::GEOERR_UNSUPPORTED},
        {"record without the frame", [](Request& r) { r.rec.basic.cbsize = 136; }, Kez::GEOERR_UNSUPPORTED},
        {"no low profile", [](Request& r) { r.rec.pFrameLow = nullptr; }, Kez::GEOERR_PARAM},
        {"no high profile", [](Request& r) { r.rec.pFrameHigh = nullptr; }, Kez::GEOERR_PARAM},
        {"empty frame", [](Request& r) { r.rec.lFrameCount = 0; }, Kez::GEOERR_PARAM},
        {"frame beyond 16 bits", [](Request& r) { r.rec.lFrameCount = 40000; }, Kez::GEOERR_PARAM},
        {"no resolution", [](Request& r) { r.page.lYResolution = 0; }, Kez::GEOERR_PARAM},
        {"resolution beyond 16 bits", [](Request& r) { r.page.lXResolution = 70000; }, Kez::GEOERR_PARAM},
    };
    for (const Case& c : cases) {
        Request r(f);
        c.spoil(r);
        // Marker values, set before the call, show that a refusal writes neither the rectangle nor
        // the slant.
        r.rec.basic.rectXY = {-7, -7};
        r.rec.basic.slantVector = {-7, -7};
        EXPECT_EQ(r.run(), c.code) << c.what;
        EXPECT_EQ(r.rec.basic.rectXY.cx, -7) << c.what;
        EXPECT_EQ(r.rec.basic.slantVector.x, -7) << c.what;
    }
    {
        // No result asked for: success, nothing written.
        Request r(f);
        // With no result flags, even an unknown frame kind is not refused, unlike the first case
        // in the table.
        r.rec.basic.dwFlags = 0;
        r.rec.dwFrameKind = 0x99;
        r.rec.basic.rectXY = {-7, -7};
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.rec.basic.rectXY.cx, -7);
    }
    {
        // Bands are refused; the detector stays until released.
        Request r(f);
        ASSERT_EQ(r.run(SLANTSIZE_CMD_INIT), 0);
        EXPECT_EQ(r.run(SLANTSIZE_CMD_FIRST), Kez::GEOERR_PARAM);
        EXPECT_NE(r.rec.basic.pDetector, nullptr);
        // The refused band has not spoiled the request: the result still comes from the frame in
        // the record.
        EXPECT_EQ(r.run(SLANTSIZE_CMD_RESULT), 0);
        EXPECT_EQ(r.rec.basic.rectSize.cx, 601);
        EXPECT_EQ(r.run(SLANTSIZE_CMD_RELEASE), 0);
        EXPECT_EQ(r.rec.basic.pDetector, nullptr);
    }
}

TEST(SlantFromFrame, LowLevelFormSkipsMissingPointers) {
    short low[3] = {1, 2, 3}, high[3] = {4, 5, 6};
    Kez::tagPOINT slant{-5, -5}, corners[4]{}, rect[4]{};
    // Leaving out either the high profile or the corners makes the call write nothing, so the
    // slant keeps its marker (-5, -5) until the third call, which has every pointer.
    get_slant_fromFrame(low, nullptr, 3, 10, 300, 300, &slant, corners, rect);
    get_slant_fromFrame(low, high, 3, 10, 300, 300, &slant, nullptr, rect);
    expectPoint(slant, -5, -5, "untouched");
    get_slant_fromFrame(low, high, 3, 10, 300, 300, &slant, corners, rect);
    expectPoint(slant, 1, 0, "short frame");
}

}  // namespace

TEST(SlantFromFrame, DataDumpsAreWrittenOnlyWhenSwitchedOn) {
    KezTest::TempRoots roots;
    const long values[] = {3, -1, 250};
    // Comes before the switch is touched, so it also checks that dumps are off by default.
    FrameSlant::dump_data("frame.txt", values, 3);
    EXPECT_FALSE(Kez::KezPaths::exists((roots.tmp() + "frame.txt").c_str()));
    FrameSlant::SetDebugDumps(true);
    FrameSlant::dump_data("frame.txt", values, 3);
    FrameSlant::dump_data("../escape.txt", values, 3);  // names stay in the folder
    // Switched off before the checks, since the setting would otherwise carry over into later
    // tests in the same process.
    FrameSlant::SetDebugDumps(false);
    EXPECT_EQ(KezTest::TempRoots::readFile(roots.tmp() + "frame.txt"), "3, -1, 250\n");
    EXPECT_FALSE(Kez::KezPaths::exists((roots.base() + "escape.txt").c_str()));
}
