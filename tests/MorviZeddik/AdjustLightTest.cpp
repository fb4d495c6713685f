// The Brenik light adjustment: the record it starts, each step's writes,
// the LED decision and its limit, and whole calibrations over a simulated
// sensor that answers the record's gains and LED values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "MorviZeddik/AdjustLight.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// A one-line 16-bit image of `width` pixels whose sample (pixel, colour)
// is level(pixel, colour).
CImg line(std::int64_t width, std::int64_t spp, std::uint64_t order,
          const std::function<std::uint16_t(std::int64_t, int)>& level) {
    // The lines are made at 600 dpi whatever the record says; the steps tested here take the
    // resolution from the record.
    CImg img;
    EXPECT_TRUE(img.createImg(width, 1, 16, spp, order, 600, 600));
    const Kez::tagIMAGEINFO& d = img.info();
    auto* base = static_cast<std::uint8_t*>(d.lpImage);
    for (std::int64_t i = 0; i < width; ++i)
        for (int c = 0; c < spp; ++c) {
            const std::uint16_t v = level(i, c);
            // In line order each colour is a plane of its own, lSync bytes after the previous one;
            // in pixel order the samples of a pixel are adjacent, so pixel 2, colour 1 of three
            // lies at byte 2 x (2 x 3 + 1) = 14.
            std::uint8_t* p = order == Kez::LINE_ORDER ? base + c * d.lSync + 2 * i : base + 2 * (i * spp + c);
            std::memcpy(p, &v, 2);
        }
    return img;
}

// With every sample equal, a step's minimum and maximum are both v, which makes its result easy to
// work out by hand.
CImg flat(std::uint16_t v, std::int64_t width = 8) {
    return line(width, 3, Kez::PIXEL_ORDER, [v](std::int64_t, int) { return v; });
}

// Fields not set here are zero, so both light sources start as 0, white light with all three LEDs.
// The modes used by the tests are 0 for binary, 1 for gray and 2 for colour.
tagADJUSTINFO record(std::int64_t dpi, std::int32_t mode, bool duplex = false) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = duplex ? 1 : 0;
    info.lXResolution = dpi;
    info.ScanMode = mode;
    return info;
}

std::array<int, 3> leds(const SAdjustInfo& b) { return {b.RedLED, b.GreenLED, b.BlueLED}; }

// A contact sensor: dark level 96 in window 255 scans, else 96 + k x LED
// (x the amplification of the gain code), at most 4095, per colour; the
// responses may vary along the line by `slope` per pixel.
struct Sensor {
    // Levels gained per LED step for red, green and blue at gain code 0: red at 250 reads 96 + 2.0
    // x 250 = 596.
    double k[3] = {2.0, 2.5, 1.5};
    // The growth applies per pixel index, so 0.05 makes the last of 8 pixels 1.35 times as
    // responsive as the first.
    double slope = 0.0;
    std::int64_t width = 8;
    std::uint64_t order = Kez::PIXEL_ORDER;

    CImg scan(const tagADJUSTINFO& info, const SAdjustInfo& b) const {
        // 0xFFFF in ScanInfo is what AdjustLightFirst leaves for the first scan; the later steps
        // set 0xFEFE, where the light counts.
        const bool dark = info.ScanInfo == 0xFFFF;
        // Dividing by 416 / 288.3 makes the factor 1 at gain code 0. Code 144 gives 288.3 / 144.3,
        // about 2, and the highest code, 255, still leaves a positive divisor of 33.3.
        const double amp = 416.0 / (288.3 - b.Gain1) / 1.4429413805064168;
        const int led[3] = {b.RedLED, b.GreenLED, b.BlueLED};
        return line(width, 3, order, [&](std::int64_t i, int c) {
            if (dark) return std::uint16_t{96};
            const double v = 96 + k[c] * (1.0 + slope * static_cast<double>(i)) * led[c] * amp;
            // The cap stands in for saturation: with the LEDs at 8191 even a response of 1.0 would
            // reach 8287 and reads 4095.
            return static_cast<std::uint16_t>(v > 4095 ? 4095 : v);
        });
    }
};

// Runs a calibration to its end; the results of the seven steps.
std::array<tagRTN, 7> calibrate(CAdjustLight& a, tagADJUSTINFO& info, const Sensor& front, const Sensor& back) {
    // Each scan must be made after the previous call and before the next, since a call both
    // evaluates the lines it is given and writes the LED values, gains and windows for the
    // following scan. A failed step does not stop the loop; its result is kept for the caller to
    // check.
    a.AdjustLightFirst(&info, 0);
    std::array<tagRTN, 7> results{};
    for (tagRTN& r : results) {
        CImg f = front.scan(info, info.FrontAdjustInfo), b = back.scan(info, info.BackAdjustInfo);
        r = a.AdjustLightNext(f, b, &info);
    }
    return results;
}

}  // namespace

TEST(AdjustLight, FirstResetsTheBlocksAndKeepsTheCallersFields) {
    tagADJUSTINFO info;
    // A non-zero pattern in every byte makes a field that was not reset visible, and shows which
    // of the caller's fields are left alone.
    std::memset(&info, 0x5A, sizeof info);
    info.lXResolution = 600;
    info.ScanMode = 2;
    info.FrontLightSorce = 3;
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    for (const SAdjustInfo* b : {&info.FrontAdjustInfo, &info.BackAdjustInfo}) {
        // The bitwise or is 0 only if every field in it is 0.
        EXPECT_EQ(b->Gain1 | b->Gain2 | b->Gain3 | b->Reserved1 | b->Reserved2, 0);
        EXPECT_EQ(b->Offset1, 30);
        EXPECT_EQ(b->Offset2, 30);
        EXPECT_EQ(b->Offset3, 30);
        EXPECT_EQ(leds(*b), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(b->Reserved3 | b->Reserved4 | b->Reserved5, 0);
    }
    EXPECT_EQ(info.ScanInfo, 0xFFFF);
    EXPECT_EQ(info.bFinished, 0);
    EXPECT_EQ(info.ulSize, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(info.lXResolution, 600);
    EXPECT_EQ(info.FrontLightSorce, 3);
    EXPECT_EQ(a.step(), 0);
    EXPECT_EQ(a.sensorMode(), 0);
    // A non-zero second argument switches the sensor mode to 1, and a later 0 does not switch it
    // back, so a reused object keeps the mode across calibrations.
    a.AdjustLightFirst(&info, 3);
    EXPECT_EQ(a.sensorMode(), 1);
    a.AdjustLightFirst(&info, 0);
    EXPECT_EQ(a.sensorMode(), 1) << "only construction resets the sensor mode";
}

TEST(AdjustLight, OffsetAndGainSteps) {
    struct Case {
        const char* what;
        std::uint8_t gain, offset;
        std::uint16_t level;
        bool gainStep;
        std::uint8_t expected;
    };
    // Offsets aim at a dark minimum of 96, and about 7.3 levels make one offset step: 0 is 96 too
    // low, so 30 - 13.2 is cut to 16, while 30 + 536 is held at 255. Gains aim at a maximum of
    // 3072, with amplification 416 / (288.3 - code): doubling it from code 0 means 288.3 - 144.15,
    // cut to 144.
    const Case cases[] = {
        {"dark minimum 96 keeps the offset", 0, 30, 96, false, 30},
        {"minimum 4000 raises it by about 536, clamped", 0, 30, 4000, false, 255},
        {"minimum 0 lowers it by about 13", 0, 30, 0, false, 16},
        {"maximum 1536 doubles the amplification", 0, 30, 1536, true, 144},
        {"maximum 3072 keeps gain code 0", 0, 30, 3072, true, 0},
        {"a dark line asks for more than the highest code", 100, 30, 10, true, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagADJUSTINFO info = record(600, 2);
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        // The starting values are set after AdjustLightFirst, which would otherwise replace them
        // with gain 0 and offset 30.
        AdjustLightData_SetGain(info, true, c.gain);
        AdjustLightData_SetOffset(info, true, c.offset);
        // The back image stays empty; the record is simplex, so the step must succeed without it.
        CImg f = flat(c.level), none;
        const tagRTN r = c.gainStep ? a.AdjustAnaproGain(f, none, info) : a.AdjustAnaproOffset(f, none, info);
        ASSERT_EQ(r, RTN_OK);
        const SAdjustInfo& b = info.FrontAdjustInfo;
        if (c.gainStep) {
            EXPECT_EQ(b.Gain1, c.expected);
            EXPECT_EQ(b.Gain2, c.expected);
            EXPECT_EQ(b.Gain3, c.expected);
        } else {
            EXPECT_EQ(b.Offset1, c.expected);
            EXPECT_EQ(b.Offset3, c.expected);
        }
        EXPECT_EQ(info.BackAdjustInfo.Offset1, 30) << "a simplex calibration leaves the back";
    }
    // The offset minimum of a plane-order line looks at every plane.
    tagADJUSTINFO info = record(600, 2);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    // Only the third plane reads 0. A search of the first plane alone would find 96 and keep the
    // offset at 30 instead of 16.
    CImg planes = line(4, 3, Kez::LINE_ORDER, [](std::int64_t, int c) { return std::uint16_t(c == 2 ? 0 : 96); });
    CImg none;
    ASSERT_EQ(a.AdjustAnaproOffset(planes, none, info), RTN_OK);
    EXPECT_EQ(info.FrontAdjustInfo.Offset1, 16);
}

// Five calls in order: offset, dark, saturated, low light, reference. Each of the first four
// leaves the LED values for the scan after it, so the value written by call n belongs to the image
// given to call n + 1.
TEST(AdjustLight, StepsWriteTheirLedValuesAndWindowsByResolution) {
    struct Case {
        std::int64_t dpi;
        std::array<int, 3> reference;
        tagRTN step4;
    };
    // The reference LEDs exist for 600 and 300 dpi. At 400 they come out as 0 and the first four
    // calls still succeed; only the fifth, which decides the light, reports RTN_DEBUG.
    for (const Case& c : {Case{600, {910, 1150, 1020}, RTN_OK}, Case{300, {470, 580, 520}, RTN_OK},
                          Case{400, {0, 0, 0}, RTN_DEBUG}}) {
        SCOPED_TRACE(c.dpi);
        tagADJUSTINFO info = record(c.dpi, 2, true);
        CAdjustLight a;
        a.AdjustLightFirst(&info, 0);
        const std::array<int, 3> written[] = {{0, 0, 0}, {8191, 8191, 8191}, {250, 250, 250}, c.reference};
        for (int step = 0; step < 4; ++step) {
            // The front level differs at every call (96, 596, 1096, 1596), so a recorded maximum
            // tells which scan it came from: 1596 is the fourth image, taken at 250.
            CImg f = flat(static_cast<std::uint16_t>(96 + 500 * step)), b = flat(100);
            ASSERT_EQ(a.AdjustLightNext(f, b, &info), RTN_OK) << step;
            EXPECT_EQ(leds(info.FrontAdjustInfo), written[step]) << step;
            EXPECT_EQ(leds(info.BackAdjustInfo), written[step]) << step;
            EXPECT_EQ(info.ScanInfo, 0xFEFE);
        }
        // Measurement [2] was made with the LEDs of step 2.
        EXPECT_EQ(a.level(CAdjustLight::LEVEL_LOW).side[0][1].Register, 250);
        EXPECT_EQ(a.level(CAdjustLight::LEVEL_LOW).side[0][1].Max, 96 + 1500);
        EXPECT_EQ(a.level(CAdjustLight::LEVEL_LOW).side[1][2].Min, 100);
        CImg f = flat(3000), b = flat(3000);
        EXPECT_EQ(a.AdjustLightNext(f, b, &info), c.step4);
    }
}

// A refused measurement still writes the next LED values and windows and still moves the step on.
// A caller must therefore check every result, because the sequence does not stop or repeat by
// itself.
TEST(AdjustLight, MeasurementsNeedThreeSampleLinesButStillPrepareTheNextScan) {
    tagADJUSTINFO info = record(600, 1, true);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    CImg f = flat(96), b = flat(96);
    ASSERT_EQ(a.AdjustLightNext(f, b, &info), RTN_OK);
    CImg gray = line(8, 1, Kez::PIXEL_ORDER, [](std::int64_t, int) { return std::uint16_t{500}; });
    CImg good = flat(500);
    // The front line has one sample per pixel and is refused although the back is good, yet 8191
    // is already set for the next scan.
    EXPECT_EQ(a.AdjustLightNext(gray, good, &info), RTN_PAR);
    EXPECT_EQ(leds(info.FrontAdjustInfo), (std::array<int, 3>{8191, 8191, 8191}));
    EXPECT_EQ(info.ScanInfo, 0xFEFE);
    // The back of a duplex calibration is measured too.
    EXPECT_EQ(a.AdjustLightNext(good, gray, &info), RTN_PAR);
    EXPECT_EQ(leds(info.BackAdjustInfo), (std::array<int, 3>{250, 250, 250}));
    CImg empty;
    EXPECT_EQ(a.AdjustLightNext(empty, good, &info), RTN_PAR);
    // Four calls were made and three of them refused, and the step count is 4 all the same.
    EXPECT_EQ(a.step(), 4);
    // Two lines where one is expected.
    CImg tall;
    ASSERT_TRUE(tall.createImg(8, 2, 16, 3, Kez::PIXEL_ORDER));
    EXPECT_EQ(CAdjustLight::ColorToRGB(tall, nullptr), RTN_PAR);
}

// The highest register may reach 2000 at 600 dpi and 900 at 300. Above that all three are scaled
// by one factor, which keeps the balance between the colours: 2400 must shrink by 5 / 6, so 1200
// becomes 1000 and 600 becomes 500. A value equal to the limit stays, and a resolution without a
// limit changes nothing.
TEST(AdjustLight, RegisterLimitScalesAllThree) {
    struct Case {
        std::int64_t dpi;
        std::array<std::int64_t, 3> in, out;
        tagRTN result;
    };
    const Case cases[] = {
        {600, {2400, 1200, 600}, {2000, 1000, 500}, RTN_OK},
        {300, {600, 1800, 1800}, {300, 900, 900}, RTN_OK},
        {300, {900, 10, 0}, {900, 10, 0}, RTN_OK},
        {400, {1, 2, 3}, {1, 2, 3}, RTN_DEBUG},
    };
    for (const Case& c : cases) {
        std::int64_t v[3] = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(CAdjustLight::AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(c.dpi, v), c.result);
        EXPECT_EQ((std::array<std::int64_t, 3>{v[0], v[1], v[2]}), c.out) << c.dpi;
    }
}

TEST(AdjustLight, GetRateFollowsTheLineThroughTwoMeasurements) {
    // Levels 25 and 91 above a dark 1000 at registers 250 and 910: the line
    // passes through 0, so the rate is the target's third over 91.
    auto [t, rate] = DecideTargetRegister_for_QuilloGrayProc::GetRate(250, 910, 1025, 1091, 1000, 3072, 85);
    // 85 percent of 3072 is 2611 in whole numbers; less the dark 1000 that leaves 1611, and a
    // third of it is 537. The rate is then 537 / 91, about 5.9 times the reference register.
    EXPECT_EQ(t, (3072 * 85 / 100 - 1000) / 3);
    EXPECT_DOUBLE_EQ(rate, 537.0 / 91.0);
    // A flat response.
    auto [d, zero] = DecideTargetRegister_for_QuilloGrayProc::GetRate(250, 910, 1000, 1000, 1000, 3072, 85);
    EXPECT_EQ(d, 250 - 910);
    EXPECT_EQ(zero, 0.0);
}

TEST(AdjustLight, SevenStepsOverASimulatedSensorFinish) {
    struct Case {
        const char* what;
        std::int32_t scanMode, frontLight, backLight;
        std::uint64_t order;
        double slope;
    };
    // Straight colour scans are decided for each colour alone; the gray and binary cases go
    // through the balance over pixels, and the last case gives the two sides different light
    // sources.
    const Case cases[] = {
        {"colour, straight line", 2, 0, 0, Kez::PIXEL_ORDER, 0.0},
        {"colour, plane order", 2, 0, 0, Kez::LINE_ORDER, 0.0},
        {"gray under white light: per-pixel balance", 1, 0, 0, Kez::PIXEL_ORDER, 0.05},
        {"binary: per-pixel balance", 0, 0, 0, Kez::PIXEL_ORDER, 0.0},
        {"gray drop-out of green in front, emphasis of blue at the back", 1, 2, 6, Kez::PIXEL_ORDER, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagADJUSTINFO info = record(600, c.scanMode, true);
        info.FrontLightSorce = c.frontLight;
        info.BackLightSorce = c.backLight;
        Sensor front, back;
        front.order = back.order = c.order;
        front.slope = c.slope;
        // The back's red needs 2611 - 96 = 2515 at a response of 1.0, more than the 2000 allowed
        // at 600 dpi. The colour check below still expects that value, so the decided record is
        // compared as it stands before the limit.
        back.k[0] = 1.0;
        CAdjustLight a;
        const auto results = calibrate(a, info, front, back);
        for (tagRTN r : results) EXPECT_EQ(r, RTN_OK);
        EXPECT_EQ(info.bFinished, 1);
        // The simulated dark level is exactly the 96 the offset step aims at, so the offset keeps
        // its starting value.
        EXPECT_EQ(info.FrontAdjustInfo.Offset1, 30);
        for (int side = 0; side < 2; ++side) {
            const Sensor& s = side == 0 ? front : back;
            const auto& decided = a.level(CAdjustLight::LEVEL_DECIDED).side[side];
            if (c.scanMode == 2) {
                // Each colour brought to the light target 2611 (within one
                // register's step).
                for (int col = 0; col < 3; ++col)
                    EXPECT_NEAR(96 + s.k[col] * decided[col].Register, 2611, 2 * s.k[col] + 1) << side << col;
            } else {
                // The balanced modes have no simple closed result per colour, so only the range is
                // checked: lit, and within the 600 dpi limit.
                EXPECT_GT(decided[0].Register, 0);
                EXPECT_LE(decided[0].Register, 2000);
            }
        }
        EXPECT_EQ(CAdjustLight().step(), 0);
        // An eighth call changes nothing.
        const tagADJUSTINFO before = info;
        CImg f = flat(1000), b = flat(1000);
        EXPECT_EQ(a.AdjustLightNext(f, b, &info), RTN_DEBUG);
        EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    }
}

TEST(AdjustLight, LightSourcesSwitchLedsOffSidePerSide) {
    const std::array<int, 3> on{1, 1, 1};
    // Indexed by light source: 0 lights all three, 1 to 3 keep only red, green or blue, and 4 to 6
    // switch off just red, green or blue.
    const std::array<std::array<int, 3>, 7> expected = {
        on, std::array<int, 3>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    for (int source = 0; source <= 6; ++source) {
        tagADJUSTINFO info = record(600, 2, true);
        info.FrontLightSorce = source;
        // The back runs through the sources in the opposite direction, so except at 3 the sides
        // differ and a mix-up between them would show.
        info.BackLightSorce = 6 - source;
        Sensor s;
        CAdjustLight a;
        calibrate(a, info, s, s);
        ASSERT_EQ(info.bFinished, 1);
        const auto front = leds(info.FrontAdjustInfo), back = leds(info.BackAdjustInfo);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(front[c] != 0, expected[source][c] != 0) << source << " front " << c;
            EXPECT_EQ(back[c] != 0, expected[6 - source][c] != 0) << source << " back " << c;
        }
    }
}

TEST(AdjustLight, ANegativeDecisionIsWrittenAsZero) {
    // A sensor with a large offset of its own: the line through the low and
    // the reference measurement meets the target at a negative register.
    tagADJUSTINFO info = record(600, 2);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    // The fourth and fifth levels belong to registers 250 and 910 for red: 66 levels over 660
    // registers is 0.1 each, which puts register 0 at 3000. The target of 2611 would then lie near
    // register -3890.
    const std::uint16_t levels[] = {96, 96, 4095, 3025, 3091};
    for (int step = 0; step < 5; ++step) {
        CImg f = flat(levels[step]), none;
        ASSERT_EQ(a.AdjustLightNext(f, none, &info), RTN_OK) << step;
    }
    // The decided record keeps the sign; only the LED fields of the adjustment record are held at
    // 0.
    EXPECT_LT(a.level(CAdjustLight::LEVEL_DECIDED).side[0][0].Register, 0);
    EXPECT_EQ(leds(info.FrontAdjustInfo), (std::array<int, 3>{0, 0, 0}));
    long limit = 0, largest = 0;
    // With all LEDs at 0 there is nothing to scale, so the call returns false, yet it still fills
    // in the limit for 600 dpi.
    EXPECT_FALSE(a.GetMulRate(info, true, limit, largest));
    EXPECT_EQ(limit, 2000);
}

TEST(AdjustLight, WhiteBalanceReadsOnlyThePixelsEveryMeasurementHolds) {
    // The dark measurement is narrower than the others: only its pixels are
    // balanced, nothing is read past it.
    tagADJUSTINFO info = record(300, 0);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    // The second image is the dark measurement; its 3 pixels bound the balance although the other
    // lines have 8.
    const std::int64_t widths[] = {8, 3, 8, 8, 8};
    const std::uint16_t levels[] = {96, 96, 4095, 600, 1000};
    for (int step = 0; step < 5; ++step) {
        CImg f = flat(levels[step], widths[step]), none;
        ASSERT_EQ(a.AdjustLightNext(f, none, &info), RTN_OK) << step;
    }
    EXPECT_GT(info.FrontAdjustInfo.RedLED, 0);
    // 900 is the register limit at 300 dpi.
    EXPECT_LE(info.FrontAdjustInfo.RedLED, 900);
}

TEST(AdjustLight, UnusedOperations) {
    tagADJUSTINFO info = record(600, 2);
    CAdjustLight a;
    a.AdjustLightFirst(&info, 0);
    // Out-of-range arguments are held differently in two places: -5 reads back as -1 from led()
    // but is written as 0 to the record, and 70000 becomes 65535 there.
    a.AdjustLight_GetSensorReferenceLevelInit(info, -5, 100, 70000);
    EXPECT_EQ(a.led()[0], -1);
    EXPECT_EQ(leds(info.BackAdjustInfo), (std::array<int, 3>{0, 100, 65535}));
    long num = 1, den = 2;
    // Scales the front LEDs by num / den and cuts the fraction: 100 becomes 50 and 65535 becomes
    // 32767. The zero denominator below leaves them as they are instead of dividing.
    a.CorrectRegist(info, num, den, true);
    EXPECT_EQ(leds(info.FrontAdjustInfo), (std::array<int, 3>{0, 50, 32767}));
    den = 0;
    a.CorrectRegist(info, num, den, true);
    EXPECT_EQ(info.FrontAdjustInfo.GreenLED, 50);
    const std::uint16_t samples[] = {5, 9, 2, 9, 2};
    std::uint16_t v = 0;
    std::size_t i = 0;
    // Both extremes occur twice, 9 at indexes 1 and 3 and 2 at indexes 2 and 4; the first position
    // is the one returned. An empty range gives false.
    ASSERT_TRUE(CAdjustLight::GetMax(samples, 5, v, i));
    EXPECT_EQ(v, 9);
    EXPECT_EQ(i, 1u);
    ASSERT_TRUE(CAdjustLight::GetMin(samples, 5, v, i));
    EXPECT_EQ(i, 2u);
    EXPECT_FALSE(CAdjustLight::GetMin(samples, 0, v, i));
    EXPECT_EQ(AdjustLightData_GetGain(info, false), 0);
    // The expected 0 shows that this setter leaves Reserved3 as it was.
    AdjustLightData_SetLEDCurrent(info, true, 5);
    EXPECT_EQ(info.FrontAdjustInfo.Reserved3, 0);
}

// Each step's setter writes what the step table gives for the scan after
// it: the LED values into both sides and the sensor's values, the windows,
// not finished; the last one switches off the unused LEDs and finishes.
TEST(AdjustLight, StepSettersWriteTheNextScan) {
    struct Case {
        const char* name;
        // Calling the setters through member pointers tests each one alone, without the earlier
        // steps that would normally run before it.
        void (CAdjustLight::*setter)(tagADJUSTINFO&);
        std::int64_t dpi;
        std::array<int, 3> leds;  // -1: left as they were (100, 200, 300)
        std::uint16_t windows;
    };
    const Case cases[] = {
        {"dark", &CAdjustLight::AdjustLight_GetSensorDarkLevelInit, 600, {0, 0, 0}, 0xFEFE},
        {"saturate", &CAdjustLight::AdjustLight_GetSensorSaturateLevelInit, 600, {8191, 8191, 8191}, 0xFEFE},
        {"low light", &CAdjustLight::AdjustLight_GetLightDarkLevelInit, 600, {250, 250, 250}, 0xFEFE},
        {"reference 600", &CAdjustLight::AdjustLightInit, 600, {910, 1150, 1020}, 0xFEFE},
        {"reference 300", &CAdjustLight::AdjustLightInit, 300, {470, 580, 520}, 0xFEFE},
        {"reference 400", &CAdjustLight::AdjustLightInit, 400, {0, 0, 0}, 0xFEFE},
        {"gain", &CAdjustLight::AdjustAnaproGainInit, 600, {-1, -1, -1}, 0xFEFE},
        {"offset", &CAdjustLight::AdjustAnaproOffsetInit, 600, {-1, -1, -1}, 0xFFFF},
    };
    for (const Case& c : cases) {
        CAdjustLight a;
        tagADJUSTINFO info = record(c.dpi, 2, true);
        // The three starting values differ from each other and from everything the setters write,
        // so a field left alone can be told from one that was written.
        for (SAdjustInfo* b : {&info.FrontAdjustInfo, &info.BackAdjustInfo}) {
            b->RedLED = 100;
            b->GreenLED = 200;
            b->BlueLED = 300;
        }
        // Set beforehand so that the check for 0 proves the setter clears it.
        info.bFinished = 1;
        (a.*c.setter)(info);
        const std::array<int, 3> want = c.leds[0] < 0 ? std::array<int, 3>{100, 200, 300} : c.leds;
        EXPECT_EQ(leds(info.FrontAdjustInfo), want) << c.name;
        EXPECT_EQ(leds(info.BackAdjustInfo), want) << c.name;
        // The gain and offset setters do not write LED values, so the object's own copy is
        // compared only for the others.
        if (c.leds[0] >= 0) {
            EXPECT_EQ(a.led()[0], c.leds[0]) << c.name;
            EXPECT_EQ(a.led()[2], c.leds[2]) << c.name;
        }
        EXPECT_EQ(info.ScanInfo, c.windows) << c.name;
        EXPECT_EQ(info.bFinished, 0) << c.name;
    }

    // The end: front light source 2 keeps only green, back 4 drops red.
    CAdjustLight a;
    tagADJUSTINFO info = record(600, 1, true);
    info.FrontLightSorce = 2;
    info.BackLightSorce = 4;
    // Both sides start with the same LED values, so the difference in the results comes from the
    // light sources alone.
    info.FrontAdjustInfo.RedLED = info.BackAdjustInfo.RedLED = 10;
    info.FrontAdjustInfo.GreenLED = info.BackAdjustInfo.GreenLED = 20;
    info.FrontAdjustInfo.BlueLED = info.BackAdjustInfo.BlueLED = 30;
    a.AdjustDecideData(info);
    EXPECT_EQ(leds(info.FrontAdjustInfo), (std::array<int, 3>{0, 20, 0}));
    EXPECT_EQ(leds(info.BackAdjustInfo), (std::array<int, 3>{0, 20, 30}));
    EXPECT_EQ(info.bFinished, 1);
}

// The measurements by name fill their level record with the LED values in
// force and each colour's extremes, found by the per-colour GetMax and
// GetMin in either sample order; a gray line is refused.
TEST(AdjustLight, MeasurementsAndColourExtremes) {
    // Since 7 and 11 share no factor, pixels 0 to 10 take every remainder once, so each colour
    // spans exactly its base to base + 10: green runs from 200 to 210. The extremes fall on
    // different pixels per colour, because c shifts the pattern.
    auto level = [](std::int64_t i, int c) { return static_cast<std::uint16_t>(100 * (c + 1) + (i * 7 + c * 3) % 11); };
    for (std::uint64_t order : {Kez::PIXEL_ORDER, Kez::LINE_ORDER}) {
        CImg scan = line(12, 3, order, level);
        for (int c = 0; c < 3; ++c) {
            std::uint16_t hi = 0, lo = 0;
            std::uint16_t want_hi = 0, want_lo = 0xFFFF;
            for (std::int64_t i = 0; i < 12; ++i) {
                want_hi = std::max(want_hi, level(i, c));
                want_lo = std::min(want_lo, level(i, c));
            }
            ASSERT_TRUE(CAdjustLight::GetMax(scan, c, hi));
            ASSERT_TRUE(CAdjustLight::GetMin(scan, c, lo));
            EXPECT_EQ(hi, want_hi) << "order " << order << " colour " << c;
            EXPECT_EQ(lo, want_lo) << "order " << order << " colour " << c;
        }
        std::uint16_t untouched = 7;
        // Colour 3 does not exist in a three-sample line; the call returns false and must leave
        // the output variable untouched.
        EXPECT_FALSE(CAdjustLight::GetMax(scan, 3, untouched));
        EXPECT_EQ(untouched, 7);
    }
    CImg gray = line(12, 1, Kez::PIXEL_ORDER, level);
    std::uint16_t v = 7;
    EXPECT_FALSE(CAdjustLight::GetMin(gray, 0, v));
    EXPECT_EQ(v, 7);

    struct Case {
        const char* name;
        tagRTN (CAdjustLight::*measure)(CImg&, CImg&, tagADJUSTINFO&);
        int record;
    };
    const Case cases[] = {
        {"dark", &CAdjustLight::AdjustLight_GetSensorDarkLevel, CAdjustLight::LEVEL_DARK},
        {"saturate", &CAdjustLight::AdjustLight_GetSensorSaturateLevel, CAdjustLight::LEVEL_SATURATE},
        {"low light", &CAdjustLight::AdjustLight_GetLightDarkLevel, CAdjustLight::LEVEL_LOW},
    };
    for (const Case& c : cases) {
        CAdjustLight a;
        tagADJUSTINFO info = record(600, 2);
        // The LED values have to be set before measuring, because the level record stores the ones
        // in force: green's 22 appears as its Register below.
        a.AdjustLight_GetSensorLevelInit(info, 11, 22, 33);
        CImg front = line(12, 3, Kez::PIXEL_ORDER, level), back;
        EXPECT_EQ((a.*c.measure)(front, back, info), RTN_OK) << c.name;
        const auto& green = a.level(c.record).side[0][1];
        EXPECT_EQ(green.Register, 22) << c.name;
        EXPECT_EQ(green.Max, 210) << c.name;
        EXPECT_EQ(green.Min, 200) << c.name;
        // Besides the extremes, a measurement keeps an image for each colour, which can be fetched
        // by record, side and colour.
        EXPECT_FALSE(a.work(c.record, SIDE_FRONT, 1).isNull()) << c.name;
        EXPECT_EQ((a.*c.measure)(gray, back, info), RTN_PAR) << c.name;
    }
}
