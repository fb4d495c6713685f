// The Pavik model's light adjustment: the model family's calibration flow
// (MorviZeddik/AdjustLight.h) with the Pavik scanner's front end. Nothing
// in the Pavik road calls it (the scanner calibrates itself); the library
// offers it so that every model build has the same interface.
//
// The record is the family's; each side's 20-byte block holds one gain
// byte (0), the offset as one byte repeated in the 32-bit word at 4, the
// red, green and blue LED levels (8, 10, 12) and one LED current (14).
//
//   step  work                                         LEDs written   ScanInfo
//   0     offsets from the dark minimum                0              FEFEh
//   1     measurement [0] dark                         8191           FEFEh
//   2     measurement [1] saturated                    200            FEFEh
//   3     measurement [2] low                          550 / 1100     FEFEh
//   4     measurement [3], decision; currents 0        decided        FEFEh
//   5     nothing                                      unchanged      FFFFh
//   6     offsets, LEDs off by light source; finished  unchanged      F3F3h
//   7...  nothing, RTN_DEBUG
//
// Offset: new = old - int((minimum - 8) / 255 x 588.2352941176471), within
// -103 ... 103. LED values: on the straight line through measurements [2]
// and [3] towards g + p (f - g) / 100 (g the darkest scan's highest
// minimum, f the saturated scan's lowest maximum), or the family's per-
// pixel white balance towards 182; then scaled under 871 (300 dpi) or 1550
// (600 dpi). A value below 0 is written as 0.
#pragma once

#include <cstdint>

#include "MorviZeddik/AdjustLight.h"

namespace Kez::Morvi::Pavik {

using tagADJUSTINFO = Brenik::tagADJUSTINFO;

void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char value);
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front);
// The low byte of `value` in all four bytes of the side's offset word.
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, long value);
// The offset, read back signed.
long AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front);
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO& info, bool front, unsigned long value);
unsigned long AdjustLightData_GetLEDCurrent(tagADJUSTINFO& info, bool front);

class CAdjustLight {
public:
    static constexpr std::int64_t kOffsetStart = 102;
    static constexpr std::int64_t kOffsetLimit = 103;
    static constexpr std::int64_t kWhiteTarget = 182;

    // Starts a calibration at step 0 and resets the record's blocks;
    // mode 2 sets the mode flag.
    void AdjustLightFirst(tagADJUSTINFO* info, long mode);
    tagRTN AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info);
    // The family's light curve on a side's white reference.
    tagRTN AdjustLightCurve(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* block,
                            unsigned long length) {
        return m_Levels.AdjustLightCurve(white, black, info, side, block, length);
    }

    std::uint8_t step() const { return m_Step; }
    bool modeFlag() const { return m_ModeFlag; }
    // The measurements, on the family's machinery.
    const Brenik::CAdjustLight& levels() const { return m_Levels; }

    // The steps' record settings.
    void AdjustAnaproOffsetInit(tagADJUSTINFO& info);
    void AdjustLight_GetLightDarkLevelInit(tagADJUSTINFO& info);
    void AdjustLightInit(tagADJUSTINFO& info);
    void AdjustAnaproGainInit(tagADJUSTINFO& info);
    // The Pavik front end has no analog gain to find.
    tagRTN AdjustAnaproGain(CImg& /*front*/, CImg& /*back*/, tagADJUSTINFO& /*info*/) { return RTN_OK; }

    tagRTN AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info);
    tagRTN AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info);
    // RTN_DEBUG for a resolution without a ceiling; scales the three values
    // under it.
    static tagRTN AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(std::int64_t resolution, std::int64_t v[3]);
    static std::int64_t ledLimit(std::int64_t resolution);  // 0: none
    // Whether the largest decided LED value of a side exceeds the
    // resolution's ceiling; the ceiling and that value.
    bool GetMulRate(const tagADJUSTINFO& info, bool front, long& limit, long& largest) const;

private:
    void setLEDs(tagADJUSTINFO& info, std::int64_t level);

    std::uint8_t m_Step = 0;
    bool m_ModeFlag = false;
    Brenik::CAdjustLight m_Levels;
    std::int64_t m_Decided[2][3]{};
};

}  // namespace Kez::Morvi::Pavik
