/*
 * Tunes the scanner's analog offset, gain and LED registers in seven steps, one calibration scan
 * per step. AdjustLightFirst resets the object and the record. Each AdjustLightNext call then
 * measures the lines of the last scan, writes new registers and names the next scan window in the
 * same record. m_Step carries the position between calls, and m_Levels gathers four level records
 * in steps 1 to 4, which the LED decision needs complete. Offset comes first so that levels are
 * measured from a settled dark point, and again last because the gain step shifts it.
 * AdjustLightCurve stands apart and uses none of this state.
 */
#include "MorviHalvo/AdjustLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Kez/DescriptorCheck.h"
#include "MorviZeddik/AdjustLightCurve.h"
#include "MorviZeddik/AdjustLine.h"

namespace Kez::Morvi::Halvo {

namespace {

// Window identifiers for ScanInfo. Scans made under 0xFF feed the two offset steps, those under
// 0xFE the level and gain steps, and 0xF3 goes out together with the done flag.
constexpr std::uint8_t kDarkScan = 0xFF;
constexpr std::uint8_t kLightScan = 0xFE;
constexpr std::uint8_t kWhiteScan = 0xF3;
constexpr std::int64_t kLedFull = 0x1FFF;
constexpr std::int64_t kLedLow = 200;

using Brenik::block;
using Brenik::lightSource;
using Brenik::sides;

void nextScan(tagADJUSTINFO& info, std::uint8_t window, std::uint8_t done) {
    info.ScanInfo[0] = info.ScanInfo[1] = window;
    info.bDone = done;
}

// The four bytes must stay equal: the offset step and the getter read Offset1 alone, so a
// differing copy would go unnoticed here.
void storeOffset(tagADJUSTDATA& b, std::uint8_t byte) {
    b.Offset1 = b.byOffsetCopies[0] = b.byOffsetCopies[1] = b.Reserved2 = byte;
}

using Brenik::ledField;
using Brenik::truncated;

// Turns decibels into an amplitude ratio, hence the division by 20: code 0 gives 1.0 and code 7
// (5.6 dB) about 1.905. The clamp keeps a stray code inside the 16-entry table.
double gainFactor(std::int64_t code) {
    return std::pow(10.0, CAdjustLight::QUILLO_GAIN_DB[std::clamp<std::int64_t>(code, 0, 15)] / 20.0);
}

// The smallest and largest sample of a 16-bit one-line image (every plane
// of a plane-order one); none when the image is not such a line.
using Range = Brenik::LineRange;

std::optional<Range> lineRange(const CImg& img) {
    Brenik::Line line;
    if (!Brenik::viewLine(img, line)) return std::nullopt;
    return Brenik::lineRange(line);
}

// The range of the front line, and of the back line when duplex; false
// when a line that is read is not a 16-bit line.
bool sideRanges(const CImg& front, const CImg& back, const tagADJUSTINFO& info, Range out[2]) {
    // In simplex the back image is not looked at and out[1] keeps the caller's value.
    for (int side = 0; side < sides(info); ++side) {
        const std::optional<Range> r = lineRange(side == 0 ? front : back);
        if (!r) return false;
        out[side] = *r;
    }
    return true;
}

// The family's measurement reads only the duplex flag of its record.
Brenik::tagADJUSTINFO familyRecord(const tagADJUSTINFO& info) {
    Brenik::tagADJUSTINFO f{};
    f.ulSize = sizeof f;
    f.bDuplex = info.bDuplex;
    return f;
}

}  // namespace

// ---- record accessors

void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char gain) {
    block(info, front ? 0 : 1).Gain1 = gain;
}
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front) { return block(info, front ? 0 : 1).Gain1; }
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, unsigned char offset) {
    storeOffset(block(info, front ? 0 : 1), offset);
}
unsigned char AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front) {
    return block(info, front ? 0 : 1).Offset1;
}
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO& info, bool front, unsigned long current) {
    block(info, front ? 0 : 1).Reserved3 = static_cast<std::uint16_t>(current);
}

// ---- formulas

std::int64_t CAdjustLight::offsetFor(std::int64_t variant, std::int64_t offset, std::int64_t gain,
                                     std::int64_t minimum) {
    // A darkest sample of 8 is the resting point: there the correction is zero. A brighter minimum
    // lowers the offset and a darker one raises it.
    const double m = static_cast<double>(minimum) - 8.0;
    const double g = static_cast<double>(std::min<std::int64_t>(gain, 15));
    std::int64_t o;
    // Variant 1 truncates the whole sum, the other variant only the correction, so the two round
    // differently. From offset 102, gain 0 and minimum 28, variant 1 gets 102 - 88.14 = 13.86, so
    // 13; variant 0 gets 102 - trunc(40.06) = 62.
    if (variant == 1)
        o = truncated(static_cast<double>(offset) + 1100.0 / ((g / 21.0 + 0.5) * 1.95) * m * (-1.0 / 256.0));
    else
        o = offset - truncated(m * 1200.0 / (gainFactor(gain) * 256.0 * 2.34));
    // The limit is reached in practice: variant 0 with offset 102, gain 0 and minimum 0 gives 102
    // + 16 = 118, held to 103. It also keeps the result within a signed byte for storeOffset.
    return std::clamp(o, -kOffsetLimit, kOffsetLimit);
}

std::int64_t CAdjustLight::gainFor(std::int64_t variant, std::int64_t gain, std::int64_t maximum) {
    const std::int64_t target = LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[variant == 1 ? 1 : 0];
    gain = std::clamp<std::int64_t>(gain, 0, 15);
    std::int64_t g = 0;
    if (variant == 1) {
        // Avoids dividing by zero; a line with no signal gets the highest gain. Variant 0 ends at
        // code 0 for the same input, since every level is then 0 and the first code wins.
        if (maximum == 0) return 15;
        const double t = static_cast<double>(target);
        // Solves the linear gain g / 21 + 0.5 for the code that brings the maximum to the target.
        // Gain 0, maximum 100 and target 154 give (0.77 - 0.5) * 21 = 5.67, so code 5.
        g = truncated((t * (static_cast<double>(gain) / 21.0 + 0.5) / static_cast<double>(maximum) - 0.5) * 21.0);
    } else {
        // Takes the measured maximum back to what gain code 0 would show, so that each code can be
        // tried from the same base. With gain 0, maximum 100 and target 192, code 7 gives 190 and
        // code 8 gives 209, so 7 is chosen.
        const std::int64_t base = truncated(static_cast<double>(maximum) / gainFactor(gain));
        std::int64_t best = -1;
        for (std::int64_t k = 0; k < 16; ++k) {
            const std::int64_t level = truncated(gainFactor(k) * static_cast<double>(base));
            // Strictly below the target; on equal levels the lower code stays. If no code fits, g
            // keeps its initial 0, the smallest gain.
            if (level < target && level > best) {
                best = level;
                g = k;
            }
        }
    }
    return std::clamp<std::int64_t>(g, 0, 15);
}

// An unlisted resolution gives 0 without an error here. Step 3 then sets the LEDs to 0, and the
// failure shows only in step 4, through ledLimit.
std::int64_t CAdjustLight::ledReference(std::int64_t resolution) {
    switch (resolution) {
        case 150: case 200: case 300: return 550;
        case 400: case 600: return 1100;
        default: return 0;
    }
}

std::int64_t CAdjustLight::ledLimit(std::int64_t resolution) {
    switch (resolution) {
        case 150: case 200: case 300: return 871;
        case 400: case 600: return 1550;
        default: return 0;
    }
}

// ---- the state machine

void CAdjustLight::setLEDs(tagADJUSTINFO& info, std::int64_t value) {
    Brenik::tagADJUSTINFO scratch{};
    // The level measurement must know the same register value that goes into the record, because
    // the LED decision later relates levels to registers. Changing one without the other would
    // falsify that relation.
    m_Levels.AdjustLight_GetSensorLevelInit(scratch, value, value, value);  // the registers measured next
    for (int side = 0; side < 2; ++side) {
        tagADJUSTDATA& b = block(info, side);
        b.RedLED = b.GreenLED = b.BlueLED = ledField(value);
    }
}

void CAdjustLight::AdjustAnaproOffsetInit(tagADJUSTINFO* info) {
    if (info == nullptr) return;
    for (int side = 0; side < 2; ++side) {
        tagADJUSTDATA& b = block(*info, side);
        b = tagADJUSTDATA{};
        storeOffset(b, kOffsetStart);
    }
    // Passes the done flag back unchanged, as this reset may be called on its own;
    // AdjustLightFirst clears the flag itself.
    nextScan(*info, kDarkScan, info->bDone);
}

void CAdjustLight::AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    m_Step = 0;
    if (mode == 1) m_SensorMode = 1;
    m_Levels.AdjustLightFirst(nullptr, 0);  // forgets the level records only
    Brenik::tagADJUSTINFO scratch{};
    m_Levels.AdjustLight_GetSensorLevelInit(scratch, 0, 0, 0);
    std::fill(&m_Decided[0][0], &m_Decided[0][0] + 6, 0);
    // The object has been reset by now, so a null record still restarts the sequence at step 0.
    if (info == nullptr) return;
    AdjustAnaproOffsetInit(info);
    nextScan(*info, kDarkScan, 0);
}

tagRTN CAdjustLight::AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    if (m_Step >= kSteps) return RTN_DEBUG;
    // The step is used up before its work is done: a failed step is not repeated by the next call,
    // which goes on to the following one. Restarting takes AdjustLightFirst.
    const std::uint8_t step = m_Step++;
    tagRTN r = RTN_OK;
    switch (step) {
        case 0:
            r = AdjustAnaproOffset(front, back, *info);
            // A colour scan leaves Reserved3 as it stands, which is 0 after AdjustLightFirst.
            if (info->ScanMode != 2)
                for (int side = 0; side < sides(*info); ++side) block(*info, side).Reserved3 = m_SensorMode == 1 ? 6 : 4;
            setLEDs(*info, 0);
            nextScan(*info, kLightScan, 0);
            return r;
        case 1:
            // Measure first, then setLEDs: the scan in hand was made with the LEDs set by the
            // previous step, and setLEDs replaces the registers the measurement goes by. Steps 2
            // and 3 keep the same order.
            r = AdjustLight_GetSensorLevel(front, back, *info, Brenik::CAdjustLight::LEVEL_DARK);
            setLEDs(*info, kLedFull);
            break;
        case 2:
            r = AdjustLight_GetSensorLevel(front, back, *info, Brenik::CAdjustLight::LEVEL_SATURATE);
            setLEDs(*info, kLedLow);
            break;
        case 3:
            r = AdjustLight_GetSensorLevel(front, back, *info, Brenik::CAdjustLight::LEVEL_LOW);
            setLEDs(*info, ledReference(info->lXResolution));
            break;
        case 4:
            r = AdjustLight_GetSensorLevel(front, back, *info, Brenik::CAdjustLight::LEVEL_REFERENCE);
            // The decision needs all four level records, so it is skipped if this last one fails.
            // The current codes are cleared either way, and the LED registers are not overwritten
            // by setLEDs here because they now hold the decided values.
            if (r == RTN_OK) r = AdjustLight_DecideLightAdjustValue(*info);
            for (int side = 0; side < 2; ++side) block(*info, side).Reserved3 = 0;
            break;
        case 5:
            r = AdjustAnaproGain(front, back, *info);
            // A new gain moves the dark level too, so a dark scan follows for the second offset
            // step.
            nextScan(*info, kDarkScan, 0);
            return r;
        default: {
            // A failure leaves before the done flag is set; later calls then answer RTN_DEBUG, as
            // the steps are used up.
            if ((r = AdjustAnaproOffset(front, back, *info)) != RTN_OK) return r;
            for (int side = 0; side < sides(*info); ++side) {
                tagADJUSTDATA& s = block(*info, side);
                Brenik::switchOffUnusedLeds(lightSource(*info, side), s.RedLED, s.GreenLED, s.BlueLED);
            }
            nextScan(*info, kWhiteScan, 1);
            return RTN_OK;
        }
    }
    nextScan(*info, kLightScan, 0);
    return r;
}

tagRTN CAdjustLight::AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info) {
    Range range[2]{};
    // All lines are checked before any register changes, so a bad back line leaves the front block
    // as it was.
    if (!sideRanges(front, back, info, range)) return RTN_PAR;
    for (int side = 0; side < sides(info); ++side) {
        tagADJUSTDATA& b = block(info, side);
        // The byte is read as signed: 0x9A means -102. Without the cast it would enter the formula
        // as 154.
        const std::int64_t o = offsetFor(m_SensorMode, static_cast<std::int8_t>(b.Offset1), b.Gain1, range[side].min);
        storeOffset(b, static_cast<std::uint8_t>(o & 0xFF));
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustAnaproGain(CImg& front, CImg& back, tagADJUSTINFO& info) {
    Range range[2]{};
    if (!sideRanges(front, back, info, range)) return RTN_PAR;
    for (int side = 0; side < sides(info); ++side) {
        tagADJUSTDATA& b = block(info, side);
        b.Gain1 = static_cast<std::uint8_t>(gainFor(m_SensorMode, b.Gain1, range[side].max));
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustLight_GetSensorLevel(CImg& front, CImg& back, tagADJUSTINFO& info, int record) {
    Brenik::tagADJUSTINFO family = familyRecord(info);
    return m_Levels.AdjustLight_GetSensorLevel(front, back, family, record);
}

// The red register comes from the pixel that allows the least, and green and blue are then set
// relative to red by their average response.
tagRTN CAdjustLight::whiteBalance(int side, std::int64_t target, std::int64_t out[3]) const {
    using L = Brenik::CAdjustLight;
    const tagSIDE s = side == 0 ? SIDE_FRONT : SIDE_BACK;
    const CImg* dark[3];
    const CImg* ref[3];
    for (int c = 0; c < 3; ++c) {
        dark[c] = &m_Levels.work(L::LEVEL_DARK, s, c);
        ref[c] = &m_Levels.work(L::LEVEL_REFERENCE, s, c);
    }
    const CImg& lowRed = m_Levels.work(L::LEVEL_LOW, s, 0);
    // The pixels every line holds (each is a one-line 16-bit image the
    // measurement made, so its first row holds lWidth samples).
    std::int64_t n = lowRed.isNull() ? 0 : lowRed.info().lWidth;
    for (int c = 0; c < 3; ++c)
        for (const CImg* img : {dark[c], ref[c]}) n = std::min(n, img->isNull() ? 0 : img->info().lWidth);
    // No common pixels means a needed line was not measured; it also rules out a division by zero
    // further down.
    if (n <= 0) return RTN_DEBUG;
    auto at = [](const CImg& img, std::int64_t i) {
        std::uint16_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(img.info().lpImage) + 2 * i, 2);
        return static_cast<long>(v);
    };
    const long r2 = static_cast<long>(m_Levels.level(L::LEVEL_LOW).side[side][0].Register);
    const long r3 = static_cast<long>(m_Levels.level(L::LEVEL_REFERENCE).side[side][0].Register);
    // Starts at infinity so that the first pixel's rate replaces it. The smallest rate wins, which
    // keeps the most demanding pixel in charge: r3 = 1100 and q = 0.75 give a red register of 825.
    double q = std::numeric_limits<double>::infinity();
    for (std::int64_t i = 0; i < n; ++i)
        q = std::min(q, Brenik::DecideTargetRegister_for_QuilloGrayProc::GetRate(r2, r3, at(lowRed, i), at(*ref[0], i),
                                                                                 at(*dark[0], i), 95,
                                                                                 static_cast<long>(target))
                            .second);
    out[0] = truncated(static_cast<double>(r3) * q);
    for (int c = 1; c < 3; ++c) {
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            // The dark level is taken off so that only the LED's own contribution is compared. If
            // red rises by 120 and this colour by 80, the pixel asks for 1.5 times the red
            // register. A rise of 0 is left out of the sum, as it cannot be a divisor.
            const long own = at(*ref[c], i) - at(*dark[c], i);
            if (own != 0) sum += static_cast<double>(at(*ref[0], i) - at(*dark[0], i)) / static_cast<double>(own);
        }
        out[c] = truncated(static_cast<double>(out[0]) * sum / static_cast<double>(n));
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info) {
    using L = Brenik::CAdjustLight;
    const std::int64_t gainTarget = LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[m_SensorMode == 1 ? 1 : 0];
    // Sides are decided and written one after the other, so a failure on the back leaves the
    // front's new registers in place.
    for (int s = 0; s < sides(info); ++s) {
        const tagSIDE side = s == 0 ? SIDE_FRONT : SIDE_BACK;
        const std::int32_t source = lightSource(info, s);
        const bool gray = info.ScanMode != 2;
        std::int64_t v[3];
        if (!gray || source != 0) {
            const bool single = source >= 1 && source <= 3, without = source >= 4 && source <= 6;
            const std::int64_t rate = !gray ? 95 : single || without ? LIGHT_TARGET_RATE[source - 1] : 31;
            const auto& dark = m_Levels.level(L::LEVEL_DARK).side[s];
            const auto& sat = m_Levels.level(L::LEVEL_SATURATE).side[s];
            // The highest dark minimum and the lowest saturated maximum bound the range that all
            // three colours can reach, so one target t suits each of them.
            const std::int64_t d = std::max({dark[0].Min, dark[1].Min, dark[2].Min});
            const std::int64_t sMax = std::min({sat[0].Max, sat[1].Max, sat[2].Max});
            // With d = 10, sMax = 250 and rate 95, t = 10 + 22800 / 100 = 238, which the cap for
            // target 192 then lowers to 182. At rate 47 it is 122, capped to 96. At rate 31 it is
            // 84, with no cap.
            std::int64_t t = d + rate * (sMax - d) / 100;
            if (!gray || single)
                t = std::min(t, gainTarget * 95 / 100);
            else if (without)
                t = std::min(t, gainTarget * 50 / 100);
            for (int c = 0; c < 3; ++c) v[c] = m_Levels.AdjustLight_DecideLightAdjustValue_DecideTargetRegister(side, c, t);
        } else if (const tagRTN r = whiteBalance(s, gainTarget, v); r != RTN_OK) {
            return r;
        }
        // Copied before scaling, because scaleToLedLimit works on v itself and decided() reports
        // the values before the limit.
        std::copy(v, v + 3, m_Decided[s]);
        if (const tagRTN r = Brenik::scaleToLedLimit(ledLimit(info.lXResolution), v); r != RTN_OK) return r;
        tagADJUSTDATA& b = block(info, s);
        b.RedLED = ledField(v[0]);
        b.GreenLED = ledField(v[1]);
        b.BlueLED = ledField(v[2]);
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustLightCurve(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                      unsigned char* block, unsigned long length) {
    // Only the record's light source is used, so this needs no calibration run on this object. Any
    // side other than SIDE_FRONT counts as the back.
    if (info == nullptr) return RTN_PAR;
    return Brenik::CLightCurveAdjustData::AdjustWhite(white, black, side, lightSource(*info, side == SIDE_FRONT ? 0 : 1),
                                                      block, length);
}

}  // namespace Kez::Morvi::Halvo
