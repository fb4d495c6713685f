// Frame and width detection: the run table and run lists, dot erasing,
// the erase length, a light sheet on a dark backing with specks and marks,
// the line detectors, ToGrayRect and the records and pages refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectWidth.h"
#include "support/BitArt.h"
#include "support/RawImage.h"

using KezTest::bitArt;
using KezTest::RawImage;

namespace {

std::vector<std::uint16_t> runsOf(std::uint8_t byte) {
    const tagBWLEN& e = _BWLenTable[byte];
    std::vector<std::uint16_t> runs;
    for (std::uint32_t i = 0; i < e.count && i < 10; ++i) runs.push_back(e.runs[i]);
    return runs;
}

std::vector<std::pair<int, int>> pairsOf(const tagBWT* runs, long n) {
    std::vector<std::pair<int, int>> v;
    for (long i = 0; i < n; ++i) v.emplace_back(runs[i].wBlack, runs[i].wWhite);
    return v;
}

// A 1-bit line from text ('#' dark).
std::vector<unsigned char> lineBits(const std::string& text) {
    std::vector<unsigned char> out((text.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#') out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | (0x80u >> (i & 7)));
    return out;
}

tagDETWAKUINFO widthWakuRecord(std::uint32_t threshold = 0) {
    tagDETWAKUINFO r{};
    r.cbSize = kDetWakuInfoSize;
    r.ulThreshold = threshold;
    return r;
}

// A gray page of `backing` with a light rectangle of `sheet`.
RawImage sheetOnBacking(std::int64_t w, std::int64_t h, std::int64_t left, std::int64_t top, std::int64_t sw,
                        std::int64_t sh, long dpi) {
    RawImage page(w, h, w + 3, 8, 1, 20);
    for (std::int64_t y = top; y < top + sh; ++y) std::memset(page.row(y) + left, 220, static_cast<std::size_t>(sw));
    page.info.lXResolution = page.info.lYResolution = dpi;
    return page;
}

}  // namespace

TEST(DetectWidth, RunTableSplitsEveryByteIntoAlternatingRuns) {
    using R = std::vector<std::uint16_t>;
    EXPECT_EQ(runsOf(0x00), (R{0, 8}));
    EXPECT_EQ(runsOf(0x80), (R{1, 7}));
    EXPECT_EQ(runsOf(0x01), (R{0, 7, 1, 0}));
    EXPECT_EQ(runsOf(0x55), (R{0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(runsOf(0xFF), (R{8, 0}));
    for (int b = 0; b < 256; ++b) {
        int sum = 0;
        for (const auto r : runsOf(static_cast<std::uint8_t>(b))) sum += r;
        EXPECT_EQ(sum, 8) << b;
    }
}

TEST(DetectWidth, RunListsOfPartialBytesAndShortLinesFitTheirBuffer) {
    // 12 pixels "####....##.." : one whole byte, four pixels of a partial one.
    const auto bits = lineBits("####....##..");
    std::vector<tagBWT> runs(static_cast<std::size_t>(RunBufferPairs(12)));
    long n = MakeBWLenData(runs.data(), bits.data(), 12);
    EXPECT_EQ(n, 6);  // one pair, then the five of the partial byte
    n = CheckBWLenData(runs.data(), n);
    EXPECT_EQ(pairsOf(runs.data(), n), (std::vector<std::pair<int, int>>{{4, 4}, {2, 2}}));

    // A 9-pixel line of alternating pixels needs more pairs than it has
    // pixels; the self-allocating form must not run past its buffer.
    for (long pixels = 1; pixels < 20; ++pixels) {
        std::string text;
        for (long i = 0; i < pixels; ++i) text += i % 2 ? '#' : '.';
        const auto line = lineBits(text);
        tagDETWAKUINFO r{};
        DetectWidthBin(line.data(), pixels, &r, 1, 1);
        EXPECT_EQ(r.lLeft, 0) << pixels;
    }
}

TEST(DetectWidth, DotErasingAndLineExtents) {
    struct Case {
        const char* line;
        long erase;
        std::int64_t left, width;
    };
    const Case cases[] = {
        {"....................", 3, 0, 20},            // all light: the whole line
        {"####################", 3, 0, 0},             // all dark: nothing
        {"#####.##############", 1, 0, 0},             // one light pixel between dark runs
        {"#####.##############", 0, 0, 0},             // ... whatever the erase length
        {"####..####.......###", 3, 10, 7},            // a light speck shorter than T vanishes
        {"####..####.......###", 2, 4, 13},            // not when T is not longer
        {"###......#.......###", 3, 3, 14},            // a dark mark inside the light vanishes
        {"#......#............", 3, 1, 19},            // a leading dark run is never erased
    };
    for (const Case& c : cases) {
        const auto bits = lineBits(c.line);
        tagDETWAKUINFO r{};
        r.lLeft = r.lWidth = 99;
        DetectWidthBin(bits.data(), 20, &r, c.erase, 0);
        EXPECT_EQ(r.lLeft, c.left) << c.line << " T " << c.erase;
        EXPECT_EQ(r.lWidth, c.width) << c.line << " T " << c.erase;
    }
}

TEST(DetectWidth, EraseLengthFromTheRecord) {
    tagDETWAKUINFO r = widthWakuRecord();
    EXPECT_EQ(EraseLengthPixels(r, 300), 23);  // max(2000 / 254, 2000 x 300 / 25400)
    EXPECT_EQ(EraseLengthPixels(r, 75), 7);
    r.ulEraseLength1 = 5000;
    r.ulEraseLength2 = 100;
    EXPECT_EQ(EraseLengthPixels(r, 300), 59);  // the larger of the two
    r.cbSize = 48;                             // a short record: max(7, xres x 20 / 254)
    EXPECT_EQ(EraseLengthPixels(r, 300), 23);
    EXPECT_EQ(EraseLengthPixels(r, 50), 7);
}

TEST(DetectWidth, FindsALightSheetOnADarkBackingIgnoringSpecksAndMarks) {
    for (const long dpi : {300L, 75L}) {
        const std::int64_t t = dpi == 300 ? 23 : 7;
        RawImage page = sheetOnBacking(200, 150, 30, 20, 120, 100, dpi);
        tagDETWAKUINFO clean = widthWakuRecord(128);
        ASSERT_EQ(DetectWidth(page.desc(), &clean), &clean.lLeft);
        EXPECT_EQ(IpGetLastError(), 0);
        EXPECT_EQ(clean.lLeft, 30);
        EXPECT_EQ(clean.lTop, 20);
        EXPECT_EQ(clean.lWidth, 120);
        EXPECT_EQ(clean.lHeight, 100);
        // A light speck in the backing and a dark mark on the sheet, each one pixel short of T.
        for (std::int64_t y = 122; y < 122 + t - 1; ++y) std::memset(page.row(y) + 170, 220, static_cast<std::size_t>(t - 1));
        for (std::int64_t y = 60; y < 60 + t - 1; ++y) std::memset(page.row(y) + 31, 20, static_cast<std::size_t>(t - 1));
        tagDETWAKUINFO noisy = widthWakuRecord(128);
        ASSERT_NE(DetectWidth(page.desc(), &noisy), nullptr);
        EXPECT_EQ(noisy.lLeft, 30) << dpi;
        EXPECT_EQ(noisy.lTop, 20) << dpi;
        EXPECT_EQ(noisy.lWidth, 120) << dpi;
        EXPECT_EQ(noisy.lHeight, 100) << dpi;
    }
    // The same sheet as a 1-bit page (set = dark) and as colour.
    RawImage art(64, 40, 8, 1, 1, 0xFF);
    for (std::int64_t y = 5; y < 35; ++y)
        for (std::int64_t x = 10; x < 50; ++x) art.row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
    art.info.lXResolution = 75;
    tagDETWAKUINFO bin = widthWakuRecord();
    ASSERT_NE(DetectWidth(art.desc(), &bin), nullptr);
    EXPECT_EQ(std::vector<std::int64_t>({bin.lLeft, bin.lTop, bin.lWidth, bin.lHeight}),
              (std::vector<std::int64_t>{10, 5, 40, 30}));
    RawImage colour(60, 50, 180, 8, 3, 10);
    for (std::int64_t y = 10; y < 40; ++y) std::memset(colour.row(y) + 3 * 12, 200, 3 * 30);
    colour.info.lXResolution = 75;
    tagDETWAKUINFO col = widthWakuRecord();
    ASSERT_NE(DetectWidth(colour.desc(), &col), nullptr);
    EXPECT_EQ(std::vector<std::int64_t>({col.lLeft, col.lTop, col.lWidth, col.lHeight}),
              (std::vector<std::int64_t>{12, 10, 30, 30}));
}

TEST(DetectWidth, AllDarkPageGivesZerosAndLeavesThePage) {
    RawImage page(90, 40, 90, 8, 1, 15);
    const auto before = page.bytes;
    tagDETWAKUINFO r = widthWakuRecord(128);
    r.lLeft = r.lTop = r.lWidth = r.lHeight = 7;
    ASSERT_NE(DetectWidth(page.desc(), &r), nullptr);
    EXPECT_EQ(std::vector<std::int64_t>({r.lLeft, r.lTop, r.lWidth, r.lHeight}), (std::vector<std::int64_t>(4, 0)));
    EXPECT_EQ(page.bytes, before);
}

TEST(DetectWidth, RecordsAndPagesRefused) {
    RawImage page = sheetOnBacking(60, 40, 10, 10, 30, 20, 300);
    // Results go to bytes 8-39: a record shorter than 40 bytes is refused untouched.
    for (auto entry : {DetectWidth, DetectLineWidth, DetectLinesWidth}) {
        tagDETWAKUINFO r{};
        std::memset(&r, 0xA5, sizeof r);
        r.cbSize = 39;
        const tagDETWAKUINFO before = r;
        EXPECT_EQ(entry(page.desc(), &r), nullptr);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        EXPECT_EQ(entry(page.desc(), nullptr), nullptr);
        EXPECT_EQ(entry(nullptr, &r), nullptr);
    }
    tagDETWAKUINFO r = widthWakuRecord();
    r.cbSize = 40;
    EXPECT_NE(DetectWidth(page.desc(), &r), nullptr);
    // No buffer or no lines: 8; rows past the buffer: 87; a 16-bit page: null, last error 0.
    tagKEZIMAGEINFO none = page.info;
    none.lpImage = nullptr;
    EXPECT_EQ(DetectWidth(&none, &r), nullptr);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_NOMEM);
    tagKEZIMAGEINFO empty = page.info;
    empty.lHeight = 0;
    EXPECT_EQ(DetectWidth(&empty, &r), nullptr);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_NOMEM);
    tagKEZIMAGEINFO cut = page.info;
    cut.tImageSize -= static_cast<std::uint64_t>(cut.lSync);  // one row short
    EXPECT_EQ(DetectWidth(&cut, &r), nullptr);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
    RawImage deep(20, 5, 40, 16, 1);
    EXPECT_EQ(DetectWidth(deep.desc(), &r), nullptr);
    EXPECT_EQ(IpGetLastError(), 0);
}

TEST(DetectWidth, LineDetectors) {
    // DetectLineWidth: the first line; lWidth is the index of the last content pixel.
    RawImage line(40, 2, 40, 8, 1, 10);
    line.info.lXResolution = 75;  // T = 7
    std::memset(line.row(0) + 5, 200, 20);
    tagDETWAKUINFO r = widthWakuRecord();
    ASSERT_EQ(DetectLineWidth(line.desc(), &r), &r.lLeft);
    EXPECT_EQ(r.lLeft, 5);
    EXPECT_EQ(r.lWidth, 24);
    // Nothing found: the pointer, the record as it was.
    RawImage dark(40, 1, 40, 8, 1, 10);
    tagDETWAKUINFO kept = widthWakuRecord();
    kept.lLeft = 3;
    kept.lWidth = 4;
    EXPECT_EQ(DetectLineWidth(dark.desc(), &kept), &kept.lLeft);
    EXPECT_EQ(kept.lLeft, 3);
    EXPECT_EQ(kept.lWidth, 4);

    // DetectLinesWidth over lines 1/6, 3/6, 5/6: the union of their extents.
    RawImage page(50, 12, 50, 8, 1, 10);
    page.info.lXResolution = 75;
    std::memset(page.row(2) + 20, 200, 25);  // 12 / 6 = 2
    std::memset(page.row(6) + 8, 200, 20);   // 36 / 6 = 6
    tagDETWAKUINFO lines = widthWakuRecord();
    ASSERT_EQ(DetectLinesWidth(page.desc(), &lines), &lines.lLeft);
    EXPECT_EQ(lines.lLeft, 8);
    EXPECT_EQ(lines.lWidth, 37);
    // A span over the whole line reports width - 1.
    RawImage light(50, 12, 50, 8, 1, 200);
    tagDETWAKUINFO full = widthWakuRecord();
    ASSERT_NE(DetectLinesWidth(light.desc(), &full), nullptr);
    EXPECT_EQ(full.lLeft, 0);
    EXPECT_EQ(full.lWidth, 49);
    tagDETWAKUINFO none = widthWakuRecord();
    RawImage allDark(50, 12, 50, 8, 1, 10);
    EXPECT_EQ(DetectLinesWidth(allDark.desc(), &none), nullptr);
    // Colour pages are not line-detector pages.
    RawImage colour(10, 3, 30, 8, 3, 200);
    EXPECT_EQ(DetectLineWidth(colour.desc(), &none), nullptr);
}

TEST(DetectWidth, ToGrayRectRunsTheLineToGrayFilterForFullRecords) {
    RawImage src = bitArt({"#.#.#.#.", "........"});
    RawImage dst(8, 2, 8, 8, 1, 7);
    tagTOGRAYFUNCINFO rec{};
    rec.cbSize = 15;
    EXPECT_EQ(ToGrayRect(dst.desc(), src.desc(), &rec), 0);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(16, 7));
    rec.cbSize = kToGrayFuncInfoSize;
    EXPECT_EQ(ToGrayRect(dst.desc(), src.desc(), &rec), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(dst.row(0)[0], 0);
    EXPECT_EQ(dst.row(0)[1], 255);
    EXPECT_EQ(rec.lLineCount, 2);
    EXPECT_EQ(ToGrayRect(nullptr, nullptr, nullptr), 0);
}
