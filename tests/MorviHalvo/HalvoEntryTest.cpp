// The Halvo entry points: the static filter and handles, the duplex forms'
// ownership of the images, the feed offset and dummy pixels, the
// calibration entries, and hostile requests and calibration scans.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MorviHalvo/Morvi.h"
#include "MorviZeddik/ModelProfiles.h"
#include "HalvoRequests.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Halvo;

namespace {

using Simplex = KezTest::HalvoSimplex;
using Duplex = KezTest::HalvoDuplex;

// Drives the model's free functions from outside, through requests built by the shared helpers,
// and judges them by return code, by which images end up empty and by exact page bytes. The
// fixture holds the Halvo profile for the length of one test. The functions called without a
// handle work on state that outlives a call, such as the offset, so a test that changes the offset
// sets the default again at its end. The page helpers below give every row its own byte values,
// which makes a shifted or swapped row visible.
class HalvoEntry : public ::testing::Test {
protected:
    KezTest::ScopedModelProfile m_profile{halvoProfile()};
};

// A byte is its index in the row plus 9 times the row plus the seed, modulo 256: with seed 3, byte
// 5 of row 2 is 5 + 18 + 3 = 26. Different seeds keep front and back apart.
CImg colourPage(std::int64_t w, std::int64_t h, std::uint8_t seed) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < 3 * w; ++x) p[y * img.info().lSync + x] = static_cast<std::uint8_t>(x + 9 * y + seed);
    return img;
}

// The bytes of columns [from, from + width) of an 8-bit colour page.
std::vector<std::uint8_t> columns(const CImg& img, std::int64_t from, std::int64_t width) {
    std::vector<std::uint8_t> out;
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < img.info().lHeight; ++y) {
        // Rows are found by lSync but copied without their padding, so pages of different widths
        // can be compared. For the 24 pixel folio sheet, columns 12 to 23 start at byte 36 of the
        // row and take 36 bytes.
        const std::uint8_t* row = p + y * img.info().lSync + 3 * from;
        out.insert(out.end(), row, row + 3 * width);
    }
    return out;
}

}  // namespace

TEST_F(HalvoEntry, NullRequestsAnswerTwoAndTouchNothing) {
    // The outputs start as real pages of differing sizes and seeds, because an empty output could
    // not show whether a refused call had cleared or replaced it.
    CImg in = colourPage(8, 4, 1), out = colourPage(2, 2, 7), back = colourPage(3, 3, 9);
    const auto inBytes = KezTest::allBytes(in), outBytes = KezTest::allBytes(out), backBytes = KezTest::allBytes(back);
    EXPECT_EQ(FilterSimplex(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterSimplexFirst(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterDuplex(out, back, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterDuplexLast(out, back, in, nullptr), RTN_PAR);
    // Here the same image is both the back output and the back input; the null request has to be
    // refused before either role touches it.
    EXPECT_EQ(FilterDuplex(out, back, in, back, nullptr), RTN_PAR);
    EXPECT_EQ(NormalFilterSimplex(out, in, nullptr, true), RTN_PAR);
    EXPECT_EQ(NormalFilterFolio(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(KezTest::allBytes(in), inBytes);
    EXPECT_EQ(KezTest::allBytes(out), outBytes);
    EXPECT_EQ(KezTest::allBytes(back), backBytes);

    Simplex s(in.info());
    // The forms with a leading handle get a null one here. The request is valid, so the refusal
    // can only come from the handle.
    EXPECT_EQ(FilterSimplex(nullptr, out, in, &s.r), RTN_PAR);
    EXPECT_EQ(AdjustLightFix(nullptr, in, back, nullptr, SIDE_FRONT, nullptr, 0), RTN_PAR);
    EXPECT_EQ(AdjustLightFirst(nullptr, 0), RTN_PAR);
    EXPECT_EQ(AdjustLightNext(in, nullptr), RTN_PAR);
    EXPECT_EQ(AdjustLightLast(out, back, in, nullptr), RTN_PAR);
    EXPECT_EQ(KezTest::allBytes(in), inBytes);
    // Nothing is asserted: the test only needs this call to return.
    deleteMorvi(nullptr);
}

TEST_F(HalvoEntry, DuplexHandsOutBothSidesOrLeavesTheOutputs) {
    setOffset(0);  // the sides line up: the back keeps all its lines
    const CImg frontPage = colourPage(12, 5, 3), backPage = colourPage(12, 5, 80);
    // The back output starts as an unrelated 2 x 2 page, so the comparison below proves it was
    // replaced. The inputs are copies, as the call empties them and the originals serve as the
    // expected result.
    CImg in = frontPage, inBack = backPage, outFront, outBack = colourPage(2, 2, 1);
    Duplex d(frontPage.info());
    // The back arrives as an image of its own: the filter takes it over
    // (not emptied before the page), and hands it out processed.
    ASSERT_EQ(FilterDuplex(outFront, outBack, in, inBack, &d.r), RTN_OK);
    EXPECT_TRUE(in.isNull());
    EXPECT_TRUE(inBack.isNull());
    EXPECT_EQ(KezTest::allBytes(outFront), KezTest::allBytes(frontPage));
    EXPECT_EQ(KezTest::allBytes(outBack), KezTest::allBytes(backPage));

    // Folio: one sheet, the two sides side by side; the back output empty.
    CImg sheet, none = colourPage(2, 2, 1);
    in = frontPage;
    inBack = backPage;
    d.r.bFolio = 1;
    ASSERT_EQ(FilterDuplex(sheet, none, in, inBack, &d.r), RTN_OK);
    EXPECT_TRUE(none.isNull());
    // Two sides of 12 pixels make a sheet of 24, the front on the left and the back on the right
    // in its own column order, not mirrored.
    ASSERT_EQ(sheet.info().lWidth, 24);
    EXPECT_EQ(columns(sheet, 0, 12), columns(frontPage, 0, 12));
    EXPECT_EQ(columns(sheet, 12, 12), columns(backPage, 0, 12));

    // A failing call leaves the back output as the caller passed it.
    in = frontPage;
    const CImg keep = colourPage(3, 3, 5);
    CImg front2, back2 = keep;
    // The request is reused, so only this flag turns a call that worked into one that is refused.
    d.r.normalFront.bAutoSize = 1;  // no corner record: refused
    EXPECT_EQ(FilterDuplex(front2, back2, in, &d.r), RTN_PAR);
    EXPECT_TRUE(front2.isNull());
    EXPECT_EQ(KezTest::allBytes(back2), KezTest::allBytes(keep));
    // The offset is shared by the calls made without a handle; left at 0 it would carry over into
    // later tests of this process.
    setOffset(CSpecialFilter::kDefaultOffset);
}

TEST_F(HalvoEntry, StaticFilterAndHandleGiveTheSamePage) {
    const CImg page = colourPage(16, 6, 2);
    // Each run uses up its input, so both get a copy and the original page remains as the
    // reference.
    CImg a = page, b = page, outA, outB;
    Simplex s(page.info());
    ASSERT_EQ(FilterSimplex(outA, a, &s.r), RTN_OK);
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(FilterSimplex(handle, outB, b, &s.r), RTN_OK);
    deleteMorvi(handle);
    EXPECT_TRUE(a.isNull());
    // The request switches on nothing that alters pixels, so the output must equal the input byte
    // for byte; the next check then ties the handle's result to the static one.
    EXPECT_EQ(KezTest::allBytes(outA), KezTest::allBytes(page));
    EXPECT_EQ(KezTest::allBytes(outA), KezTest::allBytes(outB));
    // The normal chain alone, with either side's stages.
    CImg c = page, outC;
    EXPECT_EQ(NormalFilterSimplex(outC, c, &s.r, false), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(outC), KezTest::allBytes(page));
}

TEST_F(HalvoEntry, OffsetInLinesSaturatesAndDummyPixelsAreNone) {
    setOffset(8500);
    // The line count is offset times resolution over 25400, cut towards zero: 8500 * 300 / 25400 =
    // 100.4 gives 100, and at 600 it is 200.8, which gives 200 and not 201.
    EXPECT_EQ(getOffset(300), 100);
    EXPECT_EQ(getOffset(600), 200);
    EXPECT_EQ(getOffset(0), 0);
    // The product needs 128 bits: exact where the result fits, saturated
    // where it does not, never wrapped.
    setOffset(LONG_MAX);
    // The product is far beyond a long, but dividing by 25400 brings it back into range, so the
    // exact value is expected and not the limit.
    EXPECT_EQ(getOffset(600), static_cast<long>(static_cast<__int128>(LONG_MAX) * 600 / 25400));
    // Here even the quotient is too large for a long. The result stops at the limit that has the
    // sign of the product, as the negative resolution on the next line shows for LONG_MIN.
    EXPECT_EQ(getOffset(LONG_MAX), LONG_MAX);
    EXPECT_EQ(getOffset(LONG_MIN), LONG_MIN);
    setOffset(-3);
    EXPECT_EQ(getOffset(LONG_MAX), static_cast<long>(static_cast<__int128>(LONG_MAX) * -3 / 25400));
    setOffset(CSpecialFilter::kDefaultOffset);
    // Modes 0 and 1 are the two rows of the profile's tables; 2 and -1 lie outside them and must
    // also answer 0.
    for (int mode : {0, 1, 2, -1}) {
        EXPECT_EQ(getDummyPixelCount(600, mode), 0) << mode;
        EXPECT_EQ(getDummyPixelCount(300, mode), 0) << mode;
    }
    EXPECT_EQ(setOcrPath(nullptr), -1);
    // A path of 1024 characters is refused in the same way as a null one.
    EXPECT_EQ(setOcrPath(std::string(1024, 'a').c_str()), -1);
    EXPECT_EQ(setOcrPath("/usr/share/ocr"), 0);
}

TEST_F(HalvoEntry, CalibrationThroughTheEntries) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = 1;
    info.lXResolution = 300;
    info.ScanMode = 2;
    // The answer is the sensor mode held by the shared filter, so it is compared with that object
    // and not with a fixed number.
    EXPECT_EQ(AdjustLightFirst(&info, 0), SpecialFilter.adjustLight().sensorMode());
    // The record carries the progress of the calibration between calls: the first byte of ScanInfo
    // is 0xFF after the opening call and 0xFE after the first scan, so the calls must use the same
    // record in this order.
    EXPECT_EQ(info.ScanInfo[0], 0xFF);
    // Eight raw 8-bit lines, both sides side by side, at level 8: offsets kept.
    CImg scan = KezTest::makeImage(20, 8, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(20 * 3 * 8, 8));
    ASSERT_EQ(AdjustLightNext(scan, &info), RTN_OK);
    EXPECT_EQ(info.ScanInfo[0], 0xFE);
    EXPECT_EQ(info.FrontAdjustInfo.Offset1, 0x66);
    // The data source's finish: no record, no block, an empty black image.
    CImg white = KezTest::makeImage(4, 1, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(12, 230)), black;
    EXPECT_EQ(AdjustLightFix(white, black, nullptr, SIDE_FRONT, nullptr, 0), RTN_OK);
    const std::uint8_t block[8] = {};
    EXPECT_EQ(AdjustLightFix(white, black, nullptr, SIDE_BACK, block, sizeof block), RTN_OK);
}

TEST_F(HalvoEntry, HostileRequestsAndCalibrationScansAreRefused) {
    const CImg page = colourPage(16, 6, 4);
    Simplex s(page.info());
    struct Call {
        const char* what;
        // The cases are lambdas without captures, so they convert to plain function pointers;
        // whatever a case needs has to come through its arguments or be built inside it.
        int (*run)(Simplex&, const CImg&);
    } calls[] = {
        {"size 0", [](Simplex& q, const CImg& p) { CImg in = p, out; q.r.ulSize = 0; return FilterSimplex(out, in, &q.r); }},
        {"a size between the two",
         [](Simplex& q, const CImg& p) {
             CImg in = p, out;
             // Filter requests are refused at 447, 449, 687 and 689 bytes; 600 lies between those
             // two pairs and matches neither accepted size.
             q.r.ulSize = 600;
             return NormalFilterSimplex(out, in, &q.r, true);
         }},
        {"16-bit page to collect",
         [](Simplex& q, const CImg& p) {
             CImg in = KezTest::makeImage(4, 2, 16, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(48, 1)), out;
             q.mode.nCollectMode = 2;
             return FilterSimplex(out, in, &q.r);
         }},
        {"a band of another width",
         [](Simplex& q, const CImg& p) {
             CImg first = p, out;
             // The first band must be accepted, or the test would not reach the width check. The
             // answer -1 marks such a failed preparation, which the loop at the end keeps apart
             // from a refusal.
             if (FilterSimplexFirst(out, first, &q.r) != RTN_OK) return -1;
             CImg narrow = colourPage(8, 6, 1);
             return FilterSimplexLast(out, narrow, &q.r);
         }},
        {"calibration scan of 16 bits",
         [](Simplex&, const CImg&) {
             tagADJUSTINFO info{};
             info.bDuplex = 1;
             CImg scan = KezTest::makeImage(4, 2, 16, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(48, 1));
             return AdjustLightNext(scan, &info);
         }},
        {"calibration scan without lines",
         [](Simplex&, const CImg&) {
             tagADJUSTINFO info{};
             CImg scan, front, back;
             return AdjustLightLast(front, back, scan, &info);
         }},
        {"calibration scan of one sample, duplex",
         [](Simplex&, const CImg&) {
             tagADJUSTINFO info{};
             info.bDuplex = 1;
             // A duplex line is cut into two halves, and a single sample has none.
             CImg scan = KezTest::makeImage(1, 8, 8, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(8, 9));
             return AdjustLightNext(scan, &info);
         }},
        {"calibration line of one sample per pixel",
         [](Simplex&, const CImg&) {
             tagADJUSTINFO info{};
             info.ulSize = sizeof info;
             info.lXResolution = 300;
             AdjustLightFirst(&info, 0);
             CImg dark = KezTest::makeImage(8, 8, 8, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(64, 8));
             // The dark scan with one sample per pixel is accepted; only the scan after it is
             // refused for the same layout. The first call therefore has to succeed, to move the
             // record on to that step.
             if (AdjustLightNext(dark, &info) != RTN_OK) return -1;
             CImg gray = KezTest::makeImage(8, 8, 8, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(64, 9));
             return AdjustLightNext(gray, &info);
         }},
    };
    for (const Call& c : calls) {
        // Some cases change the request, so every case starts from a fresh one.
        Simplex q(page.info());
        const int r = c.run(q, page);
        EXPECT_NE(r, RTN_OK) << c.what;
        EXPECT_NE(r, -1) << c.what;
    }
}
