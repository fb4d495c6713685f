// The Brenik model's profile, as the OblinVS build links it: the threshold
// tables of the gray-to-binary stage and the tone-curve table step, which
// builds the curves with the Brenik builder (GammaBuilderBrenik.cpp).
// Nothing outside this unit names its tables, so a build that links
// another model's profile carries none of them.
#include <cstring>

#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/SRGBMatrix.h"

namespace Kez::Morvi {

namespace {

// Indexed by brightness. The threshold falls as brightness rises, from 227 at 0 through 147 at 128
// to 36 at 255, and the fall is steeper in the upper half: about 5 per 8 steps below 128 and 7 per
// 8 steps above.
const std::uint8_t kBrenikThreshold[256] = {
    227, 227, 226, 225, 225, 224, 223, 223, 222, 221, 221, 220, 220, 219, 218, 218,  // 0-15
    217, 216, 216, 215, 215, 214, 213, 213, 212, 211, 211, 210, 209, 209, 208, 208,  // 16-31
    207, 206, 206, 205, 204, 204, 203, 203, 202, 201, 201, 200, 199, 199, 198, 198,  // 32-47
    197, 196, 196, 195, 194, 194, 193, 192, 192, 191, 191, 190, 189, 189, 188, 187,  // 48-63
    187, 186, 186, 185, 184, 184, 183, 182, 182, 181, 181, 180, 179, 179, 178, 177,  // 64-79
    177, 176, 175, 175, 174, 174, 173, 172, 172, 171, 170, 170, 169, 169, 168, 167,  // 80-95
    167, 166, 165, 165, 164, 164, 163, 162, 162, 161, 160, 160, 159, 158, 158, 157,  // 96-111
    157, 156, 155, 155, 154, 153, 153, 152, 152, 151, 150, 150, 149, 148, 148, 147,  // 112-127
    147, 146, 145, 144, 143, 142, 141, 140, 140, 139, 138, 137, 136, 135, 134, 133,  // 128-143
    133, 132, 131, 130, 129, 128, 127, 126, 126, 125, 124, 123, 122, 121, 120, 119,  // 144-159
    119, 118, 117, 116, 115, 114, 113, 112, 112, 111, 110, 109, 108, 107, 106, 105,  // 160-175
    105, 104, 103, 102, 101, 100, 99, 98, 98, 97, 96, 95, 94, 93, 92, 91,  // 176-191
    91, 90, 89, 88, 87, 86, 85, 84, 84, 83, 82, 81, 80, 79, 78, 77,  // 192-207
    77, 76, 75, 74, 73, 72, 71, 70, 70, 69, 68, 67, 66, 65, 64, 63,  // 208-223
    63, 62, 61, 60, 59, 58, 57, 56, 56, 55, 54, 53, 52, 51, 50, 49,  // 224-239
    49, 48, 47, 46, 45, 44, 43, 42, 42, 41, 40, 39, 38, 37, 36, 36,  // 240-255
};

// Starts and ends at the same values as the first table, 227 and 36, but sags between them:
// brightness 128 gives 144 here and 147 there.
const std::uint8_t kBrenikThreshold2[256] = {
    227, 227, 226, 225, 225, 224, 223, 223, 222, 221, 221, 220, 219, 219, 218, 217,  // 0-15
    217, 216, 215, 215, 214, 213, 213, 212, 211, 211, 210, 210, 209, 208, 208, 207,  // 16-31
    206, 206, 205, 204, 204, 203, 202, 202, 201, 200, 200, 199, 198, 198, 197, 196,  // 32-47
    196, 195, 194, 194, 193, 193, 192, 191, 191, 190, 189, 189, 188, 187, 187, 186,  // 48-63
    185, 185, 184, 183, 183, 182, 181, 181, 180, 179, 179, 178, 177, 177, 176, 176,  // 64-79
    175, 174, 174, 173, 172, 172, 171, 170, 170, 169, 168, 168, 167, 166, 166, 165,  // 80-95
    164, 164, 163, 162, 162, 161, 160, 160, 159, 159, 158, 157, 157, 156, 155, 155,  // 96-111
    154, 153, 153, 152, 151, 151, 150, 149, 149, 148, 147, 147, 146, 145, 145, 144,  // 112-127
    144, 143, 142, 141, 140, 139, 138, 138, 137, 136, 135, 134, 133, 132, 132, 131,  // 128-143
    130, 129, 128, 127, 126, 126, 125, 124, 123, 122, 121, 121, 120, 119, 118, 117,  // 144-159
    116, 115, 115, 114, 113, 112, 111, 110, 109, 109, 108, 107, 106, 105, 104, 104,  // 160-175
    103, 102, 101, 100, 99, 98, 98, 97, 96, 95, 94, 93, 92, 92, 91, 90,  // 176-191
    89, 88, 87, 87, 86, 85, 84, 83, 82, 81, 81, 80, 79, 78, 77, 76,  // 192-207
    75, 75, 74, 73, 72, 71, 70, 70, 69, 68, 67, 66, 65, 64, 64, 63,  // 208-223
    62, 61, 60, 59, 58, 58, 57, 56, 55, 54, 53, 53, 52, 51, 50, 49,  // 224-239
    48, 47, 47, 46, 45, 44, 43, 42, 41, 41, 40, 39, 38, 37, 36, 36,  // 240-255
};

// Higher than the other two tables at both ends, 230 and 40, yet lower at brightness 128, where it
// gives 143.
const std::uint8_t kBrenikThresholdPramix[256] = {
    230, 229, 229, 228, 227, 227, 226, 225, 225, 224, 223, 223, 222, 221, 221, 220,  // 0-15
    219, 218, 218, 217, 216, 216, 215, 214, 214, 213, 212, 212, 211, 210, 210, 209,  // 16-31
    208, 208, 207, 206, 206, 205, 204, 204, 203, 202, 202, 201, 200, 200, 199, 198,  // 32-47
    197, 197, 196, 195, 195, 194, 193, 193, 192, 191, 191, 190, 189, 189, 188, 187,  // 48-63
    187, 186, 185, 185, 184, 183, 183, 182, 181, 181, 180, 179, 179, 178, 177, 177,  // 64-79
    176, 175, 174, 174, 173, 172, 172, 171, 170, 170, 169, 168, 168, 167, 166, 166,  // 80-95
    165, 164, 164, 163, 162, 162, 161, 160, 160, 159, 158, 158, 157, 156, 156, 155,  // 96-111
    154, 153, 153, 152, 151, 151, 150, 149, 149, 148, 147, 147, 146, 145, 145, 144,  // 112-127
    143, 142, 142, 141, 140, 139, 138, 137, 137, 136, 135, 134, 133, 133, 132, 131,  // 128-143
    130, 129, 128, 128, 127, 126, 125, 124, 124, 123, 122, 121, 120, 119, 119, 118,  // 144-159
    117, 116, 115, 115, 114, 113, 112, 111, 110, 110, 109, 108, 107, 106, 106, 105,  // 160-175
    104, 103, 102, 101, 101, 100, 99, 98, 97, 97, 96, 95, 94, 93, 92, 92,  // 176-191
    91, 90, 89, 88, 87, 87, 86, 85, 84, 83, 83, 82, 81, 80, 79, 78,  // 192-207
    78, 77, 76, 75, 74, 74, 73, 72, 71, 70, 69, 69, 68, 67, 66, 65,  // 208-223
    65, 64, 63, 62, 61, 60, 60, 59, 58, 57, 56, 56, 55, 54, 53, 52,  // 224-239
    51, 51, 50, 49, 48, 47, 47, 46, 45, 44, 43, 42, 42, 41, 40, 40,  // 240-255
};

}  // namespace

namespace Brenik {

// An 8-bit index cannot leave a 256-entry table, so these lookups need no range check. That holds
// only while the tables keep all 256 entries.
std::uint8_t BinarizeTableBuilder::getThresholdTable(std::uint8_t b) { return kBrenikThreshold[b]; }
std::uint8_t BinarizeTableBuilder::getThresholdTable2(std::uint8_t b) { return kBrenikThreshold2[b]; }
// Variant 1 alone selects the second table; 0, 2 or a negative value falls back to the first. For
// brightness 128 that means 144 for variant 1 and 147 otherwise.
std::uint8_t BinarizeTableBuilder::getThresholdTable(std::uint8_t b, int variant) {
    return variant == 1 ? kBrenikThreshold2[b] : kBrenikThreshold[b];
}
std::uint8_t BinarizeTableBuilder::getThresholdTablePramix(std::uint8_t b) { return kBrenikThresholdPramix[b]; }
// The variant is accepted but ignored, because there is a single table of this kind.
std::uint8_t BinarizeTableBuilder::getThresholdTablePramix(std::uint8_t b, int) { return kBrenikThresholdPramix[b]; }
// These three hand out the static arrays themselves, which live as long as the program. Callers
// may keep the pointers but must not free them, and must know the length of 256 themselves.
const std::uint8_t* BinarizeTableBuilder::table() { return kBrenikThreshold; }
const std::uint8_t* BinarizeTableBuilder::table2() { return kBrenikThreshold2; }
const std::uint8_t* BinarizeTableBuilder::tablePramix() { return kBrenikThresholdPramix; }

// The stage's mode decides which tables of the record are written; the others keep what they held.
// The record must be valid, and brightness and contrast are not tested for zero here.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info) {
    const unsigned char b = info->ucBrightness;
    // Contrast is first reduced to a level by CGRC, whereas brightness goes to the curve builders
    // as it stands.
    const unsigned char L = CGRC::contrastLevel(info->ucContrast);
    const int set = info->nCurveSet;
    switch (stage.mode()) {
        case COLORMODE_GRAY:
            GammaBuilderImp::buildGrayGamma(info->ucGrayTable, 256, b, L, set);
            break;
        case COLORMODE_COLOR:
            GammaBuilderImp::buildColorGamma(info->ucRedTable, 256, b, L, set);
            // The three channels share one curve. It is built once in the red table, so the copies
            // have to come after the build.
            std::memcpy(info->ucGreenTable, info->ucRedTable, 256);
            std::memcpy(info->ucBlueTable, info->ucRedTable, 256);
            break;
        // Every mode other than gray and colour ends here. Both branches write the gray table, and
        // the error-diffusion flag matters in this case alone.
        default:
            if (stage.errorDiffusion()) {
                GammaBuilderImp::buildErrorDiffusionGamma(info->ucGrayTable, 256, b, L, set);
            } else {
                GammaBuilderImp::buildBinGamma(info->ucGrayTable, 256, b, L, set);
            }
            break;
    }
}

}  // namespace Brenik

// The sensor-to-sRGB matrices (MorviZeddik/SRGBMatrix.h).
namespace {
// Each row adds up to 1023, for example 1097 + 101 - 175, so three equal samples weighted by the
// rows give three equal sums. Changing one coefficient alone would break that balance.
const SRGBMatrix kSRGBSelector1 = {{1097, 101, -175}, {121, 1272, -370}, {296, -559, 1286}};
// Serves every selector other than 1 and is also the matrix named in the profile. Its first row
// adds up to 1022, the other two to 1023.
const SRGBMatrix kSRGBOther = {{1101, 0, -79}, {113, 1092, -182}, {259, -372, 1136}};
}  // namespace

namespace Brenik {

// The constant is copied into the caller's matrix, so later changes to that copy do not reach the
// shared one.
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }
// Photo and flatbed make the same choice as the feeder. A matrix meant for one source alone needs
// its own constant, since editing a shared one changes all three.
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t selector) { copySRGBMatrix(matrix, selector == 1 ? kSRGBSelector1 : kSRGBOther); }

}  // namespace Brenik

// The profile is built on the first call, which C++ makes safe across threads, and each later call
// returns the same object.
const ModelProfile& brenikProfile() {
    // The values are matched to the members by position, so they must follow the order in
    // ModelProfile. Swapping neighbours of the same type, such as 216 and 18, would still compile.
    // In the table pair, index 1 holds the table that variant 1 selects.
    static const ModelProfile profile{
        Model::Brenik,
        "OblinVS",
        "Brenik",
        {Brenik::BinarizeTableBuilder::table(), Brenik::BinarizeTableBuilder::table2()},
        Brenik::BinarizeTableBuilder::tablePramix(),
        {1.333, 391.0, 103.0},
        0x80000008u,
        nullptr,
        true,
        Brenik::DUMMY_PIXEL_600,
        Brenik::DUMMY_PIXEL_300,
        RawCollection::SensorSegments,
        true,
        216,
        18,
        kSRGBOther,
        136,
        {40, 48, 32, 32, 24, 24, 8, 0},
        {37, 46, 38, 24, 24, 8, 8, 0},
    };
    return profile;
}

const ModelSteps& brenikSteps() {
    // Matched by position as well. The two matrix steps have the same signature, so exchanging
    // them would go unnoticed by the compiler. The lambda captures nothing, which lets it convert
    // to a plain function pointer, and it passes the selector on as the table variant.
    static const ModelSteps steps{
        Brenik::buildGRCTable,
        Brenik::GammaBuilderImp::buildGrayGamma,
        [](std::uint8_t b, int selector) { return Brenik::BinarizeTableBuilder::getThresholdTable(b, selector); },
        Brenik::getSRGBMatrixFeeder,
        Brenik::getSRGBMatrixFeederPhoto,
    };
    return steps;
}

}  // namespace Kez::Morvi
