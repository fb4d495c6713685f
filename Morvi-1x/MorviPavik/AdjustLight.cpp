/*
 * Runs the calibration as a state machine in which the record carries the conversation with the
 * scanner. AdjustLightFirst resets everything and writes the settings for the first scan; each
 * AdjustLightNext then evaluates the scan made with the settings of the call before and writes
 * those for the next one. m_Levels collects the four level measurements, from which the decision
 * step computes LED values per side. m_Decided keeps these values as they were before the
 * resolution's ceiling was applied, for GetMulRate. The calls must follow this order, as each step
 * assumes the LED levels its predecessor set.
 */
#include "MorviPavik/AdjustLight.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "MorviZeddik/AdjustLine.h"

namespace Kez::Morvi::Pavik {

namespace {

constexpr std::uint16_t kWindows255 = 0xFFFF;
constexpr std::uint16_t kWindows254 = 0xFEFE;
constexpr std::uint16_t kWindows243 = 0xF3F3;
// About 2.307 offset units for each sample level.
constexpr double kOffsetPerLevel = 588.2352941176471 / 255.0;

// The offset word of a block: bytes 4 to 7.
void storeOffset(Brenik::SAdjustInfo& b, long value) {
    // Only the low byte survives: -5 is stored as FBh and loadOffset reads it back as -5. The
    // range of -103 to 103 used by the calibration fits a signed byte.
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    b.Offset1 = b.Offset2 = b.Offset3 = b.Reserved2 = byte;
}
long loadOffset(const Brenik::SAdjustInfo& b) { return static_cast<std::int8_t>(b.Offset1); }

using Brenik::block;
using Brenik::ledField;
using Brenik::lightSource;
using Brenik::sides;

// The smallest sample of the first line of a 16-bit image (every plane of
// a plane-order one); none for an image that is not such a line.
std::optional<std::uint16_t> lineMin(const CImg& img) {
    Brenik::Line line;
    // An empty result makes AdjustAnaproOffset answer RTN_PAR.
    if (!Brenik::viewLine(img, line)) return std::nullopt;
    return Brenik::lineMin(line);
}

}  // namespace

// ---- free record helpers

void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char value) {
    block(info, front ? 0 : 1).Gain1 = value;
}
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front) { return block(info, front ? 0 : 1).Gain1; }
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, long value) {
    storeOffset(block(info, front ? 0 : 1), value);
}
long AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front) { return loadOffset(block(info, front ? 0 : 1)); }
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO& info, bool front, unsigned long value) {
    // Only the low 16 bits of the value are kept.
    block(info, front ? 0 : 1).Reserved3 = static_cast<std::uint16_t>(value);
}
unsigned long AdjustLightData_GetLEDCurrent(tagADJUSTINFO& info, bool front) {
    return block(info, front ? 0 : 1).Reserved3;
}

// ---- the record's settings

void CAdjustLight::setLEDs(tagADJUSTINFO& info, std::int64_t level) {
    // The family's measurement takes the LED values in force from here.
    m_Levels.AdjustLight_GetSensorLevelInit(info, level, level, level);
}

void CAdjustLight::AdjustAnaproOffsetInit(tagADJUSTINFO& info) {
    // Both blocks are set, whether or not the back side is scanned.
    for (int side = 0; side < 2; ++side) {
        Brenik::SAdjustInfo& b = block(info, side);
        b.Gain1 = 0;
        storeOffset(b, kOffsetStart);
    }
    setLEDs(info, 0);
}

void CAdjustLight::AdjustLight_GetLightDarkLevelInit(tagADJUSTINFO& info) {
    setLEDs(info, 200);
    info.ScanInfo = kWindows254;
}

void CAdjustLight::AdjustLightInit(tagADJUSTINFO& info) {
    // A resolution other than 300 or 600 gets level 0.
    setLEDs(info, info.lXResolution == 300 ? 550 : info.lXResolution == 600 ? 1100 : 0);
    info.ScanInfo = kWindows254;
}

void CAdjustLight::AdjustAnaproGainInit(tagADJUSTINFO& info) {
    for (int side = 0; side < 2; ++side) block(info, side).Reserved3 = 0;
    info.ScanInfo = kWindows254;
}

// ---- the state machine

void CAdjustLight::AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    // The machine is reset before the record is looked at, so a null record still leaves it at
    // step 0.
    m_Step = 0;
    m_ModeFlag = mode == 2;
    std::fill(&m_Decided[0][0], &m_Decided[0][0] + 6, 0);
    m_Levels.AdjustLightFirst(nullptr, 0);  // forgets the measurements only
    if (info == nullptr) return;
    // The blocks must be emptied before AdjustAnaproOffsetInit, which writes the starting offset
    // 102 into them; the other way round that offset would be lost.
    for (int side = 0; side < 2; ++side) block(*info, side) = Brenik::SAdjustInfo{};
    AdjustAnaproOffsetInit(*info);
    info->ScanInfo = kWindows255;
    info->bFinished = 0;
}

tagRTN CAdjustLight::AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    const std::uint8_t step = m_Step;
    // The counter moves on before the work is done, so a step that fails is not repeated by the
    // next call. Stopping at kSteps keeps the 8-bit counter from wrapping round to step 0.
    if (m_Step < Brenik::CAdjustLight::kSteps) ++m_Step;
    using L = Brenik::CAdjustLight;
    tagRTN r = RTN_OK;
    switch (step) {
        case 0:
            // After the offsets are set, LED level 0 is requested so that the next scan is the
            // dark one.
            r = AdjustAnaproOffset(front, back, *info);
            setLEDs(*info, 0);
            break;
        case 1:
            // Measures the scan made at level 0, then asks for 8191 for the saturated scan. The
            // next two cases work the same way, so measurement and following level must be moved
            // together.
            r = m_Levels.AdjustLight_GetSensorLevel(front, back, *info, L::LEVEL_DARK);
            setLEDs(*info, 8191);
            break;
        case 2:
            r = m_Levels.AdjustLight_GetSensorLevel(front, back, *info, L::LEVEL_SATURATE);
            setLEDs(*info, 200);
            break;
        case 3:
            r = m_Levels.AdjustLight_GetSensorLevel(front, back, *info, L::LEVEL_LOW);
            AdjustLightInit(*info);
            break;
        case 4:
            r = m_Levels.AdjustLight_GetSensorLevel(front, back, *info, L::LEVEL_REFERENCE);
            // The decision uses all four measurements and is skipped if this last one failed. The
            // LED currents are zeroed in either case.
            if (r == RTN_OK) r = AdjustLight_DecideLightAdjustValue(*info);
            AdjustAnaproGainInit(*info);
            break;
        case 5:
            // The images passed in are not read; the step only changes the scan windows for the
            // final offset scan.
            info->ScanInfo = kWindows255;
            info->bFinished = 0;
            return RTN_OK;
        case 6:
            // A failure returns at once, so the record keeps the windows and the unfinished flag
            // from the step before.
            if ((r = AdjustAnaproOffset(front, back, *info)) != RTN_OK) return r;
            for (int side = 0; side < 2; ++side) {
                Brenik::SAdjustInfo& s = block(*info, side);
                Brenik::switchOffUnusedLeds(lightSource(*info, side), s.RedLED, s.GreenLED, s.BlueLED);
            }
            info->ScanInfo = kWindows243;
            info->bFinished = 1;
            return RTN_OK;
        default:
            return RTN_DEBUG;
    }
    // Common end of steps 0 to 4, reached after a failure as well; the error is reported only
    // through r.
    info->ScanInfo = kWindows254;
    info->bFinished = 0;
    return r;
}

tagRTN CAdjustLight::AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info) {
    std::uint16_t minimum[2] = {};
    // All minima are read before any offset is written, so an unusable back line leaves the front
    // offset unchanged too.
    for (int side = 0; side < sides(info); ++side) {
        const std::optional<std::uint16_t> m = lineMin(side == 0 ? front : back);
        if (!m) return RTN_PAR;
        minimum[side] = *m;
    }
    for (int side = 0; side < sides(info); ++side) {
        Brenik::SAdjustInfo& b = block(info, side);
        // A minimum of 8 is the goal and changes nothing. With an old offset of 102, a minimum of
        // 60 gives 52 x 2.307 = 119 after truncation and a new offset of -17; a minimum of 0 gives
        // -18, and the resulting 120 is clamped to 103.
        const long change = static_cast<long>((static_cast<double>(minimum[side]) - 8.0) * kOffsetPerLevel);
        storeOffset(b, std::clamp<long>(loadOffset(b) - change, -kOffsetLimit, kOffsetLimit));
    }
    return RTN_OK;
}

std::int64_t CAdjustLight::ledLimit(std::int64_t resolution) {
    return resolution == 300 ? 871 : resolution == 600 ? 1550 : 0;
}

tagRTN CAdjustLight::AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(std::int64_t resolution,
                                                                           std::int64_t v[3]) {
    return Brenik::scaleToLedLimit(ledLimit(resolution), v);
}

tagRTN CAdjustLight::AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info) {
    using L = Brenik::CAdjustLight;
    for (int s = 0; s < sides(info); ++s) {
        const tagSIDE side = s == 0 ? SIDE_FRONT : SIDE_BACK;
        const std::int32_t source = lightSource(info, s);
        std::int64_t v[3];
        // Scan mode 2 or a non-zero light source takes the straight-line calculation; the
        // remaining case uses the white balance towards kWhiteTarget.
        if (info.ScanMode == 2 || source != 0) {
            const bool mode1 = info.ScanMode == 1;
            const std::int64_t p = !mode1 ? 95 : source >= 1 && source <= 3 ? 95 : source >= 4 && source <= 6 ? 47 : 31;
            const auto& dark = m_Levels.level(L::LEVEL_DARK).side[s];
            const auto& sat = m_Levels.level(L::LEVEL_SATURATE).side[s];
            // The highest dark minimum and the lowest saturated maximum bound the range that all
            // three colours share, so one target can serve them all.
            const std::int64_t g = std::max({dark[0].Min, dark[1].Min, dark[2].Min});
            const std::int64_t f = std::min({sat[0].Max, sat[1].Max, sat[2].Max});
            std::int64_t target = g + p * (f - g) / 100;
            // In mode 1, sources 4 to 6 and those outside 1 to 6 have fixed targets. Otherwise the
            // computed value is capped: g = 10, f = 200 and p = 95 give 10 + 180 = 190, hence 163,
            // while f = 150 gives 143, which stays.
            if (mode1 && source >= 4 && source <= 6)
                target = 81;
            else if (mode1 && (source < 1 || source > 6))
                target = 54;
            else
                target = std::min<std::int64_t>(target, 163);
            for (int c = 0; c < 3; ++c) v[c] = m_Levels.AdjustLight_DecideLightAdjustValue_DecideTargetRegister(side, c, target);
        } else if (const tagRTN r = m_Levels.DecideTargetRegister(side, kWhiteTarget, v); r != RTN_OK) {
            return r;
        }
        // Saved before the ceiling scales v; afterwards GetMulRate could no longer tell that a
        // value had been too high.
        std::copy(v, v + 3, m_Decided[s]);
        // An error on the back side returns after the front side's LED values have already been
        // written.
        if (const tagRTN r = AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(info.lXResolution, v); r != RTN_OK)
            return r;
        Brenik::SAdjustInfo& b = block(info, s);
        b.RedLED = ledField(v[0]);
        b.GreenLED = ledField(v[1]);
        b.BlueLED = ledField(v[2]);
    }
    return RTN_OK;
}

// At 300 dpi, decided values of 900, 700 and 650 give limit 871, largest 900 and true. Until a
// decision has been made the values are 0 and the answer is false.
bool CAdjustLight::GetMulRate(const tagADJUSTINFO& info, bool front, long& limit, long& largest) const {
    const std::int64_t* d = m_Decided[front ? 0 : 1];
    limit = static_cast<long>(ledLimit(info.lXResolution));
    largest = static_cast<long>(std::max({d[0], d[1], d[2]}));
    return largest > limit;
}

}  // namespace Kez::Morvi::Pavik
