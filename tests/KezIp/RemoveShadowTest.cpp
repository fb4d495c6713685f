// Shadow removal: the simulated scanner's pages with their leading and
// trailing shadow bands are repainted, pages without a band are left alone
// (with each build's answer), and the working record, background colour
// and painting are checked on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/RemoveShadow.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/SyntheticPage.h"
#include "support/TestProfile.h"

using namespace RemoveShadowSpace;

namespace {

tagREMOVE_SHADOW_INFO record(bool front, std::int64_t edge) {
    tagREMOVE_SHADOW_INFO r{};
    r.ulSize = sizeof r;
    r.bFront = front ? 1 : 0;
    r.lEdgeLine = static_cast<std::int32_t>(edge);
    return r;
}

// A 300 dpi gray page with a shadow band of 0.6 mm (seven rows) above it.
KezTest::SyntheticPage shadowedPage() {
    KezTest::SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    spec.shadowMm = 0.6;
    return KezTest::makeSyntheticPage(spec);
}

// A gray or colour page of one value, as a descriptor over `pixels`.
tagKEZIMAGEINFO plainPage(std::vector<std::uint8_t>& pixels, std::int64_t w, std::int64_t h, std::int64_t spp,
                          std::int64_t res, std::uint8_t value) {
    pixels.assign(static_cast<std::size_t>(w * h * spp), value);
    tagKEZIMAGEINFO d{};
    d.ulSize = 104;
    d.lpImage = pixels.data();
    d.lWidth = w;
    d.lHeight = h;
    d.lSync = w * spp;
    d.tImageSize = pixels.size();
    d.lBps = 8;
    d.lSpp = spp;
    d.lXResolution = d.lYResolution = res;
    return d;
}

// The darkest sample in rows [top, bottom) of the middle half of the page.
int darkest(const tagKEZIMAGEINFO& d, std::int64_t top, std::int64_t bottom) {
    int least = 255;
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    for (std::int64_t y = std::max<std::int64_t>(top, 0); y < std::min(bottom, d.lHeight); ++y)
        for (std::int64_t x = d.lWidth / 4 * d.lSpp; x < d.lWidth * 3 / 4 * d.lSpp; ++x)
            least = std::min<int>(least, p[y * d.lSync + x]);
    return least;
}

struct PageCase {
    const char* name;
    bool colour;
    bool front;
};

class RemoveShadowPages : public testing::TestWithParam<PageCase> {};

TEST_P(RemoveShadowPages, RepaintsTheBandAndKeepsTheSheet) {
    const PageCase& c = GetParam();
    KezTest::SyntheticPageSpec spec;
    // A flat band deeper than a + L2 rows (8 at 300 dpi) leaves no document
    // line to anchor on: its dark part would have to fade out; 0.6 mm is
    // seven rows.
    spec.xdpi = spec.ydpi = 300;
    spec.shadowMm = 0.6;
    spec.colour = c.colour;
    spec.printed = true;
    KezTest::SyntheticPage page = KezTest::makeSyntheticPage(spec);
    tagKEZIMAGEINFO d = page.info();
    const std::int64_t edge = c.front ? page.leftTop.y : page.leftBottom.y;
    const std::int64_t band = page.mmToY(2);
    const std::int64_t top = c.front ? edge - band : edge - 1, bottom = c.front ? edge + 1 : edge + band;
    ASSERT_LT(darkest(d, top, bottom), 100);  // the band is there
    const std::vector<std::uint8_t> before = page.pixels;

    tagREMOVE_SHADOW_INFO r = record(c.front, edge);
    ASSERT_EQ(RemoveShadow(&d, &r), 0u);
    EXPECT_GT(darkest(d, top, bottom), 150);
    // The sheet beyond the transition and the platen beyond the band stay.
    const std::int64_t keepFrom = c.front ? edge + page.mmToY(3) : 0;
    const std::int64_t keepTo = c.front ? d.lHeight : edge - page.mmToY(3);
    const std::int64_t keepFar = c.front ? 0 : edge + page.mmToY(5);
    for (std::int64_t y = keepFrom; y < keepTo; ++y)
        ASSERT_EQ(0, std::memcmp(before.data() + y * d.lSync, page.pixels.data() + y * d.lSync, d.lSync)) << y;
    for (std::int64_t y = c.front ? 0 : keepFar; y < (c.front ? edge - page.mmToY(5) : d.lHeight); ++y)
        ASSERT_EQ(0, std::memcmp(before.data() + y * d.lSync, page.pixels.data() + y * d.lSync, d.lSync)) << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveShadowPages,
                         testing::Values(PageCase{"GrayFront", false, true}, PageCase{"GrayBack", false, false},
                                         PageCase{"ColourFront", true, true}, PageCase{"ColourBack", true, false}),
                         [](const auto& info) { return info.param.name; });

// A uniformly bright top has no band: the page stays, and each build
// answers in its own way.
TEST(RemoveShadow, NoBandLeavesThePageWithTheBuildsAnswer) {
    const struct {
        const Kez::Morvi::ModelProfile& profile;
        std::uint32_t answer;
    } cases[] = {{Kez::Morvi::brenikProfile(), 0x80000008u},
                 {Kez::Morvi::pavikProfile(), 0x80000008u},
                 {Kez::Morvi::halvoProfile(), 0u}};
    for (const auto& c : cases) {
        KezTest::ScopedModelProfile use(c.profile);
        for (const std::int64_t spp : {1, 3}) {
            std::vector<std::uint8_t> pixels;
            tagKEZIMAGEINFO d = plainPage(pixels, 200, 300, spp, 300, 230);
            const std::vector<std::uint8_t> before = pixels;
            for (const bool front : {true, false}) {
                tagREMOVE_SHADOW_INFO r = record(front, 100);
                EXPECT_EQ(RemoveShadow(&d, &r), c.answer) << c.profile.modelName << " spp " << spp;
                EXPECT_EQ(pixels, before);
            }
        }
    }
}

// A band traced far from the caller's edge row is refused, page unchanged.
TEST(RemoveShadow, BandFarFromTheEdgeRowIsRefused) {
    KezTest::SyntheticPage page = shadowedPage();
    tagKEZIMAGEINFO d = page.info();
    const std::vector<std::uint8_t> before = page.pixels;
    tagREMOVE_SHADOW_INFO r = record(true, page.leftTop.y);
    EXPECT_EQ(RemoveShadow(&d, &r), 0u);
    page.pixels = before;
    r = record(true, page.leftTop.y + page.mmToY(30));
    EXPECT_EQ(RemoveShadow(&d, &r), 0x80000008u);
    EXPECT_EQ(page.pixels, before);
    // A search range of 40 mm takes it.
    r.lSearchRange = 40000;
    EXPECT_EQ(RemoveShadow(&d, &r), 0u);
    EXPECT_NE(page.pixels, before);
}

TEST(RemoveShadow, RefusesMissingOrShortRecordsAndSkipsEdgeRowsAtTheBorder) {
    std::vector<std::uint8_t> pixels;
    tagKEZIMAGEINFO d = plainPage(pixels, 100, 100, 1, 300, 230);
    tagREMOVE_SHADOW_INFO r = record(true, 50);
    EXPECT_EQ(RemoveShadow(nullptr, &r), Kez::IPERR_PARAM);
    EXPECT_EQ(RemoveShadow(&d, nullptr), Kez::IPERR_PARAM);
    r.ulSize = 7;
    EXPECT_EQ(RemoveShadow(&d, &r), Kez::IPERR_PARAM);
    d.lBps = 16;
    r.ulSize = 32;
    EXPECT_EQ(RemoveShadow(&d, &r), Kez::IPERR_PARAM);
    d.lBps = 8;
    // Margin 0.5 mm: 5 rows at 300 dpi, and 5 rows without a resolution.
    for (const std::int64_t res : {300, 0}) {
        d.lXResolution = d.lYResolution = res;
        for (const std::int32_t edge : {4, 96}) {
            r.lEdgeLine = edge;
            EXPECT_EQ(RemoveShadow(&d, &r), 0u) << res << " " << edge;
        }
        r.lEdgeLine = 5;
        EXPECT_EQ(RemoveShadow(&d, &r), 0x80000008u) << res;
    }
}

TEST(RemoveShadow, ARecordWithoutItsSideAndEdgeRowIsRefused) {
    // Over a real band, so that a record read in full is painted.
    KezTest::SyntheticPage page = shadowedPage();
    tagKEZIMAGEINFO d = page.info();
    const std::vector<std::uint8_t> before = page.pixels;
    // bFront and lEdgeLine end at byte 28: a shorter record is refused,
    // and nothing past its ulSize is read in their place.
    for (const std::uint32_t size : {8u, 20u, 24u, 27u}) {
        tagREMOVE_SHADOW_INFO r = record(true, page.leftTop.y);
        r.ulSize = size;
        EXPECT_EQ(RemoveShadow(&d, &r), Kez::IPERR_PARAM) << size;
        EXPECT_EQ(page.pixels, before) << size;
    }
    tagREMOVE_SHADOW_INFO r = record(true, page.leftTop.y);
    r.ulSize = 28;
    EXPECT_EQ(RemoveShadow(&d, &r), 0u);
    EXPECT_NE(page.pixels, before);
}

TEST(RemoveShadow, WorkingRecordTakesTheDefaults) {
    std::vector<std::uint8_t> pixels;
    const struct {
        std::int64_t res;
        std::uint32_t size;
        std::int32_t range;
        std::int64_t shadow, margin, step, searchRange;
    } cases[] = {
        {300, 32, 0, 10, 5, 2, 23},    // 850 um, 500 um, 2 mm
        {300, 28, 5000, 10, 5, 2, 23}, // a short record ignores lSearchRange
        {300, 32, 5000, 10, 5, 2, 59},
        {0, 32, 0, 10, 5, 2, 23},      // no resolution: 300 dpi
        {600, 32, 0, 20, 11, 3, 47},
    };
    for (const auto& c : cases) {
        tagKEZIMAGEINFO d = plainPage(pixels, 10, 10, 1, c.res, 0);
        tagREMOVE_SHADOW_INFO r{};
        r.ulSize = c.size;
        r.lSearchRange = c.range;
        REMOVE_SHADOW_PROCESS_INFO work{};
        ASSERT_EQ(InitRemoveShadowInfo(&d, &r, &work), 0u);
        EXPECT_EQ(work.lShadowLength, c.shadow) << c.res;
        EXPECT_EQ(work.lMarginLength, c.margin);
        EXPECT_EQ(work.lStep, c.step);
        EXPECT_EQ(work.lLevel, 15);
        EXPECT_EQ(work.lSearchRange, c.searchRange) << c.res << " " << c.size;
        EXPECT_EQ(InitRemoveShadowInfo(&d, &r, &work), Kez::IPERR_PARAM);  // arrays already there
        EXPECT_EQ(UnInitRemoveShadowInfo(&work), 0u);
        EXPECT_EQ(work.plShadowLine, nullptr);
    }
}

// A small page with the three lines set by hand.
struct Lines {
    std::vector<std::uint8_t> pixels;
    tagKEZIMAGEINFO d{};
    std::vector<std::int64_t> shadow, end, doc;
    REMOVE_SHADOW_PROCESS_INFO work{};

    Lines(std::int64_t w, std::int64_t h, std::int64_t spp, std::int64_t res, bool front)
        : shadow(w, -1), end(w, -1), doc(w, -1) {
        d = plainPage(pixels, w, h, spp, res, 0);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w * spp; ++x) pixels[y * w * spp + x] = static_cast<std::uint8_t>(y);
        work.bFront = front;
        work.pImage = &d;
        work.plShadowLine = shadow.data();
        work.plShadowEndLine = end.data();
        work.plDocumentLine = doc.data();
    }
    std::uint8_t at(std::int64_t x, std::int64_t y) const { return pixels[y * d.lSync + x * d.lSpp]; }
};

TEST(RemoveShadow, BackgroundIsTheRoundedUpMeanOfTheRowsOnThePage) {
    // 300 dpi: 2 mm is 23 rows above the shadow line.
    Lines l(4, 60, 3, 300, true);
    for (std::int64_t x = 0; x < 4; ++x) {
        l.shadow[x] = 40;
        for (int k = 0; k < 3; ++k) l.pixels[17 * 12 + x * 3 + k] = static_cast<std::uint8_t>(x % 2 ? 201 : 200);
    }
    EXPECT_EQ(GetBackGroundColor(&l.work), 201u | 201u << 8 | 201u << 16);
    for (std::int64_t x = 0; x < 4; ++x)
        for (int k = 0; k < 3; ++k) l.pixels[17 * 12 + x * 3 + k] = 200;
    // A column whose sample lies above the page does not count.
    l.shadow[3] = 10;
    EXPECT_EQ(GetBackGroundColor(&l.work), 200u | 200u << 8 | 200u << 16);
    l.shadow.assign(4, -1);
    EXPECT_EQ(GetBackGroundColor(&l.work), 0xFFFFFFu);

    Lines gray(2, 60, 1, 300, false);
    gray.shadow = {10, 10};
    gray.pixels[33 * 2] = 90;
    gray.pixels[33 * 2 + 1] = 91;
    EXPECT_EQ(GetBackGroundColor(&gray.work), 91u | 91u << 8 | 91u << 16);
}

TEST(RemoveShadow, PaintingCopiesTheRowsAboveOrFillsWhenThereAreNone) {
    // 300 dpi, front: D = 23. Shadow line 50, end 55, document 58: rows 27
    // to 58 repeat rows 4 to 26 downwards.
    Lines copy(2, 80, 1, 300, true);
    copy.shadow[0] = 50, copy.end[0] = 55, copy.doc[0] = 58;
    PaintShadow(&copy.work, 0xAA, true);
    for (std::int64_t y = 0; y < 80; ++y)
        EXPECT_EQ(copy.at(0, y), y < 27 || y > 58 ? y : 4 + (y - 27) % 23) << y;
    for (std::int64_t y = 0; y < 80; ++y) EXPECT_EQ(copy.at(1, y), y);

    // A shadow line within 2 mm of the top, or no resolution (D = 0): the
    // colour fills the band from its first row; the back fills upwards.
    const struct {
        std::int64_t res;
        bool front;
        std::int64_t c, b, e, first, last;
    } fills[] = {{300, true, 10, 15, 18, 0, 18}, {0, true, 10, 15, 18, 10, 18}, {0, false, 60, 55, 52, 52, 60}};
    for (const auto& f : fills) {
        Lines l(1, 80, 3, f.res, f.front);
        l.shadow[0] = f.c, l.end[0] = f.b, l.doc[0] = f.e;
        PaintShadow(&l.work, 0x332211, true);
        for (std::int64_t y = 0; y < 80; ++y) {
            const bool painted = y >= f.first && y <= f.last;
            EXPECT_EQ(l.pixels[y * 3], painted ? 0x11 : y) << f.res << " " << y;
            EXPECT_EQ(l.pixels[y * 3 + 2], painted ? 0x33 : y);
        }
    }
}

// Lines that reach past the page are painted only as far as the page.
TEST(RemoveShadow, PaintingStaysOnThePage) {
    Lines l(1, 20, 1, 300, true);
    l.shadow[0] = 5, l.end[0] = 30, l.doc[0] = 1000;
    PaintShadow(&l.work, 7, true);
    Lines b(1, 20, 1, 300, false);
    b.shadow[0] = 15, b.end[0] = 10, b.doc[0] = 0;
    PaintShadow(&b.work, 7, false);
    for (std::int64_t y = 0; y <= 15; ++y) EXPECT_EQ(b.at(0, y), 7);
}

// 200 dpi: rows compared a = 3 apart, L1 = 6, L2 = 3, g = 1. A band of
// rows 40-45 between platen and sheet: the shadow line is the first row
// whose row a below is dark, its end a - 1 rows below where the step
// flattens, and a document line more than L2 + g rows past the end is a
// gap to bridge. A one-row step (a dark row that flattens at once) is
// dropped and the search goes on.
TEST(RemoveShadowTrace, TracesTheBandOfEachColumn) {
    std::vector<std::uint8_t> pixels;
    tagKEZIMAGEINFO d = plainPage(pixels, 2, 100, 1, 200, 170);
    for (std::int64_t y = 40; y < 100; ++y) pixels[y * 2] = y < 46 ? 60 : 235;
    // Column 1: a band of rows 40-41 only, then the sheet from row 42.
    for (std::int64_t y = 40; y < 100; ++y) pixels[y * 2 + 1] = y < 42 ? 60 : 235;
    tagREMOVE_SHADOW_INFO r = record(true, 46);
    REMOVE_SHADOW_PROCESS_INFO work{};
    ASSERT_EQ(InitRemoveShadowInfo(&d, &r, &work), 0u);
    GetShadowEdge(&work);
    EXPECT_EQ(work.plShadowLine[0], 37);
    EXPECT_EQ(work.plShadowEndLine[0], 42);
    EXPECT_EQ(work.plDocumentLine[0], kShadowGap);
    EXPECT_EQ(work.plShadowLine[1], 37);
    EXPECT_EQ(work.plShadowEndLine[1], 41);
    UnInitRemoveShadowInfo(&work);

    // The back, on the same page turned upside down.
    std::vector<std::uint8_t> flipped(pixels.size());
    for (std::int64_t y = 0; y < 100; ++y)
        std::copy_n(pixels.begin() + y * 2, 2, flipped.begin() + (99 - y) * 2);
    d.lpImage = flipped.data();
    r = record(false, 53);
    ASSERT_EQ(InitRemoveShadowInfo(&d, &r, &work), 0u);
    GetShadowEdge(&work);
    EXPECT_EQ(work.plShadowLine[0], 99 - 37);
    EXPECT_EQ(work.plShadowEndLine[0], 99 - 42);
    EXPECT_EQ(work.plDocumentLine[0], kShadowGap);
    UnInitRemoveShadowInfo(&work);
}

}  // namespace
