#include <gtest/gtest.h>

#include "KezIp/FourPoint.h"

namespace {

struct Quad {
    Kez::tagPOINT p[4];
};

bool operator==(const Kez::tagPOINT& a, const Kez::tagPOINT& b) { return a.x == b.x && a.y == b.y; }

void expectQuad(const Quad& got, const Quad& want) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.p[i].x, want.p[i].x) << "corner " << i;
        EXPECT_EQ(got.p[i].y, want.p[i].y) << "corner " << i;
    }
}

// An upright page 100..900 by 200..1200 in the detectors' two orders.
constexpr Quad kFlat = {{{100, 1200}, {900, 1200}, {900, 200}, {100, 200}}};   // BL, BR, TR, TL
constexpr Quad kSteep = {{{100, 200}, {100, 1200}, {900, 1200}, {900, 200}}};  // TL, BL, BR, TR

TEST(FourPoint, NamesCornersByTheResolutionCorrectedSlant) {
    const Quad q = {{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
    struct Case {
        Kez::tagPOINT slant;
        long xres, yres;
        bool steep;
    } cases[] = {
        {{1, 0}, 300, 300, false},
        {{0, 1}, 300, 300, true},
        {{5, 5}, 300, 300, false},  // equal: not steep
        // 300 · 10 / 600 = 5 < 12: steep; 600 · 10 / 300 = 20: not.
        {{10, 12}, 600, 300, true},
        {{10, 12}, 300, 600, false},
        // truncation toward zero: 300 · -1 / 600 = 0, not below 0.
        {{-1, 0}, 600, 300, false},
        {{3, 4}, 0, 300, true},  // no resolution: the plain comparison
    };
    for (const Case& c : cases) {
        tagDETECTSLANTSIZEEXRESULT r{};
        NameFourCorners(q.p, c.slant, c.xres, c.yres, r);
        SCOPED_TRACE(testing::Message() << "slant " << c.slant.x << "," << c.slant.y << " res " << c.xres << "x"
                                        << c.yres);
        if (c.steep) {
            EXPECT_TRUE(r.leftTop == q.p[0] && r.leftBottom == q.p[1] && r.rightBottom == q.p[2] &&
                        r.rightTop == q.p[3]);
        } else {
            EXPECT_TRUE(r.leftBottom == q.p[0] && r.rightBottom == q.p[1] && r.rightTop == q.p[2] &&
                        r.leftTop == q.p[3]);
        }
    }
}

TEST(FourPoint, PixelTrimMovesAlongThePageSides) {
    const long m[4] = {40, 20, 30, 10};  // top, left, right, bottom
    struct Case {
        const char* name;
        Quad in;
        Kez::tagPOINT slant;
        Quad want;
    } cases[] = {
        {"flat, axis slant", kFlat, {1, 0}, {{{120, 1190}, {870, 1190}, {870, 240}, {120, 240}}}},
        {"steep, axis slant", kSteep, {0, 1}, {{{120, 240}, {120, 1190}, {870, 1190}, {870, 240}}}},
        // Zero length: half margins, truncated toward zero.
        {"no slant", kFlat, {0, 0}, {{{110, 1195}, {885, 1195}, {885, 220}, {110, 220}}}},
        // Steep (3, 4), L = 5: u = (3, 4), n = (4, -3). Top-left moves by
        // (40·3 + 20·4, 40·4 − 20·3) / 5 = (40, 20).
        {"steep, tilted",
         kSteep,
         {3, 4},
         {{{140, 220}, {100 + (-10 * 3 + 20 * 4) / 5, 1200 + (-10 * 4 - 20 * 3) / 5},
           {900 + (-10 * 3 - 30 * 4) / 5, 1200 + (-10 * 4 + 30 * 3) / 5},
           {900 + (40 * 3 - 30 * 4) / 5, 200 + (40 * 4 + 30 * 3) / 5}}}},
        // Flat (4, 3), L = 5: r = (4, 3), d = (-3, 4). Top-left (P3) by
        // (20·4 − 40·3, 20·3 + 40·4) / 5 = (-8, 44).
        {"flat, tilted",
         kFlat,
         {4, 3},
         {{{100 + (20 * 4 + 10 * 3) / 5, 1200 + (20 * 3 - 10 * 4) / 5},
           {900 + (-30 * 4 + 10 * 3) / 5, 1200 + (-30 * 3 - 10 * 4) / 5},
           {900 + (-30 * 4 - 40 * 3) / 5, 200 + (-30 * 3 + 40 * 4) / 5}, {92, 244}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quad q = c.in;
        TrimFourPoint(q.p, m, c.slant);
        expectQuad(q, c.want);
    }
}

TEST(FourPoint, TrimThatTurnsThePageInsideOutIsUndone) {
    struct Case {
        const char* name;
        Quad in;
        long m[4];
    } cases[] = {
        {"top passes bottom", kFlat, {1200, 0, 0, 1200}},
        {"left passes right", kFlat, {0, 900, 900, 0}},
        // The page lies above the first line: no bottom corner stays below it.
        {"bottom at or above line 0", {{{100, 4}, {900, 4}, {900, -100}, {100, -100}}}, {0, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Kez::tagPOINT slant : {Kez::tagPOINT{1, 0}, Kez::tagPOINT{0, 0}, Kez::tagPOINT{50, 1}}) {
            Quad q = c.in;
            TrimFourPoint(q.p, c.m, slant);
            expectQuad(q, c.in);
            TrimFourPoint(q.p, c.m, slant, 300, 300);
            expectQuad(q, c.in);
        }
    }
}

TEST(FourPoint, ResolutionTrimKeepsMarginLengthsOnUnequalResolutions) {
    const long m[4] = {60, 30, 30, 60};  // 60 lines at 600 dpi, 30 columns at 300 dpi: 2.54 mm each
    // Axis slant: half margins in pixels.
    Quad q = kFlat;
    TrimFourPoint(q.p, m, {1, 0}, 300, 600);
    expectQuad(q, {{{115, 1170}, {885, 1170}, {885, 230}, {115, 230}}});

    // A tilted flat page: every corner ends 2.54 mm inside along both of
    // the page's axes, so in micrometres the moves are the same at both
    // resolution pairs.
    const Kez::tagPOINT slant300x600{100, 10};  // 100 columns at 300 dpi, 10 lines at 600 dpi
    Quad a = kFlat;
    TrimFourPoint(a.p, m, slant300x600, 300, 600);
    const long mSquare[4] = {60, 60, 60, 60};
    Quad b = kFlat;
    for (Kez::tagPOINT& p : b.p) p.x *= 2;  // the same page at 600 x 600
    TrimFourPoint(b.p, mSquare, {200, 10}, 600, 600);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(a.p[i].x * 2, b.p[i].x, 2) << i;
        EXPECT_EQ(a.p[i].y, b.p[i].y) << i;
    }
    // Nothing without a resolution.
    Quad c = kFlat;
    TrimFourPoint(c.p, m, slant300x600, 0, 600);
    expectQuad(c, kFlat);
}

TEST(FourPoint, TrimNeededUnlessAnUnslantedResultIsItsRectangle) {
    // Rectangle left 100, top 200, right 900, bottom 1200.
    EXPECT_EQ(NeedTrimFourPoint(kFlat.p, {0, 0}, 100, 200, 900, 1200), 0);
    EXPECT_EQ(NeedTrimFourPoint(kSteep.p, {0, 0}, 100, 200, 900, 1200), 0);
    EXPECT_EQ(NeedTrimFourPoint(kFlat.p, {1, 0}, 100, 200, 900, 1200), 1);  // (1, 0) is a slant
    EXPECT_EQ(NeedTrimFourPoint(kFlat.p, {0, 0}, 100, 200, 901, 1200), 1);
    const Quad twice = {{{100, 200}, {100, 200}, {900, 1200}, {900, 1200}}};
    EXPECT_EQ(NeedTrimFourPoint(twice.p, {0, 0}, 100, 200, 900, 1200), 1);
}

TEST(FourPoint, TrimNeededFromTheSizeDetectorsResultRecord) {
    // The record gives its rectangle as left, bottom, right, top.
    auto record = [](const Quad& q, Kez::tagPOINT slant, long right) {
        CDetectSize3::tagDETECTSIZEINFO r{};
        r.cbSize = sizeof r;
        for (int i = 0; i < 4; ++i) r.ptCorner[i] = q.p[i];
        r.slant = slant;
        r.lLeft = 100, r.lBottom = 1200, r.lRight = right, r.lTop = 200;
        return r;
    };
    struct Case {
        const char* what;
        CDetectSize3::tagDETECTSIZEINFO result;
        int need;
    } cases[] = {
        {"unslanted, corners are the rectangle's", record(kFlat, {0, 0}, 900), 0},
        {"the same corners in the steep order", record(kSteep, {0, 0}, 900), 0},
        {"the no-slant vector (1, 0) is a slant", record(kFlat, {1, 0}, 900), 1},
        {"a slant", record(kFlat, {1000, 3}, 900), 1},
        {"a rectangle corner that no corner matches", record(kFlat, {0, 0}, 901), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(NeedTrimFourPoint(c.result), c.need) << c.what;
}

}  // namespace
