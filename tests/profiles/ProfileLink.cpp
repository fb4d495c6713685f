// A deliverable-style program: the tone-curve and gray-to-binary stages
// linked with one model's selector, as a deliverable links them. It prints
// the model, a tone-curve value and a threshold slice of that model; the
// test beside it reads its symbols for any other model's tables or steps.
#include <cstdio>

#include "Kez/Img.h"
#include "Kez/ModelProfile.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GrayToBinary.h"

using namespace Kez::Morvi;

int main() {
    CImg page;
    if (!page.createImg(16, 2, 8, 1, Kez::PIXEL_ORDER, 300, 300)) return 1;

    CGRC grc;
    grc.setMode(COLORMODE_GRAY, false, false);
    CGRC::tagINFO curve{};
    curve.ulSize = sizeof curve;
    curve.ucBrightness = 140;
    curve.ucContrast = 128;
    if (grc.setInfo(page, &curve) != RTN_OK) return 1;

    CGrayToBinary binary;
    CGrayToBinary::tagINFO slice{sizeof slice, 0, 128, 0, 0, 0};
    if (binary.setInfo(page, &slice) != RTN_OK || binary.IPFirst(page) != RTN_OK) return 1;

    std::printf("%s: tone curve 64 -> %d, threshold at 128: %d\n", modelProfile().modelName,
                grc.tables().ucGrayTable[64], static_cast<int>(binary.binFuncInfo().lSlice1));
    return 0;
}
