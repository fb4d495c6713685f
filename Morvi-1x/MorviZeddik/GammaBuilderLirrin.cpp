// The Lirrin tone-curve builder, with which the Halvo model's tone-curve
// step builds its curves; in a unit of its own so that the MorviHalvo build
// carries no other model's curves.
#include <algorithm>
#include <cmath>

#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/GammaCommon.h"

namespace Kez::Morvi {

using namespace GammaCommon;

// Up to the knee, where x + Bv equals X[i], the result is a straight line; past it the power curve
// takes over, and the tables are matched so that the two nearly meet. At level 4 and b = 128, x =
// 24 is on the line and gives 31, x = 25 is on the curve and gives 33.
unsigned char Lirrin::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M5[7] = {-17, -45.5, -74, -102.75, -159.75, -217, -274};
    constexpr double X[7] = {9.25, 14.5, 19.75, 24.5, 34.5, 41.25, 48};
    constexpr double Y[7] = {43.5, 39.5, 35.75, 32, 26.5, 22, 18.5};
    constexpr double S[7] = {0.914, 1.045, 1.176, 1.306, 1.567, 1.829, 2.09};
    const int i = lv(L);
    const double Bv = B(b);
    return knee(x, Bv, X[i], Y[i], S[i], [&] {
        return clamp(391.25 * T[i] * std::pow(std::max((x + Bv) / 255.75, 0.0), g) + M5[i] + 0.5);
    });
}
unsigned char Lirrin::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M6[7] = {-28, -58.75, -89.5, -120.25, -182, -243.5, -305.25};
    constexpr double X[7] = {9, 14.25, 19.5, 24.5, 33.75, 44.25, 48.5};
    constexpr double Y[7] = {36.5, 32.25, 28.25, 25, 19.75, 15.3, 12};
    constexpr double S[7] = {0.714286, 0.816327, 0.918367, 1.020408, 1.22449, 1.428571, 1.632653};
    const int i = lv(L);
    const double Bv = B(b);
    // The + 0.5 rounds, since clamp truncates; the line below the knee gets no such half.
    return knee(x, Bv, X[i], Y[i], S[i], [&] {
        return clamp(422 * T[i] * std::pow(std::max((x + Bv) / 255.75, 0.0), g) + M6[i] + 0.5);
    });
}
unsigned char Lirrin::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M7[7] = {22, 15, 8, 0, -7, -14, -21};
    const int i = lv(L);
    // Linear in x, without a knee. At level 4 and b = 128 an input of 0 gives 9, and the output
    // stays at 255 from x = 216 on.
    return clamp(x / 255 * K1[i] * 290 + B(b) + 9 + M7[i] + 0.5);
}
unsigned char Lirrin::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    return binCurve(x, 280, ZB2[lv(L)], L);
}
double Lirrin::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    return binInverse(v, 280, ZB2[lv(L)], L);
}
KEZ_GAMMA_TABLES(Lirrin)

}  // namespace Kez::Morvi
