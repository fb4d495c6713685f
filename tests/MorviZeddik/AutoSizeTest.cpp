// The automatic-size stage: crops to the record's rectangle, the rectangle
// refused or cut, and the in-place crop to the frame found against a dark
// backing, including the frames that must leave the page alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectWidth.h"
#include "MorviZeddik/AutoSize.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;

namespace {

// A page whose byte at (x, y, sample k) is a function of its place.
CImg placedBytes(std::int64_t w, std::int64_t h, std::int64_t spp, std::uint64_t order) {
    CImg img;
    img.createImg(w, h, 8, spp, order, 300, 300);
    const Kez::tagIMAGEINFO& d = img.info();
    for (std::int64_t r = 0; r < img.storedRows(); ++r)
        for (std::int64_t i = 0; i < d.lSync; ++i)
            static_cast<std::uint8_t*>(d.lpImage)[r * d.lSync + i] = static_cast<std::uint8_t>(r * 31 + i);
    return img;
}

tagAUTOSIZEINFO rect(std::int64_t l, std::int64_t t, std::int64_t w, std::int64_t h) { return {40, l, t, w, h}; }

tagRTN crop(CImg& img, tagAUTOSIZEINFO r) {
    CAutoSize stage;
    const tagRTN s = stage.setInfo(img, &r);
    return s != RTN_OK ? s : stage.IP(img);
}

// An 8-bit page of dark backing (20) with light spans (220) per line.
CImg backing(std::int64_t w, std::int64_t h, std::int64_t spp, long dpi) {
    CImg img;
    img.createImg(w, h, 8, spp, 0, dpi, dpi);
    std::memset(img.info().lpImage, 20, img.info().tImageSize);
    return img;
}
void lightSpan(CImg& img, std::int64_t y, std::int64_t x0, std::int64_t x1) {
    const Kez::tagIMAGEINFO& d = img.info();
    std::memset(static_cast<std::uint8_t*>(d.lpImage) + y * d.lSync + x0 * d.lSpp, 220,
                static_cast<std::size_t>((x1 - x0) * d.lSpp));
}

}  // namespace

TEST(AutoSize, CropsToTheRecordsRectangleInEveryLayout) {
    struct Case {
        std::int64_t spp;
        std::uint64_t order;
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{3, 1}}) {
        CImg page = placedBytes(20, 12, c.spp, c.order);
        const CImg original = page;
        ASSERT_EQ(crop(page, rect(3, 2, 10, 7)), RTN_OK);
        const Kez::tagIMAGEINFO& d = page.info();
        EXPECT_EQ(d.lWidth, 10);
        EXPECT_EQ(d.lHeight, 7);
        EXPECT_EQ(d.lXResolution, 300);
        const std::int64_t planes = c.order == 1 ? c.spp : 1, px = c.order == 1 ? 1 : c.spp;
        for (std::int64_t y = 0; y < 7; ++y)
            for (std::int64_t k = 0; k < planes; ++k) {
                const auto source = KezTest::rowBytes(original, (y + 2) * planes + k, 13 * px);
                EXPECT_EQ(KezTest::rowBytes(page, y * planes + k, 10 * px),
                          std::vector<std::uint8_t>(source.begin() + 3 * px, source.end()))
                    << "spp " << c.spp << " order " << c.order << " line " << y;
            }
    }
}

TEST(AutoSize, RectanglesCutRefusedOrTakenFromTheTop) {
    // A negative top is 0 and the crop keeps `height` lines from the top;
    // extents past the page are cut at it.
    CImg page = placedBytes(20, 12, 1, 0);
    ASSERT_EQ(crop(page, rect(15, -4, 100, 5)), RTN_OK);
    EXPECT_EQ(page.info().lWidth, 5);
    EXPECT_EQ(page.info().lHeight, 5);
    EXPECT_EQ(KezTest::rowBytes(page, 0, 1)[0], 15);
    // Left at the page width leaves nothing; left or top past it is outside.
    for (const tagAUTOSIZEINFO r : {rect(20, 0, 5, 5), rect(21, 0, 5, 5), rect(0, 13, 5, 5), rect(2, 2, 0, 5)}) {
        CImg p = placedBytes(20, 12, 1, 0);
        const auto before = KezTest::allBytes(p);
        EXPECT_EQ(crop(p, r), RTN_PAR);
        EXPECT_EQ(KezTest::allBytes(p), before);
        EXPECT_EQ(p.info().lWidth, 20);
    }
    // Huge extents do not overflow.
    CImg big = placedBytes(20, 12, 1, 0);
    EXPECT_EQ(crop(big, rect(2, 2, INT64_MAX, INT64_MAX)), RTN_OK);
    EXPECT_EQ(big.info().lWidth, 18);
}

TEST(AutoSize, RecordsAndPagesTheStageDoesNotTake) {
    CAutoSize stage;
    CImg bits = KezTest::makeImage(16, 2, 1, 1, 0, {0xFF, 0x00, 0x0F, 0xF0});
    tagAUTOSIZEINFO r = rect(0, 0, 8, 1);
    EXPECT_EQ(stage.setInfo(bits, &r), RTN_NOSPT);
    EXPECT_EQ(stage.IP(bits), RTN_PAR);
    CImg gray = placedBytes(8, 4, 1, 0);
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_OK);
    tagAUTOSIZEINFO shortRec = rect(0, 0, 2, 2);
    shortRec.ulSize = 32;
    EXPECT_EQ(stage.setInfo(gray, &shortRec), RTN_PAR);
    EXPECT_EQ(stage.IPFirst(gray), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(gray), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(gray), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "AutoSize");
    CImg empty;
    EXPECT_EQ(stage.IP(empty), RTN_PAR);
}

TEST(AutoSize, FrameCropInPlaceSetsTheSizeOfTheRowsLeft) {
    for (const std::int64_t spp : {1, 3}) {
        CImg page = backing(120, 80, spp, 75);
        for (std::int64_t y = 10; y < 60; ++y) lightSpan(page, y, 20, 90);
        static_cast<std::uint8_t*>(page.info().lpImage)[30 * page.info().lSync + 40 * spp] = 99;  // a mark to follow
        void* const buffer = page.info().lpImage;
        EXPECT_EQ(CAutoSize::AutoSizeWaku(page), 0);
        const Kez::tagIMAGEINFO& d = page.info();
        EXPECT_EQ(d.lWidth, 70);
        EXPECT_EQ(d.lHeight, 50);
        EXPECT_EQ(d.lSync, 70 * spp);
        EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(70 * spp * 50));
        EXPECT_EQ(d.lpImage, buffer);  // cropped in place
        EXPECT_EQ(static_cast<std::uint8_t*>(d.lpImage)[20 * d.lSync + 20 * spp], 99);
        // The cropped page joins others as a page of its size.
        CImg copy;
        EXPECT_TRUE(copy.createImg(page));
    }
}

TEST(AutoSize, FrameCropLeavesPagesWithoutAFrameAlone) {
    // All dark; a 1-bit page; and spans alternating line by line between two
    // places, which DetectWidth answers with a height but no width.
    CImg dark = backing(60, 40, 1, 75);
    CImg alternating = backing(200, 60, 1, 75);
    for (std::int64_t y = 0; y < 60; ++y) lightSpan(alternating, y, y % 2 ? 120 : 10, y % 2 ? 150 : 40);
    {
        tagKEZIMAGEINFO d = *Kez::asKezImageInfo(static_cast<Kez::tagIMAGEINFO*>(alternating));
        tagDETWAKUINFO r{};
        r.cbSize = kDetWakuInfoSize;
        r.ulThreshold = 30;
        ASSERT_NE(DetectWidth(&d, &r), nullptr);
        EXPECT_EQ(r.lWidth, 0);
        EXPECT_GT(r.lHeight, 0);
    }
    CImg bits = KezTest::makeImage(16, 2, 1, 1, 0, {0xFF, 0x00, 0x0F, 0xF0});
    for (CImg* page : {&dark, &alternating, &bits}) {
        const Kez::tagIMAGEINFO before = page->info();
        const auto bytes = KezTest::allBytes(*page);
        EXPECT_EQ(CAutoSize::AutoSizeWaku(*page), 0);
        EXPECT_EQ(std::memcmp(&before, &page->info(), sizeof before), 0);
        EXPECT_EQ(KezTest::allBytes(*page), bytes);
    }
}
