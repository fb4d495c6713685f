// The Pavik light adjustment: its record blocks, the step table, the
// offset correction and the decision of the LED values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MorviPavik/AdjustLight.h"

using namespace Kez::Morvi;
using Kez::Morvi::Pavik::CAdjustLight;
using Kez::Morvi::Pavik::tagADJUSTINFO;

namespace {

// A one-line 16-bit colour scan in pixel order: each pixel's red, green
// and blue from the lists.
CImg line(const std::vector<std::uint16_t>& r, const std::vector<std::uint16_t>& g,
          const std::vector<std::uint16_t>& b) {
    // The three lists must be equally long, since the length of the red one sets the width and
    // indexes the others. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    CImg img;
    EXPECT_TRUE(img.createImg(static_cast<std::int64_t>(r.size()), 1, 16, 3, Kez::PIXEL_ORDER, 300, 300));
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const std::uint16_t px[3] = {r[i], g[i], b[i]};
        // A pixel is three 16-bit samples, 6 bytes. Copying them as bytes avoids relying on the
        // alignment of the image buffer.
        std::memcpy(p + 6 * i, px, 6);
    }
    return img;
}
// Two equal pixels make the lowest, highest and average level all the same, so a test can name a
// scan by one number.
CImg flat(std::uint16_t v) { return line({v, v}, {v, v}, {v, v}); }

// Everything not set here is zero, including both blocks; they get their starting values from
// AdjustLightFirst, which has to be called before the first scan is handed over.
tagADJUSTINFO record(std::int64_t dpi, std::int32_t scanMode = 2, bool duplex = true) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = duplex ? 1 : 0;
    info.lXResolution = dpi;
    info.ScanMode = scanMode;
    return info;
}

// Reading the block as raw bytes checks the position of each member as well as its value.
std::vector<std::uint8_t> blockBytes(const Brenik::SAdjustInfo& b) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&b);
    return {p, p + sizeof b};
}

std::vector<std::uint16_t> leds(const Brenik::SAdjustInfo& b) { return {b.RedLED, b.GreenLED, b.BlueLED}; }

}  // namespace

TEST(PavikAdjustLight, FirstResetsBothBlocks) {
    tagADJUSTINFO info = record(300);
    // The 40 bytes cover both blocks of 20, which relies on the back block following the front one
    // directly. The fill makes sure that the zeros found later were written by the reset.
    std::memset(&info.FrontAdjustInfo, 0x5A, 40);
    info.bFinished = 1;
    CAdjustLight a;
    a.AdjustLightFirst(&info, 2);
    EXPECT_TRUE(a.modeFlag());
    // Bytes 4 to 7 are the offsets, starting at 0x66 = 102; everything else in the block starts at
    // 0.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(blockBytes(info.FrontAdjustInfo), expected);
    EXPECT_EQ(blockBytes(info.BackAdjustInfo), expected);
    EXPECT_EQ(info.ScanInfo, 0xFFFF);
    EXPECT_EQ(info.bFinished, 0);
    a.AdjustLightFirst(&info, 3);
    EXPECT_FALSE(a.modeFlag()) << "only mode 2 sets the flag";
}

// The bool selects the side, true for front and false for back. One offset is stored in four
// bytes, so -5 appears as 0xFB four times, and the getter has to restore the sign. The gain takes
// the block's first byte, and the current written to the back leaves the front block alone.
TEST(PavikAdjustLight, SettersUseTheBlockLayout) {
    tagADJUSTINFO info = record(300);
    Pavik::AdjustLightData_SetGain(info, true, 0x12);
    Pavik::AdjustLightData_SetOffset(info, true, -5);
    Pavik::AdjustLightData_SetLEDCurrent(info, false, 0xBEEF);
    EXPECT_EQ(blockBytes(info.FrontAdjustInfo),
              (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0xFB, 0xFB, 0xFB, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Pavik::AdjustLightData_GetOffset(info, true), -5);
    EXPECT_EQ(Pavik::AdjustLightData_GetGain(info, true), 0x12);
    EXPECT_EQ(Pavik::AdjustLightData_GetLEDCurrent(info, false), 0xBEEFu);
    EXPECT_EQ(info.BackAdjustInfo.Reserved3, 0xBEEF) << "the current at block offset 14";
}

// The values a call writes light the scan handed to the following call: 8191 from call 2 gives the
// saturated scan of call 3, and 200 and the resolution's own value light the scans of calls 4 and
// 5. Only that last value depends on the resolution: 550 at 300 dpi, 1100 at 600 and 0 at 400.
TEST(PavikAdjustLight, StepTableWritesLEDsAndScanInformation) {
    struct Step {
        std::uint16_t ledAt300, ledAt600, ledAt400;
        std::uint16_t scanInfo;
    };
    // Calls 1 to 4 write the LEDs of the next scan; call 5 decides them.
    const Step steps[] = {{0, 0, 0, 0xFEFE}, {8191, 8191, 8191, 0xFEFE}, {200, 200, 200, 0xFEFE},
                          {550, 1100, 0, 0xFEFE}};
    for (std::int64_t dpi : {300, 600, 400}) {
        tagADJUSTINFO info = record(dpi);
        // Each resolution needs a new start, because AdjustLightNext counts its calls on from
        // AdjustLightFirst.
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        for (int i = 0; i < 4; ++i) {
            CImg f = flat(1000), b = flat(1000);
            ASSERT_EQ(a.AdjustLightNext(f, b, &info), RTN_OK) << dpi << " step " << i;
            const std::uint16_t want = dpi == 300 ? steps[i].ledAt300 : dpi == 600 ? steps[i].ledAt600 : steps[i].ledAt400;
            EXPECT_EQ(leds(info.FrontAdjustInfo), std::vector<std::uint16_t>(3, want)) << dpi << " step " << i;
            EXPECT_EQ(leds(info.BackAdjustInfo), std::vector<std::uint16_t>(3, want)) << dpi << " step " << i;
            EXPECT_EQ(info.ScanInfo, steps[i].scanInfo);
        }
    }
}

// A run takes seven scans. The first five lead to the LED values, the sixth changes ScanInfo to
// 0xFFFF, and the seventh sets it to 0xF3F3 and marks the record finished.
TEST(PavikAdjustLight, WholeRunEndsFinishedThenAnswersFour) {
    for (std::int32_t source : {0, 1, 2, 3, 4, 5, 6}) {
        tagADJUSTINFO info = record(300);
        info.FrontLightSorce = info.BackLightSorce = source;
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        // Dark 8, saturated 4000, then a response rising with the LEDs.
        const std::uint16_t scans[7] = {8, 8, 4000, 100, 250, 8, 8};
        const std::uint16_t infoAfter[7] = {0xFEFE, 0xFEFE, 0xFEFE, 0xFEFE, 0xFEFE, 0xFFFF, 0xF3F3};
        for (int i = 0; i < 7; ++i) {
            CImg f = flat(scans[i]), b = flat(scans[i]);
            ASSERT_EQ(a.AdjustLightNext(f, b, &info), RTN_OK) << source << " step " << i;
            EXPECT_EQ(info.ScanInfo, infoAfter[i]) << source << " step " << i;
            if (i == 4) {
                EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 0) << "currents 0 at step 4";
            }
        }
        EXPECT_EQ(info.bFinished, 1);
        const std::vector<std::uint16_t> lit = leds(info.FrontAdjustInfo);
        // Columns are red, green and blue. Source 0 lights all three, 1 to 3 a single colour, and
        // 4 to 6 all but one: source 4 leaves out red.
        const bool on[7][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
        for (int c = 0; c < 3; ++c) EXPECT_EQ(lit[c] != 0, on[source][c]) << source << " colour " << c;
        const tagADJUSTINFO before = info;
        CImg f = flat(8), b = flat(8);
        EXPECT_EQ(a.AdjustLightNext(f, b, &info), RTN_DEBUG);
        EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << "an eighth call leaves the record";
    }
}

// The first call aims at a dark minimum of 8 and lowers the offset by about 2.306 for each level
// above it, truncated, then limits it to -103 to 103. A minimum of 52 moves it by int(44 x 2.306)
// = 101, so -5 would become -106 and ends at -103. With 4000 the lowest sample of the line is
// 3000, which is still far beyond the limit.
TEST(PavikAdjustLight, OffsetMovesByTheDarkMinimumWithinItsRange) {
    struct Case {
        std::uint16_t minimum;
        long start, expected;
    };
    for (const Case& c : {Case{8, 102, 102}, Case{9, 102, 100},  // int(2.306...) = 2
                          Case{4000, 102, -103}, Case{0, 102, 103}, Case{52, -5, -103}}) {  // -5 - 101
        tagADJUSTINFO info = record(300, 2, false);
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        // The start value has to be set after AdjustLightFirst, which would put 102 back.
        Pavik::AdjustLightData_SetOffset(info, true, c.start);
        // The back image may stay empty because the record is not duplex.
        CImg f = line({c.minimum, 3000}, {3000, 3000}, {3000, 3000}), none;
        ASSERT_EQ(a.AdjustLightNext(f, none, &info), RTN_OK) << c.minimum;
        EXPECT_EQ(Pavik::AdjustLightData_GetOffset(info, true), c.expected) << c.minimum;
        const auto& b = info.FrontAdjustInfo;
        EXPECT_TRUE(b.Offset1 == b.Offset2 && b.Offset2 == b.Offset3 && b.Offset3 == b.Reserved2) << c.minimum;
        EXPECT_EQ(info.BackAdjustInfo.Offset1, 0x66) << "the back only for duplex";
    }
    tagADJUSTINFO info = record(300);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    CImg f = flat(8), wrong;
    ASSERT_TRUE(wrong.createImg(2, 1, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    // The front scan is valid, so the refusal comes from the back image, which counts here because
    // the record is duplex.
    EXPECT_EQ(a.AdjustLightNext(f, wrong, &info), RTN_PAR) << "an 8-bit line is no calibration scan";
}

// Each colour's LED value is read off a straight line through its two measured points. If the
// largest of the three exceeds the ceiling, 871 at 300 dpi, all are scaled by the same factor to
// keep their ratio: 5205 becomes 871 and 420 becomes 70. In the falling case the line gives 200 -
// 137 x 3.5 = -279.5, which must become 0; as a 16-bit value, -279 would read 65257.
TEST(PavikAdjustLight, DecidedLEDsScaleUnderTheCeilingAndNeverWrap) {
    // Measurements: [0] dark 8, [1] saturated 4008, [2] at LEDs 200 and
    // [3] at LEDs 550 (300 dpi) with the levels below. Target (colour):
    // 8 + 95 x 4000 / 100 = 3808, limited to 163.
    struct Case {
        const char* what;
        std::uint16_t low[3], ref[3];
        std::int64_t dpi;
        std::vector<std::uint16_t> expected;
        long largest;
    };
    const Case cases[] = {
        // Line through (200, 100) and (550, 200): 163 at 200 + 63 x 3.5 = 420.5.
        {"under the ceiling", {100, 100, 100}, {200, 200, 200}, 300, {420, 420, 420}, 420},
        // Red reaches 163 only at 200 + 143 x 350 / 10 = 5205: all three
        // scaled by 871 / 5205.
        {"scaled", {20, 100, 100}, {30, 200, 200}, 300, {871, 70, 70}, 5205},
        // Falling response: the line crosses 163 below LED 0.
        {"negative", {300, 100, 100}, {400, 200, 200}, 300, {0, 420, 420}, 420},
    };
    for (const Case& c : cases) {
        tagADJUSTINFO info = record(c.dpi, 2, false);
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        // The first scan serves the offset only; the four after it are the measurements [0] to
        // [3].
        const std::uint16_t scans[5][3] = {{8, 8, 8}, {8, 8, 8}, {4008, 4008, 4008},
                                           {c.low[0], c.low[1], c.low[2]}, {c.ref[0], c.ref[1], c.ref[2]}};
        CImg none;
        for (int i = 0; i < 5; ++i) {
            CImg f = line({scans[i][0], scans[i][0]}, {scans[i][1], scans[i][1]}, {scans[i][2], scans[i][2]});
            ASSERT_EQ(a.AdjustLightNext(f, none, &info), RTN_OK) << c.what << " step " << i;
        }
        EXPECT_EQ(leds(info.FrontAdjustInfo), c.expected) << c.what;
        long limit = 0, largest = 0;
        // The largest value is reported as it was before scaling, so 5205 still shows although the
        // block already holds 871.
        const bool scale = a.GetMulRate(info, true, limit, largest);
        EXPECT_EQ(scale, largest > 871) << c.what;
        EXPECT_EQ(limit, 871);
        EXPECT_EQ(largest, c.largest) << c.what;
    }
    // At 600 dpi the ceiling is 1550. The largest value, 3100, is twice that, so all three are
    // halved. A resolution without a ceiling, such as 400, is answered with RTN_DEBUG.
    std::int64_t v[3] = {100, 3100, 1550};
    EXPECT_EQ(CAdjustLight::AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(600, v), RTN_OK);
    EXPECT_EQ(std::vector<std::int64_t>(v, v + 3), (std::vector<std::int64_t>{50, 1550, 775}));
    EXPECT_EQ(CAdjustLight::AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(400, v), RTN_DEBUG);
}
