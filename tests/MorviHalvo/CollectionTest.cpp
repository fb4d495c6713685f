// Raw and JPEG collection under the Halvo profile: raw calibration lines
// widened in order (no dummy samples, no reordering, the back unmirrored),
// the refusals the model adds, and the decoder's page height.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/ModelProfile.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

tagCOLLECTARRAYINFO record(std::int64_t width, std::int64_t height) {
    tagCOLLECTARRAYINFO r{};
    r.ulSize = 64;
    r.lWidth = width;
    r.lHeight = height;
    return r;
}

// A raw page of `width` pixels whose byte at (row, i) is a function of
// both, so a moved or mirrored byte shows.
CImg rawPage(std::int64_t width, std::int64_t height, std::int64_t spp, std::uint64_t order, std::int64_t bps = 8) {
    CImg img;
    const bool planar = order == Kez::LINE_ORDER;
    EXPECT_TRUE(img.createImg(width, height, bps, spp, order, 300, 300));
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(img);
    const std::int64_t rows = planar ? height * spp : height;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t i = 0; i < d.lSync; ++i)
            static_cast<std::uint8_t*>(d.lpImage)[r * d.lSync + i] = static_cast<std::uint8_t>(r * 31 + i * 7 + 1);
    return img;
}

std::uint8_t byteAt(const Kez::tagIMAGEINFO& d, std::int64_t row, std::int64_t i) {
    return static_cast<const std::uint8_t*>(d.lpImage)[row * d.lSync + i];
}
std::uint16_t wordAt(const Kez::tagIMAGEINFO& d, std::int64_t row, std::int64_t i) {
    std::uint16_t w;
    std::memcpy(&w, static_cast<const std::uint8_t*>(d.lpImage) + row * d.lSync + 2 * i, 2);
    return w;
}

}  // namespace

TEST(HalvoCollection, TheProfileWidensInOrderWithoutDummies) {
    const ModelProfile& p = halvoProfile();
    EXPECT_EQ(p.rawCollection, RawCollection::WidenInOrder);
    for (const DummyPixelCounts* rows : {p.dummyPixels600, p.dummyPixels300})
        for (int mode = 0; mode < 2; ++mode) EXPECT_EQ(rows[mode].left + rows[mode].middle + rows[mode].right, 0);
}

// A duplex calibration line of width 2W gives a front and a back line of
// width W, 16-bit samples of the bytes' values: the left half the front,
// the right half the back, in pixel and in planar order.
TEST(HalvoCollection, RawDuplexLinesSplitIntoWidenedHalves) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    struct Case {
        const char* name;
        std::int64_t spp;
        std::uint64_t order;
    };
    for (const Case c : {Case{"pixel colour", 3, Kez::PIXEL_ORDER}, Case{"planar colour", 3, Kez::LINE_ORDER},
                         Case{"gray", 1, Kez::PIXEL_ORDER}}) {
        SCOPED_TRACE(c.name);
        const std::int64_t w = 10, height = 4;
        CImg page = rawPage(2 * w, height, c.spp, c.order);
        CImg source = rawPage(2 * w, height, c.spp, c.order);
        const Kez::tagIMAGEINFO& in = source.info();
        CImg back;
        ASSERT_EQ(CCollectArrayForDuplex::CollectArray(page, back, record(w, -1)), RTN_OK);
        const bool planar = c.order == Kez::LINE_ORDER;
        const std::int64_t perRow = planar ? w : w * c.spp;  // samples of one side's stored row
        for (const CImg* side : {&page, &back}) {
            const Kez::tagIMAGEINFO& o = side->info();
            EXPECT_EQ(o.lWidth, w);
            EXPECT_EQ(o.lBps, 16);
            EXPECT_EQ(o.lSpp, c.spp);
            EXPECT_EQ(o.ulRGBOrder, c.order);
            EXPECT_EQ(o.lSync, 2 * perRow);
            EXPECT_EQ(o.tImageSize, static_cast<std::uint64_t>(o.lSync * height * (planar ? c.spp : 1)));
        }
        for (std::int64_t r = 0; r < height * (planar ? c.spp : 1); ++r)
            for (std::int64_t i = 0; i < perRow; ++i) {
                ASSERT_EQ(wordAt(page.info(), r, i), byteAt(in, r, i)) << r << ' ' << i;
                ASSERT_EQ(wordAt(back.info(), r, i), byteAt(in, r, perRow + i)) << r << ' ' << i;
            }
    }
}

TEST(HalvoCollection, RawSimplexLinesWidenEachByte) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    CImg page = rawPage(7, 3, 3, Kez::PIXEL_ORDER);
    CImg source = rawPage(7, 3, 3, Kez::PIXEL_ORDER);
    // The stage the filter runs takes raw pages through the same road.
    CCollectArrayForJpeg stage(false);
    tagCOLLECTARRAYINFO rec = record(7, 0);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    ASSERT_EQ(page.info().lBps, 16);
    ASSERT_EQ(page.info().lWidth, 7);
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t i = 0; i < 21; ++i) ASSERT_EQ(wordAt(page.info(), r, i), byteAt(source.info(), r, i));
}

// What the model refuses: a two-sided line of an odd width (no halves), raw
// 12-bit data (the scanner sends none; it is not widened byte by byte), a
// record wider than a side. The page stays as it was.
TEST(HalvoCollection, RefusalsLeaveThePage) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    struct Case {
        const char* name;
        std::int64_t width, bps, recordWidth;
        bool duplex;
    };
    for (const Case c : {Case{"odd duplex width", 21, 8, 10, true}, Case{"12-bit duplex", 20, 12, 10, true},
                         Case{"12-bit simplex", 20, 12, 20, false}, Case{"record wider than a side", 20, 8, 11, true},
                         Case{"record width 0", 20, 8, 0, false}}) {
        SCOPED_TRACE(c.name);
        CImg page = rawPage(c.width, 2, 1, Kez::PIXEL_ORDER, c.bps);
        const Kez::tagIMAGEINFO before = page.info();
        CImg back;
        const tagRTN r = c.duplex ? CCollectArrayForDuplex::CollectArray(page, back, record(c.recordWidth, 0))
                                  : CCollectArrayForSimplex::CollectArray(page, record(c.recordWidth, 0));
        EXPECT_EQ(r, RTN_PAR);
        EXPECT_EQ(std::memcmp(&before, &page.info(), sizeof before), 0);
        EXPECT_TRUE(back.isNull());
    }
    // The widening stage acts on 12-bit pages only, and this model has none.
    CExtendBitData12To16 widen;
    tagCOLLECTARRAYINFO rec = record(20, 0);
    CImg eight = rawPage(20, 2, 1, Kez::PIXEL_ORDER);
    ASSERT_EQ(widen.setInfo(eight, &rec), RTN_OK);
    EXPECT_EQ(widen.IP(eight), RTN_OK);
    EXPECT_EQ(eight.info().lBps, 8);
    CImg twelve = rawPage(20, 2, 1, Kez::PIXEL_ORDER, 12);
    EXPECT_EQ(widen.IP(twelve), RTN_PAR);
    EXPECT_EQ(twelve.info().lBps, 12);
}

// The decoder's line count: the record's height, the stream's own for a
// negative one, and a refusal before anything is made above the codec's
// 65500 lines, for one side and for two.
TEST(HalvoCollection, PageHeightOfTheDecoder) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    CImg side;
    ASSERT_TRUE(side.createImg(32, 24, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    std::memset(side.info().lpImage, 0x60, side.info().tImageSize);
    ASSERT_TRUE(side.convertToJpg(90));
    const std::vector<std::uint8_t> stream(static_cast<std::uint8_t*>(side.info().lpImage),
                                           static_cast<std::uint8_t*>(side.info().lpImage) + side.info().tImageSize);
    auto page = [&](std::int64_t width) {
        CImg img;
        EXPECT_TRUE(img.createJpg(width, 8, 1, 300, 300, stream.size()));
        std::memcpy(img.info().lpImage, stream.data(), stream.size());
        return img;
    };
    struct Case {
        std::int64_t height;
        tagRTN result;
        std::int64_t lines;
    };
    for (const Case c : {Case{-1, RTN_OK, 24}, Case{10, RTN_OK, 10}, Case{65500, RTN_OK, 65500},
                         Case{65501, RTN_PAR, 0}, Case{std::int64_t{1} << 32, RTN_PAR, 0}}) {
        SCOPED_TRACE(c.height);
        CCollectArrayForJpeg stage(false);
        CImg img = page(32);
        tagCOLLECTARRAYINFO rec = record(32, c.height);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), c.result);
        if (c.result == RTN_OK) {
            EXPECT_EQ(img.info().lHeight, c.lines);
            EXPECT_EQ(img.info().lSpp, 1);
        } else {
            EXPECT_EQ(img.info().ulRGBOrder, Kez::JPEG_ORDER);
        }
        if (c.height > 65500) {
            CCollectArrayForJpeg duplex(true);
            CImg two = page(64);
            ASSERT_EQ(duplex.setInfo(two, &rec), RTN_OK);
            EXPECT_EQ(duplex.IP(two), RTN_PAR);
        }
    }
}
