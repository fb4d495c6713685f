/*
 * Checks the speck eraser for two-level images and the conversion of lines to gray. Small drawn
 * images fix the eraser's rule, and a plain pixel-by-pixel version serves as reference for random
 * pages. The banded calls share a handle in the record and have to run as start, continue, end;
 * their joined output is compared with a whole-image run. The gray converter is one object that is
 * started and then run for each image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KezIp/EraseDot.h"
#include "KezIp/GFunc.h"
#include "support/BitArt.h"

using KezTest::artOf;
using KezTest::bitArt;
using KezTest::RawImage;
using Art = std::vector<std::string>;

namespace {

Art erased(const Art& in, std::uint32_t polarity = 1) {
    // One image is source and destination, so each drawn case also tests erasing in place.
    RawImage img = bitArt(in);
    tagERASEDOTINFO r{kEraseDotInfoSize, polarity, nullptr};
    EXPECT_EQ(EraseDot(img.desc(), img.desc(), &r), 1);
    return artOf(img);
}

}  // namespace

// A 5x5 window moves over the image and can erase within its inner 3x3 square. The first window's
// inner square covers rows and columns 1 to 3, so a speck at (1, 1) can go while the outermost
// rows and columns are never touched. With fewer than five lines no window fits.
TEST(EraseDot, SpecksGoUnlessTheyTouchALine) {
    struct Case {
        const char* what;
        Art in, out;
    } const cases[] = {
        {"3x3 square with a white ring erased",
         {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."},
         {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
        {"3x3 square touching a line kept",
         {".......", ".......", "..###..", "..#####", "..###..", ".......", "......."},
         {".......", ".......", "..###..", "..#####", "..###..", ".......", "......."}},
        {"pixel at column 1 of row 1 erased", {".....", ".#...", ".....", ".....", "....."},
         {".....", ".....", ".....", ".....", "....."}},
        {"pixels in row 0 and column 0 stay", {"..#..", ".....", "#....", ".....", "....."},
         {"..#..", ".....", "#....", ".....", "....."}},
        {"fewer than five lines unchanged", {".....", ".#...", ".....", "....."},
         {".....", ".#...", ".....", "....."}},
    };
    for (const Case& c : cases) EXPECT_EQ(erased(c.in), c.out) << c.what;
}

// Polarity 0 swaps the roles: black is the background and the single white pixel is the speck, so
// it is filled with black.
TEST(EraseDot, ZeroPolarityErasesWhiteSpecksOnBlack) {
    const Art in = {"######", "######", "##.###", "######", "######", "######"};
    EXPECT_EQ(erased(in, 0), Art(6, "######"));
    // A black speck on white is left alone in that polarity.
    const Art dot = {".....", ".....", "..#..", ".....", "....."};
    EXPECT_EQ(erased(dot, 0), dot);
}

TEST(EraseDot, BadRecordsAndImagesAreRefused) {
    RawImage src = bitArt({".....", ".#...", ".....", ".....", "....."});
    // The 0x5A fill shows that a refused call has written nothing to the destination.
    RawImage dst(5, 5, 1, 1, 1, 0x5A);
    tagERASEDOTINFO small{12, 1, nullptr};
    EXPECT_EQ(EraseDot(dst.desc(), src.desc(), &small), -1);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(5, 0x5A));
    tagERASEDOTINFO r{kEraseDotInfoSize, 1, nullptr};
    RawImage wide(6, 5, 1, 1, 1);
    EXPECT_EQ(EraseDot(wide.desc(), src.desc(), &r), -1);
    RawImage gray(5, 5, 5, 8, 1);
    EXPECT_EQ(EraseDot(gray.desc(), gray.desc(), &r), -1);
    // Only the height is raised; the other fields still describe five rows.
    tagKEZIMAGEINFO lying = src.info;
    lying.lHeight = 6;  // more rows than the buffer holds
    EXPECT_EQ(EraseDot(&lying, &lying, &r), -1);
}

TEST(EraseDot, BandsKeepFourLinesAndEndUpLikeTheWholeImage) {
    std::mt19937 rng(4);
    RawImage page(21, 14, 3, 1, 1);
    // Combining three draws leaves each bit set with a chance of 1 in 8, which gives scattered
    // specks.
    for (auto& b : page.bytes) b = static_cast<std::uint8_t>(rng() & rng() & rng());
    RawImage whole = page;
    // The copy is pointed at its own bytes, so erasing it in place leaves `page` intact as the
    // source of the bands.
    whole.info.lpImage = whole.bytes.data();
    tagERASEDOTINFO w{kEraseDotInfoSize, 1, nullptr};
    ASSERT_EQ(EraseDot(whole.desc(), whole.desc(), &w), 1);

    tagERASEDOTINFO r{kEraseDotInfoSize, 1, nullptr};
    RawImage out(21, 14, 3, 1, 1);
    std::int64_t done = 0;
    // Bands of 3, 6 and 5 lines. With four lines kept back the calls write 0, then 3 + 6 - 4 = 5,
    // then the remaining 9.
    const std::int64_t cuts[] = {0, 3, 9, 14};
    for (int part = 0; part < 3; ++part) {
        tagKEZIMAGEINFO band = page.info;
        band.lpImage = page.row(cuts[part]);
        band.lHeight = cuts[part + 1] - cuts[part];
        band.tImageSize = static_cast<std::uint64_t>(band.lHeight * 3);
        auto call = [&](tagKEZIMAGEINFO* dst) {
            return part == 0 ? EraseDotStart(dst, &band, &r)
                             : part == 1 ? EraseDotCont(dst, &band, &r) : EraseDotEnd(dst, &band, &r);
        };
        // Without a destination the call just reports how many lines are due. It must not take in
        // the band, because the same band is passed again below with a buffer of that height.
        const long want = call(nullptr);
        if (part == 0) {
            EXPECT_EQ(want, 0);  // three lines: all kept back
        }
        tagKEZIMAGEINFO dst = out.info;
        // The output position follows the lines written and not the lines read, since it lags
        // behind by those kept back.
        dst.lpImage = out.row(done);
        dst.lHeight = want;
        dst.tImageSize = static_cast<std::uint64_t>(want * 3);
        ASSERT_EQ(call(&dst), want);
        done += want;
    }
    EXPECT_EQ(done, 14);
    EXPECT_EQ(r.pHandle, nullptr);
    EXPECT_EQ(out.bytes, whole.bytes);
}

TEST(EraseDot, BandCallsNeedTheirHandleAndRoomInDst) {
    // Six lines with four kept back make two due, one more than `dst` can take.
    tagERASEDOTINFO r{kEraseDotInfoSize, 1, nullptr};
    RawImage band(8, 6, 1, 1, 1);
    RawImage dst(8, 1, 1, 1, 1);
    EXPECT_EQ(EraseDotCont(dst.desc(), band.desc(), &r), -1);  // no handle yet
    EXPECT_EQ(EraseDotStart(dst.desc(), band.desc(), &r), -1);  // two lines due, room for one
    ReleaseEraseDotHandle(&r);
    EXPECT_EQ(r.pHandle, nullptr);
}

// ---------------------------------------------------------------- line to gray

TEST(GFunc, ConvertsEachDepthToGray) {
    // The same record goes through all the starts, so its line count adds up: 1 + 1 + 1 + 2 = 5 at
    // the end. Start returns 1 or 0 here, unlike the eraser's -1 for a refusal.
    tagTOGRAYFUNCINFO info{kToGrayFuncInfoSize, 0, 0};
    CGFunc f;
    {
        RawImage src = bitArt({"#.#."});
        RawImage dst(4, 1, 4, 8, 1);
        ASSERT_EQ(f.Start(dst.desc(), src.desc(), &info), 1);
        f.Rect();
        EXPECT_EQ(dst.bytes, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    }
    {
        RawImage src(2, 1, 6, 8, 3);
        const std::uint8_t px[6] = {255, 255, 255, 255, 0, 0};
        std::memcpy(src.row(0), px, 6);
        RawImage planar(2, 1, 2, 8, 3, 0, 1);
        // The same two pixels by channel: 255, 255, then 255, 0, then 255, 0. Both layouts have to
        // give the same gray values.
        const std::uint8_t pl[6] = {255, 255, 255, 0, 255, 0};
        std::memcpy(planar.bytes.data(), pl, 6);
        RawImage a(2, 1, 2, 8, 1), b(2, 1, 2, 8, 1);
        ASSERT_EQ(f.Start(a.desc(), src.desc(), &info), 1);
        f.Rect();
        ASSERT_EQ(f.Start(b.desc(), planar.desc(), &info), 1);
        f.Rect();
        EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{253, 74}));  // white is 253
        EXPECT_EQ(b.bytes, a.bytes);
    }
    {
        RawImage src(3, 2, 4, 8, 1, 77);
        RawImage dst(3, 2, 3, 8, 1);
        ASSERT_EQ(f.Start(dst.desc(), src.desc(), &info), 1);
        f.Rect();
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(6, 77));
    }
    EXPECT_EQ(info.lLineCount, 5);
    RawImage tooNarrow(2, 1, 2, 8, 1), src(3, 1, 3, 8, 1);
    EXPECT_EQ(f.Start(tooNarrow.desc(), src.desc(), &info), 0);
}

namespace {

// The window walk pixel by pixel, as plainly as it can be written: the
// reference for the eraser, which passes over stretches it need not visit.
void referenceErase(RawImage& img, bool oneIsBlack) {
    const std::int64_t w = img.info.lWidth, h = img.info.lHeight;
    auto black = [&](std::int64_t x, std::int64_t y) { return img.bit(x, y) == (oneIsBlack ? 1 : 0); };
    auto whiten = [&](std::int64_t x, std::int64_t y) {
        // The leftmost pixel is the high bit: x = 10 is in byte 1 with mask 0x20.
        std::uint8_t& b = img.row(y)[x >> 3];
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        b = oneIsBlack ? static_cast<std::uint8_t>(b & ~bit) : static_cast<std::uint8_t>(b | bit);
    };
    if (w < 5 || h < 5) return;
    // Windows run from top to bottom and left to right, and erased pixels are white for every
    // later window, so the order is part of the result.
    for (std::int64_t r = 0; r + 5 <= h; ++r) {
        std::int64_t c = 0;
        for (;;) {
            bool in[3][3];
            int inner = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) inner += in[i][j] = black(c + 1 + j, r + 1 + i);
            // The ring is the twelve pixels beside the inner square; the window's four corners are
            // left out.
            bool ring = false;
            for (int j = 1; j <= 3; ++j) ring = ring || black(c + j, r) || black(c + j, r + 4);
            for (int i = 1; i <= 3; ++i) ring = ring || black(c, r + i) || black(c + 4, r + i);
            // The step decides which windows are looked at and can therefore change what is
            // erased, so it has to match the eraser. After an empty square it is 3, which puts the
            // next square directly beside this one.
            std::int64_t step = 1;
            if (inner == 9 && ring) {
                step = 4;
            } else if (inner == 0) {
                step = 3;
            } else {
                // A pixel is kept if it touches a black ring pixel directly above, below, left or
                // right. Diagonal contact does not count.
                bool keep[3][3] = {};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const bool touches = (i == 0 && black(c + 1 + j, r)) || (i == 2 && black(c + 1 + j, r + 4)) ||
                                             (j == 0 && black(c, r + 1 + i)) || (j == 2 && black(c + 4, r + 1 + i));
                        keep[i][j] = in[i][j] && touches;
                    }
                // Keeping spreads through direct neighbours until nothing changes, so a whole
                // connected piece stays if any part of it reaches the ring.
                for (bool grew = true; grew;) {
                    grew = false;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            if (keep[i][j] || !in[i][j]) continue;
                            if ((i > 0 && keep[i - 1][j]) || (i < 2 && keep[i + 1][j]) || (j > 0 && keep[i][j - 1]) ||
                                (j < 2 && keep[i][j + 1]))
                                keep[i][j] = grew = true;
                        }
                }
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        if (in[i][j] && !keep[i][j]) whiten(c + 1 + j, r + 1 + i);
            }
            // The last window always ends at the right edge. With w = 13, a step of 3 from column
            // 7 is cut to 8; without the cut it would read past the line.
            if (c == w - 5) break;
            c = std::min(c + step, w - 5);
        }
    }
}

}  // namespace

TEST(EraseDot, MatchesThePlainWindowWalk) {
    std::mt19937 rng(12);
    for (unsigned density : {2u, 8u, 40u}) {  // one pixel in `density` differs from the background
        for (std::uint32_t polarity : {0u, 1u}) {
            for (std::int64_t w : {5, 13, 64, 77}) {
                // One spare byte per line, so a write beyond the image width shows up when all the
                // bytes are compared.
                RawImage page(w, 23, (w + 7) / 8 + 1, 1, 1);
                for (std::int64_t y = 0; y < 23; ++y)
                    for (std::int64_t x = 0; x < w; ++x) {
                        // Background white for the black-speck pass, black for the other;
                        // stripes give solid and empty stretches to pass over.
                        bool on = (rng() % density) == 0;
                        // Blocks 9 pixels wide and 7 high are inverted in diagonal stripes.
                        if ((x / 9 + y / 7) % 3 == 0) on = !on;
                        if (on == (polarity != 0)) page.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                    }
                RawImage want = page;
                want.info.lpImage = want.bytes.data();
                referenceErase(want, polarity != 0);
                tagERASEDOTINFO r{kEraseDotInfoSize, polarity, nullptr};
                ASSERT_EQ(EraseDot(page.desc(), page.desc(), &r), 1);
                EXPECT_EQ(page.bytes, want.bytes) << "density " << density << " polarity " << polarity << " width " << w;
            }
        }
    }
}
