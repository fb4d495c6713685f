#include "MorviZeddik/SkewCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Kez/Img.h"
#include "Kez/ImgEdit.h"
#include "KezIp/RotateImage.h"
#include "support/FakePlatenHook.h"
#include "support/ImageFixture.h"
#include "support/SyntheticPage.h"
#include "support/TextSlantStandIn.h"

namespace {

using namespace Kez::Morvi;
using Kez::Morvi::CImg;  // not the detectors' image class

std::uint8_t patternAt(std::int64_t x, std::int64_t y, int c) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101) & 0xFF);
}

CImg patternPage(std::int64_t width, std::int64_t height, int spp, std::uint64_t order = Kez::PIXEL_ORDER) {
    CImg img;
    img.createImg(width, height, 8, spp, order, 300, 300);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    const std::int64_t sync = img.info().lSync;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            for (int c = 0; c < spp; ++c) p[y * sync + x * spp + c] = patternAt(x, y, c);
        }
    }
    return img;
}

std::uint8_t pixel(const CImg& img, std::int64_t x, std::int64_t y, int c = 0) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    return p[y * img.info().lSync + x * img.info().lSpp + c];
}

tagSKEWCORRECTIONINFO uprightRecord() {
    tagSKEWCORRECTIONINFO rec{};
    rec.ptTopLeft = {100, 50};
    rec.ptTopRight = {1100, 50};
    rec.ptBottomLeft = {100, 1450};
    rec.ptBottomRight = {1100, 1450};
    rec.ptSlant = {0, 1024};
    rec.bUseDetectedSize = 1;
    return rec;
}

void expectCorner(const Kez::tagPOINT& p, std::int64_t x, std::int64_t y, const char* name) {
    EXPECT_EQ(p.x, x) << name;
    EXPECT_EQ(p.y, y) << name;
}

TEST(SkewCorrection, CutsOutTheDetectedPaperSize) {
    for (int spp : {1, 3}) {
        CImg img = patternPage(1200, 1500, spp);
        CSkewCorrection stage;
        tagSKEWCORRECTIONINFO rec = uprightRecord();
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK);
        ASSERT_EQ(img.info().lWidth, 1000);
        ASSERT_EQ(img.info().lHeight, 1400);
        EXPECT_EQ(img.info().lSpp, spp);
        EXPECT_EQ(img.info().lXResolution, 300);
        bool same = true;
        for (std::int64_t y = 0; y < 1400 && same; ++y) {
            for (std::int64_t x = 0; x < 1000 && same; ++x) {
                for (int c = 0; c < spp; ++c) same = same && pixel(img, x, y, c) == patternAt(x + 100, y + 50, c);
            }
        }
        EXPECT_TRUE(same) << "rows 50-1449, columns 100-1099 unchanged, spp " << spp;
        const tagSKEWCORRECTIONINFO& out = stage.info();
        expectCorner(out.ptTopLeft, 0, 0, "top left");
        expectCorner(out.ptTopRight, 1000, 0, "top right");
        expectCorner(out.ptBottomLeft, 0, 1400, "bottom left");
        expectCorner(out.ptBottomRight, 1000, 1400, "bottom right");
        expectCorner(out.ptSlant, 0, 1024, "slant");
    }
}

TEST(SkewCorrection, FixedSizeAlignedRightIsFilledAround) {
    CImg img = patternPage(1200, 1500, 3);
    CSkewCorrection stage;
    tagSKEWCORRECTIONINFO rec = uprightRecord();
    rec.bUseDetectedSize = 0;
    rec.szFixed = {1200, 1500};
    rec.dwAlignRight = 1;
    rec.rgbFill = {30, 20, 10, 0};  // blue, green, red
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    ASSERT_EQ(img.info().lWidth, 1200);
    ASSERT_EQ(img.info().lHeight, 1500);
    // The page: columns 200-1199, rows 0-1399.
    EXPECT_EQ(pixel(img, 200, 0, 1), patternAt(100, 50, 1));
    EXPECT_EQ(pixel(img, 1199, 1399, 2), patternAt(1099, 1449, 2));
    // Everything else has the fill colour (red, green, blue in sample order).
    for (auto [x, y] : {std::pair{0, 0}, {199, 700}, {150, 1400}, {1199, 1499}, {600, 1450}}) {
        EXPECT_EQ(pixel(img, x, y, 0), 10) << x << "," << y;
        EXPECT_EQ(pixel(img, x, y, 1), 20) << x << "," << y;
        EXPECT_EQ(pixel(img, x, y, 2), 30) << x << "," << y;
    }
    expectCorner(stage.info().ptTopLeft, 200, 0, "top left");
    expectCorner(stage.info().ptTopRight, 1200, 0, "top right");
}

TEST(SkewCorrection, SlantedPageIsStraightened) {
    // A 2 degree slant: the page's top-left pixel lands at the output's
    // top-left, taken from the row above the top corner.
    CImg img = patternPage(400, 300, 1);
    CSkewCorrection stage;
    tagSKEWCORRECTIONINFO rec{};
    rec.ptTopLeft = {50, 40};
    rec.ptTopRight = {250, 47};
    rec.ptBottomLeft = {45, 190};
    rec.ptBottomRight = {245, 197};
    rec.bUseDetectedSize = 1;
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    EXPECT_EQ(img.info().lWidth, 200);
    EXPECT_EQ(img.info().lHeight, 150);
    EXPECT_EQ(pixel(img, 0, 0), patternAt(50, 39, 0));
}

// A sheet scanned at a slant on a darker platen, cut out along its true
// corners: the result is all sheet, with no platen left inside it.
TEST(SkewCorrection, ScannedSheetIsStraightenedWithoutPlatenInside) {
    for (double angle : {2.0, -3.5}) {
        for (bool colour : {false, true}) {
            KezTest::SyntheticPageSpec layout;
            layout.angleDeg = angle;
            layout.colour = colour;
            layout.xdpi = layout.ydpi = 200;
            KezTest::SyntheticPage scan = KezTest::makeSyntheticPage(layout);
            CImg img;
            Kez::tagIMAGEINFO d{};
            d.ulSize = Kez::kImageInfoSize;
            d.lWidth = scan.width;
            d.lHeight = scan.height;
            d.lSync = scan.sync;
            d.tImageSize = scan.pixels.size();
            d.lBps = 8;
            d.lSpp = colour ? 3 : 1;
            d.lXResolution = d.lYResolution = 200;
            ASSERT_TRUE(img.adoptCopy(d, scan.pixels.data(), scan.pixels.size()));

            tagSKEWCORRECTIONINFO rec{};
            rec.ptTopLeft = scan.leftTop;
            rec.ptTopRight = scan.rightTop;
            rec.ptBottomLeft = scan.leftBottom;
            rec.ptBottomRight = scan.rightBottom;
            rec.bUseDetectedSize = 1;
            CSkewCorrection stage;
            ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(img), RTN_OK);
            const std::int64_t w = img.info().lWidth, h = img.info().lHeight;
            EXPECT_NEAR(w, scan.mmToX(layout.sheetWidthMm), 2);
            EXPECT_NEAR(h, scan.mmToY(layout.sheetHeightMm), 2);
            // Inside a four-pixel frame (rounded corners, the row above the
            // top corner that the output starts from, the blend into the
            // edge shadow), nothing darker than the sheet's noise.
            int platen = 0;
            for (std::int64_t y = 4; y < h - 4; ++y) {
                for (std::int64_t x = 4; x < w - 4; ++x) {
                    for (int c = 0; c < (colour ? 3 : 1); ++c) platen += pixel(img, x, y, c) < 225;
                }
            }
            EXPECT_EQ(platen, 0) << "angle " << angle << (colour ? " colour" : " gray");
        }
    }
}

// A page of w x h turned by `degrees` about its top-left corner (x0, y0).
void turnedCorners(tagSKEWCORRECTIONINFO& rec, double x0, double y0, double w, double h, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    auto at = [&](double u, double v) {
        return Kez::tagPOINT{std::lround(x0 + u * c - v * s), std::lround(y0 + u * s + v * c)};
    };
    rec.ptTopLeft = at(0, 0);
    rec.ptTopRight = at(w, 0);
    rec.ptBottomLeft = at(0, h);
    rec.ptBottomRight = at(w, h);
}

// What painting the whole new page first and drawing over it gives, then
// painting around the paper (the stage's result before it let the engine
// paint only what it does not draw).
CImg paintedWholeThenDrawn(CImg& src, const tagSKEWCORRECTIONINFO& rec, Kez::tagSIZE out, int spp) {
    tagROTATEINFO rot{};
    rot.ulSize = kRotateInfoSize;
    rot.ptTopLeft = rec.ptTopLeft;
    rot.ptTopRight = rec.ptTopRight;
    rot.ptBottomLeft = rec.ptBottomLeft;
    rot.ptBottomRight = rec.ptBottomRight;
    rot.nBitCount = spp * 8;
    rot.nSrcWidth = static_cast<std::int32_t>(src.info().lWidth);
    rot.nDstWidth = static_cast<std::int32_t>(out.cx);
    rot.nDstHeight = static_cast<std::int32_t>(out.cy);
    rot.bAlignRight = rec.dwAlignRight == 1 ? 1 : 0;
    rot.bInterpolate = 1;
    rot.bLastBand = 1;
    CImg expected;
    EXPECT_TRUE(expected.createImg(out.cx, out.cy, 8, spp, Kez::PIXEL_ORDER, 300, 300));
    Kez::tagRECT none{0, 0, 0, 0};
    EXPECT_TRUE(CImgEdit::FillColor(expected, rec.rgbFill, none));
    EXPECT_EQ(RotateImagePage(Kez::asKezImageInfo(src), Kez::asKezImageInfo(expected), &rot), 0);
    Kez::tagSIZE paper{};
    CRotateImage::GetPaperSize(rot.ptTopLeft, rot.ptBottomLeft, rot.ptTopRight, rot.ptBottomRight, paper);
    const std::int64_t w = out.cx;
    Kez::tagRECT around = rec.dwAlignRight == 1 ? Kez::tagRECT{w - paper.cx, 0, w, paper.cy}
                                                : Kez::tagRECT{0, 0, paper.cx, paper.cy};
    EXPECT_TRUE(CImgEdit::FillColor(expected, rec.rgbFill, around));
    return expected;
}

// The new page is not cleared: the fill goes only where the rotation draws
// nothing. Pages cut out at a slant (both ways, small, medium and steep)
// with corners past the source's edges, into their own size or a larger
// fixed one (none: the detected size), onto a
// recycled buffer left full of another page's bytes, equal the page painted
// whole and drawn over: every byte of each row, before, between and after
// the drawn run, is written.
TEST(SkewCorrection, RecycledBufferKeepsNothingOfTheLastPage) {
    struct Placement {
        const char* name;
        double x0, y0, w, h;
        Kez::tagSIZE out;
        std::uint32_t alignRight;
    };
    const Placement placements[] = {
        {"past the left and top edges", -40, -30, 1040, 990, {1100, 1000}, 0},
        {"past the right and bottom edges", 200, 100, 1040, 850, {1100, 900}, 0},
        {"past the left and top edges, detected size", -40, -30, 1040, 990, {0, 0}, 0},
        {"past the right and bottom edges, detected size", 200, 100, 1040, 850, {0, 0}, 0},
        {"past every edge", -30, -25, 1260, 950, {1300, 1000}, 0},
        {"inside, in a larger page", 100, 80, 900, 700, {1000, 800}, 0},
        {"past the left and top edges, aligned right", -50, -20, 1000, 800, {1100, 850}, 1},
    };
    for (int spp : {1, 3}) {
        CImg img = patternPage(1200, 900, spp);
        for (const Placement& p : placements) {
            for (double degrees : {0.7, -0.7, 7.0, -7.0, 20.0, -20.0}) {
                SCOPED_TRACE(::testing::Message() << p.name << ", spp " << spp << ", " << degrees << " degrees");
                tagSKEWCORRECTIONINFO rec{};
                turnedCorners(rec, p.x0, p.y0, p.w, p.h, degrees);
                rec.bUseDetectedSize = p.out.cx == 0 ? 1 : 0;
                rec.szFixed = p.out;
                rec.dwAlignRight = p.alignRight;
                rec.rgbFill = {30, 20, 10, 0x77};
                Kez::tagSIZE out = p.out;
                if (rec.bUseDetectedSize == 1) {
                    CRotateImage::GetPaperSize(rec.ptTopLeft, rec.ptBottomLeft, rec.ptTopRight, rec.ptBottomRight, out);
                }
                const CImg expected = paintedWholeThenDrawn(img, rec, out, spp);

                {
                    CImg last;
                    ASSERT_TRUE(last.createImg(out.cx, out.cy, 8, spp, Kez::PIXEL_ORDER, 300, 300));
                    std::memset(static_cast<Kez::tagIMAGEINFO*>(last)->lpImage, 0xC3, last.info().tImageSize);
                }
                CImg page(img);
                CSkewCorrection stage;
                ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
                ASSERT_EQ(stage.IP(page), RTN_OK);
                ASSERT_EQ(page.info().lSync, page.info().lWidth * spp) << "rows without padding";
                EXPECT_EQ(KezTest::allBytes(page), KezTest::allBytes(expected));
                if (p.x0 < 0 && p.y0 < 0) {
                    EXPECT_EQ(pixel(page, 0, 0, spp - 1), spp == 3 ? 30 : 0x77) << "the corner outside the source is filled";
                }
            }
        }
    }
}

TEST(SkewCorrection, PlatenHookPaintsBothTimes) {
    CImg img = patternPage(1200, 1500, 1);
    CSkewCorrection stage;
    KezTest::FakePlatenHook hook({0, 0, 0, 0xEE}, false);
    tagSKEWCORRECTIONINFO rec = uprightRecord();
    rec.bUseDetectedSize = 0;
    rec.szFixed = {1100, 1450};
    rec.pShading = &hook;
    rec.rgbFill = {0, 0, 0, 0x11};  // not used with a hook
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    EXPECT_EQ(hook.calls, 2);
    EXPECT_EQ(pixel(img, 1050, 10), 0xEE);
    EXPECT_EQ(pixel(img, 10, 1420), 0xEE);
    EXPECT_EQ(pixel(img, 0, 0), patternAt(100, 50, 0));

    // A hook whose colour kind differs refuses: the margins keep the zeros
    // the new image was created with.
    CImg img2 = patternPage(1200, 1500, 1);
    KezTest::FakePlatenHook colourHook({1, 2, 3, 4}, true);
    rec = uprightRecord();
    rec.bUseDetectedSize = 0;
    rec.szFixed = {1100, 1450};
    rec.pShading = &colourHook;
    CSkewCorrection stage2;
    ASSERT_EQ(stage2.setInfo(img2, &rec), RTN_OK);
    ASSERT_EQ(stage2.IP(img2), RTN_OK);
    EXPECT_EQ(colourHook.calls, 2);
    EXPECT_EQ(pixel(img2, 1050, 1420), 0);
    EXPECT_EQ(pixel(img2, 1050, 10), patternAt(1150, 60, 0)) << "the source beyond the paper, not repainted";
    EXPECT_EQ(pixel(img2, 10, 1420), 0);
}

TEST(SkewCorrection, RefusedPagesStayAsTheyWere) {
    CSkewCorrection stage;
    tagSKEWCORRECTIONINFO rec = uprightRecord();
    {
        CImg bin;
        bin.createImg(64, 16, 1, 1, Kez::PIXEL_ORDER, 300, 300);
        EXPECT_EQ(stage.setInfo(bin, &rec), RTN_NOSPT);
        EXPECT_EQ(stage.info().ptTopRight.x, 0) << "nothing copied";
    }
    CImg gray = patternPage(1200, 1500, 1);
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_PAR);
    {
        // Colour in plane order would be read as pixel order: refused.
        CImg planar = patternPage(1200, 1500, 3, Kez::LINE_ORDER);
        const auto before = KezTest::allBytes(planar);
        ASSERT_EQ(stage.setInfo(planar, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(planar), RTN_NOSPT);
        EXPECT_EQ(planar.info().lWidth, 1200);
        EXPECT_EQ(KezTest::allBytes(planar), before);
    }
    {
        // A vertical top edge: the rotation fails, the page is unchanged.
        CImg page = patternPage(200, 200, 1);
        tagSKEWCORRECTIONINFO bad{};
        bad.ptTopLeft = {10, 10};
        bad.ptTopRight = {10, 60};
        bad.ptBottomLeft = {10, 100};
        bad.ptBottomRight = {20, 150};
        bad.bUseDetectedSize = 0;
        bad.szFixed = {50, 50};
        ASSERT_EQ(stage.setInfo(page, &bad), RTN_OK);
        EXPECT_EQ(stage.IP(page), RTN_PAR);
        EXPECT_EQ(page.info().lWidth, 200);
    }
    {
        // No size to make: the new image cannot be created.
        CImg page = patternPage(200, 200, 1);
        tagSKEWCORRECTIONINFO empty{};
        ASSERT_EQ(stage.setInfo(page, &empty), RTN_OK);
        EXPECT_EQ(stage.IP(page), RTN_PAR);
    }
    EXPECT_EQ(stage.IPFirst(gray), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(gray), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(gray), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "SkewCorrection");
}

TEST(SkewCorrection, ByContentsUsesTheMeasuredSlant) {
    struct Case {
        std::uint8_t level;
        int slice;
    };
    for (const Case c : {Case{0, 1}, Case{255, 254}, Case{100, 100}}) {
        KezTest::ScopedTextSlant standIn(0.0);
        CImg img = patternPage(1200, 1500, 3);
        CSkewCorrection stage;
        tagSKEWCORRECTIONINFO rec = uprightRecord();
        rec.bByContents = 1;
        rec.byBinLevel = c.level;
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK);
        EXPECT_EQ(standIn.calls(), 1);
        EXPECT_EQ(standIn.slice(), c.slice) << "level " << int(c.level);
        // 300 dpi halved once for the measurement.
        EXPECT_EQ(standIn.seen().lWidth, 500);
        EXPECT_EQ(standIn.seen().lXResolution, 150);
        EXPECT_EQ(img.info().lWidth, 1000);
    }
    {
        // A measured slant turns the cut-out and the written-back outline.
        KezTest::ScopedTextSlant standIn(0.01);
        CImg img = patternPage(1200, 1500, 1);
        CSkewCorrection stage;
        tagSKEWCORRECTIONINFO rec = uprightRecord();
        rec.bByContents = 1;
        rec.byBinLevel = 128;
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK);
        expectCorner(stage.info().ptSlant, -10, 1023, "slant");
    }
    {
        // A failing measurement fails the stage and leaves the page.
        KezTest::ScopedTextSlant standIn(0.0, 87);
        CImg img = patternPage(1200, 1500, 1);
        CSkewCorrection stage;
        tagSKEWCORRECTIONINFO rec = uprightRecord();
        rec.bByContents = 1;
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), RTN_PAR);
        EXPECT_EQ(img.info().lWidth, 1200);
    }
}

}  // namespace
