// The Halvo light adjustment: the record's reset, the offset and gain
// formulas of both variants, the steps' scans and LED values, the LED
// decision and its limit, the switch-off by light source, and whole runs
// on a small light model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MorviHalvo/AdjustLight.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using Halvo::CAdjustLight;
using Halvo::tagADJUSTDATA;
using Halvo::tagADJUSTINFO;

namespace {

constexpr std::int64_t kWidth = 16;

// A one-line, 16-bit, pixel-order line of `spp` samples, each colour at its
// level in every pixel.
CImg flatLine(std::vector<std::uint16_t> levels, std::int64_t width = kWidth) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t x = 0; x < width; ++x)
        for (std::uint16_t v : levels) {
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    return KezTest::makeImage(width, 1, 16, static_cast<std::int64_t>(levels.size()), Kez::PIXEL_ORDER, bytes);
}

CImg gray3(std::uint16_t v) { return flatLine({v, v, v}); }

tagADJUSTINFO record(std::int64_t dpi, std::int32_t mode, bool duplex, std::int32_t front = 0, std::int32_t back = 0) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = duplex ? 1 : 0;
    info.lXResolution = dpi;
    info.ScanMode = mode;
    info.FrontLightSorce = front;
    info.BackLightSorce = back;
    return info;
}

std::uint16_t scanInfo(const tagADJUSTINFO& info) {
    return static_cast<std::uint16_t>(info.ScanInfo[0] | info.ScanInfo[1] << 8);
}

std::vector<std::uint16_t> leds(const tagADJUSTDATA& b) { return {b.RedLED, b.GreenLED, b.BlueLED}; }

// One step on a front line and (duplex) the same back line.
tagRTN step(CAdjustLight& adj, tagADJUSTINFO& info, CImg line) {
    CImg back(line);
    return adj.AdjustLightNext(line, back, &info);
}

// Steps 0 to 4 on flat lines: a dark scan at 8 (offsets kept), the dark
// level record at 10, saturation at 250, record 2 at 60 and record 3 at
// the three reference levels.
tagRTN toDecision(CAdjustLight& adj, tagADJUSTINFO& info, std::vector<std::uint16_t> reference) {
    adj.AdjustLightFirst(&info, 0);
    for (std::uint16_t v : {8, 10, 250, 60}) {
        const tagRTN r = step(adj, info, gray3(v));
        if (r != RTN_OK) return r;
    }
    return step(adj, info, flatLine(reference));
}

}  // namespace

TEST(HalvoAdjustLight, FirstResetsBothBlocksAndAsksForADarkScan) {
    tagADJUSTINFO info = record(300, 2, true);
    std::memset(&info.FrontAdjustInfo, 0xA5, 2 * sizeof(tagADJUSTDATA) + 4);
    CAdjustLight adj;
    adj.AdjustLightFirst(&info, 0);
    for (const tagADJUSTDATA* b : {&info.FrontAdjustInfo, &info.BackAdjustInfo}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(b);
        EXPECT_EQ(b->Gain1, 0);
        for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], 0x66) << i;
        EXPECT_EQ(leds(*b), (std::vector<std::uint16_t>{0, 0, 0}));
        EXPECT_EQ(b->Reserved3 | b->Reserved4 | b->Reserved5, 0);
    }
    EXPECT_EQ(scanInfo(info), 0xFFFF);
    EXPECT_EQ(info.bDone, 0);
    EXPECT_EQ(adj.sensorMode(), 0);

    adj.AdjustLightFirst(&info, 1);
    EXPECT_EQ(adj.sensorMode(), 1);
    adj.AdjustLightFirst(&info, 0);
    EXPECT_EQ(adj.sensorMode(), 1) << "variant 1 stays for the object's life";
}

TEST(HalvoAdjustLight, OffsetFormulaInBothVariants) {
    struct Case {
        std::int64_t variant, offset, gain, minimum, want;
    } cases[] = {
        {0, 102, 0, 8, 102},   {1, 102, 0, 8, 102},  // a dark minimum of 8 changes nothing
        {0, -5, 3, 8, -5},     {1, -5, 3, 8, -5},
        {0, 0, 0, 18, -20},    {0, 0, 4, 18, -13},    // 10 x 1200 / (D(g) x 599.04)
        {1, 0, 0, 18, -44},    {1, 0, 10, 18, -22},   // g / 21 in real arithmetic
        {1, 0, 20, 18, -18},                          // a gain code above 15 reads as 15
        {0, 0, 0, 1000, -103}, {0, 100, 0, 0, 103},   // held to -103 ... 103
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAdjustLight::offsetFor(c.variant, c.offset, c.gain, c.minimum), c.want)
            << c.variant << " " << c.offset << " " << c.gain << " " << c.minimum;
}

TEST(HalvoAdjustLight, GainFormulaInBothVariants) {
    struct Case {
        std::int64_t variant, gain, maximum, want;
    } cases[] = {
        {0, 0, 100, 7},   // levels 100, 109, ..., 190 (code 7), 209: the closest below 192
        {0, 7, 200, 6},   // base trunc(200 / 1.9055) = 104: 181 (code 6), 198
        {0, 0, 0, 0},     // every level 0
        {0, 0, 500, 0},   // no level below the target
        {1, 0, 100, 5},   {1, 3, 100, 10},  // g / 21 in real arithmetic
        {1, 0, 0, 15},    // no light at all: the limit
        {1, 0, 300, 0},   {1, 20, 100, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAdjustLight::gainFor(c.variant, c.gain, c.maximum), c.want)
            << c.variant << " " << c.gain << " " << c.maximum;
}

TEST(HalvoAdjustLight, OffsetIsReadSignedInTheRecord) {
    for (long mode : {0L, 1L}) {
        CAdjustLight adj;
        tagADJUSTINFO info = record(300, 2, true);
        adj.AdjustLightFirst(&info, mode);
        Halvo::AdjustLightData_SetOffset(info, true, 0xFB);  // -5
        Halvo::AdjustLightData_SetOffset(info, false, 0xFB);
        ASSERT_EQ(step(adj, info, gray3(8)), RTN_OK);
        EXPECT_EQ(Halvo::AdjustLightData_GetOffset(info, true), 0xFB) << mode;
        EXPECT_EQ(Halvo::AdjustLightData_GetOffset(info, false), 0xFB) << mode;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info.BackAdjustInfo);
        EXPECT_EQ(bytes[5], 0xFB);
        EXPECT_EQ(bytes[7], 0xFB);
    }
}

TEST(HalvoAdjustLight, StepsAskForTheirScansAndSetTheirLeds) {
    struct Case {
        std::int64_t dpi;
        std::uint16_t reference;
    } cases[] = {{150, 550}, {300, 550}, {400, 1100}, {600, 1100}, {250, 0}};
    for (const Case& c : cases) {
        CAdjustLight adj;
        tagADJUSTINFO info = record(c.dpi, 1, false);
        adj.AdjustLightFirst(&info, 0);
        ASSERT_EQ(step(adj, info, gray3(8)), RTN_OK);
        EXPECT_EQ(scanInfo(info), 0xFEFE);
        EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 4) << "gray: LED current 4 in variant 0";
        EXPECT_EQ(info.BackAdjustInfo.Reserved3, 0) << "simplex: the back block stays";
        ASSERT_EQ(step(adj, info, gray3(10)), RTN_OK);
        EXPECT_EQ(leds(info.FrontAdjustInfo), std::vector<std::uint16_t>(3, 0x1FFF));
        ASSERT_EQ(step(adj, info, gray3(250)), RTN_OK);
        EXPECT_EQ(leds(info.BackAdjustInfo), std::vector<std::uint16_t>(3, 200));
        ASSERT_EQ(step(adj, info, gray3(60)), RTN_OK);
        EXPECT_EQ(leds(info.FrontAdjustInfo), std::vector<std::uint16_t>(3, c.reference)) << c.dpi;
        EXPECT_EQ(scanInfo(info), 0xFEFE);
        // Gray under light source 0 balances per pixel; a resolution
        // without a register limit fails the decision.
        EXPECT_EQ(step(adj, info, gray3(120)), c.reference == 0 ? RTN_DEBUG : RTN_OK) << c.dpi;
        EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 0);
        EXPECT_EQ(scanInfo(info), 0xFEFE);
    }

    CAdjustLight adj;
    tagADJUSTINFO info = record(300, 1, true);
    adj.AdjustLightFirst(&info, 1);
    ASSERT_EQ(step(adj, info, gray3(8)), RTN_OK);
    EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 6) << "gray: LED current 6 in variant 1";
    EXPECT_EQ(info.BackAdjustInfo.Reserved3, 6);
}

TEST(HalvoAdjustLight, ColourDecisionFollowsTheStraightLineUnderTheLimit) {
    struct Case {
        std::int64_t dpi;
        std::vector<std::uint16_t> reference;
        std::vector<std::int64_t> decided;
        std::vector<std::uint16_t> written;
    } cases[] = {
        // Target min(10 + 95 x 240 / 100, 192 x 95 / 100) = 182 on the line
        // through (200, 60) and (550 or 1100, reference); then every
        // register scaled by limit / largest.
        {300, {110, 80, 100}, {1054, 2335, 1267}, {393, 871, 472}},
        {400, {110, 80, 100}, {2396, 5690, 2945}, {652, 1550, 802}},
        // A falling line decides below 0: written as 0.
        {300, {110, 50, 100}, {1054, -4070, 1267}, {724, 0, 871}},
        // Under the limit nothing is scaled.
        {300, {250, 250, 250}, {424, 424, 424}, {424, 424, 424}},
    };
    for (const Case& c : cases) {
        CAdjustLight adj;
        tagADJUSTINFO info = record(c.dpi, 2, true);
        ASSERT_EQ(toDecision(adj, info, c.reference), RTN_OK);
        const std::int64_t* d = adj.decided(SIDE_FRONT);
        EXPECT_EQ(std::vector<std::int64_t>(d, d + 3), c.decided) << c.dpi;
        EXPECT_EQ(leds(info.FrontAdjustInfo), c.written) << c.dpi;
        EXPECT_EQ(leds(info.BackAdjustInfo), c.written) << c.dpi;
    }
}

TEST(HalvoAdjustLight, GrayDecisionByLightSource) {
    // White light: the per-pixel balance. Rate q = (57 - l) / m on the
    // red line through (200, 60 - 10) and (550, 120 - 10), 57 = (182 - 10) / 3;
    // red 550 q = 240; green and blue by the red-to-own rise: 110 / 70 and
    // 110 / 90.
    {
        CAdjustLight adj;
        tagADJUSTINFO info = record(300, 1, false, 0);
        ASSERT_EQ(toDecision(adj, info, {120, 80, 100}), RTN_OK);
        EXPECT_EQ(leds(info.FrontAdjustInfo), (std::vector<std::uint16_t>{240, 377, 293}));
    }
    // Light without one colour: rate 47 (10 + 47 x 240 / 100 = 122), held
    // to 192 x 50 / 100 = 96. A single colour: rate 95, held to 182.
    {
        CAdjustLight adj;
        tagADJUSTINFO info = record(300, 1, false, 4);
        ASSERT_EQ(toDecision(adj, info, {250, 250, 250}), RTN_OK);
        const std::int64_t* d = adj.decided(SIDE_FRONT);
        // On the line through (200, 60) and (550, 250) at 96: (-350 x 96) / -190 + (50000 - 33000) / 190.
        EXPECT_EQ(d[0], 176 + 89);
    }
    {
        CAdjustLight adj;
        tagADJUSTINFO info = record(300, 1, false, 2);
        ASSERT_EQ(toDecision(adj, info, {250, 250, 250}), RTN_OK);
        EXPECT_EQ(adj.decided(SIDE_FRONT)[1], 335 + 89);
    }
}

TEST(HalvoAdjustLight, LinesWithoutThreeSamplesAreRefused) {
    CAdjustLight adj;
    tagADJUSTINFO info = record(300, 2, false);
    adj.AdjustLightFirst(&info, 0);
    ASSERT_EQ(step(adj, info, gray3(8)), RTN_OK);
    EXPECT_EQ(step(adj, info, flatLine({10})), RTN_PAR);
    CImg empty, back;
    EXPECT_EQ(adj.AdjustLightNext(empty, back, &info), RTN_PAR);
    EXPECT_EQ(adj.AdjustLightNext(empty, back, nullptr), RTN_PAR);
}

namespace {

// A small light model: the dark level rises by one for every four offset
// codes from 10 at offset 0, each lit colour adds LED x factor / 8 scaled
// by the gain code's dB, all held to 0-255; a column ripple of up to 3.
CImg modelScan(const tagADJUSTINFO& info, bool front) {
    const tagADJUSTDATA& b = front ? info.FrontAdjustInfo : info.BackAdjustInfo;
    const bool dark = info.ScanInfo[0] == 0xFF;
    const double gain = std::pow(10.0, CAdjustLight::QUILLO_GAIN_DB[std::min<int>(b.Gain1, 15)] / 20.0);
    const double factor[3] = {0.10, 0.08, 0.09};
    const std::uint16_t led[3] = {b.RedLED, b.GreenLED, b.BlueLED};
    std::vector<std::uint8_t> bytes;
    for (std::int64_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
            double v = 10.0 + static_cast<std::int8_t>(b.Offset1) / 4.0 + static_cast<double>(x % 4);
            if (!dark) v += led[c] * factor[c] * gain;
            const auto level = static_cast<std::uint16_t>(std::clamp(v, 0.0, 255.0));
            bytes.push_back(static_cast<std::uint8_t>(level & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(level >> 8));
        }
    return KezTest::makeImage(kWidth, 1, 16, 3, Kez::PIXEL_ORDER, bytes);
}

}  // namespace

TEST(HalvoAdjustLight, SevenStepsOnALightModelFinishInBothVariants) {
    for (long mode : {0L, 1L}) {
        for (std::int32_t mode2 : {1, 2}) {
            CAdjustLight adj;
            tagADJUSTINFO info = record(300, mode2, true, 0, 1);
            adj.AdjustLightFirst(&info, mode);
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(info.bDone, 0);
                CImg front = modelScan(info, true), back = modelScan(info, false);
                ASSERT_EQ(adj.AdjustLightNext(front, back, &info), RTN_OK) << mode << " step " << i;
            }
            EXPECT_EQ(info.bDone, 1);
            EXPECT_EQ(scanInfo(info), 0xF3F3);
            EXPECT_LE(info.FrontAdjustInfo.Gain1, 15);
            EXPECT_GT(info.FrontAdjustInfo.RedLED, 0);
            EXPECT_LE(std::max({info.FrontAdjustInfo.RedLED, info.FrontAdjustInfo.GreenLED,
                                info.FrontAdjustInfo.BlueLED}),
                      871);
            // Light source 1 on the back leaves only its red LED on.
            EXPECT_GT(info.BackAdjustInfo.RedLED, 0);
            EXPECT_EQ(info.BackAdjustInfo.GreenLED, 0);
            EXPECT_EQ(info.BackAdjustInfo.BlueLED, 0);

            // An eighth call answers RTN_DEBUG and changes nothing.
            const tagADJUSTINFO before = info;
            CImg front = modelScan(info, true), back = modelScan(info, false);
            EXPECT_EQ(adj.AdjustLightNext(front, back, &info), RTN_DEBUG);
            EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
        }
    }
}

TEST(HalvoAdjustLight, SwitchOffByLightSource) {
    const std::vector<std::uint16_t> on = {300, 300, 300};
    struct Case {
        std::int32_t source;
        std::vector<std::uint16_t> want;
    } cases[] = {{0, on},          {1, {300, 0, 0}}, {2, {0, 300, 0}}, {3, {0, 0, 300}},
                 {4, {0, 300, 300}}, {5, {300, 0, 300}}, {6, {300, 300, 0}}, {7, on}};
    for (const Case& c : cases) {
        CAdjustLight adj;
        tagADJUSTINFO info = record(300, 2, true, 0, c.source);
        ASSERT_EQ(toDecision(adj, info, {250, 250, 250}), RTN_OK);
        for (tagADJUSTDATA* b : {&info.FrontAdjustInfo, &info.BackAdjustInfo}) b->RedLED = b->GreenLED = b->BlueLED = 300;
        ASSERT_EQ(step(adj, info, gray3(200)), RTN_OK);  // gain
        ASSERT_EQ(step(adj, info, gray3(8)), RTN_OK);    // offset, switch-off
        EXPECT_EQ(leds(info.BackAdjustInfo), c.want) << c.source;
        EXPECT_EQ(leds(info.FrontAdjustInfo), on);
    }
}

TEST(HalvoAdjustLight, AccessorsAndOffsetInit) {
    tagADJUSTINFO info = record(300, 2, true);
    Halvo::AdjustLightData_SetGain(info, false, 9);
    Halvo::AdjustLightData_SetLEDCurrent(info, true, 0x12345);
    EXPECT_EQ(Halvo::AdjustLightData_GetGain(info, false), 9);
    EXPECT_EQ(Halvo::AdjustLightData_GetGain(info, true), 0);
    EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 0x2345);
    info.bDone = 1;
    CAdjustLight::AdjustAnaproOffsetInit(&info);
    EXPECT_EQ(info.BackAdjustInfo.Gain1, 0);
    EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 0);
    EXPECT_EQ(Halvo::AdjustLightData_GetOffset(info, false), 0x66);
    EXPECT_EQ(info.bDone, 1);
}
