/*
 * Computes tone curves in two sets, each with colour, gray, error-diffusion and binary forms. The
 * calc functions pair a gain and an offset array with one of the shared curve shapes, and the
 * build functions choose a set by selector and sample it into a table. No state is kept, so a
 * result depends on the arguments alone.
 */
#include <cmath>

#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/GammaCommon.h"

namespace Kez::Morvi::Brenik {

using namespace GammaCommon;

namespace {

// Output offsets by contrast level, added after the power and indexed through lv(L). They fall as
// the level rises, which pulls dark inputs down to 0 at high contrast.
constexpr double MC[7] = {-15, -44, -72, -101, -158, -215, -272};
constexpr double MC2[7] = {1, -26, -53, -80, -134, -189, -243};
constexpr double MG[7] = {-24, -55, -86, -116, -178, -240, -302};
constexpr double MG2[7] = {-16, -47, -78, -108, -170, -231, -292};
constexpr double DE[7] = {81, 54, 13, 0, -55, -109, -163};
constexpr double Z2[7] = {0, 0, 0, 0, -10, -19, -23};

// F * T[L] * max((x + B)/255, 0)^g + M + 0.5, clamped.
unsigned char gammaCurve(double x, unsigned char b, unsigned char L, double F, const double* M) {
    const int i = lv(L);
    // Brightness moves the input, so a dark setting can make x + B(b) negative. The max stops that
    // at 0, because std::pow returns NaN for a negative base with a fractional exponent.
    return clamp(F * T[i] * std::pow(std::max((x + B(b)) / 255, 0.0), g) + M[i] + 0.5);
}

// 370 * T[L] * (x/255)^g + DE[L] + (128 b - 128 - K)/127 + 0.5, clamped.
unsigned char errorDiffusionCurve(double x, unsigned char b, unsigned char L, double K) {
    const int i = lv(L);
    // Brightness moves the output here, by 128/127 of a level per step. With K = 24511 the shift
    // is -193 at b = 1, -65 at b = 128 and 63 at b = 255.
    return clamp(370 * T[i] * std::pow(x / 255, g) + DE[i] + (128.0 * b - 128 - K) / 127 + 0.5);
}

}  // namespace

unsigned char GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    return gammaCurve(x, b, L, 391, MC);
}
unsigned char GammaBuilderImp::calcColorGamma2(double x, unsigned char b, unsigned char L) {
    return gammaCurve(x, b, L, 371, MC2);
}
unsigned char GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    return gammaCurve(x, b, L, 422, MG);
}
unsigned char GammaBuilderImp::calcGrayGamma2(double x, unsigned char b, unsigned char L) {
    return gammaCurve(x, b, L, 419, MG2);
}
unsigned char GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    return errorDiffusionCurve(x, b, L, 24511);
}
unsigned char GammaBuilderImp::calcErrorDiffusionGamma2(double x, unsigned char b, unsigned char L) {
    // The smaller K raises this curve by (24511 - 23876) / 127 = 5 levels over the first set at
    // every brightness, before clamping.
    return errorDiffusionCurve(x, b, L, 23876);
}
unsigned char GammaBuilderImp::calcBinGamma(double x, unsigned char /*b*/, unsigned char L) {
    // Brightness is ignored, but the parameter stays because buildBinGamma and its callers use the
    // common signature.
    return binCurve(x, 255, ZB1[lv(L)], L);
}
unsigned char GammaBuilderImp::calcBinGamma2(double x, unsigned char /*b*/, unsigned char L) {
    return binCurve(x, 249.9, Z2[lv(L)], L);
}
double GammaBuilderImp::calcBinGammaInv(int v, unsigned char /*b*/, unsigned char L) {
    // The scale and offset must stay the same as in calcBinGamma, or the inverse would belong to a
    // different curve.
    return binInverse(v, 255, ZB1[lv(L)], L);
}
double GammaBuilderImp::calcBinGammaInv2(int v, unsigned char /*b*/, unsigned char L) {
    // Tied in the same way to the 249.9 and Z2 of calcBinGamma2.
    return binInverse(v, 249.9, Z2[lv(L)], L);
}

void GammaBuilderImp::buildColorGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector) {
    // Only 1 selects the second set; every other selector value falls back to the first. Both
    // functions need the same signature for this choice to compile.
    auto* f = selector == 1 ? calcColorGamma2 : calcColorGamma;
    fill(table, n, [&](double x) { return f(x, b, L); });
}
void GammaBuilderImp::buildGrayGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector) {
    auto* f = selector == 1 ? calcGrayGamma2 : calcGrayGamma;
    fill(table, n, [&](double x) { return f(x, b, L); });
}
void GammaBuilderImp::buildErrorDiffusionGamma(unsigned char* table, long n, unsigned char b, unsigned char L,
                                               int selector) {
    auto* f = selector == 1 ? calcErrorDiffusionGamma2 : calcErrorDiffusionGamma;
    // The table must have room for n entries; b and L stay fixed while x runs over the inputs.
    fill(table, n, [&](double x) { return f(x, b, L); });
}
void GammaBuilderImp::buildBinGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector) {
    auto* f = selector == 1 ? calcBinGamma2 : calcBinGamma;
    fill(table, n, [&](double x) { return f(x, b, L); });
}

}  // namespace Kez::Morvi::Brenik
