// Block frame detection: the block table, an A4 page's block grid, a sheet
// on a black backing, the clean-up of specks and holes, the joining of
// bands, and the records and pages refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectWaku.h"
#include "support/RawImage.h"
#include "support/SyntheticPage.h"

using KezTest::RawImage;

namespace {

tagDETWAKUINFO wakuRecord(std::uint32_t cbSize = kDetWakuInfoSize) {
    tagDETWAKUINFO r{};
    r.cbSize = cbSize;
    return r;
}

// A block image from text ('#' light).
CImageInfoDetect blocks(const std::vector<std::string>& rows) {
    CImageInfoDetect img(static_cast<std::int64_t>(rows[0].size()), static_cast<std::int64_t>(rows.size()), 1, 1, 0);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            img.PSET2(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), rows[y][x] == '#');
    return img;
}

std::vector<std::string> artOf(const CImageInfoDetect& img) {
    std::vector<std::string> rows;
    for (std::int64_t y = 0; y < img.Height(); ++y) {
        std::string r;
        for (std::int64_t x = 0; x < img.Width(); ++x) r += img.PGET2(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(DetectWaku, BlockSizesByResolution) {
    const std::int64_t table[][2] = {{0, 48},   {75, 12},  {100, 16}, {150, 24}, {200, 32},
                                     {240, 40}, {300, 48}, {400, 64}, {600, 96}, {1200, 192}};
    for (const auto& e : table) EXPECT_EQ(ReductionSize(e[0]), e[1]) << e[0];
    for (const std::int64_t dpi : {250, 72, -300, 301, 2400}) {
        try {
            ReductionSize(dpi);
            ADD_FAILURE() << dpi;
        } catch (int code) {
            EXPECT_EQ(code, Kez::GEOERR_RESOLUTION);
        }
    }
}

TEST(DetectWaku, A4PageUsesFiftyTwoBySeventyFourBlocks) {
    // A light page throughout: the frame runs from the centre of the first
    // block to the centre of the last of 52 x 74 (the last row and column
    // average only the 32 columns and 4 lines that exist, and are light).
    RawImage page(2480, 3508, 2480, 8, 1, 200);
    tagDETWAKUINFO r = wakuRecord();
    r.lReserved = 77;
    IpSetLastError(5);
    ASSERT_EQ(DetectWaku(page.desc(), &r), &r.lLeft);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.lLeft, 24);
    EXPECT_EQ(r.lTop, 24);
    EXPECT_EQ(r.lWidth, 51 * 48);
    EXPECT_EQ(r.lHeight, 73 * 48);
    EXPECT_EQ(r.lReserved, 0);
    // 0 dpi is taken as 300.
    page.info.lXResolution = 0;
    tagDETWAKUINFO r0 = wakuRecord();
    ASSERT_EQ(DetectWaku(page.desc(), &r0), &r0.lLeft);
    EXPECT_EQ(r0.lWidth, 51 * 48);
}

TEST(DetectWaku, SheetOnBlackBackingGivesItsFrameWithinABlockAndAHalf) {
    for (const long dpi : {150L, 300L}) {
        SCOPED_TRACE(dpi);
        auto spec = KezTest::SyntheticPageSpec::blackBacking();
        spec.xdpi = spec.ydpi = dpi;
        spec.pageWidthMm = 216;
        spec.pageHeightMm = 300;
        spec.sheetWidthMm = 150;
        spec.sheetHeightMm = 200;
        spec.sheetCentreXMm = 100;
        spec.sheetCentreYMm = 140;
        spec.printed = true;
        auto sheet = KezTest::makeSyntheticPage(spec);
        tagKEZIMAGEINFO page = sheet.info();
        tagDETWAKUINFO r = wakuRecord();
        ASSERT_EQ(DetectWaku(&page, &r), &r.lLeft);
        const std::int64_t g = ReductionSize(dpi);
        // From the centre of the first light block to the centre of the
        // last: a block with a third of sheet in it is light already.
        EXPECT_LE(std::abs(r.lLeft - sheet.leftTop.x), 3 * g / 2);
        EXPECT_LE(std::abs(r.lTop - sheet.leftTop.y), 3 * g / 2);
        EXPECT_LE(std::abs(r.lLeft + r.lWidth - sheet.rightBottom.x), 3 * g / 2);
        EXPECT_LE(std::abs(r.lTop + r.lHeight - sheet.rightBottom.y), 3 * g / 2);
    }
}

TEST(DetectWaku, CleanUpClosesHolesAndOpensSpecks) {
    // A one-block hole in the sheet, a two-block gap, a lone light block
    // and a pair of them in the backing: all gone.
    CImageInfoDetect img = blocks({
        "..............",
        ".#.........##.",
        "..............",
        "...########...",
        "...###.####...",
        "...########...",
        "...#..#####...",
        "...########...",
        "..............",
        "#.............",
    });
    img.Filter();
    EXPECT_EQ(artOf(img), (std::vector<std::string>{
                              "..............",
                              "..............",
                              "..............",
                              "...########...",
                              "...########...",
                              "...########...",
                              "...########...",
                              "...########...",
                              "..............",
                              "..............",
                          }));
    // The windows are read as the line was: "#.#" at 0 and at 2 are both
    // filled, and the count is of windows changed.
    CImageInfoDetect line = blocks({"#.#.#"});
    EXPECT_EQ(line.HFilter(0, 2, 0), 2);
    EXPECT_EQ(artOf(line)[0], "#####");
    CImageInfoDetect column = blocks({"#", ".", ".", "#"});
    EXPECT_EQ(column.VFilter(0, 2, 0), 0);  // a gap of two is left to n = 3
    EXPECT_EQ(column.VFilter(0, 3, 0), 1);
    EXPECT_EQ(artOf(column), (std::vector<std::string>{"#", "#", "#", "#"}));
}

TEST(DetectWaku, BandsJoinWhenLongerThanThreeQuartersOfTheLongest) {
    // Two bands of light lines separated by dark lines, each line eight
    // blocks wide: 8 and 7 lines join (8 * 3 / 4 = 6 < 7), 8 and 6 do not.
    struct Case {
        std::int64_t first, second;
        std::int64_t top, height;
    };
    for (const Case c : {Case{8, 7, 0, 17}, Case{8, 6, 0, 8}, Case{6, 8, 8, 8}, Case{4, 3, 0, 4}}) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        std::vector<std::string> rows(static_cast<std::size_t>(c.first), "########");
        rows.insert(rows.end(), 2, "........");
        rows.insert(rows.end(), static_cast<std::size_t>(c.second), "########");
        CImageInfoDetect img = blocks(rows);
        Kez::tagRECT rect{0, 0, 8, static_cast<std::int64_t>(rows.size())};
        CBlockLen list[4];
        img.GetHBlockList(list, 4, &rect);
        EXPECT_GE(list[0].lLength, list[1].lLength);
        const CBlockLen band = CImageInfoDetect::MargeBlockList(list, 4);
        EXPECT_EQ(band.lStart, c.top);
        EXPECT_EQ(band.lLength, c.height);
    }
    // Lines with fewer than six light blocks are dark.
    CImageInfoDetect narrow = blocks({"#####...", "######..", "######.."});
    Kez::tagRECT rect{0, 0, 8, 3};
    CBlockLen list[4];
    narrow.GetHBlockList(list, 4, &rect);
    EXPECT_EQ(list[0].lStart, 1);
    EXPECT_EQ(list[0].lLength, 2);
}

TEST(DetectWaku, NarrowingAlternatesUntilTheFrameStopsShrinking) {
    // A sheet of 10 x 12 blocks with a tab of light lines sticking out to
    // the right that is too narrow to count as light columns.
    std::vector<std::string> rows(20, std::string(24, '.'));
    for (int y = 4; y < 16; ++y)
        for (int x = 3; x < 13; ++x) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
    for (int y = 6; y < 9; ++y)
        for (int x = 13; x < 22; ++x) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
    CImageInfoDetect img = blocks(rows);
    Kez::tagRECT rect{0, 0, 24, 20};
    img.GetRect(&rect);
    EXPECT_EQ(rect.left, 3);
    EXPECT_EQ(rect.top, 4);
    EXPECT_EQ(rect.right, 10);   // width
    EXPECT_EQ(rect.bottom, 12);  // height
}

TEST(DetectWaku, RefusalsAndNoFrame) {
    RawImage light(480, 480, 480, 8, 1, 200);
    RawImage dark(480, 480, 480, 8, 1, 20);
    RawImage bits(480, 480, 60, 1, 1, 0);

    // An all-dark page: null, the result fields cleared, last error 0.
    tagDETWAKUINFO r = wakuRecord();
    r.lLeft = r.lTop = r.lWidth = r.lHeight = r.lReserved = 9;
    r.ulEraseLength1 = 1234;
    IpSetLastError(7);
    EXPECT_EQ(DetectWaku(dark.desc(), &r), nullptr);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.lLeft, 0);
    EXPECT_EQ(r.lTop, 0);
    EXPECT_EQ(r.lWidth, 0);
    EXPECT_EQ(r.lHeight, 0);
    EXPECT_EQ(r.lReserved, 0);
    EXPECT_EQ(r.ulEraseLength1, 1234u);

    // A threshold above the sheet's level (read from 60 bytes on) finds nothing.
    tagDETWAKUINFO t = wakuRecord();
    t.ulThreshold = 230;
    EXPECT_EQ(DetectWaku(light.desc(), &t), nullptr);
    t = wakuRecord(56);
    t.ulThreshold = 230;
    EXPECT_EQ(DetectWaku(light.desc(), &t), &t.lLeft);

    // A 40-byte record: the results, and nothing from offset 40 on.
    struct Short {
        std::uint8_t bytes[64];
    } s;
    std::memset(s.bytes, 0xA5, sizeof s.bytes);
    auto* sr = reinterpret_cast<tagDETWAKUINFO*>(s.bytes);
    sr->cbSize = 40;
    EXPECT_EQ(DetectWaku(light.desc(), sr), &sr->lLeft);
    EXPECT_EQ(sr->lLeft, 24);
    for (int i = 40; i < 64; ++i) EXPECT_EQ(s.bytes[i], 0xA5) << i;

    // Refused: null, the code as the last error, the record untouched.
    tagKEZIMAGEINFO at250 = light.info;
    at250.lXResolution = 250;
    tagKEZIMAGEINFO bitsAt250 = bits.info;
    bitsAt250.lXResolution = 250;
    tagKEZIMAGEINFO noBuffer = light.info;
    noBuffer.lpImage = nullptr;
    tagKEZIMAGEINFO pastBuffer = light.info;
    pastBuffer.lHeight += 1;
    tagKEZIMAGEINFO empty = light.info;
    empty.lWidth = 0;
    RawImage colour(480, 480, 1440, 8, 3, 200);
    struct Case {
        const char* name;
        tagKEZIMAGEINFO* page;
        std::uint32_t cbSize;
        int lastError;
    };
    const Case cases[] = {
        {"250 dpi", &at250, 64, Kez::GEOERR_RESOLUTION},
        {"1-bit at 250 dpi: resolution first", &bitsAt250, 64, Kez::GEOERR_RESOLUTION},
        {"1-bit", bits.desc(), 64, Kez::GEOERR_FORMAT},
        {"colour", colour.desc(), 64, Kez::GEOERR_FORMAT},
        {"record of 39 bytes", light.desc(), 39, Kez::GEOERR_PARAM},
        {"no page", nullptr, 64, Kez::GEOERR_NOMEM},
        {"no buffer", &noBuffer, 64, Kez::GEOERR_NOMEM},
        {"empty", &empty, 64, Kez::GEOERR_NOMEM},
        {"rows past the buffer", &pastBuffer, 64, Kez::GEOERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagDETWAKUINFO rec = wakuRecord(c.cbSize);
        rec.lLeft = rec.lTop = rec.lWidth = rec.lHeight = rec.lReserved = 9;
        const tagDETWAKUINFO before = rec;
        EXPECT_EQ(DetectWaku(c.page, &rec), nullptr);
        EXPECT_EQ(IpGetLastError(), c.lastError);
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    }
    EXPECT_EQ(DetectWaku(light.desc(), nullptr), nullptr);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_PARAM);
}

TEST(DetectWaku, ClipCopiesTheRectangleToTheDestinationsOrigin) {
    CImageInfo src(4, 3, 8, 1, 0), dst(2, 2, 8, 1, 0);
    ASSERT_NE(src.GetBuffer(), nullptr);
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 4; ++x) src.GetBuffer()[y * src.Sync() + x] = static_cast<std::uint8_t>(10 * y + x);
    Kez::tagRECT r{1, 1, 2, 2};  // left, top, width, height
    EXPECT_EQ(Clip(dst, src, &r), 1);
    const std::uint8_t* d = dst.GetBuffer();
    EXPECT_EQ(d[0], 11);
    EXPECT_EQ(d[1], 12);
    EXPECT_EQ(d[dst.Sync()], 21);
    EXPECT_EQ(d[dst.Sync() + 1], 22);
    EXPECT_EQ(Clip(dst, src, nullptr), 0);
    Kez::tagRECT outside{9, 0, 1, 1};
    EXPECT_EQ(Clip(dst, src, &outside), 0);
}
