// The Halvo model's profile, as the MorviHalvo build links it: the Lirrin
// threshold table, which serves every method of the gray-to-binary stage,
// and the model's tone-curve table step, which builds its curves with the
// Lirrin builder (GammaBuilderLirrin.cpp). Nothing outside this unit names
// its table, so a build that links another model's profile carries none
// of it.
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

// Indexed directly by a byte, so the 256 entries cover each possible index and the lookups need no
// range check. Entries never rise with the index: entry 0 is 245, entry 128 is 132 and entry 255
// is 40.
const std::uint8_t kLirrinThreshold[256] = {
    245, 244, 243, 242, 241, 240, 239, 238, 237, 236, 236, 235, 234, 233, 232, 231,  // 0-15
    230, 229, 228, 228, 227, 226, 225, 224, 223, 222, 221, 220, 220, 219, 218, 217,  // 16-31
    216, 215, 214, 213, 212, 212, 211, 210, 209, 208, 207, 206, 205, 204, 204, 203,  // 32-47
    202, 201, 200, 199, 198, 197, 196, 196, 195, 194, 193, 192, 191, 190, 189, 188,  // 48-63
    188, 187, 186, 185, 184, 183, 182, 181, 180, 180, 179, 178, 177, 176, 175, 174,  // 64-79
    173, 172, 172, 171, 170, 169, 168, 167, 166, 165, 164, 164, 163, 162, 161, 160,  // 80-95
    159, 158, 157, 156, 156, 155, 154, 153, 152, 151, 150, 149, 148, 148, 147, 146,  // 96-111
    145, 144, 143, 142, 141, 140, 140, 139, 138, 137, 136, 135, 134, 133, 132, 132,  // 112-127
    132, 130, 129, 129, 128, 127, 126, 126, 125, 124, 124, 123, 122, 121, 121, 120,  // 128-143
    119, 118, 118, 117, 116, 116, 115, 114, 113, 113, 112, 111, 110, 110, 109, 108,  // 144-159
    108, 107, 106, 105, 105, 104, 103, 103, 102, 101, 100, 100, 99, 98, 97, 97,  // 160-175
    96, 95, 95, 94, 93, 92, 92, 91, 90, 89, 89, 88, 87, 87, 86, 85,  // 176-191
    84, 84, 83, 82, 82, 81, 80, 79, 79, 78, 77, 76, 76, 75, 74, 74,  // 192-207
    73, 72, 71, 71, 70, 69, 68, 68, 67, 66, 66, 65, 64, 63, 63, 62,  // 208-223
    61, 61, 60, 59, 58, 58, 57, 56, 55, 55, 54, 53, 53, 52, 51, 50,  // 224-239
    50, 49, 48, 47, 47, 46, 45, 45, 44, 43, 42, 42, 41, 40, 40, 40,  // 240-255
};

}  // namespace

namespace Lirrin {

std::uint8_t BinarizeTableBuilder::getThresholdTable(std::uint8_t b) { return kLirrinThreshold[b]; }
// Answers from the same table as getThresholdTable, so on this model both lookups give one
// threshold for a given b. An edit to the table changes both.
std::uint8_t BinarizeTableBuilder::getThresholdTablePramix(std::uint8_t b) { return kLirrinThreshold[b]; }
const std::uint8_t* BinarizeTableBuilder::table() { return kLirrinThreshold; }
const std::uint8_t* BinarizeTableBuilder::tablePramix() { return kLirrinThreshold; }

}  // namespace Lirrin

namespace Halvo {

// Fills the tone tables in info for the stage's mode: the gray table alone, or the three colour
// tables with one shared curve. Brightness and contrast are read from the same record that
// receives the result.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info) {
    const unsigned char b = info->ucBrightness;
    const unsigned char c = info->ucContrast;
    // A zero in either setting leaves the tables as they were, and the void return gives the
    // caller no sign of it. The test comes before the contrast level is worked out.
    if (b == 0 || c == 0) return;
    // The level counts from 1; the arrays below are read at n - 1, so it has to lie in 1 to 7.
    const unsigned char n = CGRC::contrastLevel(c);
    switch (stage.mode()) {
        case COLORMODE_GRAY:
            for (int i = 0; i < 256; ++i) info->ucGrayTable[i] = Lirrin::GammaBuilderImp::calcGrayGamma(i, b, n);
            break;
        case COLORMODE_COLOR:
            // The curve is worked out once, into red, then copied. Red must be complete before the
            // two copies are made.
            for (int i = 0; i < 256; ++i) info->ucRedTable[i] = Lirrin::GammaBuilderImp::calcColorGamma(i, b, n);
            std::memcpy(info->ucGreenTable, info->ucRedTable, 256);
            std::memcpy(info->ucBlueTable, info->ucRedTable, 256);
            break;
        // Takes every mode other than gray and colour. The result goes into the gray table here
        // too.
        default:
            if (stage.errorDiffusion()) {
                Lirrin::GammaBuilderImp::buildErrorDiffusionGamma(info->ucGrayTable, 256, b, n);
            } else {
                // One column per contrast level: k divides the exponent and z shifts the result.
                // Level 4 is the neutral column, with exponent 1 and no shift.
                constexpr double k[7] = {0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
                constexpr double z[7] = {0, 0, 0, 0, -10, -10, -10};
                for (int i = 0; i < 256; ++i) {
                    // Brightness plays no part in this curve beyond the zero test above. At level
                    // 4, i = 128 gives 140.55 + 0.5 = 141.05, while i = 255 gives 280.5, which
                    // clamp has to bring into byte range. At level 7, i = 0 gives -9.5, so the
                    // lower bound matters as well.
                    info->ucGrayTable[i] = clamp(std::pow(i / 255.0, 1 / k[n - 1]) * 280 + z[n - 1] + 0.5);
                }
            }
            break;
    }
}

}  // namespace Halvo

// The sensor-to-sRGB matrices (MorviZeddik/SRGBMatrix.h).
namespace {
const SRGBMatrix kSRGBSelector1 = {{1060, 78, -116}, {115, 1071, -164}, {247, -384, 1160}};
// Serves any selector but 1, and is also the matrix placed in the model's profile, so an edit here
// reaches both uses.
const SRGBMatrix kSRGBOther = {{1062, 99, -138}, {99, 1244, -320}, {208, -469, 1284}};
}  // namespace

namespace Halvo {

// The selector is compared with 1 and nothing else: 0, 2 or a negative value takes kSRGBOther.
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }

}  // namespace Halvo

const ModelProfile& halvoProfile() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The values are matched by position: inserting or swapping one shifts its neighbours onto
    // other fields.
    static const ModelProfile profile{
        Model::Halvo,
        "MorviHalvo",
        "Halvo",
        {Lirrin::BinarizeTableBuilder::table(), Lirrin::BinarizeTableBuilder::table()},
        Lirrin::BinarizeTableBuilder::tablePramix(),
        {1.306, 391.25, 102.75},
        0u,
        &kEdgeEmphasisParameterV3,
        false,
        kNoDummyPixels,
        kNoDummyPixels,
        RawCollection::WidenInOrder,
        false,
        200,
        15,
        kSRGBOther,
        144,
        {30, 45, 30, 30, 15, 15, 0, 0},
        {55, 64, 55, 28, 38, 25, 10, 0},
    };
    return profile;
}

const ModelSteps& halvoSteps() {
    // Also matched by position. The threshold lambda accepts a second argument to fit the common
    // signature and ignores it, so the answer depends on b alone.
    static const ModelSteps steps{
        Halvo::buildGRCTable,
        Lirrin::GammaBuilderImp::buildGrayGamma,
        [](std::uint8_t b, int) { return Lirrin::BinarizeTableBuilder::getThresholdTable(b); },
        Halvo::getSRGBMatrixFeeder,
        Halvo::getSRGBMatrixFeederPhoto,
    };
    return steps;
}

}  // namespace Kez::Morvi
