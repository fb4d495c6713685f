/*
 * The tests join a left and a right image line by line, either whole or in bands, then change the
 * result's sample order or turn it into a JPEG stream. The left image doubles as the output, while
 * the right one is reached through a pointer in the info record. Lines that one side has too many
 * of wait in the stage between calls, so a band's result depends on the bands before it. Setting a
 * stage up and running it are separate calls, and many refusals come only from the second.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kez/ImgJpg.h"
#include "MorviZeddik/MakePage.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/PutImageOnSide.h"
#include "support/FakePlatenHook.h"
#include "support/FilterFixtures.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using namespace KezTest;

namespace {

// Left lines read 10 + line, right lines 100 + line (mod 256), so every
// joined row tells which source row it came from.
CImg side(std::int64_t width, std::int64_t lines, std::uint8_t base, std::int64_t first = 0, std::int64_t bps = 8) {
    // first is the source row the band starts at, so a later band goes on with the count of the
    // one before. The whole stride is filled, padding included, whatever the bit depth.
    CImg img;
    img.createImg(width, lines, bps, 1, Kez::PIXEL_ORDER, 300, 300);
    for (std::int64_t y = 0; y < lines; ++y)
        std::memset(static_cast<std::uint8_t*>(img.info().lpImage) + y * img.info().lSync,
                    static_cast<std::uint8_t>(base + first + y), static_cast<std::size_t>(img.info().lSync));
    return img;
}

// info points at this object's own right member, so a copied Join would still read the original's
// right side. The single stage keeps its carried lines from one band call to the next.
struct Join {
    CPutImageOnSide stage;
    CImg right;
    tagPUTIMAGEONSIDEINFO info{48, 1, 0, &right, true, {}, nullptr, nullptr};

    // The right side is assigned into the member because info already holds that address. A failed
    // set-up is returned before the stage runs; the first band differs only in its set-up call and
    // runs through IPMiddle too.
    tagRTN band(CImg& left, CImg r, bool first) {
        right = r;
        tagRTN res = first ? stage.setInfoFirst(left, &info) : stage.setInfoMiddle(left, &info);
        return res == RTN_OK ? stage.IPMiddle(left) : res;
    }
};

}  // namespace

TEST(PutImageOnSide, BandsCarryTheLongerSidesLines) {
    Join j;
    CImg left = side(4, 100, 10);
    ASSERT_EQ(j.band(left, side(3, 90, 100), true), RTN_OK);
    EXPECT_EQ(left.info().lWidth, 7);
    EXPECT_EQ(left.info().lHeight, 90);
    // Only min(100, 90) = 90 lines have a partner, so left rows 90 to 99 wait for the next band.
    EXPECT_EQ(j.stage.leftCarry().info().lHeight, 10);
    EXPECT_TRUE(j.stage.rightCarry().isNull());

    // The left band starts at row 100 and the right at row 90, each where its side stopped. With
    // the carry, 10 + 100 left lines meet 100 right ones: 100 come out and 10 wait again.
    CImg next = side(4, 100, 10, 100);
    ASSERT_EQ(j.band(next, side(3, 100, 100, 90), false), RTN_OK);
    ASSERT_EQ(next.info().lHeight, 100);
    // The 10 carried lines (90..99) first, then the new band's.
    EXPECT_EQ(rowBytes(next, 0, 7), (std::vector<std::uint8_t>{100, 100, 100, 100, 190, 190, 190}));
    // Row 10 is the first from the new left band: source row 100 on both sides, so 10 + 100 = 110
    // and 100 + 100 = 200.
    EXPECT_EQ(rowBytes(next, 10, 7), (std::vector<std::uint8_t>{110, 110, 110, 110, 200, 200, 200}));
    EXPECT_EQ(j.stage.leftCarry().info().lHeight, 10);

    // The carried side becomes the shorter one: 10 + 50 left against 100 right.
    CImg shortLeft = side(4, 50, 10, 200);
    ASSERT_EQ(j.band(shortLeft, side(3, 100, 100, 190), false), RTN_OK);
    EXPECT_EQ(shortLeft.info().lHeight, 60);
    EXPECT_TRUE(j.stage.leftCarry().isNull());
    EXPECT_EQ(j.stage.rightCarry().info().lHeight, 40);

    // The last band takes every line left.
    CImg none;
    // The last set-up is given no lines on either side; the images are filled in afterwards, and
    // IPLast finds the right one through the same pointer.
    j.right = CImg();
    ASSERT_EQ(j.stage.setInfoLast(none, &j.info), RTN_OK);
    CImg last = side(4, 5, 10, 250);
    j.right = side(3, 1, 100, 290);
    ASSERT_EQ(j.stage.IPLast(last), RTN_OK);
    // The right side has 40 carried lines plus 1 new, the left only 5. The longer side sets the
    // height, so nothing is left to carry.
    EXPECT_EQ(last.info().lHeight, 41);
    EXPECT_TRUE(j.stage.rightCarry().isNull());
}

TEST(PutImageOnSide, WholePageFillsTheShorterSideWithItsPlatenColour) {
    for (bool platen : {false, true}) {
        // The two hooks give different colours, so a fill taken from the wrong side would show.
        FakePlatenHook leftHook({30, 30, 30, 30}, false), rightHook({77, 77, 77, 77}, false);
        CPutImageOnSide stage;
        CImg left = side(4, 100, 10);
        CImg right = side(3, 90, 100);
        tagPUTIMAGEONSIDEINFO info{48, 1, 0, &right, true, {}, platen ? &leftHook : nullptr,
                                   platen ? &rightHook : nullptr};
        ASSERT_EQ(stage.setInfo(left, &info), RTN_OK);
        ASSERT_EQ(stage.IP(left), RTN_OK);
        ASSERT_EQ(left.info().lHeight, 100);
        const std::uint8_t fill = platen ? 77 : 0;
        // Row 95 lies past the right side's 90 lines: the right hook's 77 fills it, or 0 when
        // there is no hook.
        EXPECT_EQ(rowBytes(left, 95, 7), (std::vector<std::uint8_t>{105, 105, 105, 105, fill, fill, fill}));
        EXPECT_EQ(rowBytes(left, 89, 7)[4], static_cast<std::uint8_t>(189));
        // The left hook is called once even though the left side needs no filling.
        EXPECT_EQ(leftHook.calls, platen ? 1 : 0);
        EXPECT_TRUE(stage.leftCarry().isNull());
    }
}

TEST(PutImageOnSide, OneSideWithoutLinesWaitsInItsCarryOver) {
    Join j;
    CImg left;
    ASSERT_EQ(j.band(left, side(3, 20, 100), true), RTN_OK);
    // With nothing to pair, the call still succeeds: the right lines move into the carry-over and
    // both images come back empty.
    EXPECT_TRUE(left.isNull());
    EXPECT_TRUE(j.right.isNull());
    EXPECT_EQ(j.stage.rightCarry().info().lHeight, 20);
    // Lines that do not match those carried are refused and kept.
    CImg none;
    // Five samples wide against the carried three.
    CImg wider = side(5, 10, 100);
    EXPECT_EQ(j.band(none, wider, false), RTN_PAR);
    EXPECT_EQ(j.right.info().lHeight, 10);
    EXPECT_EQ(j.stage.rightCarry().info().lHeight, 20);
    // So is a positioned band: a refusal, not a lack of memory.
    CImg placed = side(3, 10, 100, 20);
    // The content would continue the carried rows; the non-zero position alone causes the refusal.
    static_cast<Kez::tagIMAGEINFO*>(placed)->lYpos = 20;
    EXPECT_EQ(j.band(none, placed, false), RTN_PAR);
    EXPECT_EQ(j.right.info().lHeight, 10);
    EXPECT_EQ(j.right.info().lYpos, 20);
    EXPECT_EQ(j.stage.rightCarry().info().lHeight, 20);
    // Matching lines join them.
    EXPECT_EQ(j.band(none, side(3, 10, 100, 20), false), RTN_OK);
    // 20 + 10 lines: the two refusals before it neither dropped nor added any.
    EXPECT_EQ(j.stage.rightCarry().info().lHeight, 30);
}

TEST(PutImageOnSide, FormatsItRefuses) {
    struct Case {
        const char* what;
        CImg left, right;
        tagRTN expected;
    } cases[] = {
        {"1-bit sides", side(16, 4, 0, 0, 1), side(16, 4, 0, 0, 1), RTN_NOSPT},
        {"16-bit sides", side(4, 4, 0, 0, 16), side(4, 4, 0, 0, 16), RTN_DEBUG},
        {"8 against 16 bits", side(4, 4, 0), side(4, 4, 0, 0, 16), RTN_PAR},
        {"colour in line order", makeImage(2, 2, 8, 3, Kez::LINE_ORDER, std::vector<std::uint8_t>(12, 1)),
         makeImage(2, 2, 8, 3, Kez::LINE_ORDER, std::vector<std::uint8_t>(12, 1)), RTN_NOSPT},
    };
    for (Case& c : cases) {
        CPutImageOnSide stage;
        tagPUTIMAGEONSIDEINFO info{48, 1, 0, &c.right, true, {}, nullptr, nullptr};
        const auto before = allBytes(c.left);
        // Set-up accepts even these formats; IP is what refuses them, and it must leave the left
        // image's bytes as they were.
        ASSERT_EQ(stage.setInfo(c.left, &info), RTN_OK);
        EXPECT_EQ(stage.IP(c.left), c.expected) << c.what;
        EXPECT_EQ(allBytes(c.left), before) << c.what;
    }
    CPutImageOnSide stage;
    CImg img;
    // The records accepted elsewhere begin with 48; this one differs there and set-up itself turns
    // it down.
    tagPUTIMAGEONSIDEINFO wrong{40, 1, 0, &img, true, {}, nullptr, nullptr};
    EXPECT_EQ(stage.setInfo(img, &wrong), RTN_PAR);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
}

TEST(PutImageOnSide, PaddedLinesAndTheOneShotJoin) {
    CPutImageOnSide stage;
    CImg left = side(5, 2, 10);
    CImg right = side(6, 2, 100);
    tagPUTIMAGEONSIDEINFO info{48, 0, 0, &right, true, {}, nullptr, nullptr};
    ASSERT_EQ(stage.setInfo(left, &info), RTN_OK);
    ASSERT_EQ(stage.IP(left), RTN_OK);
    EXPECT_EQ(left.info().lWidth, 11);
    // 5 + 6 = 11 samples, stored in lines of 12 bytes, so one byte is padding.
    EXPECT_EQ(left.info().lSync, 12);

    BaseFilter f;
    CImg out, l = side(5, 3, 10), r = side(6, 2, 100);
    // This join writes to a separate image without padding. The height follows the longer left
    // side, 3 lines against 2; the left source is emptied and the right one kept.
    ASSERT_EQ(f.PutImageOnSide(out, l, r), RTN_OK);
    EXPECT_EQ(out.info().lWidth, 11);
    EXPECT_EQ(out.info().lSync, 11);
    EXPECT_EQ(out.info().lHeight, 3);
    EXPECT_TRUE(l.isNull());
    EXPECT_EQ(r.info().lHeight, 2);
}

TEST(MakePage, SampleOrders) {
    CImg img = makeImage(2, 1, 8, 3, Kez::LINE_ORDER, {1, 2, 3, 4, 5, 6});
    // In line order the stride covers one colour's line, here 2 bytes; in pixel order it covers
    // all three colours, 6 bytes.
    ASSERT_EQ(img.info().lSync, 2);
    ASSERT_EQ(CMakePage::toPixelOrder(img), RTN_OK);
    EXPECT_EQ(img.info().lSync, 6);
    EXPECT_EQ(img.info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(rowBytes(img, 0, 6), (std::vector<std::uint8_t>{1, 3, 5, 2, 4, 6}));
    ASSERT_EQ(CMakePage::toLineOrder(img), RTN_OK);
    EXPECT_EQ(img.info().lSync, 2);
    EXPECT_EQ(allBytes(img), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

    // Padded pixel-order lines have no line-order form.
    CImg padded = makeImage(1, 2, 8, 3, Kez::PIXEL_ORDER, {1, 2, 3, 0, 4, 5, 6, 0}, 4);
    // One pixel takes 3 bytes in a 4-byte line. The refusal must not leave the image half
    // converted.
    const auto before = allBytes(padded);
    EXPECT_EQ(CMakePage::toLineOrder(padded), RTN_NOSPT);
    EXPECT_EQ(allBytes(padded), before);

    // Gray changes only its order word.
    CImg gray = makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {7, 8, 9});
    ASSERT_EQ(CMakePage::toLineOrder(gray), RTN_OK);
    EXPECT_EQ(gray.info().ulRGBOrder, Kez::LINE_ORDER);
    EXPECT_EQ(allBytes(gray)[0], 7);
}

TEST(MakePage, TargetsAndTheJpegStream) {
    CMakePage stage;
    std::int32_t target = 2;
    CImg img = flatPage(64, 48, 3, 200, 200, 90);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    ASSERT_EQ(stage.setInfo(img, &target), RTN_OK);
    // Set-up takes the target value without judging it; the run calls refuse it.
    EXPECT_EQ(stage.IP(img), RTN_NOSPT);
    target = -1;
    ASSERT_EQ(stage.setInfo(img, &target), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPFirst(img), RTN_NOSPT);

    // A stream at the codec's default quality, not its lowest.
    const CImg page = noisePage(300, 200, 3, 200, 200, 5);
    CImg atDefault(page), at75(page), lowest(page);
    target = 3;
    ASSERT_EQ(stage.setInfo(atDefault, &target), RTN_OK);
    ASSERT_EQ(stage.IP(atDefault), RTN_OK);
    ASSERT_EQ(atDefault.info().ulRGBOrder, Kez::JPEG_ORDER);
    ASSERT_TRUE(CImgJpg::Compress(at75, 75));
    ASSERT_TRUE(CImgJpg::Compress(lowest, 1));
    // Both streams come from the same page, so equal sizes point to a default quality of 75.
    EXPECT_EQ(atDefault.info().tImageSize, at75.info().tImageSize);
    EXPECT_GT(atDefault.info().tImageSize, lowest.info().tImageSize);
    // A noise page's stream outgrows the encoder's first buffer and still decodes.
    CImg decoded;
    ASSERT_TRUE(CImgJpg::Decompress(atDefault, decoded));
    EXPECT_EQ(decoded.info().lWidth, 300);
    // A stream stays as it is.
    const auto stream = allBytes(atDefault);
    // The stage still has target 3 set, yet a second run succeeds and leaves the stream's bytes
    // alone.
    EXPECT_EQ(stage.IP(atDefault), RTN_OK);
    EXPECT_EQ(allBytes(atDefault), stream);
    // An order no page has is not taken for a stream.
    CImg unknown(page);
    // The low 32 bits of this value are all zero, so a check that cut the order word short would
    // miss it.
    static_cast<Kez::tagIMAGEINFO*>(unknown)->ulRGBOrder = std::uint64_t{1} << 40;
    EXPECT_EQ(stage.IP(unknown), RTN_NOSPT);
}

TEST(PutImageOnSide, FolioBandsThroughTheDriverKeepEveryLine) {
    // Front 100 lines, back 90, in bands; the last band of both is empty:
    // the carried lines still come out, the back's part filled with zero.
    tagNORMALFILTERINFO fs = sideRecord(), bs = sideRecord();
    PassingFilter f;
    auto req = request(1, 8, fs, &bs, true);
    CImg none;
    ASSERT_EQ(f.setInfo(none, &req), RTN_OK);
    const std::int64_t frontBands[] = {50, 50, 0}, backBands[] = {50, 40, 0};
    CImg page;
    std::int64_t frontFirst = 0, backFirst = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        CImg front = frontBands[i] > 0 ? side(4, frontBands[i], 10, frontFirst) : CImg();
        CImg back = backBands[i] > 0 ? side(3, backBands[i], 100, backFirst) : CImg();
        // The counters advance after both bands are built, so each band starts at its own side's
        // next source row.
        frontFirst += frontBands[i];
        backFirst += backBands[i];
        // The joined lines come back in front, which is then appended to the page; back is emptied
        // even when some of its lines have no partner yet.
        ASSERT_EQ(f.execNormalFilter(front, back, bandState(i, 3)), RTN_OK) << i;
        EXPECT_TRUE(back.isNull()) << i;
        ASSERT_TRUE(page.appendImg(front)) << i;
    }
    ASSERT_EQ(page.info().lHeight, 100);
    // Row 89 is the last one both sides have: 10 + 89 = 99 and 100 + 89 = 189. Rows 90 to 99 exist
    // only in front.
    EXPECT_EQ(rowBytes(page, 89, 7), (std::vector<std::uint8_t>{99, 99, 99, 99, 189, 189, 189}));
    EXPECT_EQ(rowBytes(page, 99, 7), (std::vector<std::uint8_t>{109, 109, 109, 109, 0, 0, 0}));
}
