// The tone-curve table steps of the Pavik and Halvo builds.
#include <cmath>
#include <cstring>

#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/GammaCommon.h"

namespace Kez::Morvi {

using GammaCommon::clamp;

namespace Pavik {

namespace {

// The arrays here are indexed by contrast level minus one. Index 3, reached at contrast 128, is
// the neutral entry: factor 1 and no shift.
constexpr double k[7] = {0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15};
constexpr double AGray[7] = {55, 34, 16, 0, -13, -24, -34};
constexpr double AColour[7] = {55, 33, 15, 0, -13, -24, -34};
constexpr double denominator[7] = {0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
constexpr double z[7] = {0, 0, 0, 0, -10, -10, -10};
constexpr double g = 0.45454545454545453;

// Gray and colour: a gamma curve of 1.16 i above 25, continued below 25 as
// a straight line from its value there.
void gammaTable(std::uint8_t* table, double F, double off, double k, double e, double A) {
    // The curve's value at i = 25, where 1.16 * 25 is 29. Both branches below share it, so the
    // line and the curve meet without a jump; changing the bend means changing this constant too.
    const double atBend = F * k * std::pow((28.999999999999996 + e + A) / 255, g) + off;
    for (int i = 0; i < 256; ++i) {
        // For gray at neutral settings the line falls from about 34.4 at i = 25 to about -0.2 at i
        // = 0, so black stays at the bottom of the range.
        const double v = i <= 25 ? (i - 25) * k * 1.3861415323684376 + atBend
                                 : F * k * std::pow((1.16 * i + e + A) / 255, g) + off;
        table[i] = clamp(v + 0.5);
    }
}

}  // namespace

// Fills only the tables that the stage's mode uses and leaves the others in the record as they
// were. A zero brightness or contrast leaves all of them alone.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info) {
    const int b = info->ucBrightness;
    const int c = info->ucContrast;
    if (b == 0 || c == 0) return;
    const int d = CGRC::contrastLevel(static_cast<unsigned char>(c)) - 1;
    // Centres brightness on zero, with the upper half stretched slightly: 1 gives -127, 128 gives
    // 0 and 255 gives 128. The result shifts the curve's input, not its output.
    const double e = b >= 128 ? (b - 128) * 128 / 127.0 : b - 128;
    switch (stage.mode()) {
        case COLORMODE_GRAY:
            gammaTable(info->ucGrayTable, 388, -110, k[d], e, AGray[d]);
            break;
        case COLORMODE_COLOR:
            gammaTable(info->ucRedTable, 379, -107, k[d], e, AColour[d]);
            // Three identical tables let CGRC::setInfo set m_bSameChannels, so the page is mapped
            // with one table.
            std::memcpy(info->ucGreenTable, info->ucRedTable, 256);
            std::memcpy(info->ucBlueTable, info->ucRedTable, 256);
            break;
        default:
            if (stage.errorDiffusion()) {
                // Here brightening is half as strong as darkening: 255 gives 64, while 1 gives
                // -128.
                const double e2 = b >= 128 ? (64.0 * b - 8192) / 127 : (128.0 * b - 16384) / 127;
                for (int i = 0; i < 256; ++i) {
                    info->ucGrayTable[i] =
                        clamp(330 * k[d] * std::pow((1.16 * i + e2 + AColour[d]) / 255, g) - 60 + 0.5);
                }
            } else {
                for (int i = 0; i < 256; ++i) {
                    // Brightness has no part in this curve. At contrast 128 the exponent is 1 and
                    // the result is 1.16 * i, so input 100 gives 116 and inputs from 220 up reach
                    // the 255 limit.
                    info->ucGrayTable[i] = clamp(255 * std::pow(1.16 * i / 255, 1 / denominator[d]) + z[d] + 0.5);
                }
            }
            break;
    }
}

}  // namespace Pavik

namespace Halvo {

void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info) {
    const unsigned char b = info->ucBrightness;
    const unsigned char c = info->ucContrast;
    if (b == 0 || c == 0) return;
    // Kept as a level of 1..7, the form GammaBuilderImp takes; the local arrays below subtract one
    // themselves.
    const unsigned char n = CGRC::contrastLevel(c);
    switch (stage.mode()) {
        case COLORMODE_GRAY:
            for (int i = 0; i < 256; ++i) info->ucGrayTable[i] = Lirrin::GammaBuilderImp::calcGrayGamma(i, b, n);
            break;
        case COLORMODE_COLOR:
            for (int i = 0; i < 256; ++i) info->ucRedTable[i] = Lirrin::GammaBuilderImp::calcColorGamma(i, b, n);
            std::memcpy(info->ucGreenTable, info->ucRedTable, 256);
            std::memcpy(info->ucBlueTable, info->ucRedTable, 256);
            break;
        // Binary mode, and any mode other than gray or colour, fills the gray table.
        default:
            if (stage.errorDiffusion()) {
                Lirrin::GammaBuilderImp::buildErrorDiffusionGamma(info->ucGrayTable, 256, b, n);
            } else {
                constexpr double k[7] = {0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
                constexpr double z[7] = {0, 0, 0, 0, -10, -10, -10};
                for (int i = 0; i < 256; ++i) {
                    // Brightness is unused here too. At level 4 the power is 1 and the gain 280 /
                    // 255, so input 100 gives about 110; levels 5 to 7 also lower the result by
                    // 10.
                    info->ucGrayTable[i] = clamp(std::pow(i / 255.0, 1 / k[n - 1]) * 280 + z[n - 1] + 0.5);
                }
            }
            break;
    }
}

}  // namespace Halvo

}  // namespace Kez::Morvi
