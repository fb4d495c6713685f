/*
 * Checks the in-place edits of CImgEdit on images small enough to work out by hand. Each test
 * creates a CImg, fills it through pixels() or starts from its zeroed buffer, runs the edits and
 * compares the resulting bytes and the description in info(). Because an edit changes the image it
 * is given, the conversion test carries one result into the next step and keeps a copy of the gray
 * source for the way through colour.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kez/ImgEdit.h"
#include "support/ImageFixture.h"

using Kez::tagIMAGEINFO;
using Kez::tagRECT;
using Kez::tagRGBQUAD;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgEdit;
using KezTest::pixels;

namespace {

// 'P' where a pixel of a 3-sample image holds the colour, '.' where it is 0.
std::string paintedMap(CImg& img) {
    // A '?' marks a pixel with any other bytes, such as swapped samples, so a wrong fill can't
    // pass for a painted or an empty pixel.
    std::string map;
    const tagIMAGEINFO& d = img.info();
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        for (std::int64_t x = 0; x < d.lWidth; ++x) {
            const std::uint8_t* p = pixels(img) + y * d.lSync + 3 * x;
            map += (p[0] == 10 && p[1] == 20 && p[2] == 30) ? 'P' : (p[0] | p[1] | p[2]) == 0 ? '.' : '?';
        }
        map += '\n';
    }
    return map;
}

}  // namespace

TEST(CImgEdit, FillColorPaintsOutsideTheClampedRectangle) {
    const tagRGBQUAD colour{30, 20, 10, 99};  // blue, green, red, gray
    CImg img;
    ASSERT_TRUE(img.createImg(5, 6, 8, 3, Kez::PIXEL_ORDER));
    // Right and bottom are exclusive: columns 1 to 3 of rows 1 to 3 keep their zeros.
    tagRECT rect{1, 1, 4, 4};
    ASSERT_TRUE(CImgEdit::FillColor(img, colour, rect));
    EXPECT_EQ(paintedMap(img),
              "PPPPP\n"
              "P...P\n"
              "P...P\n"
              "P...P\n"
              "PPPPP\n"
              "PPPPP\n");
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.bottom, 4);

    CImg wide;
    ASSERT_TRUE(wide.createImg(5, 4, 8, 3, Kez::PIXEL_ORDER));
    // The corrected edges are written back to the caller's rectangle: -5 becomes 0 and 99 becomes
    // the width, 5, so row 2 is spared over its full length.
    tagRECT clamped{-5, 2, 99, 3};
    ASSERT_TRUE(CImgEdit::FillColor(wide, colour, clamped));
    EXPECT_EQ(clamped.left, 0);
    EXPECT_EQ(clamped.top, 2);
    EXPECT_EQ(clamped.right, 5);
    EXPECT_EQ(clamped.bottom, 3);
    EXPECT_EQ(paintedMap(wide), "PPPPP\nPPPPP\n.....\nPPPPP\n");

    CImg empty;
    ASSERT_TRUE(empty.createImg(3, 2, 8, 3, Kez::PIXEL_ORDER));
    tagRECT none{2, 0, 1, 2};  // right before left: everything is outside
    ASSERT_TRUE(CImgEdit::FillColor(empty, colour, none));
    EXPECT_EQ(paintedMap(empty), "PPP\nPPP\n");
}

TEST(CImgEdit, FillColorPaintsGrayWithTheFourthByteAndRefusesOtherLayouts) {
    CImg gray;
    ASSERT_TRUE(gray.createImg(4, 3, 8, 1, Kez::PIXEL_ORDER));
    tagRECT rect{1, 1, 3, 2};
    ASSERT_TRUE(CImgEdit::FillColor(gray, tagRGBQUAD{1, 2, 3, 99}, rect));
    const std::uint8_t want[12] = {99, 99, 99, 99, 99, 0, 0, 99, 99, 99, 99, 99};
    EXPECT_EQ(std::memcmp(pixels(gray), want, 12), 0);

    CImg planes, binary;
    ASSERT_TRUE(planes.createImg(4, 3, 8, 3, Kez::LINE_ORDER));
    ASSERT_TRUE(binary.createImg(16, 3, 1, 1, Kez::PIXEL_ORDER));
    tagRECT any{0, 0, 1, 1};
    EXPECT_FALSE(CImgEdit::FillColor(planes, tagRGBQUAD{1, 2, 3, 4}, any));
    EXPECT_FALSE(CImgEdit::FillColor(binary, tagRGBQUAD{1, 2, 3, 4}, any));
    EXPECT_EQ(pixels(planes)[0], 0);
    EXPECT_EQ(pixels(binary)[0], 0);
}

TEST(CImgEdit, ColorToGrayWeightsRedGreenBlue) {
    const std::uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The single colours add up to 253 while white gives 255, so the weighted samples can't be cut
    // to whole numbers one by one before they are added.
    const std::uint8_t want[4] = {75, 151, 27, 255};
    for (std::uint64_t order : {Kez::PIXEL_ORDER, Kez::LINE_ORDER}) {
        CImg img;
        ASSERT_TRUE(img.createImg(4, 1, 8, 3, order, 300, 200));
        for (int x = 0; x < 4; ++x)
            for (int s = 0; s < 3; ++s) {
                // Green of pixel 1 is byte 3 * 1 + 1 = 4 in pixel order, but byte 1 of the second
                // line in line order.
                const std::int64_t at = order == Kez::PIXEL_ORDER ? 3 * x + s : s * img.info().lSync + x;
                pixels(img)[at] = rgb[x][s];
            }
        ASSERT_TRUE(CImgEdit::ColorToGray(img));
        EXPECT_EQ(img.info().lSpp, 1);
        EXPECT_EQ(img.info().ulRGBOrder, Kez::PIXEL_ORDER);
        EXPECT_EQ(img.info().lYResolution, 200);
        EXPECT_EQ(std::memcmp(pixels(img), want, 4), 0) << order;
    }
}

TEST(CImgEdit, ConversionsBetweenBinaryGrayAndColour) {
    CImg gray;
    ASSERT_TRUE(gray.createImg(11, 2, 8, 1, Kez::PIXEL_ORDER));
    // 127 and 128 lie on the two sides of the threshold: odd pixels become 1, giving 01010101 for
    // the first byte and 010 for pixels 8 to 10, which is 0x40.
    for (int x = 0; x < 11; ++x) pixels(gray)[x] = static_cast<std::uint8_t>(x % 2 ? 128 : 127);
    pixels(gray)[gray.info().lSync + 10] = 200;
    CImg copy(gray);
    ASSERT_TRUE(CImgEdit::GrayToBinary(gray));
    EXPECT_EQ(gray.info().lBps, 1);
    EXPECT_EQ(gray.info().lSync, 2);
    EXPECT_EQ(pixels(gray)[0], 0x55);
    EXPECT_EQ(pixels(gray)[1], 0x40);
    // Row 1 starts at byte 2, and pixel 10 is the third bit from the left in its second byte: 0x80
    // >> 2 = 0x20.
    EXPECT_EQ(pixels(gray)[3], 0x20);

    ASSERT_TRUE(CImgEdit::BinaryToGray(gray));
    EXPECT_EQ(gray.info().lBps, 8);
    for (int x = 0; x < 11; ++x) EXPECT_EQ(pixels(gray)[x], x % 2 ? 255 : 0) << x;
    EXPECT_EQ(pixels(gray)[gray.info().lSync + 10], 255);

    ASSERT_TRUE(CImgEdit::ToColor(copy));
    EXPECT_EQ(copy.info().lSpp, 3);
    EXPECT_EQ(pixels(copy)[3 * 3 + 2], 128);
    ASSERT_TRUE(CImgEdit::ToBinary(copy));  // through gray
    EXPECT_EQ(copy.info().lBps * copy.info().lSpp, 1);
    // Three equal samples must keep their level through the gray weights: a 128 that dropped to
    // 127 would lose its bit here.
    EXPECT_EQ(pixels(copy)[0], 0x55);

    CImg nibbles;
    ASSERT_TRUE(nibbles.createImg(6, 2, 4, 1, Kez::PIXEL_ORDER));
    const tagIMAGEINFO before = nibbles.info();
    EXPECT_FALSE(CImgEdit::ToColor(nibbles));
    // The refused conversion leaves the whole description as it was, the buffer pointer included.
    EXPECT_EQ(std::memcmp(&before, &nibbles.info(), sizeof before), 0);
    EXPECT_FALSE(CImgEdit::GrayToColor(nibbles));  // a direct call with another depth
    EXPECT_TRUE(CImgEdit::ToGray(gray));            // already gray

    std::uint8_t a[2] = {0x0F, 0xF0};
    const std::uint8_t b[2] = {0x30, 0x30};
    CImgEdit::MemOr(a, b, 2);
    EXPECT_EQ(a[0], 0x3F);
    // Works on the result of the OR: a[1] is 0xF0 | 0x30 = 0xF0 by now, and 0xF0 & 0x30 = 0x30.
    CImgEdit::MemAnd(a, b, 2);
    EXPECT_EQ(a[1], 0x30);
}
