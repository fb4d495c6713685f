// The Brenik flat entry points: requests, the queries, handles, the
// calibration scans turned into lines, the shading build with its debug
// dumps, and the lock pair on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviZeddik/Morvi.h"
#include "support/ImageFixture.h"
#include "support/TempRoots.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// EXPECT_ is used here and not ASSERT_, because ASSERT_ returns without a value and so does not
// compile in a function that returns an image.
CImg grayPage(std::int64_t w, std::int64_t h, std::uint8_t v) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    // tImageSize covers any row padding too, so a check on raw bytes meets one known value
    // throughout.
    std::memset(img.info().lpImage, v, img.info().tImageSize);
    return img;
}

// A raw 300-dpi plane-order calibration scan: `width` samples a line, line
// y of every plane holding `10 y + plane` in every byte.
CImg rawScan(std::int64_t width, std::int64_t lines) {
    CImg raw;
    EXPECT_TRUE(raw.createImg(width, lines, 8, 3, Kez::LINE_ORDER, 300, 300));
    const Kez::tagIMAGEINFO& d = raw.info();
    for (std::int64_t y = 0; y < lines; ++y)
        for (int plane = 0; plane < 3; ++plane)
            std::memset(static_cast<std::uint8_t*>(d.lpImage) + (3 * y + plane) * d.lSync, 10 * y + plane, d.lSync);
    return raw;
}

// Fields not set here stay zero; the dump test relies on that when it looks for an Offset1 of 0 in
// the log.
tagADJUSTINFO calibration(bool duplex) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = duplex ? 1 : 0;
    info.lXResolution = 300;
    info.ScanMode = 2;
    return info;
}

}  // namespace

// The three images differ in size and grey value, so a swapped, resized or overwritten one shows.
// The byte copies have to be taken before the first call. The overloads with a handle must refuse
// a null request both with a real handle and with a null one, and deleteMorvi has to accept null.
TEST(MorviEntries, NullRequestsTouchNothing) {
    CImg in = grayPage(6, 4, 77), out = grayPage(2, 2, 5), back = grayPage(3, 3, 9);
    const auto inBytes = KezTest::allBytes(in), outBytes = KezTest::allBytes(out);
    EXPECT_EQ(FilterSimplex(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterSimplexFirst(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterDuplexLast(out, back, in, nullptr), RTN_PAR);
    EXPECT_EQ(NormalFilterSimplex(out, in, nullptr, true), RTN_PAR);
    EXPECT_EQ(NormalFilterFolio(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(AdjustLightNext(in, nullptr), RTN_PAR);
    EXPECT_EQ(AdjustLightLast(out, back, in, nullptr), RTN_PAR);
    EXPECT_EQ(AdjustLightFix(in, out, nullptr, SIDE_FRONT, nullptr, 0), RTN_PAR);
    EXPECT_EQ(KezTest::allBytes(in), inBytes);
    EXPECT_EQ(KezTest::allBytes(out), outBytes);
    EXPECT_EQ(back.info().lWidth, 3);
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FilterSimplex(handle, out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterSimplex(nullptr, out, in, nullptr), RTN_PAR);
    deleteMorvi(handle);
    deleteMorvi(nullptr);
}

// The offset is set without a handle and outlives the call, so the test must put the default back:
// a later test expects -187 at 600 dpi again. At 300 dpi the value is half of that, -93.5, cut
// towards zero to -93.
TEST(MorviEntries, OffsetAndDummyPixels) {
    EXPECT_EQ(getOffset(600), -187);
    EXPECT_EQ(getOffset(300), -93);
    setOffset(8500);
    EXPECT_EQ(getOffset(600), 200);
    setOffset(CSpecialFilter::kDefaultOffset);
    struct Case {
        long dpi;
        int mode;
        long count;
    };
    // Modes 0 and 1 give 40 pixels at 300 dpi and 80 at 600, and 200 dpi gets 40 as well. The
    // modes outside that pair must give 0. Mode 1 << 30 also catches an index scaled in 32 bits,
    // where four times the mode wraps to 0.
    for (const Case& c : {Case{300, 1, 40}, Case{600, 0, 80}, Case{600, 1, 80}, Case{300, 0, 40}, Case{200, 0, 40},
                          Case{600, 2, 0}, Case{300, -1, 0}, Case{600, 1 << 30, 0}})
        EXPECT_EQ(getDummyPixelCount(c.dpi, c.mode), c.count) << c.dpi << " " << c.mode;
    const tagDUMMYPIXELS none = CSpecialFilter::getDummyPixels(600, 7);
    EXPECT_EQ(none.left + none.middle + none.right, 0);
    EXPECT_EQ(setOcrPath(nullptr), -1);
}

TEST(MorviEntries, SimplexWholeAndBandsThroughAHandle) {
    // An already collected gray page, inverted by the normal chain.
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERSIMPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = CImg::describe(0, 0, 16, 8, 16, 8, 1, Kez::PIXEL_ORDER, 300, 300);
    r.output = r.input;
    r.normal.ulSize = 160;
    r.normal.bInverse = 1;
    r.special.ulSize = sizeof r.special;
    r.special.pCollectModeInfo = &mode;
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    CImg in = grayPage(16, 8, 0x30), out;
    ASSERT_EQ(FilterSimplex(handle, out, in, &r), RTN_OK);
    // The filter takes over the input's page, so a caller must not use it after a successful call.
    // The result is in out alone, where 0x30 has become 0xFF - 0x30 = 0xCF.
    EXPECT_TRUE(in.isNull());
    EXPECT_EQ(KezTest::allBytes(out), std::vector<std::uint8_t>(out.info().tImageSize, 0xCF));
    // Three bands give the same page.
    std::vector<std::uint8_t> joined;
    // Bands of 3, 3 and 2 lines make up the 8 lines of the page and go through one handle in the
    // order First, Middle, Last. The output is joined before it is compared, so it does not matter
    // which call releases a line.
    for (int band = 0; band < 3; ++band) {
        CImg b = grayPage(16, band == 2 ? 2 : 3, 0x30), o;
        const tagRTN rr = band == 0   ? FilterSimplexFirst(handle, o, b, &r)
                          : band == 1 ? FilterSimplexMiddle(handle, o, b, &r)
                                      : FilterSimplexLast(handle, o, b, &r);
        ASSERT_EQ(rr, RTN_OK);
        const auto bytes = KezTest::allBytes(o);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(joined, KezTest::allBytes(out));
    deleteMorvi(handle);
}

TEST(MorviEntries, CalibrationScansBecomeOneAveragedLinePerSide) {
    // A duplex scan of width 2W (W = 2592 samples of 864 three-sample
    // groups a side at 300 dpi): each side's line is at most W less its
    // 40 dummy pixels.
    const std::int64_t W = 2592;
    tagADJUSTINFO info = calibration(true);
    CImg scan = rawScan(2 * W, 4), front, back;
    ASSERT_EQ(AdjustLightLast(front, back, scan, &info), RTN_OK);
    for (const CImg* side : {&front, &back}) {
        EXPECT_LE(side->info().lWidth, W - getDummyPixelCount(300, 0));
        EXPECT_GT(side->info().lWidth, 0);
        EXPECT_EQ(side->info().lHeight, 1);
    }
    EXPECT_TRUE(scan.isNull());

    // Simplex: the mean of lines 0 to 3 (plane p: 10 y + p) is 15 + p.
    info = calibration(false);
    CImg simplex = rawScan(W, 4), line, none;
    ASSERT_EQ(AdjustLightLast(line, none, simplex, &info), RTN_OK);
    EXPECT_EQ(line.info().lWidth, W - 40);
    EXPECT_EQ(line.info().lHeight, 1);
    const auto* p = static_cast<const std::uint8_t*>(line.info().lpImage);
    // The averaged line may hold 8 or 16 bits a sample, in plane or in pixel order, and the checks
    // below follow whichever it is. Sample 5 of plane 1 lies at lSync + 5 steps in plane order and
    // at 3 x 5 + 1 = 16 steps in pixel order.
    const std::int64_t step = line.info().lBps == 16 ? 2 : 1;
    const bool planes = line.info().ulRGBOrder == Kez::LINE_ORDER;
    EXPECT_EQ(p[0], 15);
    EXPECT_EQ(p[planes ? line.info().lSync + 5 * step : step * (3 * 5 + 1)], 16);
    EXPECT_EQ(p[planes ? 2 * line.info().lSync : 2 * step], 17);

    // A scan without lines has no mean line.
    CImg empty, f2, b2;
    EXPECT_EQ(AdjustLightLast(f2, b2, empty, &info), RTN_PAR);
}

TEST(MorviEntries, FixBuildsShadingAndDumpsItsLinesWhenAsked) {
    KezTest::TempRoots roots;
    roots.touchTmp("ShadingDebug");
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    tagADJUSTINFO info = calibration(false);
    CImg white, black;
    // Four samples in one line, which is why a dump below must have four lines of text.
    ASSERT_TRUE(white.createImg(4, 1, 16, 1, Kez::PIXEL_ORDER, 300, 300));
    ASSERT_TRUE(black.createImg(4, 1, 16, 1, Kez::PIXEL_ORDER, 300, 300));
    for (int i = 0; i < 4; ++i) {
        static_cast<std::uint16_t*>(white.info().lpImage)[i] = static_cast<std::uint16_t>(3000 + i);
        static_cast<std::uint16_t*>(black.info().lpImage)[i] = 100;
    }
    // A light-curve block of the wrong length is only logged.
    std::vector<unsigned char> block(100, 0);
    // The call still returns RTN_OK, so the log text is the one sign that the curve was not
    // loaded.
    EXPECT_EQ(AdjustLightFix(handle, white, black, &info, SIDE_BACK, block.data(), block.size()), RTN_OK);
    // The cast is valid only while createMorvi hands out a CSpecialFilter pointer itself; a
    // pointer to one of its bases could have another address.
    auto* filter = static_cast<CSpecialFilter*>(handle);
    ASSERT_NE(filter->shading(SIDE_BACK), nullptr);
    filter->clear();
    EXPECT_NE(filter->shading(SIDE_BACK), nullptr) << "the shading stage survives clear";
    deleteMorvi(handle);
    // The logger is released first, so that no text still held in a buffer can be missing from the
    // file read below.
    Kez::KezLogger::releaseGlobalLogger();

    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("AdjustLightCurve data is not loaded.\n"), std::string::npos) << log;
    for (const char* name : {"Back_White_ShadingData.log", "Back_Black_ShadingData.log"}) {
        const std::string dump = KezTest::TempRoots::readFile(roots.tmp() + name);
        EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 4) << name << ": one value a line";
    }
    EXPECT_FALSE(std::filesystem::exists(roots.tmp() + "Front_White_ShadingData.log"));
}

// The record is dumped before it is filled in: the log shows Offset1 as 0, though it is 30 after
// the call. Searching backwards from position 0 can match only at the start, so the dump must be
// the first text in the log.
TEST(MorviEntries, FirstDumpsTheRecordAndAnswersTheSelector) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    tagADJUSTINFO info = calibration(true);
    EXPECT_EQ(AdjustLightFirst(&info, 0), 0);
    EXPECT_EQ(AdjustLightFirst(nullptr, 0), RTN_PAR);
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_EQ(log.rfind("<ADJUSTINFO>\n", 0), 0u) << log;
    EXPECT_NE(log.find("    .FrontAdjustInfo.Offset1             0\n"), std::string::npos) << log;
    EXPECT_EQ(info.FrontAdjustInfo.Offset1, 30);
    EXPECT_EQ(info.ScanInfo, 0xFFFF);
}

// The lock must be recursive, and each Lock needs its own Unlock. A plain lock would make this
// test hang, not fail. The refused FilterSimplex leaves its input alone, so Inverse still finds
// the page of ones and turns them into 0xFE.
TEST(MorviEntries, EntriesUnderTheSameThreadsHoldDoNotBlock) {
    LockSpecialFilter();
    LockSpecialFilter();
    EXPECT_EQ(getOffset(600), -187);
    CImg in = grayPage(4, 4, 1), out;
    EXPECT_EQ(FilterSimplex(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(Inverse(in), RTN_OK);
    EXPECT_EQ(static_cast<const std::uint8_t*>(in.info().lpImage)[0], 0xFE);
    UnlockSpecialFilter();
    UnlockSpecialFilter();
}

TEST(MorviEntries, NextRunsTheStateMachineOnTheScansLines) {
    // Packed 12-bit raw scans at 300 dpi (every sample `level`): collected,
    // widened to 16 bits and averaged, then one step each.
    auto scanAt = [](std::uint16_t level) {
        CImg raw;
        EXPECT_TRUE(raw.createImg(2592, 3, 12, 3, Kez::LINE_ORDER, 300, 300));
        auto* p = static_cast<std::uint8_t*>(raw.info().lpImage);
        // Two 12-bit samples share three bytes: the low 8 bits of the first, its high 4 bits below
        // the low 4 of the second, then the high 8 of the second. Level 96 (0x060) gives 0x60,
        // 0x00, 0x06.
        const std::uint8_t packed[3] = {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>((level >> 8) | (level & 15) << 4),
                                        static_cast<std::uint8_t>(level >> 4)};
        // A row of 2592 samples takes 3888 bytes, a multiple of 3, so without padding the pattern
        // starts afresh on each row.
        for (std::uint64_t i = 0; i < raw.info().tImageSize; ++i) p[i] = packed[i % 3];
        return raw;
    };
    tagADJUSTINFO info = calibration(false);
    // First has to run before Next: it sets the starting values (Offset1 30, ScanInfo 0xFFFF) in
    // the record, which then carries the state from one Next to the following one.
    EXPECT_EQ(AdjustLightFirst(&info, 0), 0);
    CImg dark = scanAt(96);
    ASSERT_EQ(AdjustLightNext(dark, &info), RTN_OK);
    EXPECT_EQ(info.FrontAdjustInfo.Offset1, 30) << "a dark level of 96 keeps the offset";
    EXPECT_EQ(info.ScanInfo, 0xFEFE);
    // A newly built scan, so the second step does not depend on what the first call left of its
    // input. The offset step is done, and this one sets the LED value.
    CImg again = scanAt(96);
    ASSERT_EQ(AdjustLightNext(again, &info), RTN_OK);
    EXPECT_EQ(info.FrontAdjustInfo.RedLED, 8191);
}
