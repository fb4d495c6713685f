// The Halvo model's light adjustment: the calibration state machine that
// tunes the scanner's analog front end (offset, gain) and its red, green
// and blue LED registers from eight-line calibration scans, averaged into
// one 16-bit line per side holding 8-bit levels.
//
// The caller sends the record's two register blocks, makes the scan the
// record asks for (ScanInfo) and hands its lines to AdjustLightNext until
// the done flag is 1:
//
//   step  work on the last scan                      then        ScanInfo
//   0     offset from the dark minimum               LEDs 0      FEFEh
//         (gray: LED current 6 in variant 1, else 4)
//   1     level record 0, dark                       LEDs 1FFFh  FEFEh
//   2     level record 1, saturated                  LEDs 200    FEFEh
//   3     level record 2                             LEDs 550 (150-300 dpi),
//                                                    1100 (400, 600)  FEFEh
//   4     level record 3, LED decision; currents 0               FEFEh
//   5     gain from the brightest sample                         FFFFh
//   6     offset again, LEDs off by light source; done           F3F3h
//   7...  nothing, RTN_DEBUG, record untouched
//
// With D(g) = 10^(QUILLO_GAIN_DB[g] / 20), m the darkest and M the
// brightest sample, o the offset (signed) and T the gain target:
//   offset, variant 0:  o - trunc((m - 8) 1200 / (D(g) 256 2.34))
//   offset, variant 1:  trunc(o + 1100 / ((g / 21 + 0.5) 1.95) (m - 8) / -256)
//   gain, variant 1:    trunc((T (g / 21 + 0.5) / M - 0.5) 21), 15 for M 0
//   gain, variant 0:    the code k whose trunc(D(k) trunc(M / D(g))) is
//                       the closest below T (0 if none)
// in real arithmetic; offsets are held to -103 ... 103, gains to 0 ... 15,
// and a gain code above 15 in the record reads as 15.
//
// The LEDs are decided on the straight line through level records 2 and 3
// (colour, or a coloured light source), or by a per-pixel white balance
// (gray under white light), then scaled under the resolution's limit; a
// decided register below 0 is written as 0, never as its 16-bit wrap. The
// level records and their single-colour lines are the family's
// (MorviZeddik/AdjustLight.h), measured the same way.
#pragma once

#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Halvo {

// Record accessors; `front` picks the front block, else the back.
void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char gain);
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front);
// The offset byte into all four offset bytes (4 to 7).
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, unsigned char offset);
unsigned char AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front);
// The low 16 bits of `current` as the LED current code.
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO& info, bool front, unsigned long current);

class CAdjustLight {
public:
    // Gain of each analog gain code, in dB.
    static constexpr double QUILLO_GAIN_DB[16] = {0,    0.78, 1.49, 2.36, 3.15, 4.05, 4.86,  5.6,
                                                  6.42, 7.16, 7.96, 8.79, 9.63, 10.4, 11.19, 11.97};
    // The level the brightest sample is brought to, by variant.
    static constexpr std::int64_t LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[2] = {192, 154};
    // Target rate (percent) of a gray scan under light source 1 to 6.
    static constexpr std::int64_t LIGHT_TARGET_RATE[6] = {95, 95, 95, 47, 47, 47};
    static constexpr std::int64_t kOffsetLimit = 103;
    static constexpr std::uint8_t kOffsetStart = 0x66;
    static constexpr std::uint8_t kSteps = 7;

    CAdjustLight() = default;
    CAdjustLight(const CAdjustLight&) = delete;
    CAdjustLight& operator=(const CAdjustLight&) = delete;

    // Starts a calibration at step 0 (mode 1 switches variant 1 on for the
    // object's life), forgets the measurements and resets the record.
    void AdjustLightFirst(tagADJUSTINFO* info, long mode);
    // One step on the last scan's lines (the back read only when duplex).
    tagRTN AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info);
    // Both blocks as AdjustLightFirst leaves them: gain 0, offset 66h,
    // LEDs and their current 0; the step and done flag untouched.
    static void AdjustAnaproOffsetInit(tagADJUSTINFO* info);
    // Corrects a side's white reference in place by the scanner's light-
    // curve block, with the drop-out or emphasis of the side's light source.
    tagRTN AdjustLightCurve(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* block,
                            unsigned long length);

    std::uint8_t step() const { return m_Step; }
    // 0, or 1 after a start with mode 1.
    std::int64_t sensorMode() const { return m_SensorMode; }
    const Brenik::CAdjustLight& levels() const { return m_Levels; }
    // The registers the LED decision found for a side, before the limit.
    const std::int64_t* decided(tagSIDE side) const { return m_Decided[side == SIDE_BACK ? 1 : 0]; }

    // The steps' work.
    tagRTN AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustAnaproGain(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight_GetSensorLevel(CImg& front, CImg& back, tagADJUSTINFO& info, int record);
    tagRTN AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info);

    // The formulas above, for one side.
    static std::int64_t offsetFor(std::int64_t variant, std::int64_t offset, std::int64_t gain, std::int64_t minimum);
    static std::int64_t gainFor(std::int64_t variant, std::int64_t gain, std::int64_t maximum);
    // The LED value of step 3 and the register limit at a resolution (0:
    // none; the decision then fails with RTN_DEBUG).
    static std::int64_t ledReference(std::int64_t resolution);
    static std::int64_t ledLimit(std::int64_t resolution);

private:
    void setLEDs(tagADJUSTINFO& info, std::int64_t value);
    // Gray under white light: the per-pixel balance of one side.
    tagRTN whiteBalance(int side, std::int64_t target, std::int64_t out[3]) const;

    std::uint8_t m_Step = 0;
    std::int64_t m_SensorMode = 0;
    Brenik::CAdjustLight m_Levels;  // level records 0 to 3, single-colour lines
    std::int64_t m_Decided[2][3]{};
};

}  // namespace Kez::Morvi::Halvo
