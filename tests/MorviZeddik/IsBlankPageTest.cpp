// The blank-page stage: the blank-skip thresholds, the verdict at the
// threshold on a page of known edges, level 0, small pages, pages it
// cannot judge, and blank against printed scans (synthetic and real).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "MorviZeddik/IsBlankPage.h"
#include "support/ImageFixture.h"
#include "support/RealPages.h"
#include "support/SyntheticPage.h"

using namespace Kez::Morvi;

namespace {

CIsBlankPage::tagINFO blankRecord(std::int64_t level, std::uint8_t* result) {
    CIsBlankPage::tagINFO r{};
    r.ulSize = sizeof r;
    r.lBlankSkipSlice = level;
    r.pbResult = result;
    r.ucEdgeSlice1 = r.ucEdgeSlice2 = 128;
    return r;
}

// The verdict of a fresh stage on the page (0xEE when the stage failed).
int verdict(Kez::Morvi::CImg& img, std::int64_t level, tagRTN* rtn = nullptr) {
    std::uint8_t result = 0xEE;
    CIsBlankPage stage;
    CIsBlankPage::tagINFO r = blankRecord(level, &result);
    tagRTN s = stage.setInfo(img, &r);
    if (s == RTN_OK) s = stage.IP(img);
    if (rtn != nullptr) *rtn = s;
    return result;
}

// A white 1-bit page.
Kez::Morvi::CImg whiteBits(std::int64_t w, std::int64_t h, long dpi) {
    Kez::Morvi::CImg img;
    img.createImg(w, h, 1, 1, 0, dpi, dpi);
    return img;
}
void setBit(Kez::Morvi::CImg& img, std::int64_t x, std::int64_t y) {
    const Kez::tagIMAGEINFO& d = img.info();
    static_cast<std::uint8_t*>(d.lpImage)[y * d.lSync + (x >> 3)] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
}

Kez::Morvi::CImg fromSheet(const KezTest::SyntheticPage& s, std::int64_t spp) {
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = s.width;
    d.lHeight = s.height;
    d.lSync = s.sync;
    d.tImageSize = s.pixels.size();
    d.lBps = 8;
    d.lSpp = spp;
    d.ulRGBOrder = static_cast<std::uint64_t>(s.pixelorder);
    d.lXResolution = s.xdpi;
    d.lYResolution = s.ydpi;
    Kez::Morvi::CImg img;
    img.adoptCopy(d, s.pixels.data(), s.pixels.size());
    return img;
}

}  // namespace

TEST(BlankSkipThresh, TableValuesAndTheLinesBetweenThem) {
    struct Row {
        long depth, dpi;
        std::int64_t at10, at20, at50, at100;
    };
    const Row rows[] = {
        {1, 100, 409, 885, 2396, 65000},     {1, 150, 676, 1356, 3686, 100000},  {1, 200, 915, 1862, 5025, 150000},
        {1, 240, 1000, 2200, 6000, 160000},  {1, 300, 1484, 2922, 7823, 220000}, {1, 400, 2026, 3951, 10541, 300000},
        {1, 600, 3270, 6187, 16108, 440000}, {8, 100, 196, 358, 970, 17000},     {8, 150, 367, 647, 1834, 38000},
        {8, 200, 571, 1011, 2880, 75000},    {8, 240, 700, 1400, 3800, 80000},   {8, 300, 1127, 2083, 5597, 100000},
        {8, 400, 1879, 3150, 8566, 160000},  {8, 600, 3491, 6281, 15525, 400000}, {24, 100, 199, 358, 1011, 17000},
        {24, 150, 357, 659, 1768, 37000},    {24, 200, 557, 1034, 2869, 75000},  {24, 240, 700, 1400, 3900, 80000},
        {24, 300, 1118, 2069, 5599, 100000}, {24, 400, 1737, 3231, 8484, 160000}, {24, 600, 3623, 6438, 15650, 400000},
    };
    // Every point of the table, as the truncated lines give it.
    for (const Row& r : rows) {
        EXPECT_EQ(BlankSkipThresh::GetThresh(0, r.depth, r.dpi), 0) << r.depth << " " << r.dpi;
        EXPECT_EQ(BlankSkipThresh::GetThresh(10, r.depth, r.dpi), r.at10) << r.depth << " " << r.dpi;
        EXPECT_EQ(BlankSkipThresh::GetThresh(20, r.depth, r.dpi), r.at20) << r.depth << " " << r.dpi;
        EXPECT_EQ(BlankSkipThresh::GetThresh(50, r.depth, r.dpi), r.at50) << r.depth << " " << r.dpi;
        EXPECT_EQ(BlankSkipThresh::GetThresh(100, r.depth, r.dpi), r.at100) << r.depth << " " << r.dpi;
    }
    // Between points (50.3666... x level - 122.333... for binary 100 dpi, 20 to 50) and beyond 100.
    EXPECT_EQ(BlankSkipThresh::GetThreshBin(30, 100), 1388);
    EXPECT_EQ(BlankSkipThresh::GetThreshGray(150, 300), 194403);
    EXPECT_EQ(BlankSkipThresh::GetThreshGray(5, 300), 563);
    // Other resolutions scale the 600 dpi line; other depths give 0.
    EXPECT_EQ(BlankSkipThresh::GetThreshBin(10, 500), 2725);
    EXPECT_EQ(BlankSkipThresh::GetThreshGray(20, 1200), 12562);
    EXPECT_EQ(BlankSkipThresh::GetThresh(20, 16, 300), 0);
}

TEST(IsBlankPage, VerdictAtTheThresholdOnAPageOfKnownEdges) {
    // 300 dpi, binary, level 20: threshold 2922. The frame is 59 pixels in
    // (5 mm): columns 59-340, lines 59-1640 of a 400 x 1700 page.
    Kez::Morvi::CImg page = whiteBits(400, 1700, 300);
    for (std::int64_t y = 100; y < 100 + 1460; ++y) setBit(page, 100, y);  // 2 x 1460 + 2 = 2922 edges
    EXPECT_EQ(verdict(page, 20), 1);
    setBit(page, 341, 80);  // just right of the frame: one more horizontal edge
    EXPECT_EQ(verdict(page, 20), 0);
    setBit(page, 58, 80);  // just left of it: not counted
    EXPECT_EQ(verdict(page, 20), 0);
    EXPECT_EQ(verdict(page, 21), 1);  // a higher level allows more
}

TEST(IsBlankPage, LevelZeroSmallPagesBandsAndPagesItCannotJudge) {
    // Level 0: never blank, and nothing is counted (the last error stays).
    Kez::Morvi::CImg white = whiteBits(200, 200, 300);
    IpSetLastError(1234);
    EXPECT_EQ(verdict(white, 0), 0);
    EXPECT_EQ(IpGetLastError(), 1234);
    EXPECT_EQ(verdict(white, 10), 1);

    // A page smaller than twice 5 mm is tested over its whole area.
    Kez::Morvi::CImg small = whiteBits(60, 60, 300);
    for (std::int64_t y = 0; y < 60; ++y)
        for (std::int64_t x = (y & 1); x < 60; x += 2) setBit(small, x, y);  // a checkerboard: ~7000 edges
    EXPECT_EQ(verdict(small, 10), 0);

    // Bands are not taken; records other than 48 bytes are refused.
    CIsBlankPage stage;
    EXPECT_EQ(stage.IPFirst(white), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(white), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(white), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "IsBlankPage");
    std::uint8_t result = 7;
    CIsBlankPage::tagINFO r = blankRecord(10, &result);
    EXPECT_EQ(stage.setInfo(white, &r), RTN_OK);
    EXPECT_EQ(result, 0);  // cleared
    r.ulSize = 40;
    EXPECT_EQ(stage.setInfo(white, &r), RTN_PAR);
    EXPECT_EQ(stage.setInfo(white, nullptr), RTN_PAR);

    // Empty pages and rows past the buffer: RTN_PAR. A 16-bit page is never
    // judged blank.
    Kez::Morvi::CImg empty;
    tagRTN rtn = RTN_OK;
    verdict(empty, 10, &rtn);
    EXPECT_EQ(rtn, RTN_PAR);
    Kez::Morvi::CImg cut = whiteBits(64, 64, 300);
    static_cast<Kez::tagIMAGEINFO*>(cut)->tImageSize -= 8;
    verdict(cut, 10, &rtn);
    EXPECT_EQ(rtn, RTN_PAR);
    Kez::Morvi::CImg deep;
    deep.createImg(100, 100, 16, 1, 0, 300, 300);
    EXPECT_EQ(verdict(deep, 50, &rtn), 0);
    EXPECT_EQ(rtn, RTN_OK);
}

TEST(IsBlankPage, TellsBlankFromPrintedScans) {
    for (const bool colour : {false, true}) {
        for (const bool printed : {false, true}) {
            KezTest::SyntheticPageSpec spec;
            spec.xdpi = spec.ydpi = 200;
            spec.pageWidthMm = spec.sheetWidthMm = 110;
            spec.pageHeightMm = spec.sheetHeightMm = 140;
            spec.sheetCentreXMm = 55;
            spec.sheetCentreYMm = 70;
            spec.colour = colour;
            spec.printed = printed;
            const KezTest::SyntheticPage sheet = KezTest::makeSyntheticPage(spec);
            Kez::Morvi::CImg img = fromSheet(sheet, colour ? 3 : 1);
            tagRTN rtn = RTN_PAR;
            EXPECT_EQ(verdict(img, 20, &rtn), printed ? 0 : 1) << "colour " << colour << " printed " << printed;
            EXPECT_EQ(rtn, RTN_OK);
        }
    }
}

TEST(IsBlankPage, RealPrintedPagesAreNotBlank) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "no real pages";
    for (const KezTest::RealPage& page : KezTest::kRealPages) {
        KezSim::SyntheticPage sheet;
        std::string why;
        if (!KezTest::loadRealPage(page, sheet, why, true)) GTEST_SKIP() << why;
        Kez::Morvi::CImg img = fromSheet(sheet, 1);
        EXPECT_EQ(verdict(img, 50), 0) << page.file;
    }
}
