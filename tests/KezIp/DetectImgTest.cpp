/*
 * Exercises the CImg classes through images of a few pixels whose results can be worked out by
 * hand. An image starts from a tagIMGSET, either through Create, which owns its pixels, or through
 * Set, which looks into the caller's buffer; bits per pixel and pixel order select the class.
 * Conversions, cuts and resolution changes return new images, or null when refused, and the tests
 * hold them in ImgPtr so that they are deleted. Depth conversion and black tests on colour read
 * the green sample alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/Img.h"

namespace {

using ImgPtr = std::unique_ptr<CImg>;

// Only the address of the buffer is stored, so an image made with Set needs the vector to stay
// alive and not reallocate.
CImg::tagIMGSET setOf(std::vector<unsigned char>& buf, long w, long h, long sync, long bpp, long order = 0,
                      long xdpi = 300, long ydpi = 300) {
    return CImg::tagIMGSET{buf.data(), w, h, sync, xdpi, ydpi, bpp, order};
}

ImgPtr blankImg(long w, long h, long bpp, long order = 0, long xdpi = 300, long ydpi = 300) {
    // Without pixels and with a line length of 0, Create allocates the image and works out the
    // line length itself. Several tests rely on the pixels starting at 0. A refused request yields
    // an empty pointer.
    CImg::tagIMGSET s{0, w, h, 0, xdpi, ydpi, bpp, order};
    return ImgPtr(CImg::Create(s));
}

}  // namespace

TEST(DetectImg, CreateChoosesTheClassAndLineLength) {
    ImgPtr bin = blankImg(13, 4, 1);
    ASSERT_TRUE(bin);
    EXPECT_NE(dynamic_cast<CBinaryImg*>(bin.get()), nullptr);
    // Lines are rounded up to whole bytes and no further: 13 one-bit pixels take (13 + 7) / 8 = 2
    // bytes, and 13 colour pixels take 39, not 40.
    EXPECT_EQ(bin->sync(), 2);
    EXPECT_EQ(blankImg(13, 4, 8)->sync(), 13);
    EXPECT_EQ(blankImg(13, 4, 24)->sync(), 39);
    EXPECT_NE(dynamic_cast<CColorImg2*>(blankImg(5, 2, 24, 1).get()), nullptr);
    EXPECT_EQ(dynamic_cast<CColorImg2*>(blankImg(5, 2, 24, 0).get()), nullptr);
    EXPECT_FALSE(blankImg(13, 4, 16));
    EXPECT_FALSE(blankImg(-1, 4, 8));

    // A given line length shorter than a line is refused.
    std::vector<unsigned char> buf(100);
    CImg::tagIMGSET tooShort = setOf(buf, 13, 2, 12, 8);
    EXPECT_EQ(CImg::Create(tooShort), nullptr);
    EXPECT_EQ(CImg::Set(tooShort), nullptr);
}

TEST(DetectImg, CreateCopiesAndSetWraps) {
    std::vector<unsigned char> buf = {1, 2, 3, 4, 5, 6};
    CImg::tagIMGSET s = setOf(buf, 3, 2, 3, 8);
    ImgPtr copy(CImg::Create(s));
    ImgPtr view(CImg::Set(s));
    ASSERT_TRUE(copy && view);
    // Changing the buffer after both images exist tells them apart: the copy keeps 5, the view
    // shows 50.
    buf[4] = 50;
    EXPECT_EQ(copy->get(1, 1), 5u);
    EXPECT_EQ(view->get(1, 1), 50u);
    EXPECT_EQ(view->img(), buf.data());

    // A view can't choose its own layout, so unlike Create, Set needs both a line length and a
    // pixel address.
    CImg::tagIMGSET noSync = s;
    noSync.sync = 0;
    EXPECT_EQ(CImg::Set(noSync), nullptr);
    CImg::tagIMGSET noPixels = s;
    noPixels.pImg = 0;
    EXPECT_EQ(CImg::Set(noPixels), nullptr);

    CImg::tagIMGSET back{};
    view->imgset(back);
    EXPECT_EQ(back.pImg, s.pImg);
    EXPECT_EQ(back.sync, 3);
    EXPECT_EQ(back.bpp, 8);
    // Only a view can be pointed elsewhere.
    std::vector<unsigned char> other(6, 9);
    view->change_pImg(other.data());
    EXPECT_EQ(view->get(0, 0), 9u);
    // The call leaves an owning image as it was; the copy keeps its own buffer.
    copy->change_pImg(other.data());
    EXPECT_NE(copy->img(), other.data());
}

TEST(DetectImg, PixelAccessPerClassAndOutsideTheImage) {
    ImgPtr bin = blankImg(13, 2, 1);
    // Any nonzero value sets the bit. Pixel 9 is the second of byte 1, hence 0x80 >> 1 = 0x40.
    bin->put(9, 1, 7);
    EXPECT_EQ(bin->img()[bin->sync() + 1], 0x40);
    EXPECT_EQ(bin->get(9, 1), 1u);
    EXPECT_TRUE(bin->black(9, 1, 0));
    bin->put(9, 1, 0);
    EXPECT_EQ(bin->get(9, 1), 0u);

    ImgPtr gray = blankImg(4, 2, 8);
    // Just the low byte is kept.
    gray->put(3, 1, 0x1FF);
    EXPECT_EQ(gray->get(3, 1), 0xFFu);

    ImgPtr colour = blankImg(4, 2, 24);
    // The lowest byte of the value goes to the first byte in memory; pixel 2 starts at byte 6 of
    // its line.
    colour->put(2, 1, 0x332211);
    const unsigned char* p = colour->img() + colour->sync() + 6;
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x33);
    EXPECT_EQ(colour->get(2, 1), 0x332211u);
    EXPECT_TRUE(colour->black(2, 1, 0x23));  // judged on bits 8-15 only
    // The comparison is strict: a green of 0x22 is black below level 0x23 but not at 0x22 itself.
    EXPECT_FALSE(colour->black(2, 1, 0x22));

    // The three planes of a line follow one another, 4 bytes each here, and sync() covers all
    // three.
    ImgPtr planar = blankImg(4, 2, 24, 1);
    planar->put(1, 0, 0x332211);
    EXPECT_EQ(planar->img()[1], 0x11);
    EXPECT_EQ(planar->img()[4 + 1], 0x22);
    EXPECT_EQ(planar->img()[8 + 1], 0x33);
    EXPECT_EQ(planar->get(1, 0), 0x332211u);
    EXPECT_TRUE(planar->black(1, 0, 0x23));

    for (CImg* img : {bin.get(), gray.get(), colour.get(), planar.get()}) {
        std::vector<unsigned char> before(img->img(), img->img() + img->height() * img->sync());
        // One step beyond each side. Reading there gives 0, yet black() stays false even at level
        // 255, and put() must not change a byte of the buffer.
        for (auto [x, y] : {std::pair{-1L, 0L}, {img->width(), 0L}, {0L, img->height()}, {0L, -1L}}) {
            EXPECT_EQ(img->get(x, y), 0u);
            EXPECT_FALSE(img->black(x, y, 255));
            img->put(x, y, 0xFFFFFF);
        }
        EXPECT_EQ(std::vector<unsigned char>(img->img(), img->img() + img->height() * img->sync()), before);
    }
}

TEST(DetectImg, DepthConversions) {
    std::vector<unsigned char> rgb = {10, 100, 200, 10, 130, 200, 0, 0};  // 2 pixels + padding
    CImg::tagIMGSET s = setOf(rgb, 2, 1, 8, 24);
    ImgPtr colour(CImg::Create(s));
    ImgPtr bin(colour->binary(128));
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->bpp(), 1);
    EXPECT_EQ(bin->get(0, 0), 1u);  // green 100 < 128
    EXPECT_EQ(bin->get(1, 0), 0u);
    ImgPtr gray(colour->gray());
    EXPECT_EQ(gray->get(0, 0), 100u);
    EXPECT_EQ(gray->get(1, 0), 130u);
    ImgPtr back(gray->color());
    // The gray value 130 is 0x82, repeated in all three samples.
    EXPECT_EQ(back->get(1, 0), 0x828282u);

    std::vector<unsigned char> planes = {1, 2, 3, 4, 5, 6};  // 2 pixels, planes of 2 bytes
    CImg::tagIMGSET ps = setOf(planes, 2, 1, 6, 24, 1);
    ImgPtr planar(CImg::Create(ps));
    ImgPtr interleaved(planar->color());
    EXPECT_EQ(dynamic_cast<CColorImg2*>(interleaved.get()), nullptr);
    // The planes {1, 2}, {3, 4}, {5, 6} become the pixels 1, 3, 5 and 2, 4, 6.
    EXPECT_EQ(interleaved->img()[0], 1);
    EXPECT_EQ(interleaved->img()[1], 3);
    EXPECT_EQ(interleaved->img()[2], 5);
    EXPECT_EQ(interleaved->img()[3], 2);
    ImgPtr planarGray(planar->gray());
    EXPECT_EQ(planarGray->get(1, 0), 4u);

    EXPECT_EQ(gray->binary(128), nullptr);
    EXPECT_EQ(bin->gray(), nullptr);
    EXPECT_EQ(bin->color(), nullptr);
    // A binary image asked for binary() returns a copy of itself, even with level 0.
    ImgPtr binCopy(bin->binary(0));
    EXPECT_EQ(binCopy->get(0, 0), 1u);
    EXPECT_EQ(colour->past(0, 0, gray.get()), static_cast<int>(Kez::IPERR_UNSUPPORTED));
}

TEST(DetectImg, RectOfBlackPixels) {
    ImgPtr gray = blankImg(6, 5, 8);
    // A blank gray image is all 0 and so entirely black; it has to be made light first.
    std::fill(gray->img(), gray->img() + 30, 200);
    Kez::tagRECT r{};
    Kez::tagPOINT pts[4] = {{-9, -9}, {-9, -9}, {-9, -9}, {-9, -9}};
    EXPECT_EQ(gray->rect(r, pts), 0);
    // With no black pixel the bounds keep impossible values: width and height for the smallest x
    // and y, -1 for the largest. The points are not written, so callers can't rely on them even
    // though the result is 0.
    EXPECT_EQ(r.left, 6);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, -1);
    EXPECT_EQ(r.bottom, 5);
    EXPECT_EQ(pts[0].x, -9);

    // The black level is 128, exclusive. The black pixels end up as (4,1), (1,3), (2,3) and (4,3),
    // which give x from 1 to 4 and y from 1 to 3.
    gray->put(4, 1, 127);  // black
    gray->put(1, 2, 128);  // not black
    gray->put(2, 3, 0);
    gray->put(1, 3, 10);
    gray->put(4, 3, 5);
    EXPECT_EQ(gray->rect(r, pts), 0);
    EXPECT_EQ(r.left, 1);   // smallest x
    EXPECT_EQ(r.top, 3);    // largest y
    EXPECT_EQ(r.right, 4);  // largest x
    EXPECT_EQ(r.bottom, 1); // smallest y
    EXPECT_EQ(pts[0].x, 1);
    EXPECT_EQ(pts[0].y, 3);
    EXPECT_EQ(pts[1].x, 1);  // first black of the last row
    EXPECT_EQ(pts[1].y, 3);
    EXPECT_EQ(pts[2].x, 4);  // topmost black of the rightmost column
    EXPECT_EQ(pts[2].y, 1);
    EXPECT_EQ(pts[3].x, 4);
    EXPECT_EQ(pts[3].y, 1);

    // The same through the general form on a binary and a colour image.
    ImgPtr bin = blankImg(20, 3, 1);
    bin->put(17, 0, 1);
    bin->put(3, 2, 1);
    bin->rect(r, pts);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 17);
    EXPECT_EQ(r.bottom, 0);
    ImgPtr colour = blankImg(3, 2, 24);
    std::fill(colour->img(), colour->img() + 18, 255);
    // Red and blue are full but green is 0, so this is the one black pixel on the white image.
    colour->put(2, 1, 0xFF00FF);  // only green is read
    colour->rect(r, pts);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.bottom, 1);
}

TEST(DetectImg, AddAppendsUntilFull) {
    ImgPtr page = blankImg(4, 25, 8);
    std::vector<unsigned char> band(40, 0);
    for (long i = 0; i < 40; ++i) band[i] = static_cast<unsigned char>(i);
    CImg::tagIMGSET bs = setOf(band, 4, 10, 4, 8);
    ImgPtr b(CImg::Set(bs));
    page->add(b.get());
    page->add(b.get());
    EXPECT_EQ(page->appended(), 20);
    EXPECT_EQ(page->get(1, 12), 9u);
    page->add(b.get());
    EXPECT_EQ(page->appended(), 30);
    EXPECT_EQ(page->get(3, 24), 19u);  // 5 lines fitted
    page->add(b.get());
    EXPECT_EQ(page->appended(), 40);

    // A colour page takes the colour form of a gray band; a binary one
    // takes nothing.
    ImgPtr colourPage = blankImg(4, 3, 24);
    // The page has 3 lines and the band 10, so just the start of the band is taken over.
    colourPage->add(b.get());
    EXPECT_EQ(colourPage->get(2, 1), 0x060606u);
    ImgPtr planarPage = blankImg(4, 3, 24, 1);
    planarPage->add(b.get());
    EXPECT_EQ(planarPage->get(2, 1), 0x060606u);
    ImgPtr binPage = blankImg(4, 3, 1);
    binPage->add(b.get());
    EXPECT_EQ(binPage->appended(), 0);
}

TEST(DetectImg, CutoutAndInvert) {
    std::vector<unsigned char> buf(5 * 4);
    for (long i = 0; i < 20; ++i) buf[i] = static_cast<unsigned char>(i);
    CImg::tagIMGSET s = setOf(buf, 5, 4, 5, 8);
    ImgPtr gray(CImg::Create(s));
    // The arguments are left, top, width and height. The first pixel is 2 x 5 + 1 = 11, the last 3
    // x 5 + 3 = 18.
    ImgPtr cut(gray->cutout(1, 2, 3, 2));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 3);
    EXPECT_EQ(cut->get(0, 0), 11u);
    EXPECT_EQ(cut->get(2, 1), 18u);
    EXPECT_EQ(gray->cutout(3, 0, 3, 1), nullptr);  // beyond the right side
    EXPECT_EQ(gray->cutout(0, -1, 1, 1), nullptr);

    ImgPtr colour(gray->color());
    ImgPtr colourCut(colour->cutout(4, 3, 1, 1));
    // Pixel (4, 3) held 3 x 5 + 4 = 19, which is 0x13.
    EXPECT_EQ(colourCut->get(0, 0), 0x131313u);
    ImgPtr planar = blankImg(3, 2, 24, 1);
    planar->put(2, 1, 0x123456);
    ImgPtr planarCut(planar->cutout(1, 1, 2, 1));
    EXPECT_EQ(planarCut->get(1, 0), 0x123456u);

    // A binary cut is the first lines unchanged, with the new width.
    ImgPtr bin = blankImg(16, 3, 1);
    bin->put(12, 1, 1);
    ImgPtr binCut(bin->cutout(5, 5, 9, 2));
    EXPECT_EQ(binCut->width(), 9);
    EXPECT_EQ(binCut->sync(), 2);
    EXPECT_EQ(binCut->img()[3], bin->img()[3]);
    EXPECT_EQ(bin->cutout(0, 0, 17, 1), nullptr);

    gray->revers();
    EXPECT_EQ(gray->get(0, 0), 255u);
    bin->revers();
    EXPECT_EQ(bin->get(12, 1), 1u);  // a binary image is not inverted
}

TEST(DetectImg, ResolutionIsEqualisedToTheSmaller) {
    ImgPtr tall = blankImg(3, 1000, 8, 0, 300, 600);
    // The remainder keeps the values within a byte while neighbouring lines still differ, so a
    // line taken from the wrong place shows.
    for (long y = 0; y < 1000; ++y) tall->put(1, y, static_cast<unsigned>(y % 251));
    ImgPtr even(tall->rivise_resolution());
    ASSERT_TRUE(even);
    EXPECT_EQ(even->height(), 500);
    EXPECT_EQ(even->ydpi(), 300);
    EXPECT_EQ(even->get(1, 7), 14u);
    EXPECT_EQ(even->get(1, 499), 998u % 251);

    ImgPtr wide = blankImg(10, 2, 1, 0, 400, 200);
    // From 400 to 200 dpi the width halves, and column 8 becomes column 4.
    wide->put(8, 1, 1);
    ImgPtr narrow(wide->rivise_resolution());
    EXPECT_EQ(narrow->width(), 5);
    EXPECT_EQ(narrow->xdpi(), 200);
    EXPECT_EQ(narrow->get(4, 1), 1u);
    EXPECT_EQ(narrow->get(3, 1), 0u);

    ImgPtr planar = blankImg(4, 2, 24, 1, 200, 100);
    planar->put(2, 0, 0xABCDEF);
    ImgPtr fromPlanar(planar->rivise_resolution());
    EXPECT_EQ(dynamic_cast<CColorImg2*>(fromPlanar.get()), nullptr);  // always interleaved
    EXPECT_EQ(fromPlanar->width(), 2);
    EXPECT_EQ(fromPlanar->get(1, 0), 0xABCDEFu);

    ImgPtr square = blankImg(3, 3, 8);
    // Equal resolutions still give an image that the caller must delete, separate from the source;
    // otherwise the two pointers would free the same object.
    ImgPtr same(square->rivise_resolution());
    EXPECT_EQ(same->height(), 3);
}

TEST(DetectImg, SetFromADescriptor) {
    tagKEZIMAGEINFO info{};
    unsigned char px[12] = {};
    info.lpImage = px;
    info.lWidth = 4;
    info.lHeight = 1;
    // In line order lSync is the length of one plane's line, so the image set gets 3 x 4 = 12. In
    // pixel order, below, lSync already spans all samples and is taken as it is.
    info.lSync = 4;
    info.lBps = 8;
    info.lSpp = 3;
    info.dwRGBOrder = Kez::LINE_ORDER;
    info.lXResolution = 200;
    info.lYResolution = 100;
    CImg::tagIMGSET s = ImgSetFromInfo(info);
    EXPECT_EQ(s.bpp, 24);
    EXPECT_EQ(s.pixelorder, 1);
    EXPECT_EQ(s.sync, 12);
    EXPECT_EQ(s.xdpi, 200);
    info.dwRGBOrder = Kez::PIXEL_ORDER;
    info.lSync = 12;
    s = ImgSetFromInfo(info);
    EXPECT_EQ(s.pixelorder, 0);
    EXPECT_EQ(s.sync, 12);
}
