// Outline, contour and mask: the outer chain of each edge of sheets drawn
// line by line, the record's life (a second trace refused until released,
// nothing written past 64 bytes), the closed contour, the median filter,
// the mask on every page layout it paints, and a slanted sheet on a black
// backing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectOutline.h"
#include "support/RawImage.h"
#include "support/SyntheticPage.h"

using Kez::tagPOINT;
using KezTest::RawImage;

namespace {

constexpr std::uint8_t kBacking = 20, kSheet = 220;

// A gray page whose line y is light from lefts[y] to rights[y] (no light
// where lefts[y] < 0).
RawImage grayPage(std::int64_t w, const std::vector<std::int64_t>& lefts, const std::vector<std::int64_t>& rights) {
    RawImage page(w, static_cast<std::int64_t>(lefts.size()), w + 1, 8, 1, kBacking);
    for (std::size_t y = 0; y < lefts.size(); ++y)
        if (lefts[y] >= 0)
            std::memset(page.row(static_cast<std::int64_t>(y)) + lefts[y], kSheet,
                        static_cast<std::size_t>(rights[y] - lefts[y] + 1));
    return page;
}

// A gray page of the backing with a light rectangle.
RawImage rectPage(std::int64_t w, std::int64_t h, std::int64_t left, std::int64_t top, std::int64_t right,
                  std::int64_t bottom) {
    std::vector<std::int64_t> lefts(static_cast<std::size_t>(h), -1), rights(static_cast<std::size_t>(h), -1);
    for (std::int64_t y = top; y <= bottom; ++y) {
        lefts[static_cast<std::size_t>(y)] = left;
        rights[static_cast<std::size_t>(y)] = right;
    }
    return grayPage(w, lefts, rights);
}

// The same page as 1-bit, dark pixels set.
RawImage darkBits(RawImage& gray) {
    const std::int64_t w = gray.info.lWidth, h = gray.info.lHeight;
    RawImage bits(w, h, (w + 7) / 8, 1, 1, 0);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            if (gray.row(y)[x] < 90) bits.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    return bits;
}

tagDETOUTLINEINFO outlineRecord() {
    tagDETOUTLINEINFO r{};
    r.cbSize = kDetOutlineInfoSize;
    return r;
}

std::vector<tagPOINT> pointsOf(const tagPOINT* p, std::int64_t n) { return {p, p + n}; }

bool at(const tagPOINT& p, std::int64_t x, std::int64_t y) { return p.x == x && p.y == y; }

bool samePoints(const std::vector<tagPOINT>& a, const std::vector<tagPOINT>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const tagPOINT& p, const tagPOINT& q) { return p.x == q.x && p.y == q.y; });
}

// An outline record released when the test ends.
struct Traced {
    tagDETOUTLINEINFO rec = outlineRecord();
    ~Traced() { ReleaseOutline(&rec); }
    std::vector<tagPOINT> left() const { return pointsOf(rec.pLeftPoints, rec.lLeftCount); }
    std::vector<tagPOINT> right() const { return pointsOf(rec.pRightPoints, rec.lRightCount); }
};

}  // namespace

TEST(DetectOutline, RectangularSheetGivesOnlyFirstAndLastPointOfEachEdgeInEveryForm) {
    RawImage gray = rectPage(60, 40, 12, 5, 47, 33);
    RawImage bits = darkBits(gray);
    const std::vector<tagPOINT> left{{12, 5}, {12, 33}}, right{{47, 5}, {47, 33}};
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "1-bit" : "8-bit");
        Traced t;
        IpSetLastError(99);
        EXPECT_EQ(binary ? DetectOutlineBin(bits.desc(), &t.rec) : DetectOutline(gray.desc(), &t.rec), 0);
        EXPECT_EQ(IpGetLastError(), 0);
        EXPECT_EQ(t.rec.ulHasOutline, 1u);
        EXPECT_TRUE(samePoints(t.left(), left));
        EXPECT_TRUE(samePoints(t.right(), right));
    }
    // Pixel-order colour is binarised too.
    RawImage colour(60, 40, 60 * 3, 8, 3, kBacking);
    for (std::int64_t y = 5; y <= 33; ++y) std::memset(colour.row(y) + 12 * 3, kSheet, 36 * 3);
    Traced c;
    EXPECT_EQ(DetectOutline(colour.desc(), &c.rec), 0);
    EXPECT_TRUE(samePoints(c.left(), left));
}

TEST(DetectOutline, EdgesKeepTheirOuterChainOnly) {
    // One edge with a bulge out of the sheet and a dent into it, the other
    // straight: the bulge's lines give the contact points, the dent and the
    // straight stretches none.
    struct Stretch {
        std::int64_t from, to, x;
    };
    struct Case {
        const char* name;
        bool leftEdge;
        std::int64_t left, right;  // the straight edges
        Stretch bulge, dent;
    };
    const std::int64_t h = 50;
    for (const Case& c : {Case{"left", true, 10, 50, {20, 29, 4}, {35, 39, 20}},
                          Case{"right", false, 3, 40, {10, 11, 55}, {30, 32, 30}}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> lefts(h, c.left), rights(h, c.right);
        std::vector<std::int64_t>& edge = c.leftEdge ? lefts : rights;
        for (const Stretch& s : {c.bulge, c.dent})
            for (std::int64_t y = s.from; y <= s.to; ++y) edge[static_cast<std::size_t>(y)] = s.x;
        RawImage page = grayPage(64, lefts, rights);
        Traced t;
        ASSERT_EQ(DetectOutline(page.desc(), &t.rec), 0);
        const std::vector<tagPOINT> chain = c.leftEdge ? t.left() : t.right();
        const std::vector<tagPOINT> straight = c.leftEdge ? t.right() : t.left();
        const std::int64_t base = c.leftEdge ? c.left : c.right, other = c.leftEdge ? c.right : c.left;
        ASSERT_GE(chain.size(), 3u);
        EXPECT_TRUE(at(chain.front(), base, 0));
        EXPECT_TRUE(at(chain.back(), base, h - 1));
        EXPECT_TRUE(at(chain[1], c.bulge.x, c.bulge.from));
        for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
            EXPECT_EQ(chain[i].x, c.bulge.x) << i;
            EXPECT_LT(chain[i - 1].y, chain[i].y);
        }
        EXPECT_TRUE(samePoints(straight, {{other, 0}, {other, h - 1}}));
    }
}

TEST(DetectOutline, LinesOutsideTheBandOfLightLinesAreDropped) {
    // A light line far above the sheet would stretch the band of light
    // lines up to it; an erase length of 20 pixels erases it.
    RawImage gray = rectPage(60, 80, 10, 30, 50, 70);
    std::memset(gray.row(2) + 5, kSheet, 40);
    tagDETOUTLINEINFO r = outlineRecord();
    r.ulEraseLength1 = 1694;  // 20 pixels at 300 dpi
    Traced t;
    t.rec = r;
    ASSERT_EQ(DetectOutline(gray.desc(), &t.rec), 0);
    EXPECT_TRUE(samePoints(t.left(), {{10, 30}, {10, 70}}));
}

TEST(DetectOutline, RecordLifeAndRefusals) {
    RawImage gray = rectPage(40, 30, 5, 5, 30, 25);
    RawImage dark(40, 30, 41, 8, 1, kBacking);

    // A page without light: -1, last error 0, nothing held.
    tagDETOUTLINEINFO none = outlineRecord();
    IpSetLastError(5);
    EXPECT_EQ(DetectOutline(dark.desc(), &none), -1);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(none.ulHasOutline, 0u);
    EXPECT_EQ(none.pLeftPoints, nullptr);

    // A second trace into a held record is refused until released.
    tagDETOUTLINEINFO r = outlineRecord();
    ASSERT_EQ(DetectOutline(gray.desc(), &r), 0);
    const tagDETOUTLINEINFO held = r;
    for (auto trace : {&DetectOutline, &DetectOutlineBin, &DetectContourBin, &_DetectContour}) {
        EXPECT_EQ(trace(gray.desc(), &r), -1);
        EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
        EXPECT_EQ(std::memcmp(&r, &held, sizeof r), 0);
    }
    ReleaseOutline(&r);
    EXPECT_EQ(r.ulHasOutline, 0u);
    EXPECT_EQ(r.pLeftPoints, nullptr);
    EXPECT_EQ(r.lLeftCount, 0);
    EXPECT_EQ(r.pRightPoints, nullptr);
    EXPECT_EQ(r.lRightCount, 0);
    EXPECT_EQ(r.cbSize, kDetOutlineInfoSize);
    EXPECT_EQ(DetectOutline(gray.desc(), &r), 0);
    ReleaseOutline(&r);
    ReleaseOutline(nullptr);

    // Pages and records refused, each with its code; the record unchanged.
    RawImage bits = darkBits(gray);
    RawImage wide(70000, 1, 70000 / 8 + 1, 1, 1, 0);
    RawImage deep16(40, 30, 80, 16, 1, 0);
    RawImage lineOrder(40, 30, 40, 8, 3, 0, Kez::LINE_ORDER);
    tagKEZIMAGEINFO noBuffer = gray.info;
    noBuffer.lpImage = nullptr;
    tagKEZIMAGEINFO noBits = bits.info;
    noBits.lpImage = nullptr;
    tagKEZIMAGEINFO pastBuffer = gray.info;
    pastBuffer.lHeight += 1;
    tagKEZIMAGEINFO empty = bits.info;
    empty.lHeight = 0;
    tagKEZIMAGEINFO noResolution = bits.info;
    noResolution.lXResolution = 0;
    tagKEZIMAGEINFO hugeResolution = bits.info;
    hugeResolution.lYResolution = std::int64_t{1} << 40;
    struct Case {
        const char* name;
        int (*trace)(tagKEZIMAGEINFO*, tagDETOUTLINEINFO*);
        tagKEZIMAGEINFO* page;
        std::uint32_t cbSize;
        int result, lastError;
    };
    const Case cases[] = {
        {"short record", DetectOutline, gray.desc(), 47, -1, 87},
        {"no page", DetectOutlineBin, nullptr, 64, -1, 87},
        {"8-bit to the 1-bit form", DetectOutlineBin, gray.desc(), 64, -1, 87},
        {"16-bit", DetectOutline, deep16.desc(), 64, -1, 87},
        {"line-order colour", _DetectContour, lineOrder.desc(), 64, -1, 87},
        {"gray without buffer", DetectOutline, &noBuffer, 64, 8, 8},
        {"gray without buffer, contour", _DetectContour, &noBuffer, 64, 8, 8},
        {"1-bit without buffer", DetectOutlineBin, &noBits, 64, -1, 8},
        {"rows past the buffer", DetectOutline, &pastBuffer, 64, -1, 87},
        {"no lines", DetectOutlineBin, &empty, 64, -1, 8},
        {"line over 65535 pixels", DetectOutlineBin, wide.desc(), 64, -1, 87},
        {"contour at 0 dpi", DetectContourBin, &noResolution, 64, -1, 87},
        {"absurd resolution", DetectOutlineBin, &hugeResolution, 64, -1, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagDETOUTLINEINFO rec = outlineRecord();
        rec.cbSize = c.cbSize;
        const tagDETOUTLINEINFO before = rec;
        EXPECT_EQ(c.trace(c.page, &rec), c.result);
        EXPECT_EQ(IpGetLastError(), c.lastError);
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    }
    EXPECT_EQ(DetectOutline(gray.desc(), nullptr), -1);
    EXPECT_EQ(IpGetLastError(), 87);
    // The open form needs no resolution.
    Traced t;
    EXPECT_EQ(DetectOutlineBin(&noResolution, &t.rec), 0);
}

TEST(DetectOutline, RecordsOverSixtyFourBytesAreWrittenOnlyThere) {
    RawImage gray = rectPage(40, 30, 5, 5, 30, 25);
    struct Wide {
        tagDETOUTLINEINFO rec;
        std::uint8_t tail[32];
    } w{};
    w.rec.cbSize = sizeof w;
    std::memset(w.tail, 0xA5, sizeof w.tail);
    ASSERT_EQ(DetectOutline(gray.desc(), &w.rec), 0);
    EXPECT_EQ(w.rec.ulHasOutline, 1u);
    EXPECT_EQ(w.rec.cbSize, sizeof w);
    for (const std::uint8_t b : w.tail) EXPECT_EQ(b, 0xA5);
    ReleaseOutline(&w.rec);
}

TEST(DetectOutline, ClosedContourRunsAroundAndRepeatsItsFirstPoint) {
    RawImage gray = rectPage(60, 40, 12, 5, 47, 33);
    RawImage bits = darkBits(gray);
    for (const bool binary : {false, true}) {
        Traced t;
        ASSERT_EQ(binary ? DetectContourBin(bits.desc(), &t.rec) : _DetectContour(gray.desc(), &t.rec), 0);
        EXPECT_TRUE(samePoints(t.left(), {{12, 5}, {12, 33}, {47, 33}, {47, 5}, {12, 5}}));
        EXPECT_EQ(t.rec.pRightPoints, nullptr);
        EXPECT_EQ(t.rec.lRightCount, 0);
    }
}

TEST(DetectOutline, ContourToleranceDecidesWhichCornersStay) {
    // A rectangle with a step of 6 pixels on its left edge halfway down:
    // at 300 dpi the default 1 mm (11 pixels) ignores it, 0.2 mm (2 pixels)
    // keeps both of its corners.
    const std::int64_t h = 60;
    std::vector<std::int64_t> lefts(h, 10), rights(h, 90);
    for (std::int64_t y = 30; y < h; ++y) lefts[static_cast<std::size_t>(y)] = 16;
    RawImage page = grayPage(100, lefts, rights);
    struct Case {
        std::uint32_t tolerance;
        std::size_t points;
    };
    for (const Case c : {Case{0, 5}, Case{1000, 5}, Case{200, 7}}) {
        SCOPED_TRACE(c.tolerance);
        Traced t;
        t.rec.ulTolerance = c.tolerance;
        ASSERT_EQ(_DetectContour(page.desc(), &t.rec), 0);
        const auto ring = t.left();
        EXPECT_EQ(ring.size(), c.points);
        EXPECT_TRUE(at(ring.back(), ring.front().x, ring.front().y));
    }
}

TEST(DetectOutline, MedianFilterRemovesSingleLineSpikes) {
    const std::int64_t h = 60;
    std::vector<std::int64_t> lefts(h, 10), rights(h, 50);
    lefts[25] = 1;  // one line reaching far out
    RawImage page = grayPage(64, lefts, rights);
    for (const bool median : {false, true}) {
        SCOPED_TRACE(median);
        Traced t;
        t.rec.bMedian = median ? 1 : 0;
        ASSERT_EQ(DetectOutline(page.desc(), &t.rec), 0);
        const auto left = t.left();
        const bool spike = std::any_of(left.begin(), left.end(), [](const tagPOINT& p) { return p.x == 1; });
        EXPECT_EQ(spike, !median);
        for (const tagPOINT& p : left) EXPECT_TRUE(p.x == 10 || p.x == 1);
    }
}

TEST(DetectOutline, MedianOutlineWindows) {
    // Seven points, width 3: d = 2 (7 - 3) / 3 = 2, windows at 0, 2, 4.
    CBuffer<tagPOINT> p;
    p.Resize(7);
    const tagPOINT in[] = {{5, 0}, {9, 1}, {4, 2}, {4, 3}, {8, 4}, {1, 5}, {2, 6}};
    std::copy(std::begin(in), std::end(in), p.Get());
    MedianOutline(p, 3);
    ASSERT_EQ(p.Count(), 3);
    EXPECT_TRUE(at(p[0], 5, 0));  // {4,2} {5,0} {9,1}
    EXPECT_TRUE(at(p[1], 4, 3));  // {4,2} {4,3} {8,4}
    EXPECT_TRUE(at(p[2], 2, 6));  // {1,5} {2,6} {8,4}
    // Too few points for two windows: unchanged.
    CBuffer<tagPOINT> q;
    q.Resize(4);
    MedianOutline(q, 3);
    EXPECT_EQ(q.Count(), 4);
}

TEST(DetectOutline, SlantedSheetOnBlackBacking) {
    auto spec = KezTest::SyntheticPageSpec::blackBacking();
    spec.angleDeg = 7;
    auto sheet = KezTest::makeSyntheticPage(spec);
    tagKEZIMAGEINFO page = sheet.info();
    Traced open, ring;
    ASSERT_EQ(DetectOutline(&page, &open.rec), 0);
    ASSERT_EQ(_DetectContour(&page, &ring.rec), 0);
    // Turned clockwise, the left edge's outer chain runs from the top-left
    // corner down to the bottom-left one; near each corner a point of the chain.
    auto near = [](const std::vector<tagPOINT>& v, const tagPOINT& c) {
        return std::any_of(v.begin(), v.end(),
                           [&](const tagPOINT& p) { return std::abs(p.x - c.x) <= 3 && std::abs(p.y - c.y) <= 3; });
    };
    const auto left = open.left(), right = open.right(), contour = ring.left();
    EXPECT_TRUE(near(left, sheet.leftTop));
    EXPECT_TRUE(near(left, sheet.leftBottom));
    EXPECT_TRUE(near(right, sheet.rightTop));
    EXPECT_TRUE(near(right, sheet.rightBottom));
    for (const tagPOINT& c : {sheet.leftTop, sheet.rightTop, sheet.leftBottom, sheet.rightBottom})
        EXPECT_TRUE(near(contour, c)) << c.x << "," << c.y;
    EXPECT_LE(contour.size(), 7u);  // four corners, the closing point, perhaps a step of the ends
}

TEST(DetectOutline, ImageMaskPaintsOutsideTheOutline) {
    // The sheet covers columns 12-47, lines 5-33 (and in the second case
    // touches the top edge, so no band is filled above it); with iMargin 0
    // the mask fills up to and including the edge columns and the last
    // line, with -254 micrometres at 300 dpi 3 more pixels into the sheet.
    struct Case {
        const char* name;
        std::int64_t top;
        std::int32_t margin;
        std::int64_t d;
    };
    for (const Case c : {Case{"margin 0", 5, 0, 0}, Case{"touches the top", 0, 0, 0}, Case{"positive margin", 5, 500, 0},
                         Case{"negative margin", 5, -254, 3}}) {
        SCOPED_TRACE(c.name);
        RawImage page = rectPage(60, 40, 12, c.top, 47, 33);
        tagDETOUTLINEINFO r = outlineRecord();
        r.iMargin = c.margin;
        ASSERT_EQ(ImageMask(page.desc(), &r), 0);
        EXPECT_EQ(r.ulHasOutline, 0u);  // the traced outline was the mask's own
        for (std::int64_t y = 0; y < 40; ++y)
            for (std::int64_t x = 0; x < 60; ++x) {
                const bool inside = x > 12 + c.d && x < 47 - c.d && y >= c.top + c.d && y < 33 - c.d;
                ASSERT_EQ(page.row(y)[x], inside ? kSheet : 255) << x << "," << y;
            }
    }
}

TEST(DetectOutline, ImageMaskWithAHeldOutlineOnEveryLayout) {
    // A held outline: the left edge slanting from (10, 2) to (4, 17), the
    // right edge vertical at 30; the mask fills up to the edge at each line.
    const tagPOINT left[] = {{10, 2}, {4, 17}}, right[] = {{30, 2}, {30, 17}};
    auto expectPainted = [&](auto painted) {
        for (std::int64_t y = 0; y < 20; ++y)
            for (std::int64_t x = 0; x < 40; ++x) {
                const std::int64_t edge = 10 + (4 - 10) * (y - 2) / 15;
                const bool inside = y >= 2 && y < 17 && x > edge && x < 30;
                ASSERT_EQ(painted(x, y), !inside) << x << "," << y;
            }
    };
    tagDETOUTLINEINFO r = outlineRecord();
    r.ulHasOutline = 1;
    r.pLeftPoints = const_cast<tagPOINT*>(left);
    r.lLeftCount = 2;
    r.pRightPoints = const_cast<tagPOINT*>(right);
    r.lRightCount = 2;

    RawImage gray(40, 20, 43, 8, 1, 100);
    ASSERT_EQ(ImageMask(gray.desc(), &r), 0);
    expectPainted([&](std::int64_t x, std::int64_t y) { return gray.row(y)[x] == 255; });

    RawImage rgb(40, 20, 120, 8, 3, 100);
    ASSERT_EQ(ImageMask(rgb.desc(), &r), 0);
    expectPainted([&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* p = rgb.row(y) + 3 * x;
        EXPECT_TRUE((p[0] == 255) == (p[2] == 255) && (p[1] == 255) == (p[2] == 255));
        return p[0] == 255;
    });

    RawImage planes(40, 20, 41, 8, 3, 100, Kez::LINE_ORDER);
    ASSERT_EQ(ImageMask(planes.desc(), &r), 0);
    expectPainted([&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* line = planes.bytes.data() + 3 * y * 41;
        EXPECT_TRUE(line[x] == line[41 + x] && line[x] == line[82 + x]);
        return line[x] == 255;
    });

    RawImage bits(40, 20, 6, 1, 1, 0xFF);  // all set: painting clears
    ASSERT_EQ(ImageMask(bits.desc(), &r), 0);
    expectPainted([&](std::int64_t x, std::int64_t y) { return bits.bit(x, y) == 0; });
    for (std::int64_t y = 0; y < 20; ++y) EXPECT_EQ(bits.row(y)[5], 0xFF) << "padding byte " << y;

    // The held outline is the caller's: still there, untouched.
    EXPECT_EQ(r.ulHasOutline, 1u);
    EXPECT_EQ(r.pLeftPoints, left);
}

TEST(DetectOutline, ImageMaskFailuresPaintNothing) {
    RawImage dark(40, 30, 41, 8, 1, kBacking);
    const auto before = dark.bytes;
    tagDETOUTLINEINFO r = outlineRecord();
    EXPECT_EQ(ImageMask(dark.desc(), &r), -1);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(dark.bytes, before);
    RawImage deep16(40, 30, 80, 16, 1, 0);
    EXPECT_EQ(ImageMask(deep16.desc(), &r), -1);
    EXPECT_EQ(IpGetLastError(), 87);
    r.cbSize = 40;
    EXPECT_EQ(ImageMask(dark.desc(), &r), -1);
    EXPECT_EQ(IpGetLastError(), 87);
    EXPECT_EQ(ImageMask(nullptr, nullptr), -1);
}

TEST(DetectOutline, TallPagesTraceTheirWholeEdge) {
    // 65535 lines whose left edge bulges as a parabola: its outer chain has
    // dozens of contact points and no edge point lies outside it.
    const std::int64_t h = 65535, w = 600;
    RawImage bits(w, h, w / 8, 1, 1, 0);
    std::vector<std::int64_t> edge(static_cast<std::size_t>(h));
    for (std::int64_t y = 0; y < h; ++y) {
        const double t = (static_cast<double>(y) - h / 2.0) / (h / 2.0);
        const auto x = static_cast<std::int64_t>(20 + 500 * t * t);
        edge[static_cast<std::size_t>(y)] = x;
        std::memset(bits.row(y), 0xFF, static_cast<std::size_t>(x >> 3));
        for (std::int64_t k = x & ~std::int64_t{7}; k < x; ++k) bits.row(y)[k >> 3] |= static_cast<std::uint8_t>(0x80u >> (k & 7));
    }
    Traced open, ring;
    ASSERT_EQ(DetectOutlineBin(bits.desc(), &open.rec), 0);
    const auto left = open.left();
    ASSERT_GT(left.size(), 50u);
    EXPECT_TRUE(at(left.front(), edge.front(), 0));
    EXPECT_TRUE(at(left.back(), edge.back(), h - 1));
    for (std::size_t i = 1; i < left.size(); ++i) {
        const tagPOINT a = left[i - 1], b = left[i];
        ASSERT_LT(a.y, b.y);
        for (std::int64_t y = a.y; y <= b.y; ++y) {
            const double chord = static_cast<double>(a.x) + static_cast<double>(b.x - a.x) * static_cast<double>(y - a.y) /
                                                                static_cast<double>(b.y - a.y);
            ASSERT_GE(static_cast<double>(edge[static_cast<std::size_t>(y)]), chord - 1.0) << y;
        }
    }
    ring.rec.ulTolerance = 100;  // 1 pixel
    ASSERT_EQ(DetectContourBin(bits.desc(), &ring.rec), 0);
    const auto contour = ring.left();
    EXPECT_GT(contour.size(), 20u);
    EXPECT_TRUE(at(contour.back(), contour.front().x, contour.front().y));
}

TEST(DetectOutline, PointsSortByXThenYAndLieInsideThePage) {
    Kez::tagPOINT p[] = {{3, 9}, {1, 5}, {3, 2}, {-4, 7}, {1, 5}, {0, 0}};
    SortPointByX(p, 6);
    const Kez::tagPOINT want[] = {{-4, 7}, {0, 0}, {1, 5}, {1, 5}, {3, 2}, {3, 9}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p[i].x, want[i].x) << i;
        EXPECT_EQ(p[i].y, want[i].y) << i;
    }
    SortPointByX(p, 0);  // nothing to sort
    EXPECT_TRUE(IsInside({0, 0}, 10, 5));
    EXPECT_TRUE(IsInside({9, 4}, 10, 5));
    EXPECT_FALSE(IsInside({10, 4}, 10, 5));
    EXPECT_FALSE(IsInside({9, 5}, 10, 5));
    EXPECT_FALSE(IsInside({-1, 0}, 10, 5));
}
