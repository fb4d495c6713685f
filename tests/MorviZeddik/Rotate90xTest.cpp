/*
 * Turns page images by multiples of 90 degrees and compares each result pixel with the source
 * pixel it must come from. The larger tests fill a page with repeatable random bytes, turn a copy
 * through setInfo and then IP, and keep the first page as the reference. Pixels of both are read
 * through one layout-aware accessor, so one coordinate rule serves 1-bit, gray and colour pages.
 * Further tests cover refused angles and pages, the static call, a page joined from bands by a
 * controller, and the row routines on small arrays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MorviZeddik/IPController.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CRotate90x;
using Kez::Morvi::tagROTATE90XINFO;
using namespace Kez::Morvi;

namespace {

// The order field is what separates kPixel24 from kPlanes24, which agree in depth and sample
// count.
struct Format {
    const char* name;
    std::int64_t bps, spp;
    std::uint64_t order;
};
const Format kBits{"1-bit", 1, 1, Kez::PIXEL_ORDER};
const Format kGray{"gray", 8, 1, Kez::PIXEL_ORDER};
const Format kPixel24{"colour", 8, 3, Kez::PIXEL_ORDER};
const Format kPlanes24{"plane colour", 8, 3, Kez::LINE_ORDER};

// A page with every byte random, padding included, at 300 x 200 dpi and
// position (4, 6). sync 0 means the packed line.
CImg formatPage(const Format& f, std::int64_t w, std::int64_t h, std::int64_t sync = 0, unsigned seed = 1) {
    CImg img;
    if (sync == 0) sync = CImg::calcMinSync(w, f.bps, f.spp, f.order);
    // A non-fatal check, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(img.createImg(4, 6, w, h, sync, f.bps, f.spp, f.order, 300, 200));
    // The generator's sequence is fixed by the standard, so equal arguments give the same pixels
    // on each run.
    std::mt19937 rng(seed);
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// Sample s of pixel (x, y), whatever the layout.
int pixelAt(const CImg& img, std::int64_t x, std::int64_t y, int s) {
    const Kez::tagIMAGEINFO& d = img.info();
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
    if (d.lBps == 1) return (p[y * d.lSync + (x >> 3)] >> (7 - (x & 7))) & 1;
    if (d.lSpp == 1) return p[y * d.lSync + x];
    // Samples lie side by side: x = 2, s = 1 is byte 7 of the row.
    if (d.ulRGBOrder == Kez::PIXEL_ORDER) return p[y * d.lSync + 3 * x + s];
    return p[(3 * y + s) * d.lSync + x];
}

// Copies tImageSize bytes, so padding counts in comparisons, and a test that lowers tImageSize
// compares only that many.
std::vector<std::uint8_t> pageBytes(const CImg& img) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    return {p, p + img.info().tImageSize};
}

// A refusal by setInfo returns before IP runs, so the code may come from either step. The stage is
// new on each call, so no earlier record carries over. 16 is the record size setInfo accepts.
tagRTN turn(CImg& img, std::int64_t degree) {
    CRotate90x stage;
    tagROTATE90XINFO rec{16, degree};
    const tagRTN r = stage.setInfo(img, &rec);
    return r != RTN_OK ? r : stage.IP(img);
}

// Where result pixel (x, y) comes from in a W x H page.
using Source = void (*)(std::int64_t W, std::int64_t H, std::int64_t x, std::int64_t y, std::int64_t& sx,
                        std::int64_t& sy);

// Walks the result's own width and height, so callers check those separately; a result that is too
// small would be compared only in part. A failed ASSERT leaves this helper but not the calling
// test.
void expectMapping(const CImg& out, const CImg& page, Source from) {
    const std::int64_t W = page.info().lWidth, H = page.info().lHeight;
    const int spp = static_cast<int>(page.info().lSpp);
    for (std::int64_t y = 0; y < out.info().lHeight; ++y)
        for (std::int64_t x = 0; x < out.info().lWidth; ++x) {
            std::int64_t sx = 0, sy = 0;
            from(W, H, x, y, sx, sy);
            for (int s = 0; s < spp; ++s)
                ASSERT_EQ(pixelAt(out, x, y, s), pixelAt(page, sx, sy, s)) << x << "," << y << " sample " << s;
        }
}

// For 1-bit pages only, as x counts bits up to the end of the line. A row 5 wide in one byte has
// padding bits 5, 6 and 7.
void expectBitPaddingClear(const CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    for (std::int64_t y = 0; y < d.lHeight; ++y)
        for (std::int64_t x = d.lWidth; x < 8 * d.lSync; ++x)
            ASSERT_EQ((p[y * d.lSync + (x >> 3)] >> (7 - (x & 7))) & 1, 0) << "padding bit " << x << " of row " << y;
}

}  // namespace

TEST(Rotate90x, QuarterTurnsOfEveryLayout) {
    // Angles above 360 must act like their remainder: 450 as 90, 630 as 270. The clockwise flag
    // picks the mapping to expect.
    struct Case {
        const Format* f;
        std::int64_t w, h, degree;
        bool clockwise;
    } cases[] = {
        {&kBits, 13, 5, 90, true},   {&kBits, 13, 5, 270, false},  {&kBits, 13, 5, 450, true},
        {&kBits, 21, 17, 90, true},  {&kBits, 21, 17, 630, false}, {&kGray, 7, 5, 90, true},
        {&kGray, 70, 67, 270, false}, {&kPixel24, 5, 3, 90, true},  {&kPixel24, 66, 70, 270, false},
        {&kGray, 70, 67, 90, true},   {&kPixel24, 66, 70, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f->name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " by " +
                     std::to_string(c.degree));
        const CImg page = formatPage(*c.f, c.w, c.h);
        CImg img(page);
        ASSERT_EQ(turn(img, c.degree), RTN_OK);
        const Kez::tagIMAGEINFO& d = img.info();
        EXPECT_EQ(d.lWidth, c.h);
        EXPECT_EQ(d.lHeight, c.w);
        // The result has packed lines: 5 one-bit pixels give (5 + 7) / 8 = 1 byte, 3 colour pixels
        // (72 + 7) / 8 = 9.
        EXPECT_EQ(d.lSync, (c.h * c.f->bps * c.f->spp + 7) / 8);
        EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(d.lSync * c.w));
        EXPECT_EQ(d.lBps, c.f->bps);
        EXPECT_EQ(d.lSpp, c.f->spp);
        EXPECT_EQ(d.lXResolution, 300) << "resolutions are not exchanged";
        EXPECT_EQ(d.lYResolution, 200);
        EXPECT_EQ(d.lXpos, 4);
        EXPECT_EQ(d.lYpos, 6);
        if (c.clockwise)
            expectMapping(img, page, [](auto, auto H, auto x, auto y, auto& sx, auto& sy) {
                // Clockwise, a source column read from the bottom up becomes a row. With H = 5,
                // result (0, 0) comes from source (0, 4).
                sx = y;
                sy = H - 1 - x;
            });
        else
            expectMapping(img, page, [](auto W, auto, auto x, auto y, auto& sx, auto& sy) {
                // The other way round, the last source column becomes the first row. With W = 13,
                // result (0, 0) comes from source (12, 0).
                sx = W - 1 - y;
                sy = x;
            });
        // The source padding was random, so zeros here must come from the turn itself.
        if (c.f->bps == 1) expectBitPaddingClear(img);
    }
}

TEST(Rotate90x, OneBitThirteenByFiveByNinetyIsFiveWideOneByteALine) {
    CImg img = formatPage(kBits, 13, 5);
    const CImg page(img);
    ASSERT_EQ(turn(img, 90), RTN_OK);
    EXPECT_EQ(img.info().lWidth, 5);
    EXPECT_EQ(img.info().lSync, 1);
    EXPECT_EQ(img.info().lHeight, 13);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(img, x, y, 0), pixelAt(page, y, 4 - x, 0));
}

TEST(Rotate90x, HalfTurnOfEveryLayout) {
    // A sync of 0 lets formatPage pack the line; larger ones add padding, such as 7 gray pixels in
    // 9 bytes.
    struct Case {
        const Format* f;
        std::int64_t w, h, sync;
    } cases[] = {
        {&kBits, 10, 3, 4},    // mirrored over 32 bits, then shifted left by 22
        {&kBits, 16, 4, 2},    {&kBits, 1, 1, 1}, {&kGray, 7, 5, 9},  {&kGray, 8, 4, 8},
        {&kPixel24, 5, 3, 0},  // odd height: the middle row is mirrored in place
        {&kPixel24, 4, 4, 14}, {&kPixel24, 1, 1, 0}, {&kPlanes24, 6, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f->name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const CImg page = formatPage(*c.f, c.w, c.h, c.sync);
        CImg img(page);
        ASSERT_EQ(turn(img, 180), RTN_OK);
        EXPECT_EQ(img.info().lWidth, c.w);
        EXPECT_EQ(img.info().lHeight, c.h);
        // Unlike a quarter turn, a half turn keeps the line length, padding included.
        EXPECT_EQ(img.info().lSync, page.info().lSync);
        expectMapping(img, page, [](auto W, auto H, auto x, auto y, auto& sx, auto& sy) {
            sx = W - 1 - x;
            sy = H - 1 - y;
        });
        if (c.f->bps == 1) expectBitPaddingClear(img);
    }
}

// Minus 180 is not the same as 180: rows swap top to bottom, but pixels keep their place within
// the row.
TEST(Rotate90x, MinusOneEightyFlipsRowsOfGrayAndPixelOrderPages) {
    for (const Format* f : {&kGray, &kPixel24}) {
        SCOPED_TRACE(f->name);
        // 17 bytes exceed both packed lines, 5 for gray and 15 for colour, so both pages carry
        // padding and share one row offset.
        const CImg page = formatPage(*f, 5, 5, 17);
        CImg img(page);
        ASSERT_EQ(turn(img, -180), RTN_OK);
        // Whole rows, padding included, change places.
        const auto before = pageBytes(page), after = pageBytes(img);
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(std::memcmp(&after[y * 17], &before[(4 - y) * 17], 17), 0) << "row " << y;
    }
}

// Multiples of 360 succeed without change, negative quarter turns are unsupported, and 45 is a bad
// parameter. Plane-order pages refuse quarter turns and -180, though they do take 180.
TEST(Rotate90x, AnglesAndLayoutsThatAreNotTurned) {
    struct Case {
        const Format* f;
        std::int64_t degree;
        tagRTN expected;
    } cases[] = {
        {&kGray, 0, RTN_OK},          {&kGray, 360, RTN_OK},       {&kGray, -360, RTN_OK},
        {&kGray, -90, RTN_NOSPT},     {&kGray, -270, RTN_NOSPT},   {&kGray, -450, RTN_NOSPT},
        {&kBits, -180, RTN_NOSPT},    {&kPlanes24, -180, RTN_NOSPT}, {&kPlanes24, 90, RTN_NOSPT},
        {&kPlanes24, 270, RTN_NOSPT}, {&kGray, 45, RTN_PAR},
    };
    for (const Case& c : cases) {
        const CImg page = formatPage(*c.f, 6, 4);
        CImg img(page);
        EXPECT_EQ(turn(img, c.degree), c.expected) << c.f->name << " by " << c.degree;
        EXPECT_EQ(img.info().lWidth, 6);
        EXPECT_EQ(img.info().lHeight, 4);
        // Size alone would not reveal a half turn or a row flip, so the bytes are compared too.
        EXPECT_EQ(pageBytes(img), pageBytes(page)) << c.f->name << " by " << c.degree;
    }
}

TEST(Rotate90x, PagesThatCannotBeTurnedAreLeftAlone) {
    // 16-bit gray has no turn.
    {
        const Format f16{"16-bit", 16, 1, Kez::PIXEL_ORDER};
        CImg img = formatPage(f16, 4, 3);
        const auto before = pageBytes(img);
        EXPECT_EQ(turn(img, 90), RTN_NOSPT);
        EXPECT_EQ(turn(img, 180), RTN_NOSPT);
        EXPECT_EQ(pageBytes(img), before);
        // Turned by no angle it passes, unless its rows pass its buffer.
        EXPECT_EQ(turn(img, 0), RTN_OK);
        // Three rows of four 16-bit pixels need 24 bytes, so a size of 20 fails the buffer check
        // even when nothing is to be turned.
        static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize = 20;
        EXPECT_EQ(turn(img, 0), RTN_PAR);
    }
    // A compressed stream is no grid of pixels.
    {
        CImg img;
        ASSERT_TRUE(img.createJpg(8, 8, 3, 300, 300, 64));
        EXPECT_EQ(turn(img, 90), RTN_NOSPT);
        EXPECT_EQ(turn(img, 180), RTN_NOSPT);
        // For this page -180 reports a parameter error, where 90 and 180 report no support.
        EXPECT_EQ(turn(img, -180), RTN_PAR);
        EXPECT_EQ(img.info().ulRGBOrder, Kez::JPEG_ORDER);
    }
    // No page, or a buffer smaller than the rows it claims.
    {
        CImg empty;
        for (std::int64_t degree : {90, 180, 270, -180}) EXPECT_EQ(turn(empty, degree), RTN_PAR) << degree;
        // Zero degrees accepts even an image with no page, while the real turns refuse it.
        EXPECT_EQ(turn(empty, 0), RTN_OK);
        CImg img = formatPage(kGray, 6, 4);
        static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize = 20;
        // Taken after the size is lowered, so both snapshots hold 20 bytes; an earlier one would
        // hold 24 and could not match.
        const auto before = pageBytes(img);
        for (std::int64_t degree : {90, 180, 270, -180}) EXPECT_EQ(turn(img, degree), RTN_PAR) << degree;
        EXPECT_EQ(pageBytes(img), before);
        EXPECT_EQ(img.info().lWidth, 6);
    }
}

TEST(Rotate90x, RecordChecksAndStageFrame) {
    CRotate90x stage;
    CImg img = formatPage(kGray, 4, 2);
    EXPECT_STREQ(stage.getName(), "Rotate90x");
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    // The first three records fail on their size, the last two on an angle that is no multiple of
    // 90.
    struct {
        std::uint64_t size;
        std::int64_t degree;
    } bad[] = {{8, 90}, {24, 90}, {0, 0}, {16, 45}, {16, 1}};
    for (auto b : bad) {
        tagROTATE90XINFO rec{b.size, b.degree};
        EXPECT_EQ(stage.setInfo(img, &rec), RTN_PAR) << b.size << "/" << b.degree;
    }
    tagROTATE90XINFO rec{16, 90};
    EXPECT_EQ(stage.setInfo(img, &rec), RTN_OK);
    rec.lDegree = 180;  // the stage keeps its own copy
    // The band entry points refuse even with a good record set; only IP, on a whole page, turns.
    for (auto op : {&CRotate90x::IPFirst, &CRotate90x::IPMiddle, &CRotate90x::IPLast})
        EXPECT_EQ((stage.*op)(img), RTN_NOSPT);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    // The 4 x 2 page became 2 x 4, so the stage used 90; the 180 written to the record later would
    // have kept it 4 wide.
    EXPECT_EQ(img.info().lWidth, 2);
    EXPECT_EQ(img.info().lHeight, 4);
    // A stage that never got a record leaves pages alone.
    CRotate90x fresh;
    EXPECT_EQ(fresh.IP(img), RTN_OK);
    EXPECT_EQ(img.info().lWidth, 2);
}

// True means the angle was accepted, not that pixels moved: 0 gives true as well. A refused angle
// leaves the page 3 wide.
TEST(Rotate90x, PlainCall) {
    CImg img = formatPage(kPixel24, 3, 2);
    EXPECT_FALSE(CRotate90x::rotate(img, 45));
    EXPECT_FALSE(CRotate90x::rotate(img, -90));
    EXPECT_EQ(img.info().lWidth, 3);
    EXPECT_TRUE(CRotate90x::rotate(img, 270));
    EXPECT_EQ(img.info().lWidth, 2);
    EXPECT_EQ(img.info().lHeight, 3);
    EXPECT_TRUE(CRotate90x::rotate(img, 0));
}

TEST(Rotate90x, RunsOnTheJoinedPageOfAWholePageController) {
    const CImg page = formatPage(kGray, 9, 7);
    // The page arrives in three bands.
    CImg bands[3];
    const std::int64_t rows[3] = {3, 2, 2};
    // Counts the rows already copied: 0, 3, then 5, giving byte offsets 0, 27 and 45 in the page.
    std::int64_t at = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(bands[i].createImg(9, rows[i], 8, 1, Kez::PIXEL_ORDER, 300, 200));
        std::memcpy(bands[i].info().lpImage, static_cast<const std::uint8_t*>(page.info().lpImage) + at * 9,
                    static_cast<std::size_t>(rows[i] * 9));
        at += rows[i];
    }
    CIPController<CIPBase> c;
    c.setStage(std::make_unique<CRotate90x>(), CIPController<CIPBase>::KIND_PAGE);
    tagROTATE90XINFO rec{16, 90};
    // The bands must go in as first, middle, last. The turned page comes out in the last band's
    // image, which enters as 9 x 2 and leaves as 7 x 9.
    EXPECT_EQ(CNormalFilter::execIP(&c, bands[0], &rec, CNormalFilter::IMAGESTATE_FIRST), RTN_OK);
    EXPECT_EQ(CNormalFilter::execIP(&c, bands[1], &rec, CNormalFilter::IMAGESTATE_MIDDLE), RTN_OK);
    ASSERT_EQ(CNormalFilter::execIP(&c, bands[2], &rec, CNormalFilter::IMAGESTATE_LAST), RTN_OK);
    EXPECT_EQ(bands[2].info().lWidth, 7);
    EXPECT_EQ(bands[2].info().lHeight, 9);
    expectMapping(bands[2], page, [](auto, auto H, auto x, auto y, auto& sx, auto& sy) {
        sx = y;
        sy = H - 1 - x;
    });
}

TEST(Rotate90x, RowRoutines) {
    std::uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    CRotate90x::MemSwitch(a, 6);
    EXPECT_EQ(std::vector<std::uint8_t>(a, a + 6), (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1}));
    // Works on the reversed bytes left by MemSwitch and reverses each group of 3. Together the two
    // calls swap the pixels but keep the sample order within each.
    CRotate90x::MemStepSwitch(a, 6, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(a, a + 6), (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
    std::uint8_t bits[2] = {0x01, 0xC0};
    // Bits are mirrored inside each byte, while the bytes stay in place.
    CRotate90x::MemBitSwitch(bits, 2);
    EXPECT_EQ(bits[0], 0x80);
    EXPECT_EQ(bits[1], 0x03);
    // Row 1000 0000 0100 0000 mirrored: 0000 0010 0000 0001.
    std::uint8_t row[2] = {0x80, 0x40};
    CRotate90x::MemBitStepSwitch(row, 2, 2);
    EXPECT_EQ(row[0], 0x02);
    EXPECT_EQ(row[1], 0x01);
    // Shifts the mirrored row left by 6 across the byte boundary. For a row of 10 pixels in 16
    // bits this drops the 6 padding bits that mirroring brought to the front.
    CRotate90x::MemBitStepShift(row, 6, 2, 1);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1], 0x40);
    CRotate90x::MemBitStepSwitch(nullptr, 2, 2);  // nothing
    std::uint8_t rows[6] = {1, 2, 3, 4, 5, 6};
    // Each 3-byte row moves left by one byte on its own, with a zero entering at its end; nothing
    // crosses from row to row.
    CRotate90x::MemStepShift(rows, 1, 3, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(rows, rows + 6), (std::vector<std::uint8_t>{2, 3, 0, 5, 6, 0}));
    std::uint8_t out[6] = {};
    const std::uint8_t in[6] = {1, 2, 3, 4, 5, 6};
    // The destination points at the last byte to fill, and writing runs backwards from there: 1
    // goes to out[2], 3 to out[0].
    CRotate90x::MemReverseCopy(out + 2, in, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{3, 2, 1}));
    // Here the destination is the start of the last pixel: 1, 2, 3 land at out + 3 and 4, 5, 6 at
    // out, samples in order.
    CRotate90x::RGBReverseCopy(out + 3, in, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
    std::uint8_t column[12] = {};
    // Two pixels are written 6 bytes apart, as down a column; the bytes between them stay
    // untouched.
    CRotate90x::RGBStepCopy(column, in, 6, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(column, column + 12),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0}));
}
