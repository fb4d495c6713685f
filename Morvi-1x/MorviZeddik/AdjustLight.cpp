/*
 * Calibrates offset, gain and LED values over a sequence of seven scans. AdjustLightFirst resets
 * the state and the record; each AdjustLightNext measures the lines of the scan just made and
 * prepares the record for the next, until the last step sets bFinished. The measured levels gather
 * in m_Level and the lines, split by colour, in m_Work. The light decision in step 4 reads what
 * the earlier steps left there, so the order of the steps matters.
 */
#include "MorviZeddik/AdjustLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Kez/DescriptorCheck.h"
#include "MorviZeddik/AdjustLine.h"

namespace Kez::Morvi::Brenik {

namespace {

constexpr double kGainBase = 288.3;
// Equals 416 / 288.3, which makes amplification(0) come out as 1. Codes end at 255, so kGainBase -
// g stays at 33.3 or more and the division there never meets zero.
constexpr double kGainScale = 1.4429413805064168;
constexpr std::uint16_t kWindows255 = 0xFFFF;
constexpr std::uint16_t kWindows254 = 0xFEFE;

// The fraction is dropped before the limits apply: 43.7 gives 43, -5 gives 0, 300 gives 255 and
// NaN gives 0.
std::uint8_t clampCode(double v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(truncated(v), 0, 255)); }

// The analog amplification of gain code g relative to code 0.
double amplification(double g) { return 416.0 / (kGainBase - g) / kGainScale; }

bool viewColourLine(const CImg& img, Line& line) { return viewLine(img, line) && line.spp == 3; }

// The largest of all tImageSize / 2 samples of the buffer.
std::uint16_t bufferMax(const CImg& img) {
    // Runs over the buffer's full size, not the line's width; a buffer of fewer than two bytes
    // answers 0.
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    std::uint16_t m = 0;
    for (std::uint64_t i = 0; i < img.info().tImageSize / 2; ++i) {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        m = std::max(m, v);
    }
    return m;
}

// l, m of the straight line through (a, d - f) and (c, e - f), and the
// rate at which it reaches t.
double rateOf(double a, double c, double d, double e, double f, double t) {
    // l is the line's value at register 0 and m its rise from there to c, so the rate is a
    // multiple of c. With a = 250, c = 470, d - f = 1000 and e - f = 1880, l is 0 and m is 1880; t
    // = 3760 gives rate 2, that is register 940. A flat line answers 0 instead of dividing by
    // zero.
    const double l = a == c ? 0.0 : (a * (e - f) - c * (d - f)) / (a - c);
    const double m = (e - f) - l;
    return m == 0.0 ? 0.0 : (t - l) / m;
}

// Whether sample b beats the one kept, a, for the largest and the smallest.
constexpr auto kHigher = [](std::uint16_t a, std::uint16_t b) { return b > a; };
constexpr auto kLower = [](std::uint16_t a, std::uint16_t b) { return b < a; };

// The extreme of colour 0..2 of a colour line (viewColourLine), `better`
// telling whether a sample beats the one kept.
template <class Better>
std::uint16_t lineExtreme(const Line& line, int colour, Better better) {
    // Needs a line of at least one pixel, as sample 0 is the starting value.
    std::uint16_t v = line.at(0, colour);
    for (std::int64_t i = 1; i < line.width; ++i)
        if (better(v, line.at(i, colour))) v = line.at(i, colour);
    return v;
}

// The extreme of one colour of a one-line colour image; false, nothing
// written, for another image or colour.
template <class Better>
bool colourExtreme(const CImg& img, int colour, std::uint16_t& value, Better better) {
    Line line;
    if (colour < 0 || colour > 2 || !viewColourLine(img, line)) return false;
    value = lineExtreme(line, colour, better);
    return true;
}

}  // namespace

// ---- shared arithmetic

std::uint16_t ledField(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

std::int64_t truncated(double v) {
    // Converting NaN or a double beyond the 64-bit range to an integer is undefined in C++, so
    // these cases are settled before the cast. NaN goes first because it fails both comparisons
    // below; 9.2e18 lies just under 2^63.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// ---- free record helpers

void AdjustLightData_SetGain(tagADJUSTINFO& info, bool front, unsigned char value) {
    SAdjustInfo& b = block(info, front ? 0 : 1);
    b.Gain1 = b.Gain2 = b.Gain3 = value;
}
// Reading the first colour is enough as long as the three are written alike, as the setter above
// and AdjustAnaproGain do.
unsigned char AdjustLightData_GetGain(tagADJUSTINFO& info, bool front) { return block(info, front ? 0 : 1).Gain1; }
void AdjustLightData_SetOffset(tagADJUSTINFO& info, bool front, unsigned char value) {
    SAdjustInfo& b = block(info, front ? 0 : 1);
    b.Offset1 = b.Offset2 = b.Offset3 = value;
}
unsigned char AdjustLightData_GetOffset(tagADJUSTINFO& info, bool front) {
    return block(info, front ? 0 : 1).Offset1;
}
void AdjustLightData_SetLEDCurrent(tagADJUSTINFO&, bool, unsigned long) {}

std::pair<long, double> DecideTargetRegister_for_QuilloGrayProc::GetRate(long a, long c, long d, long e, long f,
                                                                         long g, long h) {
    // The same line as in rateOf, with the target worked out here: h percent of g, less the dark
    // value f, divided by 3 in whole numbers. For g = 6000, h = 95 and f = 100, t is (5700 - 100)
    // / 3 = 1866. A flat line returns a rate of 0.
    const double l = a == c ? 0.0 : (static_cast<double>(a) * (e - f) - static_cast<double>(c) * (d - f)) / (a - c);
    const double m = static_cast<double>(e - f) - l;
    if (m == 0.0) return {a - c, 0.0};
    const long t = (g * h / 100 - f) / 3;
    return {t, (t - l) / m};
}

// ---- the state machine

CAdjustLight::CAdjustLight() = default;

void CAdjustLight::AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    // The state is reset even when the record is null. Mode 3 selects the second gain target for
    // later steps; another mode leaves m_SensorMode as it was.
    m_Step = 0;
    if (mode == 3) m_SensorMode = 1;
    std::fill(std::begin(m_Level), std::end(m_Level), tagLIGHTRESPONSELEVEL{});
    if (info == nullptr) return;
    for (int side = 0; side < 2; ++side) {
        SAdjustInfo& b = block(*info, side);
        b = SAdjustInfo{};
        b.Offset1 = b.Offset2 = b.Offset3 = 30;
    }
    info->ScanInfo = kWindows255;
    info->bFinished = 0;
}

tagRTN CAdjustLight::AdjustLightNext(CImg& front, CImg& back, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    // The counter moves on before the step runs, so a failed step is not repeated: the next call
    // does the following one. Past the last step the calls answer RTN_DEBUG.
    const std::uint8_t step = m_Step;
    if (m_Step < kSteps) ++m_Step;

    tagRTN r = RTN_OK;
    switch (step) {
        case 0:
            r = AdjustAnaproOffset(front, back, *info);
            // In steps 0 to 5 the record is prepared for the next scan whether or not the
            // measurement succeeded; the result is only passed on.
            AdjustLight_GetSensorDarkLevelInit(*info);
            return r;
        case 1:
            r = AdjustLight_GetSensorDarkLevel(front, back, *info);
            AdjustLight_GetSensorSaturateLevelInit(*info);
            return r;
        case 2:
            r = AdjustLight_GetSensorSaturateLevel(front, back, *info);
            AdjustLight_GetLightDarkLevelInit(*info);
            return r;
        case 3:
            r = AdjustLight_GetLightDarkLevel(front, back, *info);
            AdjustLightInit(*info);
            return r;
        case 4:
            r = AdjustLight(front, back, *info);
            AdjustAnaproGainInit(*info);
            return r;
        case 5:
            r = AdjustAnaproGain(front, back, *info);
            AdjustAnaproOffsetInit(*info);
            return r;
        case 6:
            // The offset is corrected a second time because step 5 has changed the gain that the
            // correction divides by. If this fails, bFinished stays 0.
            r = AdjustAnaproOffset(front, back, *info);
            if (r != RTN_OK) return r;
            AdjustDecideData(*info);
            return RTN_OK;
        default:
            return RTN_DEBUG;
    }
}

// ---- the steps' setters and measurements

void CAdjustLight::nextScan(tagADJUSTINFO& info, std::uint16_t windows) {
    info.ScanInfo = windows;
    info.bFinished = 0;
}

void CAdjustLight::AdjustAnaproOffsetInit(tagADJUSTINFO& info) { nextScan(info, kWindows255); }

void CAdjustLight::AdjustLight_GetSensorDarkLevelInit(tagADJUSTINFO& info) {
    AdjustLight_GetSensorLevelInit(info, 0, 0, 0);
    nextScan(info, kWindows254);
}

void CAdjustLight::AdjustLight_GetSensorSaturateLevelInit(tagADJUSTINFO& info) {
    AdjustLight_GetSensorLevelInit(info, 8191, 8191, 8191);
    nextScan(info, kWindows254);
}

void CAdjustLight::AdjustLight_GetLightDarkLevelInit(tagADJUSTINFO& info) {
    // The lower of the two light points through which step 4 draws its lines; AdjustLightInit sets
    // the upper one.
    AdjustLight_GetSensorLevelInit(info, 250, 250, 250);
    nextScan(info, kWindows254);
}

void CAdjustLight::AdjustLightInit(tagADJUSTINFO& info) {
    // A resolution other than 300 or 600 gets zeros here. Its ledLimit is 0 too, which makes the
    // light decision answer RTN_DEBUG.
    if (info.lXResolution == 600)
        AdjustLight_GetSensorLevelInit(info, 910, 1150, 1020);
    else if (info.lXResolution == 300)
        AdjustLight_GetSensorLevelInit(info, 470, 580, 520);
    else
        AdjustLight_GetSensorLevelInit(info, 0, 0, 0);
    nextScan(info, kWindows254);
}

// Sets no LED values: the gain is measured under the light that step 4 has left in the record.
void CAdjustLight::AdjustAnaproGainInit(tagADJUSTINFO& info) { nextScan(info, kWindows254); }

void CAdjustLight::AdjustDecideData(tagADJUSTINFO& info) {
    for (int side = 0; side < 2; ++side) {
        SAdjustInfo& s = block(info, side);
        // Comes last because the scans before it use all three LED values; only the finished
        // record has the unused colours at 0.
        switchOffUnusedLeds(lightSource(info, side), s.RedLED, s.GreenLED, s.BlueLED);
    }
    info.bFinished = 1;
}

tagRTN CAdjustLight::AdjustLight_GetSensorDarkLevel(CImg& front, CImg& back, tagADJUSTINFO& info) {
    return AdjustLight_GetSensorLevel(front, back, info, LEVEL_DARK);
}

tagRTN CAdjustLight::AdjustLight_GetSensorSaturateLevel(CImg& front, CImg& back, tagADJUSTINFO& info) {
    return AdjustLight_GetSensorLevel(front, back, info, LEVEL_SATURATE);
}

tagRTN CAdjustLight::AdjustLight_GetLightDarkLevel(CImg& front, CImg& back, tagADJUSTINFO& info) {
    return AdjustLight_GetSensorLevel(front, back, info, LEVEL_LOW);
}

tagRTN CAdjustLight::AdjustLight(CImg& front, CImg& back, tagADJUSTINFO& info) {
    const tagRTN r = AdjustLight_GetSensorLevel(front, back, info, LEVEL_REFERENCE);
    return r == RTN_OK ? AdjustLight_DecideLightAdjustValue(info) : r;
}

tagRTN CAdjustLight::AdjustAnaproOffset(CImg& front, CImg& back, tagADJUSTINFO& info) {
    // The lines of both sides are checked before a block changes, so a bad back line does not
    // leave the front alone corrected.
    Line lines[2];
    for (int side = 0; side < sides(info); ++side)
        if (!viewLine(side == 0 ? front : back, lines[side])) return RTN_PAR;
    for (int side = 0; side < sides(info); ++side) {
        SAdjustInfo& b = block(info, side);
        const double n = lineMin(lines[side]);
        const double a = amplification(b.Gain1);
        // The two minus signs cancel: a darkest sample above 96 raises the code and one below
        // lowers it, by about 0.137 / a per step. With a = 1, n = 196 and an offset of 30 the
        // result is 43.73, stored as 43.
        const double offset = b.Offset1 + (1350.0 / (a * -2.4)) * ((n - 96) * -0.000244140625);
        b.Offset1 = b.Offset2 = b.Offset3 = clampCode(offset);
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustAnaproGain(CImg& front, CImg& back, tagADJUSTINFO& info) {
    Line lines[2];
    for (int side = 0; side < sides(info); ++side)
        if (!viewLine(side == 0 ? front : back, lines[side])) return RTN_PAR;
    const double e = static_cast<double>(LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[m_SensorMode == 1 ? 1 : 0]);
    for (int side = 0; side < sides(info); ++side) {
        SAdjustInfo& b = block(info, side);
        const double x = bufferMax(side == 0 ? front : back);
        // Solves amplification(new) = amplification(old) * e / x, the gain that would bring the
        // largest sample x to the target e. From code 0 with x at half of e, this gives 288.3 -
        // 144.15, stored as 144. An all-zero buffer gives 288.3, cut to 255.
        const double gain = x * kGainBase / (-amplification(b.Gain1) * e) + kGainBase;
        b.Gain1 = b.Gain2 = b.Gain3 = clampCode(gain);
    }
    return RTN_OK;
}

tagRTN CAdjustLight::AdjustLight_GetSensorLevel(CImg& front, CImg& back, tagADJUSTINFO& info, int record) {
    if (record < 0 || record > LEVEL_REFERENCE) return RTN_DEBUG;
    Line lines[2];
    for (int side = 0; side < sides(info); ++side)
        if (!viewColourLine(side == 0 ? front : back, lines[side])) return RTN_PAR;
    for (int side = 0; side < sides(info); ++side) {
        // Pairs the LED value set for this scan with the brightest and darkest sample of its
        // colour; the light decision later draws its lines through these pairs.
        for (int c = 0; c < 3; ++c)
            m_Level[record].side[side][c] = {m_LED[c], lineExtreme(lines[side], c, kHigher),
                                             lineExtreme(lines[side], c, kLower)};
    }
    for (int side = 0; side < sides(info); ++side) {
        // The front's planes go to entries 0 to 2 and the back's to 3 to 5. A failure here returns
        // with the levels above already stored.
        const tagRTN r = ColorToRGB(side == 0 ? front : back, &m_Work[record][side * 3]);
        if (r != RTN_OK) return r;
    }
    return RTN_OK;
}

tagRTN CAdjustLight::ColorToRGB(const CImg& in, CImg out[3]) {
    Line line;
    const Kez::tagIMAGEINFO& d = in.info();
    if (d.lHeight != 1 || !viewColourLine(in, line)) return RTN_PAR;
    for (int c = 0; c < 3; ++c) {
        // The wanted image is described and checked first, so that an unusable size answers
        // RTN_PAR and a failed creation RTN_NOMEM.
        const Kez::tagIMAGEINFO want = CImg::describe(0, 0, d.lWidth, 1, CImg::calcMinSync(d.lWidth, 16, 1, 0), 16, 1,
                                                      Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution);
        if (!CImg::checkInfo(want)) return RTN_PAR;
        CImg gray;
        if (!gray.createImg(d.lWidth, 1, 16, 1, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return RTN_NOMEM;
        auto* dst = static_cast<std::uint8_t*>(gray.info().lpImage);
        for (std::int64_t i = 0; i < d.lWidth; ++i) {
            const std::uint16_t v = line.at(i, c);
            std::memcpy(dst + 2 * i, &v, 2);
        }
        out[c].attachImg(gray);
    }
    return RTN_OK;
}

std::int64_t CAdjustLight::AdjustLight_DecideLightAdjustValue_DecideTargetRegister(tagSIDE side, int colour,
                                                                                   std::int64_t target) const {
    const auto& low = m_Level[LEVEL_LOW].side[side][colour];
    const auto& ref = m_Level[LEVEL_REFERENCE].side[side][colour];
    const std::int64_t r2 = low.Register, r3 = ref.Register, m2 = low.Max, m3 = ref.Max;
    // Below is the straight line through (m2, r2) and (m3, r3), read at the target brightness.
    // With 250 at 1000 and 470 at 1880, a target of 3000 gives 750 + 0. Equal maxima have no slope
    // and answer 0. The products come before the divisions to lose less in whole numbers.
    if (m2 == m3) return 0;
    return (r2 - r3) * target / (m2 - m3) + (r2 * m3 - r3 * m2) / (m3 - m2);
}

tagRTN CAdjustLight::DecideTargetRegister(tagSIDE side, std::int64_t target, std::int64_t out[3]) {
    // Every line read, and the pixels they all hold.
    const CImg* dark[3];
    const CImg* reference[3];
    for (int c = 0; c < 3; ++c) {
        dark[c] = &m_Work[LEVEL_DARK][side * 3 + c];
        reference[c] = &m_Work[LEVEL_REFERENCE][side * 3 + c];
    }
    const CImg& lowRed = m_Work[LEVEL_LOW][side * 3];
    // The narrowest line sets the count, so the loops below stay inside all of them. A missing
    // line counts as width 0 and ends in RTN_DEBUG, as when an earlier step did not store its
    // planes.
    std::int64_t n = lowRed.isNull() ? 0 : lowRed.info().lWidth;
    for (int c = 0; c < 3; ++c)
        for (const CImg* img : {dark[c], reference[c]}) n = std::min(n, img->isNull() ? 0 : img->info().lWidth);
    if (n <= 0) return RTN_DEBUG;

    auto sample = [](const CImg& img, std::int64_t i) {
        std::uint16_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(img.info().lpImage) + 2 * i, 2);
        return static_cast<double>(v);
    };
    const double r2 = static_cast<double>(m_Level[LEVEL_LOW].side[side][0].Register);
    const double r3 = static_cast<double>(m_Level[LEVEL_REFERENCE].side[side][0].Register);
    double smallest = std::numeric_limits<double>::infinity();
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = sample(*dark[0], i);
        // Each colour is to supply a third of what the target leaves above the pixel's dark value.
        const double t = static_cast<double>((target - static_cast<std::int64_t>(d)) / 3);
        // The smallest rate wins: it belongs to the pixel that reaches its share with the least
        // light, so where the response rises no other pixel is driven past its own.
        smallest = std::min(smallest, rateOf(r2, r3, sample(lowRed, i), sample(*reference[0], i), d, t));
    }
    // The rate is a multiple of the reference register, hence the product with r3.
    out[0] = truncated(smallest * r3);
    for (int c = 1; c < 3; ++c) {
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            // Green and blue follow from red by the mean ratio of red's signal to their own at the
            // reference light. If red rises by 2000 and green by 1000 at each pixel, a red
            // register of 400 gives green 800. A pixel without signal of its own adds nothing but
            // still counts in n.
            const double own = sample(*reference[c], i) - sample(*dark[c], i);
            if (own != 0.0) sum += (sample(*reference[0], i) - sample(*dark[0], i)) / own;
        }
        out[c] = truncated(static_cast<double>(out[0]) * (sum / static_cast<double>(n)));
    }
    // Stored before the LED limit is applied, so GetMulRate can still tell whether the limit was
    // exceeded.
    for (int c = 0; c < 3; ++c) m_Level[LEVEL_DECIDED].side[side][c] = {out[c], target, 0};
    return RTN_OK;
}

void switchOffUnusedLeds(std::int32_t lightSource, std::uint16_t& red, std::uint16_t& green, std::uint16_t& blue) {
    // Sources 1 to 3 keep one colour and 4 to 6 drop one; other values keep all three.
    switch (lightSource) {
        case 1: green = blue = 0; break;
        case 2: red = blue = 0; break;
        case 3: red = green = 0; break;
        case 4: red = 0; break;
        case 5: green = 0; break;
        case 6: blue = 0; break;
        default: break;
    }
}

tagRTN scaleToLedLimit(std::int64_t limit, std::int64_t v[3]) {
    // A limit of 0 is ledLimit's answer for a resolution it has no limit for.
    if (limit == 0) return RTN_DEBUG;
    // All three values shrink by the same factor, which keeps the colour balance: with a limit of
    // 900, {1800, 900, 450} becomes {900, 450, 225}. The product is taken in 128 bits so that it
    // cannot overflow.
    const std::int64_t largest = *std::max_element(v, v + 3);
    if (largest > limit)
        for (int c = 0; c < 3; ++c) v[c] = static_cast<std::int64_t>(static_cast<__int128>(v[c]) * limit / largest);
    return RTN_OK;
}

std::int64_t CAdjustLight::ledLimit(std::int64_t resolution) {
    return resolution == 300 ? 900 : resolution == 600 ? 2000 : 0;
}

tagRTN CAdjustLight::AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(std::int64_t resolution,
                                                                           std::int64_t v[3]) {
    return scaleToLedLimit(ledLimit(resolution), v);
}

tagRTN CAdjustLight::AdjustLight_DecideLightAdjustValue(tagADJUSTINFO& info) {
    const std::int64_t target = LIGHT_ADJUST_GAIN_ADJ_TARGET_LIST[m_SensorMode == 1 ? 1 : 0];
    for (int s = 0; s < sides(info); ++s) {
        const tagSIDE side = s == 0 ? SIDE_FRONT : SIDE_BACK;
        const std::int32_t source = lightSource(info, s);
        std::int64_t v[3];
        // Mode 2 or a chosen light source works from each colour's line maxima; the remaining
        // case, source 0 in another mode, goes through the pixel-by-pixel decision below.
        if (info.ScanMode == 2 || source != 0) {
            const bool gray = info.ScanMode == 1;
            const std::int64_t rate = gray ? (source >= 1 && source <= 6 ? LIGHT_TARGET_RATE[source - 1] : 31) : 95;
            const auto& dark = m_Level[LEVEL_DARK].side[s];
            const auto& sat = m_Level[LEVEL_SATURATE].side[s];
            // lo to hi is the range that the three colours share: the highest of the dark minima
            // up to the lowest of the saturated maxima. With lo = 100, hi = 4100 and a rate of 95,
            // h is 3900.
            const std::int64_t lo = std::max({dark[0].Min, dark[1].Min, dark[2].Min});
            const std::int64_t hi = std::min({sat[0].Max, sat[1].Max, sat[2].Max});
            const std::int64_t h = lo + (hi - lo) * rate / 100;
            std::int64_t level = std::min(target * 85 / 100, h);
            // In gray mode the target is shared among the colours that stay lit: half each for
            // sources 4 to 6, a third each for a source outside 1 to 6. A target of 3000 gives
            // 1275 or 850, replacing the minimum taken above.
            if (gray && source >= 4 && source <= 6)
                level = (target / 2) * 85 / 100;
            else if (gray && (source < 1 || source > 6))
                level = (target / 3) * 85 / 100;
            for (int c = 0; c < 3; ++c) {
                v[c] = AdjustLight_DecideLightAdjustValue_DecideTargetRegister(side, c, level);
                m_Level[LEVEL_DECIDED].side[s][c] = {v[c], level, 0};
            }
        } else if (const tagRTN r = DecideTargetRegister(side, target, v); r != RTN_OK) {
            return r;
        }
        if (const tagRTN r = AdjustLight_DecideLightAdjustValue_CheckRegisterLimit(info.lXResolution, v); r != RTN_OK)
            return r;
        // Written side by side in the loop: if the back fails, the front's new LED values are
        // already in the record.
        SAdjustInfo& b = block(info, s);
        b.RedLED = ledField(v[0]);
        b.GreenLED = ledField(v[1]);
        b.BlueLED = ledField(v[2]);
    }
    return RTN_OK;
}

// ---- operations the flow does not use

void CAdjustLight::AdjustLight_GetSensorLevelInit(tagADJUSTINFO& info, std::int64_t red, std::int64_t green,
                                                  std::int64_t blue) {
    // m_LED keeps the requested values for AdjustLight_GetSensorLevel to store with the next
    // measurement, while the record gets them cut to 16 bits. Both sides receive the same values.
    m_LED[0] = red;
    m_LED[1] = green;
    m_LED[2] = blue;
    for (int side = 0; side < 2; ++side) {
        SAdjustInfo& b = block(info, side);
        b.RedLED = ledField(red);
        b.GreenLED = ledField(green);
        b.BlueLED = ledField(blue);
    }
}

void CAdjustLight::AdjustLight_GetSensorReferenceLevelInit(tagADJUSTINFO& info, std::int64_t red, std::int64_t green,
                                                           std::int64_t blue) {
    AdjustLight_GetSensorLevelInit(info, std::max<std::int64_t>(red, -1), std::max<std::int64_t>(green, -1),
                                   std::max<std::int64_t>(blue, -1));
}

void CAdjustLight::CorrectRegist(tagADJUSTINFO& info, long& num, long& den, bool front) {
    // A zero divisor leaves the record unchanged. With GetMulRate's limit and largest as num and
    // den, say 900 and 1800, an LED value of 1000 becomes 500.
    if (den == 0) return;
    SAdjustInfo& b = block(info, front ? 0 : 1);
    for (std::uint16_t* led : {&b.RedLED, &b.GreenLED, &b.BlueLED})
        *led = ledField(static_cast<std::int64_t>(static_cast<__int128>(*led) * num / den));
}

bool CAdjustLight::GetMulRate(const tagADJUSTINFO& info, bool front, long& limit, long& largest) const {
    // These are the registers from before the limit was applied, so the answer is whether the
    // light decision had to scale them down. For a resolution without a limit, limit is 0.
    const auto& decided = m_Level[LEVEL_DECIDED].side[front ? 0 : 1];
    limit = static_cast<long>(ledLimit(info.lXResolution));
    largest = static_cast<long>(std::max({decided[0].Register, decided[1].Register, decided[2].Register}));
    return largest > limit;
}

bool CAdjustLight::GetMax(const CImg& line, int colour, std::uint16_t& value) {
    return colourExtreme(line, colour, value, kHigher);
}

bool CAdjustLight::GetMin(const CImg& line, int colour, std::uint16_t& value) {
    return colourExtreme(line, colour, value, kLower);
}

bool CAdjustLight::GetMax(const std::uint16_t* samples, std::size_t count, std::uint16_t& value, std::size_t& index) {
    if (samples == nullptr || count == 0) return false;
    // Among equal samples the first one gives the index. On false, value and index are left
    // untouched.
    const std::uint16_t* m = std::max_element(samples, samples + count);
    value = *m;
    index = static_cast<std::size_t>(m - samples);
    return true;
}

bool CAdjustLight::GetMin(const std::uint16_t* samples, std::size_t count, std::uint16_t& value, std::size_t& index) {
    if (samples == nullptr || count == 0) return false;
    // As in GetMax, the first of equal samples is the one reported.
    const std::uint16_t* m = std::min_element(samples, samples + count);
    value = *m;
    index = static_cast<std::size_t>(m - samples);
    return true;
}

}  // namespace Kez::Morvi::Brenik
