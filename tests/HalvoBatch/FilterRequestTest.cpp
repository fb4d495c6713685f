// What the processing thread hands the Halvo filter: the calls of a page
// (one whole-page call, or first, middle and last bands) and the request's
// records for the batch's settings, recorded by the pass-through filter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FilterRecorder.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using namespace HalvoFilterTest;

namespace {

// A gray page two inches by one at 150 dpi, one sheet at a time.
tagScanParam smallPage() {
    // Settings not named here start at zero, so each test states only what it changes.
    tagScanParam p{};
    p.nResolution = 150;
    // Lengths are in 1/1200 inch: 1200 / 1200 x 150 dpi gives 150 pixels across, and 2400 gives
    // 300 lines.
    p.fWidth = 1200;
    p.fLength = 2400;
    p.nColorMode = 1;
    // The upright value: the one-band test gets 150 by 300 out with it, while 2 asks for a turn of
    // 90 degrees.
    p.nRotation = 1;
    return p;
}

// The calls of the batch's first page.
std::vector<Call> firstPage(const tagScanParam& settings, const std::string& scenario = "sheets 1\n",
                            bool protect = false, std::uint32_t* code = nullptr,
                            const COrvaQZ::Pacing& pacing = COrvaQZ::Pacing()) {
    // Declared before the connection, so it is in place before the scan starts and is destroyed
    // after the connection.
    Recorder recorder;
    SimConnection c(feeder(scenario));
    COrvaQZ& s = c.scanner();
    s.SetPacing(pacing);
    tagScanParam p = settings;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(s.StartScan(&p), 0u);
    // Protection is switched on between StartScan and ScanPage, so it is in force when the page's
    // request is made, and it is taken off again before the scan finishes.
    if (protect) s.ProtectImageBuffer(1);
    tagScanParam page{};
    const std::uint32_t result = s.ScanPage(&page);
    // The page's result is only handed on, not checked here. A test that passes no code notices a
    // failed page through its calls alone.
    if (code != nullptr) *code = result;
    s.ProtectImageBuffer(0);
    s.FinishScan();
    // Read after FinishScan. The scenarios used here feed one sheet, so the list holds that page's
    // calls; the returned copy is made before the recorder is destroyed.
    return recorder.calls();
}

}  // namespace

TEST(HalvoFilterRequest, APageThatFitsOneBandIsFilteredInOneCall) {
    // 0 scans one side and 2 scans both; the two differ in entry and in request size.
    for (int duplex : {0, 2}) {
        tagScanParam p = smallPage();
        p.nDuplex = duplex;
        const std::vector<Call> calls = firstPage(p);
        ASSERT_EQ(calls.size(), 1u) << duplex;
        EXPECT_EQ(calls[0].entry, duplex == 2 ? Entry::Duplex : Entry::Simplex);
        // The two-sided request is the larger one, since it carries a normal and a special record
        // for the front and again for the back.
        EXPECT_EQ(calls[0].size, duplex == 2 ? 688u : 448u);
        EXPECT_EQ(calls[0].input.ulRGBOrder, Kez::JPEG_ORDER);
        // The request describes the page without pointing at pixels; the band itself reaches the
        // observer as the separate image argument.
        EXPECT_EQ(calls[0].input.lpImage, nullptr);
        EXPECT_EQ(calls[0].output.lWidth, 150);
        EXPECT_EQ(calls[0].output.lHeight, 300);
    }
}

// A page of several bands: first, middles, last, each band but the last
// more than sides x the band unit of the stream (here 2 KiB in READs of
// 1 KiB), and one request for all of them.
TEST(HalvoFilterRequest, ALargePageGoesInBandsOfMoreThanTheUnitASide) {
    // Both sizes are set far down so that even this small page is cut into several bands.
    COrvaQZ::Pacing pacing;
    pacing.chunkBytes = 1024;
    pacing.bandUnit = 2048;
    for (int duplex : {0, 2}) {
        SCOPED_TRACE(duplex);
        tagScanParam p = smallPage();
        p.nColorMode = 2;
        p.nDuplex = duplex;
        // Starts at a failure value, so the check below passes only if firstPage really stored a
        // 0.
        std::uint32_t code = 1;
        const std::vector<Call> calls = firstPage(p, "sheets 1\nprinted 1\n", false, &code, pacing);
        EXPECT_EQ(code, 0u);
        // Three calls are the least that show a first, a middle and a last band. With fewer, the
        // loop's check for middles would pass without testing anything.
        ASSERT_GE(calls.size(), 3u) << "the stream should need several bands";
        const int sides = duplex == 2 ? 2 : 1;
        const Entry first = duplex == 2 ? Entry::DuplexFirst : Entry::SimplexFirst;
        const Entry middle = duplex == 2 ? Entry::DuplexMiddle : Entry::SimplexMiddle;
        const Entry last = duplex == 2 ? Entry::DuplexLast : Entry::SimplexLast;
        EXPECT_EQ(calls.front().entry, first);
        EXPECT_EQ(calls.back().entry, last);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i > 0 && i + 1 < calls.size()) {
                EXPECT_EQ(calls[i].entry, middle) << i;
            }
            // The last band is left out, as it holds whatever remains of the stream and may be of
            // any size. The others close with the READ that takes them over the limit: one side
            // gives 2049 to 3072 bytes, two sides 4097 to 5120.
            if (i + 1 < calls.size()) {
                EXPECT_GT(calls[i].bandBytes, sides * 2048u) << i;
                EXPECT_LE(calls[i].bandBytes, sides * 2048u + 1024u) << "the crossing READ, no more";
            }
            // A byte comparison covers members that have no expectation of their own. The input
            // record must describe the whole page in each call, not the band being handed over.
            EXPECT_EQ(std::memcmp(&calls[i].input, &calls[0].input, sizeof calls[0].input), 0) << "one request";
        }
    }
}

TEST(HalvoFilterRequest, RecordsFollowTheSettings) {
    // One row of the table: set alters a fresh smallPage(), and check looks at the page's first
    // call. The scenario and the protection have defaults, so a row names them only when it needs
    // others.
    struct Case {
        const char* name;
        std::function<void(tagScanParam&)> set;
        std::function<void(const Call&)> check;
        std::string scenario = "sheets 1\n";
        bool protect = false;
    };
    const Case cases[] = {
        {"automatic colour",
         [](tagScanParam& p) {
             p.nColorMode = 128;
             // Four different numbers, so that a swap between the two level arrays or their
             // elements shows up in the four members checked below.
             p.nAutoColorLevel[0] = 3;
             p.nAutoColorLevel[1] = 5;
             p.nAutoColorLevel2[0] = 2;
             p.nAutoColorLevel2[1] = 7;
             p.nAutoColorType = 1;
         },
         [](const Call& c) {
             const SideSeen& f = c.side[0];
             // A fatal assertion leaves only this lambda. It guards the dereferences that follow,
             // and the loop still goes on to the next case.
             ASSERT_TRUE(f.autoColor);
             EXPECT_EQ(f.autoColor->ulSize, 72u);
             EXPECT_EQ(f.autoColor->lSensitivityOfAutoColor, 3);
             EXPECT_EQ(f.autoColor->ulIntensityOfAutoColor, 5u);
             EXPECT_EQ(f.autoColor->Mode, 1u);
             EXPECT_EQ(f.autoColor->lGraySliceLevel, 2);
             EXPECT_EQ(f.autoColor->lColorDetectValue, 7);
             // Automatic colour also brings a binarisation record and an output of 1 bit. The
             // levels were left at 0, so both are expected at the middle, 128.
             ASSERT_TRUE(f.binary);
             EXPECT_EQ(f.binary->Method, 0u);
             EXPECT_EQ(f.binary->ulBrightness, 128u);
             EXPECT_EQ(f.binary->ulContrast, 128u);
             EXPECT_EQ(f.normal.bInverse, 1);
             EXPECT_EQ(c.output.lBps, 1);
             EXPECT_TRUE(f.tone) << "the scanner leaves the tones to the filter";
             EXPECT_TRUE(f.srgb);
         }},
        {"bleed-through erasure, gray, two sides",
         [](tagScanParam& p) {
             p.nDuplex = 2;
             // Packed setting: the low word is the switch and the high word the level, so 4 << 16
             // | 1 means on with level 4, which arrives as ulCoefficient.
             p.nBleedThrough = 4 << 16 | 1;
             p.nSideOption[0] = 2;
             // Out of range on purpose. The back side must still get its record, with the value
             // replaced by 0.
             p.nSideOption[1] = 7;
             p.nDropOut[0] = 3;
             p.nDropOut[1] = 1;
         },
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].sideOption && c.side[0].dropOut && c.side[1].sideOption && c.side[1].dropOut);
             EXPECT_EQ(c.side[0].sideOption->ulSize, 40u);
             EXPECT_EQ(c.side[0].sideOption->lpColor, 2u);
             EXPECT_EQ(c.side[0].dropOut->lpColor, 3u);
             EXPECT_EQ(c.side[1].sideOption->lpColor, 0u) << "7 is no option";
             EXPECT_EQ(c.side[1].dropOut->lpColor, 1u);
             // nBleedThrough is a single setting for the page, so both sides must carry the same
             // record.
             for (const SideSeen& s : c.side) {
                 ASSERT_TRUE(s.eraseBack);
                 EXPECT_EQ(s.eraseBack->ulSize, 24u);
                 EXPECT_EQ(s.eraseBack->ulCoefficient, 4u);
                 EXPECT_EQ(s.eraseBack->ulThreshold, 30u);
             }
         }},
        {"bleed-through erasure, colour",
         [](tagScanParam& p) {
             p.nColorMode = 2;
             p.nBleedThrough = 2 << 16 | 1;
             // Set although it should have no effect: colour has several samples a pixel, so the
             // option must not produce a record.
             p.nSideOption[0] = 2;
         },
         [](const Call& c) {
             EXPECT_FALSE(c.side[0].sideOption) << "drop-out needs one sample";
             EXPECT_FALSE(c.side[0].dropOut);
             EXPECT_TRUE(c.side[0].eraseBack);
         }},
        {"third binarisation",
         [](tagScanParam& p) {
             p.nColorMode = 0;
             p.nBinarizeType = 2;
             // This method takes its levels from the nPramix settings and passes them through
             // unscaled, 100 and 150.
             p.nPramixBrightness = 100;
             p.nPramixContrast = 150;
             p.nEdgeEmphasis = 2 << 16 | 1;
             p.nBleedThrough = 3 << 16 | 1;
             // Decoys: if the ordinary levels were used, ulBrightness would be 120 instead of 100,
             // and they must not bring a tone record either.
             p.nBrightness[0] = p.nBrightness[1] = 120;
             p.nContrast[0] = p.nContrast[1] = 4;
         },
         [](const Call& c) {
             const SideSeen& f = c.side[0];
             ASSERT_TRUE(f.binary);
             EXPECT_EQ(f.binary->ulSize, 32u);
             EXPECT_EQ(f.binary->Method, 8u);
             EXPECT_EQ(f.binary->ulBrightness, 100u);
             EXPECT_EQ(f.binary->ulContrast, 150u);
             // Edge emphasis and bleed-through erasure were both switched on above; with this
             // method they are left out.
             EXPECT_FALSE(f.edge);
             EXPECT_FALSE(f.eraseBack);
             EXPECT_FALSE(f.tone);
             // Present without being asked for: a page of one sample carries the record even when
             // the option is 0.
             EXPECT_TRUE(f.sideOption);
             EXPECT_EQ(f.normal.bInverse, 1);
         }},
        {"first binarisation, back levels",
         [](tagScanParam& p) {
             p.nColorMode = 0;
             p.nBinarizeType = 1;
             p.nDuplex = 2;
             // Only the front gets levels. The back stays at 0, to show what each record makes of
             // a missing level.
             p.nBrightness[0] = 90;
             p.nContrast[0] = 6;
             p.bInverse = 1;
         },
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].binary && c.side[1].binary);
             EXPECT_EQ(c.side[0].binary->Method, 1u);
             EXPECT_EQ(c.side[0].binary->ulBrightness, 90u);
             // Contrast is a small step widened to a byte. The expected values fit 1 + (n - 1) x
             // 254 / 6 rounded down: 6 gives 1 + 211 = 212, and 2 gives 1 + 42 = 43.
             EXPECT_EQ(c.side[0].binary->ulContrast, 212u);
             EXPECT_EQ(c.side[1].binary->ulBrightness, 128u) << "level 0: the middle";
             EXPECT_EQ(c.side[1].binary->ulContrast, 128u);
             ASSERT_TRUE(c.side[0].tone && c.side[1].tone);
             EXPECT_EQ(c.side[0].tone->ucBrightness, 90);
             EXPECT_EQ(c.side[0].tone->ucContrast, 212);
             // Level 0 is treated differently by the two records: the binarisation record replaces
             // it with 128, while the tone record keeps it as 0.
             EXPECT_EQ(c.side[1].tone->ucContrast, 0);
             // The flag reaches the filter turned round on a binarised page: bInverse 1 in the
             // settings gives 0 here, and the cases that leave it 0 expect 1.
             EXPECT_EQ(c.side[0].normal.bInverse, 0);
         }},
        {"brightness and contrast in the scanner",
         [](tagScanParam& p) {
             // Both sides have the same levels, neither of them 0, and no curve is given. The
             // scanner applies these itself, so a tone record would apply them twice.
             p.nBrightness[0] = p.nBrightness[1] = 100;
             p.nContrast[0] = p.nContrast[1] = 5;
         },
         [](const Call& c) {
             EXPECT_FALSE(c.side[0].tone);
             EXPECT_FALSE(c.side[0].srgb);
             // The shading record does not depend on who does the toning and is still there.
             EXPECT_EQ(c.side[0].shadingSize, 232u);
         }},
        {"two sides, each its own tone",
         [](tagScanParam& p) {
             p.nDuplex = 2;
             // Different levels for the two sides, which here leave the toning to the filter, with
             // one record for each side.
             p.nBrightness[0] = 10;
             p.nBrightness[1] = 20;
             p.nContrast[0] = 2;
             // The first index picks the table: 0 is the gray one and 3 the blue one. Marking
             // entry 0 of one and entry 255 of the other checks both ends of the copy.
             p.GammaFront[0][0] = 11;
             p.GammaFront[3][255] = 33;
             p.GammaBack[0][0] = 22;
         },
         [](const Call& c) {
             EXPECT_EQ(c.size, 688u);
             ASSERT_TRUE(c.side[0].tone && c.side[1].tone);
             EXPECT_EQ(c.side[0].tone->ulSize, 1040u);
             EXPECT_EQ(c.side[0].tone->ucBrightness, 10);
             EXPECT_EQ(c.side[0].tone->ucContrast, 43);
             EXPECT_EQ(c.side[0].tone->ucGrayTable[0], 11);
             EXPECT_EQ(c.side[0].tone->ucBlueTable[255], 33);
             EXPECT_EQ(c.side[1].tone->ucBrightness, 20);
             EXPECT_EQ(c.side[1].tone->ucContrast, 0);
             EXPECT_EQ(c.side[1].tone->ucGrayTable[0], 22);
             for (const SideSeen& s : c.side) {
                 EXPECT_EQ(s.specialSize, 72u);
                 EXPECT_EQ(s.shadingSize, 232u);
                 ASSERT_TRUE(s.srgb);
                 EXPECT_EQ(s.srgb->ulSize, 88u);
                 EXPECT_EQ(s.srgb->Type, 0);
             }
         }},
        {"a quarter turn",
         [](tagScanParam& p) { p.nRotation = 2; },
         [](const Call& c) {
             // A setting of 2 becomes 90 degrees.
             ASSERT_TRUE(c.side[0].rotate);
             EXPECT_EQ(c.side[0].rotate->ulSize, 16u);
             EXPECT_EQ(c.side[0].rotate->lDegree, 90);
             EXPECT_FALSE(c.side[0].text);
         }},
        {"text orientation instead of a turn",
         [](tagScanParam& p) {
             p.nRotation = 3;
             p.nTextOrientation = 1;
         },
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].text);
             EXPECT_EQ(c.side[0].text->ulSize, 24u);
             EXPECT_EQ(c.side[0].text->tidlang, 3u);
             // The turn asked for by nRotation must give way, since text orientation takes its
             // place.
             EXPECT_FALSE(c.side[0].rotate);
         }},
        {"finishing stages",
         [](tagScanParam& p) {
             p.nBlankSkip = 5 << 16 | 1;
             p.nEPubFilter = 2;
             // An invalid mode does not suppress the record; it is sent with its flags at 0.
             p.nBinIPFilter = 5;
             p.bPhotoMode = 1;
             p.bColorSaturation = 1;
             p.nMoire = 1;
             p.nEdgeEmphasis = 3 << 16 | 1;
         },
         [](const Call& c) {
             const SideSeen& f = c.side[0];
             ASSERT_TRUE(f.blank && f.ePub && f.binIP && f.edge);
             EXPECT_EQ(f.blank->ulSize, 24u);
             EXPECT_EQ(f.blank->lBlankSkipSlice, 5);
             EXPECT_EQ(f.ePub->ulSize, 16u);
             EXPECT_EQ(f.ePub->ulLevel, 2u);
             EXPECT_EQ(f.binIP->ulFlags, 0u) << "5 is no mode";
             EXPECT_EQ(f.edge->ulEmphasisLevel, 3u);
             // These three settings have no record of their own and travel as flags in the normal
             // record.
             EXPECT_EQ(f.normal.bPhotoGamma, 1u);
             EXPECT_EQ(f.normal.bColorSaturation, 1u);
             EXPECT_EQ(f.normal.bReduceMoire, 1);
             EXPECT_EQ(f.normal.ulSize, 160u);
         }},
        {"protected",
         [](tagScanParam& p) {
             // Switches on a range of stages that the other cases show producing records or flags,
             // so their absence below is due to the protection alone.
             p.nEdgeEmphasis = 3 << 16 | 1;
             p.nRotation = 2;
             p.bColorSaturation = 1;
             p.nEPubFilter = 2;
             p.nBinIPFilter = 1;
             p.bPhotoMode = 1;
             p.nBlankSkip = 1 << 16 | 1;
         },
         [](const Call& c) {
             const SideSeen& f = c.side[0];
             // One expectation for seven records: a failure says that one of them is present, but
             // not which.
             EXPECT_FALSE(f.tone || f.srgb || f.edge || f.rotate || f.text || f.ePub || f.binIP);
             EXPECT_EQ(f.normal.bColorSaturation, 0u);
             EXPECT_EQ(f.normal.bPhotoGamma, 0u);
             EXPECT_TRUE(f.blank) << "the blank test stays";
         },
         "sheets 1\n", true},
        {"automatic size, deskew, direction and shadow",
         [](tagScanParam& p) {
             p.bAutoSize = 1;
             p.bDeskew = 1;
             p.bTrimming = 1;
             p.nSkewMethod = 1;
             p.bRotateFeedingDirection = 1;
             p.bFeedOption = 1;
             p.bRemoveShadow = 1;
         },
         [](const Call& c) {
             // Margins of 120 and 240 / 1200 inch: 15 and 30 lines at 150 dpi.
             const SideSeen& f = c.side[0];
             ASSERT_TRUE(f.corners && f.direction && f.shadow && f.skew);
             EXPECT_EQ(f.corners->ulSize, 200u);
             // The measured length is not fixed by this test. It is taken from one record and then
             // required to be the same in the others.
             const std::int64_t scanned = f.corners->Size.cy;
             EXPECT_GT(scanned, 0);
             EXPECT_EQ(f.corners->lTopMargin, 15);
             EXPECT_EQ(f.corners->lBottomMargin, 30);
             EXPECT_EQ(f.corners->lLeftMargin, 0);
             // 150 / 25.4 is 5.9 pixels to the millimetre, cut down to 5 rather than rounded to 6.
             EXPECT_EQ(f.corners->lTopTrim, 5) << "1 mm at 150 dpi";
             EXPECT_EQ(f.corners->lLeftTrim, 5);
             EXPECT_EQ(f.direction->ulSize, 40u);
             EXPECT_EQ(f.direction->ulDirection, 180);
             EXPECT_EQ(f.direction->lLength, scanned);
             EXPECT_EQ(f.direction->lTopMargin, 15);
             EXPECT_EQ(f.direction->lBottomMargin, 30);
             EXPECT_EQ(f.shadow->ulSize, 32u);
             EXPECT_EQ(f.shadow->lLength, scanned);
             EXPECT_EQ(f.shadow->lScannerTopMargin, 15);
             EXPECT_EQ(f.shadow->lScannerBottomMargin, 30);
             EXPECT_EQ(f.skew->ulSize, 16u);
             EXPECT_EQ(f.skew->type, 1);
             EXPECT_EQ(f.normal.bAutoSize, 1);
             EXPECT_EQ(f.normal.bSkewCorrection, 1);
             // 45 is the top margin of 15 plus the bottom margin of 30: the input covers the
             // margins, while the records give the page's length without them.
             EXPECT_EQ(c.input.lHeight, scanned + 45) << "the margins around the page";
             // The output starts below the top margin.
             EXPECT_EQ(c.output.lYpos, 15);
         },
         "sheets 1\nrecord 3 00 00 00 00 00 00 00 78 00 00 00 00 00 00 00 F0\n"},
        {"deskew alone",
         [](tagScanParam& p) { p.bDeskew = 1; },
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].corners);
             // This scenario reports no margins, so a fixed 10 mm is expected: 10 x 150 / 25.4 =
             // 59.06, cut down to 59.
             EXPECT_EQ(c.side[0].corners->lTopMargin, 59) << "10 mm at 150 dpi";
             EXPECT_EQ(c.side[0].corners->lBottomMargin, 59);
             // Neither automatic size nor trimming is asked for here, so nothing is trimmed.
             EXPECT_EQ(c.side[0].corners->lTopTrim, 0);
             EXPECT_FALSE(c.side[0].direction || c.side[0].shadow);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from fresh settings, and firstPage opens a connection and a recorder of
        // its own, so no case sees what another left behind.
        tagScanParam p = smallPage();
        k.set(p);
        const std::vector<Call> calls = firstPage(p, k.scenario, k.protect);
        // Guards calls[0]; unlike the assertions in the lambdas, this one ends the whole test.
        ASSERT_FALSE(calls.empty());
        k.check(calls[0]);
    }
}

// A scanner that reports no length: the page's length is its stream's own.
TEST(HalvoFilterRequest, AnUnmeasuredPageTakesItsLengthFromTheStream) {
    tagScanParam p = smallPage();
    // Automatic size makes the page depend on a measured length, which this scenario withholds.
    p.bAutoSize = 1;
    // Kinds 1 and 2 answer -1 (not measured).
    const std::string scenario =
        "sheets 1\nrecord 1 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF\n"
        "record 2 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF\n";
    std::uint32_t code = 1;
    const std::vector<Call> calls = firstPage(p, scenario, false, &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].side[0].corners);
    // The scan window is 300 lines long (2400 / 1200 x 150), so anything above that comes from the
    // margins.
    EXPECT_GT(calls[0].side[0].corners->Size.cy, 300) << "the window's lines, margins included";
    // With a measured page the input is longer than this size by the margins; here the size
    // already includes them, so the two are equal.
    EXPECT_EQ(calls[0].input.lHeight, calls[0].side[0].corners->Size.cy);
}
