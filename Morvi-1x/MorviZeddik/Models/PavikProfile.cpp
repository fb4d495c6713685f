// The Pavik model's profile, as the TolvanVS build links it: the threshold
// tables of the gray-to-binary stage and the model's own tone-curve table
// step. Nothing outside this unit names its tables, so a build that links
// another model's profile carries none of them.
#include <cmath>
#include <cstring>

#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/EdgeEmphasisParameters.h"
#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/GammaCommon.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/SRGBMatrix.h"

namespace Kez::Morvi {

using GammaCommon::clamp;

namespace {

// Serves the plain lookups. It falls from 242 at index 0 to 47 at index 255 and never rises
// between, so a larger index cannot give a higher threshold.
const std::uint8_t kPavikThreshold[256] = {
    242, 242, 241, 240, 239, 238, 238, 237, 236, 235, 235, 234, 233, 232, 232, 231,  // 0-15
    230, 229, 229, 228, 227, 226, 226, 225, 224, 223, 223, 222, 221, 220, 220, 219,  // 16-31
    218, 217, 217, 216, 215, 214, 214, 213, 212, 211, 211, 210, 209, 208, 207, 207,  // 32-47
    206, 205, 204, 204, 203, 202, 201, 201, 200, 199, 198, 198, 197, 196, 195, 195,  // 48-63
    194, 193, 192, 192, 191, 190, 189, 189, 188, 187, 186, 186, 185, 184, 183, 183,  // 64-79
    182, 181, 180, 180, 179, 178, 177, 176, 176, 175, 174, 173, 173, 172, 171, 170,  // 80-95
    170, 169, 168, 167, 167, 166, 165, 164, 164, 163, 162, 161, 161, 160, 159, 158,  // 96-111
    158, 157, 156, 155, 155, 154, 153, 152, 152, 151, 150, 149, 149, 148, 147, 146,  // 112-127
    146, 145, 144, 143, 142, 142, 141, 140, 139, 138, 138, 137, 136, 135, 135, 134,  // 128-143
    133, 132, 131, 131, 130, 129, 128, 128, 127, 126, 125, 124, 124, 123, 122, 121,  // 144-159
    121, 120, 119, 118, 117, 117, 116, 115, 114, 114, 113, 112, 111, 110, 110, 109,  // 160-175
    108, 107, 107, 106, 105, 104, 103, 103, 102, 101, 100, 100, 99, 98, 97, 96,  // 176-191
    96, 95, 94, 93, 92, 92, 91, 90, 89, 89, 88, 87, 86, 85, 85, 84,  // 192-207
    83, 82, 82, 81, 80, 79, 78, 78, 77, 76, 75, 75, 74, 73, 72, 71,  // 208-223
    71, 70, 69, 68, 68, 67, 66, 65, 64, 64, 63, 62, 61, 61, 60, 59,  // 224-239
    58, 57, 57, 56, 55, 54, 54, 53, 52, 51, 50, 50, 49, 48, 47, 47,  // 240-255
};

// A separate curve for the Pramix lookups, not a constant shift of the table above: at index 0 it
// holds 247 against 242, but at index 128 it holds 143 against 146. Neither table can be derived
// from the other by an offset.
const std::uint8_t kPavikThresholdPramix[256] = {
    247, 247, 246, 245, 244, 243, 242, 242, 241, 240, 239, 238, 237, 237, 236, 235,  // 0-15
    234, 233, 233, 232, 231, 230, 229, 228, 228, 227, 226, 225, 224, 224, 223, 222,  // 16-31
    221, 220, 219, 219, 218, 217, 216, 215, 215, 214, 213, 212, 211, 210, 210, 209,  // 32-47
    208, 207, 206, 206, 205, 204, 203, 202, 201, 201, 200, 199, 198, 197, 197, 196,  // 48-63
    195, 194, 193, 192, 192, 191, 190, 189, 188, 188, 187, 186, 185, 184, 183, 183,  // 64-79
    182, 181, 180, 179, 179, 178, 177, 176, 175, 174, 174, 173, 172, 171, 170, 170,  // 80-95
    169, 168, 167, 166, 165, 165, 164, 163, 162, 161, 161, 160, 159, 158, 157, 156,  // 96-111
    156, 155, 154, 153, 152, 152, 151, 150, 149, 148, 147, 147, 146, 145, 144, 143,  // 112-127
    143, 142, 141, 140, 140, 139, 138, 137, 137, 136, 135, 134, 134, 133, 132, 131,  // 128-143
    131, 130, 129, 128, 128, 127, 126, 125, 125, 124, 123, 122, 122, 121, 120, 119,  // 144-159
    119, 118, 117, 116, 116, 115, 114, 113, 113, 112, 111, 110, 110, 109, 108, 107,  // 160-175
    107, 106, 105, 104, 104, 103, 102, 101, 101, 100, 99, 98, 98, 97, 96, 95,  // 176-191
    95, 94, 93, 92, 92, 91, 90, 89, 89, 88, 87, 86, 86, 85, 84, 83,  // 192-207
    83, 82, 81, 80, 80, 79, 78, 77, 77, 76, 75, 74, 74, 73, 72, 71,  // 208-223
    71, 70, 69, 68, 68, 67, 66, 65, 65, 64, 63, 62, 62, 61, 60, 59,  // 224-239
    59, 58, 57, 56, 56, 55, 54, 53, 53, 52, 51, 50, 50, 49, 48, 48,  // 240-255
};

}  // namespace

namespace Pavik {

std::uint8_t BinarizeTableBuilder::getThresholdTable(std::uint8_t b) { return kPavikThreshold[b]; }
// Reads its own table, unlike the Lirrin builder, where both lookups share one.
std::uint8_t BinarizeTableBuilder::getThresholdTablePramix(std::uint8_t b) { return kPavikThresholdPramix[b]; }
const std::uint8_t* BinarizeTableBuilder::table() { return kPavikThreshold; }
const std::uint8_t* BinarizeTableBuilder::tablePramix() { return kPavikThresholdPramix; }

namespace {

// Gain by contrast level, read at level - 1. Index 3 is the neutral level, with gain 1 here and
// shift 0 in the two A arrays. Inside gammaTable a parameter of the same name hides this array.
constexpr double k[7] = {0.85, 0.9, 0.95, 1.0, 1.05, 1.1, 1.15};
constexpr double AGray[7] = {55, 34, 16, 0, -13, -24, -34};
// Differs from AGray at the second and third levels only, 33 against 34 and 15 against 16. The
// error-diffusion curve uses this array too, although it fills the gray table.
constexpr double AColour[7] = {55, 33, 15, 0, -13, -24, -34};
constexpr double denominator[7] = {0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
constexpr double z[7] = {0, 0, 0, 0, -10, -10, -10};
// This is 1 / 2.2, the exponent of the power curves except the one built from denominator.
constexpr double g = 0.45454545454545453;

// Gray and colour: a gamma curve of 1.16 i above 25, continued below 25 as
// a straight line from its value there.
void gammaTable(std::uint8_t* table, double F, double off, double k, double e, double A) {
    // The curve's value at i = 25, since 1.16 x 25 = 29; the straight part is hung from it so that
    // the two meet. For gray at brightness 128 and level 4, e and A are 0 and this is 388 x 0.3723
    // - 110, about 34.44.
    const double atBend = F * k * std::pow((28.999999999999996 + e + A) / 255, g) + off;
    for (int i = 0; i < 256; ++i) {
        // Below the bend, brightness, A and the offset act through atBend alone; the slope depends
        // only on k. Continuing the gray example, i = 0 gives -25 x 1.386 + 34.44, about -0.21, so
        // the line reaches black almost exactly at zero.
        const double v = i <= 25 ? (i - 25) * k * 1.3861415323684376 + atBend
                                 : F * k * std::pow((1.16 * i + e + A) / 255, g) + off;
        // The bright end overshoots: in the same example i = 255 comes to about 305, and clamp
        // holds it to a byte.
        table[i] = clamp(v + 0.5);
    }
}

}  // namespace

void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info) {
    const int b = info->ucBrightness;
    const int c = info->ucContrast;
    // Zero in either setting leaves the caller's tables unchanged, and it must be tested before
    // the contrast becomes an array index.
    if (b == 0 || c == 0) return;
    // Turns the level, which counts from 1, into an index for the seven-entry arrays, so the level
    // must be 1 to 7.
    const int d = CGRC::contrastLevel(static_cast<unsigned char>(c)) - 1;
    // Centres brightness on 128, which gives 0. The upper half is stretched by 128 / 127 so that
    // 255 reaches +128; the lower half is taken as it is, so 1 gives -127.
    const double e = b >= 128 ? (b - 128) * 128 / 127.0 : b - 128;
    switch (stage.mode()) {
        case COLORMODE_GRAY:
            gammaTable(info->ucGrayTable, 388, -110, k[d], e, AGray[d]);
            break;
        case COLORMODE_COLOR:
            // Colour has its own scale and offset, 379 and -107 against 388 and -110 for gray. One
            // curve serves the three channels, so red is built first and copied.
            gammaTable(info->ucRedTable, 379, -107, k[d], e, AColour[d]);
            std::memcpy(info->ucGreenTable, info->ucRedTable, 256);
            std::memcpy(info->ucBlueTable, info->ucRedTable, 256);
            break;
        default:
            if (stage.errorDiffusion()) {
                // Brightening counts half as much here as in e: 255 gives (16320 - 8192) / 127 =
                // 64, not 128. Darkening keeps about its full weight, with 1 giving -128.
                const double e2 = b >= 128 ? (64.0 * b - 8192) / 127 : (128.0 * b - 16384) / 127;
                for (int i = 0; i < 256; ++i) {
                    // The power curve runs over the whole range with no straight part. With
                    // neutral settings i = 0 gives -60 + 0.5 = -59.5, so the darkest entries
                    // depend on the clamp to become 0.
                    info->ucGrayTable[i] =
                        clamp(330 * k[d] * std::pow((1.16 * i + e2 + AColour[d]) / 255, g) - 60 + 0.5);
                }
            } else {
                for (int i = 0; i < 256; ++i) {
                    // Brightness is not used here. At level 4 the exponent is 1, so i = 100 gives
                    // 116 + 0.5 before the clamp and i = 255 gives 296.3, cut to the byte limit.
                    // Levels 5 to 7 also subtract 10.
                    info->ucGrayTable[i] = clamp(255 * std::pow(1.16 * i / 255, 1 / denominator[d]) + z[d] + 0.5);
                }
            }
            break;
    }
}

}  // namespace Pavik

// The sensor-to-sRGB matrices (MorviZeddik/SRGBMatrix.h).
namespace {
// The single matrix of this model: the three getters below and the profile all use it, so one edit
// changes them together.
const SRGBMatrix kSRGB = {{931, 88, 3}, {147, 969, -94}, {174, -287, 1136}};
}  // namespace

namespace Pavik {

// The selector is accepted to fit the common step signature and ignored.
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t) { copySRGBMatrix(matrix, kSRGB); }
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t) { copySRGBMatrix(matrix, kSRGB); }
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t) { copySRGBMatrix(matrix, kSRGB); }

}  // namespace Pavik

const ModelProfile& pavikProfile() {
    // Values are matched to fields by position. The list runs two values longer than Halvo's, so a
    // field added to ModelProfile before those last two has to be added to both lists at the same
    // place.
    static const ModelProfile profile{
        Model::Pavik,
        "TolvanVS",
        "Pavik",
        {Pavik::BinarizeTableBuilder::table(), Pavik::BinarizeTableBuilder::table()},
        Pavik::BinarizeTableBuilder::tablePramix(),
        {1.306, 391.25, 102.75},
        0x80000008u,
        &kEdgeEmphasisParameterV3,
        true,
        kNoDummyPixels,
        kNoDummyPixels,
        RawCollection::WidenInOrder,
        false,
        208,
        15,
        kSRGB,
        144,
        {30, 45, 30, 30, 15, 15, 0, 0},
        {55, 64, 55, 28, 38, 25, 10, 0},
        0x505050,
        0x8000,
    };
    return profile;
}

const ModelSteps& pavikSteps() {
    // The table step is Pavik's own, but the gray gamma comes from Noddo's builder, so a change to
    // that builder also changes this model. The lambda drops its int argument.
    static const ModelSteps steps{
        Pavik::buildGRCTable,
        Noddo::GammaBuilderImp::buildGrayGamma,
        [](std::uint8_t b, int) { return Pavik::BinarizeTableBuilder::getThresholdTable(b); },
        Pavik::getSRGBMatrixFeeder,
        Pavik::getSRGBMatrixFeederPhoto,
    };
    return steps;
}

}  // namespace Kez::Morvi
