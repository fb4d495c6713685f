/*
 * Drives CGrayToBinary, which turns an 8-bit gray page into a 1-bit page in the same CImg. A whole
 * page goes through setInfo and IP; a page in bands goes through setInfoFirst, IPFirst, IPMiddle
 * and IPLast. The working record from binFuncInfo is read after a band call, while the binariser
 * is still held; IP and IPLast leave its pBFunc null. Expected results are slices looked up under
 * a model profile, pixel counts, or bytes made by calling the handle interface directly on the
 * same page.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"
#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/GrayToBinary.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/BinRecord.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;

namespace {

// The size field is filled with the record's own size because setInfo refuses a record whose size
// does not match.
CGrayToBinary::tagINFO binaryRecord(std::uint64_t method, std::uint64_t brightness, std::uint64_t contrast = 0,
                              std::int32_t curveSet = 0) {
    return CGrayToBinary::tagINFO{sizeof(CGrayToBinary::tagINFO), method, brightness, contrast, curveSet, 0};
}

// The fill runs over tImageSize bytes, not w * h, so any row padding has the same value as the
// pixels.
CImg binaryGrayPage(std::int64_t w, std::int64_t h, std::uint8_t value, std::int64_t res = 300) {
    CImg img;
    img.createImg(w, h, 8, 1, 0, res, res);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    std::fill(p, p + img.info().tImageSize, value);
    return img;
}

// The standard fixes the output of std::mt19937, so a seed and size give the same bytes on every
// platform. Two calls with equal arguments make equal pages.
CImg binaryNoisePage(std::int64_t w, std::int64_t h, unsigned seed) {
    CImg img = binaryGrayPage(w, h, 0);
    std::mt19937 rng(seed);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// A set bit is black and the leftmost pixel is the top bit of its byte: x = 10 is read from byte 1
// with a shift of 5. Rows are stepped by lSync and x stops at lWidth, so padding bits are not
// counted.
int blackPixels(const CImg& img) {
    int n = 0;
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < img.info().lHeight; ++y)
        for (std::int64_t x = 0; x < img.info().lWidth; ++x) n += (p[y * img.info().lSync + (x >> 3)] >> (7 - (x & 7))) & 1;
    return n;
}

}  // namespace

TEST(GrayToBinary, SlicesComeFromTheModelsTables) {
    // Method 8's second slice is the contrast; the binariser writes the
    // slice in force back into the record, so that one is checked where it
    // changes the result (AdaptiveRegionAndEdgeMethodsWholeAndInBands).
    struct Case {
        const ModelProfile& (*profile)();
        std::uint64_t method, brightness, contrast;
        std::int32_t curveSet;
        std::int32_t slice1;
    } const cases[] = {
        {brenikProfile, 0, 128, 0, 0, 147},
        {brenikProfile, 0, 128, 0, 1, 144},
        {brenikProfile, 0, 256 + 128, 0, 0, 147},  // brightness modulo 256
        {brenikProfile, 8, 128, 77, 0, 112},       // 255 - Pramix[128]
        {pavikProfile, 1, 128, 0, 1, 146},         // one table, selector ignored
        {pavikProfile, 8, 128, 60, 0, 255 - 143},
        {halvoProfile, 5, 128, 0, 1, 132},         // the Lirrin table for every method
        {halvoProfile, 8, 0, 90, 0, 255 - 245},
    };
    // Method 8 turns the table value round: the Pavik row expects 255 - 143 = 112, and the Halvo
    // row at brightness 0 expects 255 - 245 = 10. The other methods here take the table value as
    // it is.
    for (const Case& c : cases) {
        // The profile object lives for one turn of the loop, so it covers both setInfo and IPFirst
        // of its row and has to be declared before them.
        KezTest::ScopedModelProfile use(c.profile());
        CImg img = binaryGrayPage(16, 4, 200);
        CGrayToBinary stage;
        auto rec = binaryRecord(c.method, c.brightness, c.contrast, c.curveSet);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        stage.IPFirst(img);
        EXPECT_EQ(stage.binFuncInfo().lSlice1, c.slice1) << c.profile().modelName << " method " << c.method;
    }
    // The same tables asked without the stage. With selector 1 the plain Brenik table gives 144
    // instead of 147, while the Pramix table gives 143, the value behind the 112 expected for
    // method 8 above.
    EXPECT_EQ(Brenik::BinarizeTableBuilder::getThresholdTable(128, 1), 144);
    EXPECT_EQ(Brenik::BinarizeTableBuilder::getThresholdTablePramix(128, 1), 143);
    EXPECT_EQ(Pavik::BinarizeTableBuilder::getThresholdTablePramix(255), 48);
    EXPECT_EQ(Lirrin::BinarizeTableBuilder::getThresholdTable(255), 40);
}

TEST(GrayToBinary, SetInfoTakesOnlyGrayPagesAndItsOwnRecord) {
    CGrayToBinary stage;
    auto rec = binaryRecord(0, 128);
    CImg binary;
    binary.createImg(8, 2, 1, 1, 0);
    CImg colour;
    colour.createImg(8, 2, 8, 3, 0);
    CImg gray = binaryGrayPage(8, 2, 0);
    // The record used for the 1-bit and the three-channel page is the one accepted at the end with
    // the gray page, so these refusals can only come from the image.
    EXPECT_EQ(stage.setInfo(binary, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(colour, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_PAR);
    auto wrong = rec;
    // Everything but the size field is equal to the accepted record, which pins the refusal to the
    // size check.
    wrong.ulSize = 32;
    EXPECT_EQ(stage.setInfo(gray, &wrong), RTN_PAR);
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_OK);
    EXPECT_STREQ(stage.getName(), "GrayToBinary");
}

// Pixels and resolution double together, 100 x 50 at 200 becoming 200 x 100 at 400, so the printed
// size of the page stays the same.
TEST(GrayToBinary, DoublingMethodsDeliverTwiceTheSizeAndResolution) {
    for (std::uint64_t method : {11u, 12u, 13u}) {
        CImg img = binaryGrayPage(100, 50, 20, 200);  // dark: every output pixel black
        CGrayToBinary stage;
        auto rec = binaryRecord(method, 128);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK) << method;
        EXPECT_EQ(img.info().lWidth, 200);
        EXPECT_EQ(img.info().lHeight, 100);
        EXPECT_EQ(img.info().lXResolution, 400);
        EXPECT_EQ(img.info().lYResolution, 400);
        EXPECT_EQ(img.info().lBps, 1);
        // Counting all 20000 pixels also covers the borders, where a doubling pass has no
        // neighbours on one side.
        EXPECT_EQ(blackPixels(img), 200 * 100) << method;
        // A whole-page call gives its binariser back by itself; the caller has nothing to release.
        EXPECT_EQ(stage.binFuncInfo().pBFunc, nullptr);
    }
}

TEST(GrayToBinary, BandsShareOneBinariserAndANewPageStartsAFreshOne) {
    CGrayToBinary stage;
    auto rec = binaryRecord(1, 128);  // error diffusion carries rows across bands
    CImg whole = binaryNoisePage(24, 18, 2);
    // The noise in the first element is a placeholder; createImg in the loop below replaces all
    // three bands.
    CImg bands[3] = {binaryNoisePage(24, 6, 2), CImg(), CImg()};
    // The same page cut in three bands of six lines.
    for (int b = 0; b < 3; ++b) {
        bands[b].createImg(24, 6, 8, 1, 0, 300, 300);
        // The copy takes a line as 24 bytes, the width, with no padding: band 2 starts at byte 6 *
        // 2 * 24 = 288. It must happen before the stage runs on the whole page, because IP
        // replaces the gray pixels with the 1-bit result.
        std::memcpy(static_cast<Kez::tagIMAGEINFO*>(bands[b])->lpImage,
                    static_cast<const std::uint8_t*>(whole.info().lpImage) + 6 * b * 24, 6 * 24);
    }
    ASSERT_EQ(stage.setInfo(whole, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(whole), RTN_OK);

    // The record is handed over with the first band alone; the middle and last bands go on with
    // what the stage kept from it.
    ASSERT_EQ(stage.setInfoFirst(bands[0], &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(bands[0]), RTN_OK);
    CBFunc* binariser = stage.binFuncInfo().pBFunc;
    ASSERT_NE(binariser, nullptr);
    ASSERT_EQ(stage.IPMiddle(bands[1]), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().pBFunc, binariser);
    // The counter adds up over the bands, 6 + 6 lines after the second one.
    EXPECT_EQ(stage.binFuncInfo().lLineCount, 12);
    ASSERT_EQ(stage.IPLast(bands[2]), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().pBFunc, nullptr);
    for (int b = 0; b < 3; ++b) {
        ASSERT_EQ(bands[b].info().lBps, 1);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(KezTest::rowBytes(bands[b], y, 3), KezTest::rowBytes(whole, 6 * b + y, 3)) << b << "," << y;
    }

    // A new page: the counter starts again from the first band.
    CImg next = binaryNoisePage(24, 6, 3);
    // The record from setInfoFirst is still in force, so IPFirst can be called again without a new
    // one. A count of 6 rather than 24 shows that nothing is left from the page before.
    ASSERT_EQ(stage.IPFirst(next), RTN_OK);
    EXPECT_EQ(stage.binFuncInfo().lLineCount, 6);
    // This page gets no IPLast, which would have released the binariser, so the test releases it
    // by hand.
    stage.releaseBinalizeHandle();
}

TEST(GrayToBinary, AFailedBinarisationStillReplacesThePage) {
    // Methods 7 and 9 have no binariser, and method 4 takes colour only:
    // all report RTN_PAR with a 1-bit page in place.
    for (std::uint64_t method : {7u, 4u, 9u}) {
        CImg img = binaryGrayPage(16, 4, 10);
        CGrayToBinary stage;
        auto rec = binaryRecord(method, 128, 100);
        // setInfo accepts these methods; the failure does not show before IP. A caller that gets
        // RTN_PAR from IP no longer has the gray page and cannot retry on the same image.
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), RTN_PAR) << method;
        EXPECT_EQ(img.info().lBps, 1);
        EXPECT_EQ(img.info().lWidth, 16);
    }
}

// The doubling binarisers answer a page smaller than their pass needs with
// success and the reason as the last error; the stage reads the reason and
// refuses the page.
TEST(GrayToBinary, APageTooSmallForTheDoublingPassIsRefused) {
    // Each case has one side too short and the other long enough, so width and height are tested
    // apart: 3 lines or 3 columns for method 13, 1 for method 12.
    struct Case {
        std::uint64_t method;
        std::int64_t w, h;
    } const cases[] = {{13, 16, 3}, {13, 3, 8}, {12, 16, 1}, {12, 1, 8}};
    for (const Case& c : cases) {
        CImg img = binaryGrayPage(c.w, c.h, 10);
        CGrayToBinary stage;
        auto rec = binaryRecord(c.method, 128);
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        EXPECT_EQ(stage.IP(img), RTN_PAR) << c.method << " " << c.w << "x" << c.h;
    }
}

TEST(GrayToBinary, ActiveThresholdOnASmallPageUsesTheFixedSlices) {
    // Brightness 200: first slice 256 - 200 = 56, the setting around the
    // middle level.
    CImg img = binaryGrayPage(16, 3, 56);
    // One pixel is a level below the slice of 56 and the rest lie exactly on it. The single black
    // pixel expected below shows that the comparison is strict: 55 turns black, 56 stays white.
    static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage)[0] = 55;
    CGrayToBinary stage;
    auto rec = binaryRecord(CGrayToBinary::METHOD_ACTIVE_THRESHOLD, 200, 154);
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(img), RTN_OK);  // a band: the working record stays to be read
    EXPECT_EQ(img.info().lBps, 1);
    EXPECT_EQ(blackPixels(img), 1);
    const tagBINFUNC_ITHRESHOLD_INFO& ith = stage.iThresholdInfo();
    EXPECT_EQ(ith.cbSize, 112u);
    EXPECT_EQ(ith.lSlice, 56);
    EXPECT_EQ(ith.lEdgeSlice, 128);
    EXPECT_EQ(ith.lGaussian, 332);
    // The last of the four points carries the page's width and height, 16 and 3, not the last
    // pixel's index.
    EXPECT_EQ(ith.ptFourPoint[3].x, 16);
    EXPECT_EQ(ith.ptFourPoint[3].y, 3);
}

namespace {

// The page binarised directly by the handle interface, as the stage's
// result rows: (width + 7) / 8 bytes a row.
std::vector<std::uint8_t> binarisedDirectly(const CImg& page, std::uint32_t type, std::int32_t slice1,
                                            std::int32_t slice2) {
    const Kez::tagIMAGEINFO& in = page.info();
    const std::int64_t sync = (in.lWidth + 7) / 8;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sync * in.lHeight), 0);
    // The header is copied from the source so that width, height and resolution agree; pixel
    // pointer, depth, row length and size must then be replaced, or the output would be described
    // as the source's own buffer. For 45 pixels a row is (45 + 7) / 8 = 6 bytes.
    tagKEZIMAGEINFO dst = *Kez::asKezImageInfo(const_cast<CImg&>(page));
    dst.lpImage = bytes.data();
    dst.lBps = 1;
    dst.lSync = sync;
    dst.tImageSize = bytes.size();
    tagBINFUNCINFO r = KezTest::binRecord(type, slice1, slice2);
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(BinalizeRectEx(&dst, Kez::asKezImageInfo(const_cast<CImg&>(page)), &r), 0);
    // The handle is released after a single call, so every call starts without state from another
    // page.
    ReleaseBinalizeHandle(&r);
    return bytes;
}

// Dark strokes on light paper.
CImg strokePage(std::int64_t w, std::int64_t h, std::int64_t top) {
    CImg img = binaryGrayPage(w, h, 0);
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            p[y * w + x] = static_cast<std::uint8_t>(((x / 5) % 3 == 1 || ((y + top) / 6) % 4 == 2) ? 35 + x % 7 : 215 - y % 9);
    return img;
}

}  // namespace

TEST(GrayToBinary, AdaptiveRegionAndEdgeMethodsWholeAndInBands) {
    // Declared outside the loop so that the contrast check at the end of the test, which expects
    // slice 112, runs under the same profile.
    KezTest::ScopedModelProfile use(brenikProfile());
    // Brightness 128: method 8 takes 255 - 143 and the contrast, method 10
    // the threshold table's 147 twice.
    struct Case {
        std::uint64_t method;
        std::int32_t slice1, slice2;
    } const cases[] = {{8, 112, 100}, {10, 147, 147}};
    for (const Case& c : cases) {
        CImg whole = strokePage(45, 36, 0);
        // The expected bytes have to be made first, as IP overwrites the gray page they are made
        // from.
        const std::vector<std::uint8_t> want = binarisedDirectly(whole, static_cast<std::uint32_t>(c.method), c.slice1,
                                                                 c.slice2);
        CGrayToBinary stage;
        auto rec = binaryRecord(c.method, 128, 100);
        ASSERT_EQ(stage.setInfo(whole, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(whole), RTN_OK) << c.method;
        ASSERT_EQ(whole.info().lBps, 1);
        EXPECT_EQ(KezTest::allBytes(whole), want) << c.method;
        EXPECT_GT(blackPixels(whole), 0) << c.method;

        // In bands every band is a page of its own to these binarisers.
        CImg bands[3] = {strokePage(45, 12, 0), strokePage(45, 12, 12), strokePage(45, 12, 24)};
        std::vector<std::uint8_t> wants[3];
        for (int b = 0; b < 3; ++b)
            wants[b] = binarisedDirectly(bands[b], static_cast<std::uint32_t>(c.method), c.slice1, c.slice2);
        ASSERT_EQ(stage.setInfoFirst(bands[0], &rec), RTN_OK);
        EXPECT_EQ(stage.IPFirst(bands[0]), RTN_OK) << c.method;
        EXPECT_EQ(stage.IPMiddle(bands[1]), RTN_OK) << c.method;
        // The counter stays at 0 here, where error diffusion would show 24 lines: no position is
        // carried between the bands.
        EXPECT_EQ(stage.binFuncInfo().lLineCount, 0);
        EXPECT_EQ(stage.IPLast(bands[2]), RTN_OK) << c.method;
        for (int b = 0; b < 3; ++b) EXPECT_EQ(KezTest::allBytes(bands[b]), wants[b]) << c.method << " band " << b;
    }

    // Method 8's second slice is the contrast: it sets the step limits.
    std::vector<std::uint8_t> results[2];
    const std::uint64_t contrasts[2] = {40, 250};
    for (int k = 0; k < 2; ++k) {
        CImg page = strokePage(45, 36, 0);
        const std::vector<std::uint8_t> want = binarisedDirectly(page, 8, 112, static_cast<std::int32_t>(contrasts[k]));
        CGrayToBinary stage;
        auto rec = binaryRecord(8, 128, contrasts[k]);
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        results[k] = KezTest::allBytes(page);
        EXPECT_EQ(results[k], want) << contrasts[k];
    }
    // Without this, the equality checks would also pass if the second slice had no effect on
    // either path.
    EXPECT_NE(results[0], results[1]);
}

TEST(GrayToBinary, ActiveThresholdKeepsTextOnAShadedSheet) {
    // Strokes 70 levels darker than a background that darkens from 245 to
    // 95 across the sheet: one fixed threshold loses the strokes on one
    // side or the background on the other; the threshold image keeps both.
    constexpr std::int64_t w = 400, h = 300;
    // Strokes are 3 pixels wide and 16 apart in both directions, with a gap of 7 pixels in every
    // 40, so the grid does not close into boxes.
    auto stroke = [](std::int64_t x, std::int64_t y) { return (x % 16 < 3 && y % 40 > 6) || (y % 16 < 3 && x % 40 > 6); };
    auto page = [&] {
        CImg img = binaryGrayPage(w, h, 0);
        auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                // Integer division steps the background down: 245 at x = 0, 170 at x = 200 and 96
                // at x = 399.
                const int background = 245 - static_cast<int>(150 * x / w);
                p[y * w + x] = static_cast<std::uint8_t>(stroke(x, y) ? background - 70 : background);
            }
        return img;
    };
    // Shares of stroke pixels kept black and of background pixels kept white.
    auto score = [&](const CImg& bin) {
        const auto* p = static_cast<const std::uint8_t*>(bin.info().lpImage);
        double strokes = 0, black = 0, ground = 0, white = 0;
        // A margin of 8 pixels is left out on each side, so the scores do not depend on how the
        // edges are treated.
        for (std::int64_t y = 8; y < h - 8; ++y)
            for (std::int64_t x = 8; x < w - 8; ++x) {
                const bool b = (p[y * bin.info().lSync + (x >> 3)] >> (7 - (x & 7))) & 1;
                if (stroke(x, y)) {
                    ++strokes;
                    black += b;
                } else {
                    ++ground;
                    white += !b;
                }
            }
        return std::pair{black / strokes, white / ground};
    };
    KezTest::ScopedModelProfile brenik(brenikProfile());
    CImg active = page(), fixed = page();
    CGrayToBinary stage;
    auto rec = binaryRecord(CGrayToBinary::METHOD_ACTIVE_THRESHOLD, 128, 128);
    ASSERT_EQ(stage.setInfo(active, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(active), RTN_OK);
    // The same stage takes a new method once the page before is finished; setInfo replaces the
    // record.
    rec = binaryRecord(0, 128);
    ASSERT_EQ(stage.setInfo(fixed, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(fixed), RTN_OK);
    const auto [activeStrokes, activeGround] = score(active);
    const auto [fixedStrokes, fixedGround] = score(fixed);
    EXPECT_GT(activeStrokes, 0.9);
    EXPECT_GT(activeGround, 0.9);
    // Brightness 128 gives the fixed slice 147. Background falls below it from about x = 264,
    // where 245 - 99 = 146, so roughly a third of the ground turns black. Strokes left of about x
    // = 78 are lighter than 147 and vanish. The lower share is therefore that of the ground, near
    // 0.67.
    EXPECT_LT(std::min(fixedStrokes, fixedGround), 0.8);
}
