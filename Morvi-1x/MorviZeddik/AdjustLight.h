// The Brenik model's light adjustment: the calibration state machine that
// finds, from a short series of calibration scans, the analog offset and
// gain of each side and the current of its red, green and blue LEDs for the
// resolution being calibrated.
//
// The caller sends the record's two per-side blocks to the scanner, makes
// the scan the record asks for (ScanInfo), hands its averaged line back to
// AdjustLightNext and repeats until bFinished is 1:
//
//   step  scan evaluated          work                      LEDs written
//   0     gains 0, offsets 30     offset                    0, 0, 0
//   1     LEDs 0                  measurement [0] dark      8191 x 3
//   2     LEDs 8191               measurement [1] saturated 250 x 3
//   3     LEDs 250                measurement [2] low       by resolution
//   4     LEDs by resolution      measurement [3], decision decided values
//   5     decided LEDs            gain                      unchanged
//   6     windows 255             offset, LEDs off by light source; finished
//   7...  nothing, RTN_DEBUG
//
// With g the gain code, the analog amplification relative to code 0 is
//   A(g) = 416.0 / (288.3 - g) / 1.4429413805064168
// so the offset step moves the offset by 1350 / (A(g) -2.4) ((n - 96) / -4096)
// for a dark minimum n, and the gain step picks the code whose A is the old
// one times e / x, e the gain target and x the brightest sample.
//
// The LED values are decided on the straight line through measurements [2]
// and [3] (colour, or a coloured light source), or by a per-pixel white
// balance (binary and gray under white light), then scaled under the
// resolution's limit. A decided value below 0, which the straight line can
// give, is written as 0, never as its 16-bit wrap.
//
// Lines are one-line, 16-bit images holding 12-bit levels, in pixel or
// plane order; every read of them is checked against the buffer first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

// One side's analog front end and LEDs, as SET ADJUST DATA carries them
// (there big-endian, here little-endian).
struct SAdjustInfo {
    std::uint8_t Gain1, Gain2, Gain3;  // always equal
    std::uint8_t Reserved1;
    std::uint8_t Offset1, Offset2, Offset3;  // always equal
    std::uint8_t Reserved2;
    std::uint16_t RedLED;
    std::uint16_t GreenLED;
    std::uint16_t BlueLED;
    std::uint16_t Reserved3;
    std::uint16_t Reserved4;
    std::uint16_t Reserved5;
};

// The calibration record; the caller keeps it byte for byte in its
// calibration file.
struct tagADJUSTINFO {
    std::uint64_t ulSize;  // 80
    std::uint8_t bDuplex;  // both sides calibrated
    std::uint8_t byReserved1[7];
    std::int64_t lXResolution;  // 300 and 600 have their own constants
    std::int32_t ScanMode;      // 0 binary, 1 gray, 2 colour
    // 0 white, 1 red, 2 green, 3 blue, 4 green and blue, 5 red and blue,
    // 6 red and green.
    std::int32_t FrontLightSorce;
    std::int32_t BackLightSorce;
    SAdjustInfo FrontAdjustInfo;
    SAdjustInfo BackAdjustInfo;
    std::uint16_t ScanInfo;  // windows of the next scan: main (low byte), sub (high byte)
    std::uint8_t bFinished;
    std::uint8_t byReserved2;
};

static_assert(sizeof(SAdjustInfo) == 20);
static_assert(offsetof(SAdjustInfo, Gain1) == 0 && offsetof(SAdjustInfo, Gain2) == 1 && offsetof(SAdjustInfo, Gain3) == 2);
static_assert(offsetof(SAdjustInfo, Reserved1) == 3 && offsetof(SAdjustInfo, Offset1) == 4);
static_assert(offsetof(SAdjustInfo, Offset2) == 5 && offsetof(SAdjustInfo, Offset3) == 6);
static_assert(offsetof(SAdjustInfo, Reserved2) == 7 && offsetof(SAdjustInfo, RedLED) == 8);
static_assert(offsetof(SAdjustInfo, GreenLED) == 10 && offsetof(SAdjustInfo, BlueLED) == 12);
static_assert(offsetof(SAdjustInfo, Reserved3) == 14 && offsetof(SAdjustInfo, Reserved4) == 16);
static_assert(offsetof(SAdjustInfo, Reserved5) == 18);

static_assert(sizeof(tagADJUSTINFO) == 80);
static_assert(offsetof(tagADJUSTINFO, bDuplex) == 8 && offsetof(tagADJUSTINFO, lXResolution) == 16);
static_assert(offsetof(tagADJUSTINFO, ScanMode) == 24 && offsetof(tagADJUSTINFO, FrontLightSorce) == 28);
static_assert(offsetof(tagADJUSTINFO, BackLightSorce) == 32 && offsetof(tagADJUSTINFO, FrontAdjustInfo) == 36);
static_assert(offsetof(tagADJUSTINFO, BackAdjustInfo) == 56 && offsetof(tagADJUSTINFO, ScanInfo) == 76);
static_assert(offsetof(tagADJUSTINFO, bFinished) == 78);

// Free setters and getters for callers that fill the record themselves.
void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char value);
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front);
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, unsigned char value);
unsigned char AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front);
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO& info, bool front, unsigned long value);  // does nothing

// The register needed to reach a target level, from two measurements.
struct DecideTargetRegister_for_QuilloGrayProc {
    // The line through (a, d - f) and (c, e - f): l its level at register
    // 0, m = (e - f) - l. (a - c, 0.0) when m is 0, else (t, (t - l) / m)
    // with t = ((g h) / 100 - f) / 3, integer arithmetic.
    static std::pair<long, double> GetRate(long a, long c, long d, long e, long f, long g, long h);
};

class CAdjustLight {
public:
    // One measurement: per side (front, back) and colour (red, green, blue)
    // the LED value in force, and the line's largest and smallest level.
    struct tagLIGHTRESPONSELEVEL {
        struct Colour {
            std::int64_t Register;
            std::int64_t Max;
            std::int64_t Min;
        };
        Colour side[2][3];
    };
    static_assert(sizeof(tagLIGHTRESPONSELEVEL) == 18 * 8);

    enum : int { LEVEL_DARK = 0, LEVEL_SATURATE = 1, LEVEL_LOW = 2, LEVEL_REFERENCE = 3, LEVEL_DECIDED = 4, LEVELS = 5 };
    static constexpr int kSteps = 7;

    // The level the brightest sample reaches after the gain step, in
    // 12-bit units, by sensor mode; 85 % of it caps the light target.
    static constexpr std::int64_t LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[2] = {3072, 3072};
    // Light-target rate (percent) of a gray scan by light source 1 to 6.
    static constexpr std::int64_t LIGHT_TARGET_RATE[6] = {95, 95, 95, 47, 47, 47};

    CAdjustLight();
    ~CAdjustLight() = default;
    CAdjustLight(const CAdjustLight&) = delete;
    CAdjustLight& operator=(const CAdjustLight&) = delete;

    // Starts a calibration at step 0 and fills the record's blocks (gains
    // 0, offsets 30, LEDs 0, windows 255/255, not finished); mode 3 sets
    // the sensor mode to 1.
    void AdjustLightFirst(tagADJUSTINFO* info, long mode);
    // Evaluates the scan of the current step and prepares the next one.
    tagRTN AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info);
    // Applies the scanner's light-curve block to a side's white reference.
    tagRTN AdjustLightCurve(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* block,
                            unsigned long length);

    std::uint8_t step() const { return m_Step; }
    std::int64_t sensorMode() const { return m_SensorMode; }
    const tagLIGHTRESPONSELEVEL& level(int index) const { return m_Level[index]; }
    // The one-line gray image of measurement `group`, side, colour.
    const CImg& work(int group, tagSIDE side, int colour) const { return m_Work[group][side * 3 + colour]; }
    const std::int64_t* led() const { return m_LED; }

    // What each step writes for the scan after it (the record's LED fields
    // and the sensor's LED values, the windows, not finished):
    void AdjustLight_GetSensorDarkLevelInit(tagADJUSTINFO& info);      // after step 0: LEDs 0, windows 254
    void AdjustLight_GetSensorSaturateLevelInit(tagADJUSTINFO& info);  // after 1: LEDs 8191, windows 254
    void AdjustLight_GetLightDarkLevelInit(tagADJUSTINFO& info);       // after 2: LEDs 250, windows 254
    void AdjustLightInit(tagADJUSTINFO& info);       // after 3: LEDs by resolution (0 without), windows 254
    void AdjustAnaproGainInit(tagADJUSTINFO& info);  // after 4: the decided LEDs kept, windows 254
    void AdjustAnaproOffsetInit(tagADJUSTINFO& info);  // after 5: windows 255
    // Step 6's end: each side's LEDs its light source does not use
    // switched off in the record, and the adjustment finished.
    void AdjustDecideData(tagADJUSTINFO& info);
    // The measurements of steps 1 to 4: dark [0], saturated [1], low light
    // [2], and the reference light [3] followed, when it succeeded, by the
    // decision of the LED values.
    tagRTN AdjustLight_GetSensorDarkLevel(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight_GetSensorSaturateLevel(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight_GetLightDarkLevel(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight(CImg& front, CImg& back, tagADJUSTINFO& info);

    // The steps' work.
    tagRTN AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustAnaproGain(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight_GetSensorLevel(CImg& front, CImg& back, tagADJUSTINFO& info, int record);
    tagRTN AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info);
    // The per-pixel white balance of one side into red, green, blue.
    tagRTN DecideTargetRegister(tagSIDE side, std::int64_t target, std::int64_t out[3]);
    // The straight-line value of one colour at level `target`.
    std::int64_t AdjustLight_DecideLightAdjustValue_DecideTargetRegister(tagSIDE side, int colour,
                                                                         std::int64_t target) const;
    // RTN_DEBUG for a resolution without a limit; scales the three values
    // under it.
    static tagRTN AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(std::int64_t resolution, std::int64_t v[3]);
    static std::int64_t ledLimit(std::int64_t resolution);  // 0: none

    // Splits a one-line colour image into three one-line gray images.
    static tagRTN ColorToRGB(const CImg& line, CImg out[3]);

    // Operations the flow does not use.
    void AdjustLight_GetSensorLevelInit(tagADJUSTINFO& info, std::int64_t red, std::int64_t green, std::int64_t blue);
    void AdjustLight_GetSensorReferenceLevelInit(tagADJUSTINFO& info, std::int64_t red, std::int64_t green,
                                                 std::int64_t blue);
    tagRTN AdjustLight_GetSensorReferenceLevel(CImg& front, CImg& back, tagADJUSTINFO& info) {
        return AdjustLight_GetSensorLevel(front, back, info, LEVEL_REFERENCE);
    }
    // Multiplies a side's three decided LED values by num / den (nothing
    // for den 0).
    void CorrectRegist(tagADJUSTINFO& info, long& num, long& den, bool front);
    // Whether the largest decided LED value of a side exceeds the
    // resolution's limit; the limit and that value.
    bool GetMulRate(const tagADJUSTINFO& info, bool front, long& limit, long& largest) const;
    // The largest or smallest level of one colour (0 red, 1 green, 2 blue)
    // of a one-line 16-bit colour image, pixel or plane order; false,
    // nothing written, for another image or colour.
    static bool GetMax(const CImg& line, int colour, std::uint16_t& value);
    static bool GetMin(const CImg& line, int colour, std::uint16_t& value);
    // Value and index of the first extreme of a sample array (none: false).
    static bool GetMax(const std::uint16_t* samples, std::size_t count, std::uint16_t& value, std::size_t& index);
    static bool GetMin(const std::uint16_t* samples, std::size_t count, std::uint16_t& value, std::size_t& index);

private:
    static void nextScan(tagADJUSTINFO& info, std::uint16_t windows);

    std::uint8_t m_Step = 0;
    std::int64_t m_SensorMode = 0;
    tagLIGHTRESPONSELEVEL m_Level[LEVELS]{};
    CImg m_Work[4][6];
    std::int64_t m_LED[3]{};
};

// A decided LED value as the 16-bit register field holds it: below 0 is 0
// (never its 16-bit wrap), above 0xFFFF is 0xFFFF.
std::uint16_t ledField(std::int64_t v);
// A double truncated toward zero into 64 bits; out of range saturates, NaN
// is 0.
std::int64_t truncated(double v);

// Switches off the LEDs a side's light source does not use: 1 to 3 keep
// only red, green or blue; 4 to 6 drop red, green or blue; any other
// source keeps all three.
void switchOffUnusedLeds(std::int32_t lightSource, std::uint16_t& red, std::uint16_t& green, std::uint16_t& blue);

// The three decided LED values held under a model's ceiling `limit`, all
// scaled by limit / largest when the largest is above it (the balance kept);
// RTN_DEBUG for a limit of 0 (a resolution without one).
tagRTN scaleToLedLimit(std::int64_t limit, std::int64_t v[3]);

}  // namespace Kez::Morvi::Brenik
