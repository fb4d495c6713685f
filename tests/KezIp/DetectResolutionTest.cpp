// Resolution detection: block geometry, the decisions on stripes and flat
// pages, strips against the whole page, and the command protocol.
#include <gtest/gtest.h>

#include <cstdint>

#include "Kez/KezResult.h"
#include "KezIp/DetectResolution.h"
#include "support/RawImage.h"

using Kez::Morvi::CDetectResolution;
using KezTest::RawImage;

namespace {

// Vertical stripes `period` / 2 pixels wide (0: flat), black on white.
RawImage stripes(std::int64_t w, std::int64_t h, std::int64_t period, std::int64_t xres = 300,
                 std::int64_t yres = 300) {
    RawImage img(w, h, w, 8, 1, 255);
    img.info.lXResolution = xres;
    img.info.lYResolution = yres;
    // Integer division gives the stripe width: period 4 blackens columns 0 and 1 and leaves 2 and
    // 3 white. An odd period gives its spare column to the white stripe, and a period of 1 would
    // leave the page white.
    if (period > 0)
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) img.row(y)[x] = (x % period) < period / 2 ? 0 : 255;
    return img;
}

// Copies the geometry from the page, so that record and pixels agree unless a test changes one of
// them. Everything not set here stays zero, including pObject, which has to be null before a page
// or create command.
tagDETECT_RESOLUTION_INFO record(const RawImage& page, std::int32_t command) {
    tagDETECT_RESOLUTION_INFO r{};
    r.cbSize = kDetectResolutionInfoSize;
    r.lCommand = command;
    r.lWidth = page.info.lWidth;
    r.lHeight = page.info.lHeight;
    r.lXResolution = page.info.lXResolution;
    r.lYResolution = page.info.lYResolution;
    return r;
}

}  // namespace

// 60 mm at 300 dpi is 300 * 60 / 25.4 = 708.66, cut down to 708 pixels; the record's block size is
// left at zero. The width of 1421 holds two such blocks, and the spare columns widen them: 1421 /
// 2 = 710.
TEST(DetectResolution, BlocksOfSixtyMillimetres) {
    RawImage page = stripes(708 * 2 + 5, 708, 0);
    CDetectResolution engine;
    ASSERT_EQ(engine.Init(record(page, DETECTRES_PAGE)), 0);
    EXPECT_EQ(engine.blocksAcross(), 2);
    EXPECT_EQ(engine.blockWidth(), 710);
    EXPECT_EQ(engine.blocksDown(), 1);
    EXPECT_EQ(engine.blockHeight(), 708);
    // A page lower than one block: one row of the nominal height.
    RawImage low = stripes(708, 100, 0);
    ASSERT_EQ(engine.Init(record(low, DETECTRES_PAGE)), 0);
    EXPECT_EQ(engine.blocksDown(), 1);
    EXPECT_EQ(engine.blockHeight(), 708);
}

TEST(DetectResolution, DecisionsOnFlatPagesAndStripes) {
    // The wide stripes have edges too but give the flat page's 150, so the decision rests on how
    // close the edges lie, not on their presence. The 300 x 600 row shows that a finer vertical
    // resolution does not raise the result.
    const struct {
        const char* name;
        std::int64_t period, xres, yres, expected;
    } cases[] = {
        {"flat", 0, 300, 300, 150},
        {"1-pixel stripes", 2, 300, 300, 300},
        {"2-pixel stripes", 4, 300, 300, 200},
        {"1-pixel stripes at 300 x 600", 2, 300, 600, 300},
        {"10-pixel stripes", 20, 300, 300, 150},
    };
    for (const auto& c : cases) {
        RawImage page = stripes(708, 708, c.period, c.xres, c.yres);
        tagDETECT_RESOLUTION_INFO r = record(page, DETECTRES_PAGE);
        ASSERT_EQ(DetectResolution(page.desc(), &r), 0) << c.name;
        EXPECT_EQ(r.lResolution, c.expected) << c.name;
        EXPECT_EQ(r.pObject, nullptr);
        if (c.period == 0) {
            EXPECT_EQ(r.dwHorzEdges, 0u);
            EXPECT_EQ(r.dwVertEdges, 0u);
        }
    }
}

TEST(DetectResolution, AThinLineCountsItsStepsAndPairs) {
    RawImage page = stripes(708, 708, 0);
    tagDETECT_RESOLUTION_INFO r = record(page, DETECTRES_PAGE);
    r.lEdgeThreshold = 30;
    for (std::int64_t y = 0; y < 708; ++y) page.row(y)[100] = 0;  // one line: 2 x 708 steps, pairs beyond 1
    ASSERT_EQ(DetectResolution(page.desc(), &r), 0);
    EXPECT_EQ(r.dwHorzEdges, 2u * 708);
    // The value never changes down a column, so there is no vertical step.
    EXPECT_EQ(r.dwVertEdges, 0u);
    // The first step of a line keeps the run of flats before it, so a
    // line's only stroke makes no pair: 150.
    EXPECT_EQ(r.lResolution, 150);
}

TEST(DetectResolution, StripsGiveTheWholePagesResult) {
    // The pattern moves by 37 from column to column and by 11 * (2y + 1) from line to line, each
    // modulo 251, so neither direction is flat.
    RawImage page = stripes(500, 400, 0);
    for (std::int64_t y = 0; y < 400; ++y)
        for (std::int64_t x = 0; x < 500; ++x) page.row(y)[x] = static_cast<std::uint8_t>((x * 37 + y * y * 11) % 251);
    tagDETECT_RESOLUTION_INFO whole = record(page, DETECTRES_PAGE);
    ASSERT_EQ(DetectResolution(page.desc(), &whole), 0);

    // Create takes the geometry from the record alone, so the page pointer may be null. From here
    // on r.pObject holds the engine, and the later calls must pass this same record until release.
    tagDETECT_RESOLUTION_INFO r = record(page, DETECTRES_CREATE);
    ASSERT_EQ(DetectResolution(nullptr, &r), 0);
    ASSERT_NE(r.pObject, nullptr);
    r.lCommand = DETECTRES_STRIP;
    std::int64_t y = 0;
    for (std::int64_t h : {1, 7, 100, 92}) {
        tagKEZIMAGEINFO band = page.band(y, h);
        ASSERT_EQ(DetectResolution(&band, &r), 0);
        y += h;
    }
    r.lCommand = DETECTRES_RESULT;
    // Asking too early is refused but does not end the run: the engine stays in the record and
    // takes the remaining 200 lines below.
    EXPECT_EQ(DetectResolution(nullptr, &r), Kez::GEOERR_MISUSE);  // lines still missing
    r.lCommand = DETECTRES_STRIP;
    tagKEZIMAGEINFO rest = page.band(y, 400 - y);
    ASSERT_EQ(DetectResolution(&rest, &r), 0);
    r.lCommand = DETECTRES_RESULT;
    ASSERT_EQ(DetectResolution(nullptr, &r), 0);
    EXPECT_EQ(r.lResolution, whole.lResolution);
    EXPECT_EQ(r.dwHorzEdges, whole.dwHorzEdges);
    EXPECT_EQ(r.dwVertEdges, whole.dwVertEdges);
    r.lCommand = DETECTRES_RELEASE;
    EXPECT_EQ(DetectResolution(nullptr, &r), 0);
    EXPECT_EQ(r.pObject, nullptr);
}

// UnInit frees the engine's page: no result until it is initialised and
// fed again, and nothing of the earlier page counts then.
TEST(DetectResolution, UnInitForgetsThePage) {
    RawImage fine = stripes(708, 708, 2), flat = stripes(708, 708, 0);
    CDetectResolution engine;
    tagDETECT_RESOLUTION_INFO r = record(fine, DETECTRES_RESULT);
    ASSERT_EQ(engine.Init(r), 0);
    ASSERT_EQ(engine.Process(fine.desc()), 0);
    ASSERT_EQ(engine.GetResult(r), 0);
    EXPECT_EQ(r.lResolution, 300);

    engine.UnInit();
    // AllLinesSeen has to be false without a page, although a plain comparison of zero lines seen
    // with zero lines expected would say true.
    EXPECT_FALSE(engine.AllLinesSeen());
    EXPECT_EQ(engine.GetResult(r), Kez::GEOERR_MISUSE);
    EXPECT_EQ(engine.blocksAcross(), 0);
    EXPECT_EQ(engine.blocksDown(), 0);

    // The second page has the same size as the first, so edges kept from the fine page would show
    // up in the counts.
    ASSERT_EQ(engine.Init(record(flat, DETECTRES_RESULT)), 0);
    ASSERT_EQ(engine.Process(flat.desc()), 0);
    ASSERT_EQ(engine.GetResult(r), 0);
    EXPECT_EQ(r.lResolution, 150);
    EXPECT_EQ(r.dwHorzEdges, 0u);
    EXPECT_EQ(r.dwVertEdges, 0u);
}

TEST(DetectResolution, ColourPagesAreReadByLuminance) {
    RawImage gray = stripes(300, 300, 4);
    RawImage colour(300, 300, 900, 8, 3);
    colour.info.lXResolution = colour.info.lYResolution = 300;
    // All three samples get the gray value, so weights that add up to one give that value back.
    // The test does not tell which weights are used.
    for (std::int64_t y = 0; y < 300; ++y)
        for (std::int64_t x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = gray.row(y)[x];
    tagDETECT_RESOLUTION_INFO a = record(gray, DETECTRES_PAGE), b = record(colour, DETECTRES_PAGE);
    ASSERT_EQ(DetectResolution(gray.desc(), &a), 0);
    ASSERT_EQ(DetectResolution(colour.desc(), &b), 0);
    EXPECT_EQ(a.lResolution, b.lResolution);
    EXPECT_EQ(a.dwHorzEdges, b.dwHorzEdges);
}

TEST(DetectResolution, MarginsLeaveOutTheirPixels) {
    // Stripes only inside the margins: the rest is flat.
    RawImage page = stripes(400, 300, 0);
    for (std::int64_t y = 0; y < 300; ++y)
        for (std::int64_t x = 0; x < 50; ++x) page.row(y)[x] = x % 2 ? 0 : 255;
    tagDETECT_RESOLUTION_INFO r = record(page, DETECTRES_PAGE);
    // Column 49 is black and column 50 white, so a count of zero also shows that the first pixel
    // after the margin is not compared with its neighbour inside it.
    r.lMarginLeft = 50;
    ASSERT_EQ(DetectResolution(page.desc(), &r), 0);
    EXPECT_EQ(r.dwHorzEdges, 0u);
    // The counter-check: without the margin the same stripes are counted.
    r.lMarginLeft = 0;
    ASSERT_EQ(DetectResolution(page.desc(), &r), 0);
    EXPECT_GT(r.dwHorzEdges, 0u);
}

TEST(DetectResolution, Refusals) {
    RawImage page = stripes(100, 50, 2);
    EXPECT_EQ(DetectResolution(page.desc(), nullptr), Kez::GEOERR_MISUSE);

    tagDETECT_RESOLUTION_INFO r = record(page, 5);
    EXPECT_EQ(DetectResolution(page.desc(), &r), 0);  // unknown command: nothing done
    EXPECT_EQ(r.lResolution, 0);

    const struct {
        const char* name;
        void (*change)(tagDETECT_RESOLUTION_INFO&);
    } bad[] = {
        {"zero resolution", [](tagDETECT_RESOLUTION_INFO& q) { q.lXResolution = 0; }},
        {"margins leave nothing", [](tagDETECT_RESOLUTION_INFO& q) { q.lMarginLeft = 60, q.lMarginRight = 40; }},
        {"block below a pixel", [](tagDETECT_RESOLUTION_INFO& q) { q.lXResolution = 1, q.lBlockSize = 1; }},
        {"huge width", [](tagDETECT_RESOLUTION_INFO& q) { q.lWidth = std::int64_t{1} << 50; }},
    };
    for (const auto& b : bad) {
        tagDETECT_RESOLUTION_INFO q = record(page, DETECTRES_CREATE);
        b.change(q);
        EXPECT_EQ(DetectResolution(page.desc(), &q), Kez::GEOERR_MISUSE) << b.name;
        EXPECT_EQ(q.pObject, nullptr) << b.name;
    }

    tagDETECT_RESOLUTION_INFO s = record(page, DETECTRES_STRIP);
    EXPECT_EQ(DetectResolution(page.desc(), &s), Kez::GEOERR_MISUSE);  // no engine
    // The steps from here share the one engine held in s, so their order matters. Refused calls
    // leave it in the slot, and the last step releases it.
    s.lCommand = DETECTRES_CREATE;
    ASSERT_EQ(DetectResolution(nullptr, &s), 0);
    EXPECT_EQ(DetectResolution(nullptr, &s), Kez::GEOERR_MISUSE);  // slot full
    s.lCommand = DETECTRES_PAGE;
    EXPECT_EQ(DetectResolution(page.desc(), &s), Kez::GEOERR_MISUSE);
    s.lCommand = DETECTRES_STRIP;
    EXPECT_EQ(DetectResolution(nullptr, &s), Kez::GEOERR_MISUSE);
    tagKEZIMAGEINFO noPixels = page.info;
    // An image record without pixels gets a different code from a missing image record.
    noPixels.lpImage = nullptr;
    EXPECT_EQ(DetectResolution(&noPixels, &s), Kez::GEOERR_NOMEM);
    RawImage narrow = stripes(99, 50, 2);
    EXPECT_EQ(DetectResolution(narrow.desc(), &s), Kez::GEOERR_MISUSE);
    s.lCommand = DETECTRES_RELEASE;
    EXPECT_EQ(DetectResolution(nullptr, &s), 0);
}

TEST(DetectResolution, FineDetailNeedsPairsWithinTwoBeyondTheRatioRoundedDownToEven) {
    // The rows fit this rule: take (m * ratio) >> 9, round it down to even, and answer true if o -
    // m reaches it. The ratio is thus in 512ths, 1536 meaning 3. For m = 1 the need is 3, rounded
    // down to 2: o = 3 gives 3 - 1 = 2, enough, while o = 2 gives only 1. For m = 512, o = 2047
    // the difference 1535 misses 1536 by one.
    struct Case {
        std::int64_t m, o, ratio;
        bool fine;
    } cases[] = {
        {512, 2048, 1536, true},   // (512 · 1536) >> 9 = 1536
        {512, 2047, 1536, false},
        {1, 3, 1536, true},        // 3 rounded down to 2
        {1, 2, 1536, false},
        {0, 0, 1536, true},        // nothing needed
        {100, 100, 1, true},       // (100 · 1) >> 9 = 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDetectResolution::CompareEdgeCount(c.m, c.o, c.ratio), c.fine)
            << c.m << " " << c.o << " " << c.ratio;
}
