// The self-contained blank test: black pixels, black-run edges (plain and
// frame-aware), the dark bytes of gray pages, the detected frame, both
// kinds of limit, and the records and images refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/IsBlank.h"
#include "support/BitArt.h"
#include "support/RawImage.h"

using KezTest::bitArt;
using KezTest::RawImage;

namespace {

tagISBLANKINFO blankInfo(std::uint64_t limit, std::uint16_t mode = 0, std::uint32_t size = kIsBlankInfoSize) {
    tagISBLANKINFO r{};
    r.cbSize = size;
    r.ulLimit = limit;
    r.wMode = mode;
    return r;
}

}  // namespace

TEST(IsBlankPageEx2, BlackPixelsAgainstAPercentageOrARatio) {
    // 40 black pixels of 160: 25 %.
    RawImage page(16, 10, 2, 1, 1);
    for (std::int64_t y = 0; y < 10; ++y) page.row(y)[0] = 0xF0;
    struct Case {
        std::uint64_t limit;
        std::uint32_t invert;
        int result;
    };
    for (const Case c : {Case{20, 0, 1}, Case{25, 0, 0}, Case{74, 1, 1}, Case{75, 1, 0}}) {
        tagISBLANKINFO r = blankInfo(c.limit);
        r.dwInvert = c.invert;
        EXPECT_EQ(IsBlankPageEx2(page.desc(), &r), c.result) << c.limit << " " << c.invert;
        EXPECT_EQ(r.ulCount, 40u);
        EXPECT_EQ(r.ulTotal, 160u);
        EXPECT_EQ(r.ulRatio, 25u);
    }
    // A ratio limit: 1/5 (numerator low, denominator high) is below 40/160.
    tagISBLANKINFO rat = blankInfo(1 | (5u << 16));
    EXPECT_EQ(IsBlankPageEx2(page.desc(), &rat), 1);
    EXPECT_EQ(rat.ulRatio, 40u | (160u << 16));
    rat = blankInfo(1 | (3u << 16));
    rat.ulCount = rat.ulTotal = 0;
    EXPECT_EQ(IsBlankPageEx2(page.desc(), &rat), 0);
    // Counts are added to what the record holds; 128 is rewritten to 116.
    tagISBLANKINFO acc = blankInfo(100, 0, 128);
    acc.ulCount = 10;
    acc.ulTotal = 40;
    EXPECT_EQ(IsBlankPageEx2(page.desc(), &acc), 0);
    EXPECT_EQ(acc.cbSize, kIsBlankInfoSize);
    EXPECT_EQ(acc.ulCount, 50u);
    EXPECT_EQ(acc.ulTotal, 200u);
}

TEST(IsBlankPageEx2, EdgesOfBlackRunsPlainAndFrameAware) {
    // At 1 dpi no 5 mm margin is taken.
    RawImage line = bitArt({"..........", "....#.....", "....#.....", "....#.....", "....#.....", ".........."});
    line.info.lXResolution = line.info.lYResolution = 1;
    tagISBLANKINFO r = blankInfo(100, 0x0001);
    EXPECT_EQ(IsBlankPageEx2(line.desc(), &r), 0);
    EXPECT_EQ(r.dwXEdges, 4u);
    EXPECT_EQ(r.dwYEdges, 1u);
    EXPECT_EQ(r.ulCount, 5u);
    EXPECT_EQ(r.ulTotal, 120u);

    // Frame-aware: runs from the first column or the top line are not
    // counted, and runs touching a side are border bits.
    RawImage row = bitArt({"###...#..."});
    row.info.lXResolution = row.info.lYResolution = 1;
    tagISBLANKINFO f = blankInfo(100, 0x0101);
    IsBlankPageEx2(row.desc(), &f);
    EXPECT_EQ(f.dwXEdges, 1u);
    EXPECT_EQ(f.dwYEdges, 0u);
    EXPECT_EQ(f.ulCount, 1u);
    EXPECT_EQ(f.ulTotal, 13u);  // 2 x 10 less 3 (the run at the first column) and 4 (columns open at the bottom)
}

TEST(IsBlankPageEx2, GrayPagesByTheirDarkBytesOrBinarised) {
    RawImage gray(10, 10, 12, 8, 1, 200);
    for (std::int64_t y = 0; y < 3; ++y) std::memset(gray.row(y), 50, 10);
    tagISBLANKINFO r = blankInfo(29);
    r.dwCut = 128;
    EXPECT_EQ(IsBlankPageEx2(gray.desc(), &r), 1);
    EXPECT_EQ(r.ulCount, 30u);
    EXPECT_EQ(r.ulTotal, 100u);
    // Edge counting binarises first: the band's lower side is the one edge of each column.
    gray.info.lXResolution = gray.info.lYResolution = 1;
    tagISBLANKINFO e = blankInfo(100, 0x0001);
    e.dwCut = 128;
    IsBlankPageEx2(gray.desc(), &e);
    EXPECT_EQ(e.dwXEdges, 0u);
    EXPECT_EQ(e.dwYEdges, 10u);
}

TEST(IsBlankPageEx2, DetectedFrameIsShrunkAndWrittenBack) {
    // A 1-bit page: dark backing set, a 60 x 60 sheet at (20, 10) with a
    // 6 x 6 black mark (shorter than the 7-pixel erase length at 75 dpi).
    RawImage page(100, 80, 13, 1, 1, 0xFF);
    page.info.lXResolution = page.info.lYResolution = 75;
    for (std::int64_t y = 10; y < 70; ++y)
        for (std::int64_t x = 20; x < 80; ++x) page.row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
    for (std::int64_t y = 30; y < 36; ++y)
        for (std::int64_t x = 40; x < 46; ++x) page.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    tagISBLANKINFO r = blankInfo(100);
    r.dwDetectFrame = 1;
    EXPECT_EQ(IsBlankPageEx2(page.desc(), &r), 0);
    EXPECT_EQ(std::vector<std::int64_t>(r.lFrame, r.lFrame + 4), (std::vector<std::int64_t>{26, 16, 48, 48}));
    EXPECT_EQ(r.ulCount, 36u);
    EXPECT_EQ(r.ulTotal, 48u * 48u);
    EXPECT_EQ(IpGetLastError(), 0);
}

TEST(IsBlankPageEx2, RecordsAndImagesRefused) {
    RawImage page(16, 4, 2, 1, 1, 0x0F);
    tagISBLANKINFO r = blankInfo(10);
    tagKEZIMAGEINFO none = page.info;
    none.lpImage = nullptr;
    EXPECT_EQ(IsBlankPageEx2(&none, &r), 0);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_NOMEM);
    EXPECT_EQ(IsBlankPageEx2(nullptr, &r), 0);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_NOMEM);
    tagKEZIMAGEINFO cut = page.info;
    cut.tImageSize = 5;
    EXPECT_EQ(IsBlankPageEx2(&cut, &r), 0);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
    tagISBLANKINFO shortRec = blankInfo(10, 0, 48);
    EXPECT_EQ(IsBlankPageEx2(page.desc(), &shortRec), 0);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
    EXPECT_EQ(IsBlankPageEx2(page.desc(), nullptr), 0);
    // A frame past the page is cut at it.
    tagISBLANKINFO wide = blankInfo(100);
    wide.lFrame[0] = 8;
    wide.lFrame[1] = 0;
    wide.lFrame[2] = 1000;
    wide.lFrame[3] = 1000;
    IsBlankPageEx2(page.desc(), &wide);
    EXPECT_EQ(wide.ulCount, 16u);
    EXPECT_EQ(wide.ulTotal, 32u);
}

// The counters of one row: a bit, a run of bits in a byte, the columns of
// a row (whole bytes at once), and a line counted frame-aware.
TEST(IsBlankCounters, BitsOfARow) {
    const std::uint8_t row[] = {0b10110000, 0xFF, 0x00, 0b00000111};
    EXPECT_EQ(GetBitNumBit(row, 0), 1u);
    EXPECT_EQ(GetBitNumBit(row, 1), 0u);
    EXPECT_EQ(GetBitNumBit(row, 31), 1u);
    struct Range {
        std::int64_t from, to;
        unsigned inByte;        // GetBitNumBit over a range within one byte
        std::uint64_t inRow;    // GetBitNumByte over the same columns
    };
    for (const Range r : {Range{0, 8, 3, 3}, Range{1, 4, 2, 2}, Range{3, 3, 0, 0}, Range{29, 32, 3, 3}}) {
        EXPECT_EQ(GetBitNumBit(row, r.from, r.to), r.inByte) << r.from << ".." << r.to;
        EXPECT_EQ(GetBitNumByte(row, r.from, r.to), r.inRow) << r.from << ".." << r.to;
    }
    // Across bytes: a partial first and last byte and whole ones between.
    EXPECT_EQ(GetBitNumByte(row, 2, 30), 2u + 8u + 0u + 1u);
    EXPECT_EQ(GetBitNumByte(row, 0, 32), 14u);
}

TEST(IsBlankCounters, LineCountedFrameAware) {
    struct Case {
        std::uint8_t row;
        bool invert;
        std::uint64_t count, border;
    };
    // Normally every set bit counts and the clear runs at the sides are
    // border; with the invert word the set runs at the sides are border and
    // only the set bits between count.
    for (const Case c : {Case{0b00111100, false, 4, 4}, Case{0b00000000, false, 0, 8}, Case{0b11000011, true, 0, 4},
                         Case{0b11011011, true, 2, 4}, Case{0b11111111, true, 0, 8}}) {
        std::uint64_t count = 0, border = 0;
        GetBitNumFrame(&c.row, 0, 8, c.invert, count, border);
        EXPECT_EQ(count, c.count) << int(c.row) << " invert " << c.invert;
        EXPECT_EQ(border, c.border) << int(c.row) << " invert " << c.invert;
    }
}

TEST(IsBlankCounters, EdgeLinesPlainAndFrameAware) {
    // Two lines over eight columns, set bits black:
    //   11011000
    //   01000000
    const std::uint8_t lines[2] = {0b11011000, 0b01000000};
    struct Case {
        bool frame;
        std::uint64_t horz, vert, border;
    };
    // Along the lines: the first line's runs end at x 2 and 5, the second's
    // at 2; the run from the first column is not counted frame-aware and its
    // two bits are border. Down the columns: columns 0, 3 and 4 end black
    // runs from the top line, which frame-aware counting leaves out (a bit
    // each of border); column 1 stays black.
    for (const Case c : {Case{false, 3, 3, 0}, Case{true, 2, 0, 2 + 3}}) {
        std::vector<tagEDGENUMCOUNTINFO> columns(8, tagEDGENUMCOUNTINFO{1, 0, 0});
        tagEDGENUMLINES n{};
        for (const std::uint8_t& line : lines) {
            if (c.frame)
                GetEdgeNumByteFrame(&line, 0, 8, false, columns.data(), n);
            else
                GetEdgeNumByteNoFrame(&line, 0, 8, false, columns.data(), n);
        }
        EXPECT_EQ(n.ulHorz, c.horz) << c.frame;
        EXPECT_EQ(n.ulVert, c.vert) << c.frame;
        EXPECT_EQ(n.ulBorder, c.border) << c.frame;
        EXPECT_EQ(columns[1].dwRun, 2u);  // still open at the bottom
    }
    // With the invert word the clear bits are black: the same counts as the
    // complemented lines give.
    const std::uint8_t inverted[2] = {static_cast<std::uint8_t>(~lines[0]), static_cast<std::uint8_t>(~lines[1])};
    std::vector<tagEDGENUMCOUNTINFO> columns(8, tagEDGENUMCOUNTINFO{1, 0, 0});
    tagEDGENUMLINES n{};
    for (const std::uint8_t& line : inverted) GetEdgeNumByteNoFrame(&line, 0, 8, true, columns.data(), n);
    EXPECT_EQ(n.ulHorz, 3u);
    EXPECT_EQ(n.ulVert, 3u);
}
