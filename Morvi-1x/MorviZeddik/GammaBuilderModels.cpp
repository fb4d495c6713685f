// The tone-curve builders of the models other than Brenik and Lirrin,
// which no deliverable's profile uses.
#include <cmath>

#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/GammaCommon.h"

namespace Kez::Morvi {

using namespace GammaCommon;

namespace {

// The Kelmo form: F * K * (max(b - 128 + x + D, 0)/255)^g + off above the
// bend, and the curve's value at the bend plus (x - bend) below it.
unsigned char kelmoCurve(double x, unsigned char b, double K, double F, double off, double D, double bend) {
    // The max keeps the base of the power from going negative, where std::pow with the fractional
    // exponent g would return NaN.
    if (x > bend) return clamp(F * K * std::pow(std::max(b - 128 + x + D, 0.0) / 255, g) + off + 0.5);
    // The line has slope 1 and equals the curve at x = bend, so there is no step. With Kelmo's
    // colour numbers at level 4 and b = 128 the curve is worth about 24.1 at 25, so x = 10 gives
    // 10 + 24.1 - 25 + 0.5 = 9.6, cut to 9.
    return clamp(x + F * K * std::pow(std::max(b - 128 + bend + D, 0.0) / 255, g) + off - bend + 0.5);
}

// Brenik's first error-diffusion curve, shared by Pelsin and Zeddik.
unsigned char brenikErrorDiffusion(double x, unsigned char b, unsigned char L) {
    constexpr double DE[7] = {81, 54, 13, 0, -55, -109, -163};
    const int i = lv(L);
    // The brightness term equals B(b) - 65: b = 128 gives -65 and b = 255 gives 63. The literal
    // 128.0 keeps the division in floating point. At level 4 and b = 128, x = 100 gives 241.8 - 65
    // + 0.5, cut to 177.
    return clamp(370 * T[i] * std::pow(x / 255, g) + DE[i] + (128.0 * b - 128 - 24511) / 127 + 0.5);
}

// Pelsin and Zeddik share every curve.
namespace PelsinZeddik {

// M3 and M4 are the offsets of the two power curves; CX, CY, CS and GX, GY, GS give each knee's
// position, its value there and the slope of the line below it, with entry L - 1 for level L.
// Changing one of these alone shifts the line against the curve and opens a step at that level's
// knee.
constexpr double M3[7] = {-17, -46, -74, -103, -160, -217, -274};
constexpr double CX[7] = {9, 14, 20, 24, 33, 41, 48};
constexpr double CY[7] = {43, 38, 36, 32, 25, 21, 18};
constexpr double CS[7] = {0.933, 1.067, 1.2, 1.333, 1.6, 1.867, 2.133};
constexpr double M4[7] = {-28, -59, -90, -120, -182, -244, -306};
constexpr double GX[7] = {17, 23, 29, 34, 42, 50, 56};
constexpr double GY[7] = {58, 54, 52, 48, 41, 38, 33};
constexpr double GS[7] = {0.988235, 1.129412, 1.270588, 1.411765, 1.694118, 1.976471, 2.258824};

unsigned char color(double x, unsigned char b, unsigned char L) {
    const int i = lv(L);
    const double Bv = B(b);
    // A darker b moves the knee to the right: at level 4, b = 128 puts it at x = 24, while b = 64
    // makes Bv about -64.5 and the line runs on to x = 88.5.
    return knee(x, Bv, CX[i], CY[i], CS[i],
                [&] { return clamp(391 * T[i] * std::pow(std::max((x + Bv) / 255, 0.0), g) + M3[i] + 0.5); });
}

unsigned char gray(double x, unsigned char b, unsigned char L) {
    const int i = lv(L);
    const double Bv = B(b);
    // At level 4 and b = 128 the knee is at 34: x = 33 gives 46 from the line and x = 35 gives 51
    // from the curve.
    return knee(x, Bv, GX[i], GY[i], GS[i],
                [&] { return clamp(422 * T[i] * std::pow(std::max((x + Bv) / 255, 0.0), g) + M4[i] + 0.5); });
}

// Photo curves: a power curve below 100 and a log-odds curve above it,
// with the brightness offset taken in integers.
struct PhotoTables {
    // A scales and D shifts the power curve below 100; a and d do the same for the log-odds curve
    // from 100 on.
    double A[7], D[7], a[7], d[7];
    double exponent;
};
// Widens the log-odds range so that x = 255 still has a finite result: with c = 5 the second
// logarithm takes 1 - 250 / 255 instead of 0.
constexpr double C[7] = {8, 8, 8, 5, 8, 8, 8};
constexpr PhotoTables kColorPhoto = {{190, 226, 263, 300, 366, 433, 500},
                                     {65, 33, 1, -31, -89, -146, -203},
                                     {16, 20, 24, 28, 35, 42, 50},
                                     {202, 197, 192, 187, 177, 169, 160},
                                     0.4};
constexpr PhotoTables kGrayPhoto = {{150, 181, 213, 245, 303, 361, 420},
                                    {101, 75, 49, 24, -26, -75, -124},
                                    {12, 15, 19, 23, 32, 41, 50},
                                    {197, 192, 186, 183, 173, 163, 153},
                                    1 / 1.9};

unsigned char photo(const PhotoTables& t, double x, unsigned char b, unsigned char L) {
    const int i = lv(L);
    // Integer division drops the fraction toward zero: b = 64 gives -8192 / 127 = -64, where B(b)
    // gives about -64.5. Switching to B(b) would change table entries.
    const int Bi = (128 * b - 16384) / 127;
    // No half is added in either branch, so photo results are truncated, not rounded. The tables
    // bring the branches together at 100: for colour at level 4 and b = 128, x = 99 gives 174 and
    // x = 100 gives 175.
    if (x < 100) return clamp(t.A[i] * std::pow(x / 255, t.exponent) + t.D[i] + Bi);
    const double c = C[i];
    // Both logarithms need a positive argument. From x = 255 + c on the second has none, and such
    // entries take the 0 below.
    if (x + c > 0 && x - c < 255) {
        return clamp(t.a[i] * (std::log((x + c) / 255) - std::log(1 - (x - c) / 255)) + t.d[i] + Bi);
    }
    return clamp(0);
}

}  // namespace PelsinZeddik

}  // namespace

// Kept apart from KEZ_GAMMA_TABLES because it needs a builder that defines the two photo calc
// functions. The unnamed int parameter is not read, and fill leaves a null table alone.
#define KEZ_GAMMA_PHOTO_TABLES(NS)                                                                                 \
    void NS::GammaBuilderImp::buildColorPhotoGamma(unsigned char* t, long n, unsigned char b, unsigned char L,     \
                                                   int) {                                                          \
        fill(t, n, [&](double x) { return calcColorPhotoGamma(x, b, L); });                                       \
    }                                                                                                              \
    void NS::GammaBuilderImp::buildGrayPhotoGamma(unsigned char* t, long n, unsigned char b, unsigned char L,      \
                                                  int) {                                                           \
        fill(t, n, [&](double x) { return calcGrayPhotoGamma(x, b, L); });                                        \
    }

// ---- Ombrik ----

unsigned char Ombrik::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    // The offset of -64 holds the lowest inputs at 0: at level 4 and b = 128, x = 0 to 7 give 0
    // and x = 8 gives 4.
    return clamp(330 * K1[lv(L)] * std::pow(x / 255, g) - 64 + B(b) + 0.5);
}
unsigned char Ombrik::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    // The two slopes allow for the fixed 8 added below, so that the whole offset comes out even at
    // both ends: b = 1 gives -136 + 8 = -128 and b = 255 gives 120 + 8 = 128.
    const double s = b < 128 ? 136 / 127.0 : 120 / 127.0;
    return clamp((b - 128) * s + 8 + 265 * K1[lv(L)] * x / 255 + 0.5);
}
unsigned char Ombrik::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    // Same shape as the colour curve with a larger scale and a smaller cut, so for equal arguments
    // it is never below that curve.
    return clamp(365 * K1[lv(L)] * std::pow(x / 255, g) + B(b) - 55 + 0.5);
}
unsigned char Ombrik::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    return binCurve(x, 255, ZB2[lv(L)], L);
}
double Ombrik::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    return binInverse(v, 280, ZB2[lv(L)], L);
}
KEZ_GAMMA_TABLES(Ombrik)

// ---- Tessin ----

unsigned char Tessin::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M1[7] = {75, 50, 25, 0, -51, -101, -152};
    const int i = lv(L);
    // T tilts the curve and M1 shifts it back, so that the levels cross near the middle and change
    // contrast rather than overall tone. At b = 128, x = 128 gives 197 at levels 1, 4 and 7 alike.
    return clamp(345 * T[i] * std::pow(x / 255, g) - 55 + B(b) + M1[i] + 0.5);
}
unsigned char Tessin::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M2[7] = {49, 32, 16, 0, -17, -33, -49};
    const int i = lv(L);
    // K2 and M2 balance in the same way under a flatter exponent: at b = 128, x = 128 gives 171 at
    // levels 1, 4 and 7.
    return clamp(B(b) + 8 + 290 * K2[i] * std::pow(x / 255, 1 / 1.2) + M2[i] + 0.5);
}
unsigned char Tessin::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    // Any change to the colour curve therefore changes the error-diffusion tables as well.
    return calcColorGamma(x, b, L);
}
unsigned char Tessin::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    return binCurve(x, 280, ZB2[lv(L)], L);
}
double Tessin::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    // Scale and offset must stay those of calcBinGamma for the two to undo each other. At level 5,
    // x = 128 gives 167 there, and 167 comes back here as about 127.6, the difference being
    // rounding.
    return binInverse(v, 280, ZB2[lv(L)], L);
}
KEZ_GAMMA_TABLES(Tessin)

// ---- Pelsin and Zeddik ----

#define KEZ_PELSIN_ZEDDIK(NS)                                                                              \
    unsigned char NS::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {        \
        return PelsinZeddik::color(x, b, L);                                                               \
    }                                                                                                      \
    unsigned char NS::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {         \
        return PelsinZeddik::gray(x, b, L);                                                                \
    }                                                                                                      \
    unsigned char NS::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) { \
        return brenikErrorDiffusion(x, b, L);                                                              \
    }                                                                                                      \
    unsigned char NS::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {            \
        return binCurve(x, 255, ZB2[lv(L)], L);                                                            \
    }                                                                                                      \
    double NS::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {                   \
        return binInverse(v, 255, ZB2[lv(L)], L);                                                          \
    }                                                                                                      \
    unsigned char NS::GammaBuilderImp::calcColorPhotoGamma(double x, unsigned char b, unsigned char L) {   \
        return PelsinZeddik::photo(PelsinZeddik::kColorPhoto, x, b, L);                                    \
    }                                                                                                      \
    unsigned char NS::GammaBuilderImp::calcGrayPhotoGamma(double x, unsigned char b, unsigned char L) {    \
        return PelsinZeddik::photo(PelsinZeddik::kGrayPhoto, x, b, L);                                     \
    }                                                                                                      \
    KEZ_GAMMA_TABLES(NS)                                                                                   \
    KEZ_GAMMA_PHOTO_TABLES(NS)

KEZ_PELSIN_ZEDDIK(Pelsin)
KEZ_PELSIN_ZEDDIK(Zeddik)

// ---- Noddo ----

namespace {

// Noddo's gamma curves take 1.16 x and bend at 25 into a straight line.
unsigned char noddoCurve(double x, unsigned char b, unsigned char L, double F, double off, const double* A) {
    const int i = lv(L);
    // Both ends reach a full 128: below the middle the steps are whole, so b = 0 gives -128, and
    // above it they are stretched, so b = 255 gives 127 * 128 / 127 = 128.
    const double Bn = b < 128 ? b - 128 : (b - 128) * 128 / 127.0;
    if (x <= 25) {
        // The last term vanishes at x = 25, so the line meets the curve there. With the colour
        // numbers at level 4 and b = 128 it starts from about 34.6 at x = 25 and falls to just
        // under 0 at x = 0.
        return clamp(F * K1[i] * std::pow((1.16 * 25 + Bn + A[i]) / 255, g) + off +
                     (x - 25) * K1[i] * 1.3861415323684376 + 0.5);
    }
    // A dark b can make the base negative; std::pow then returns NaN, and clamp turns that into 0.
    // This relies on clamp testing !(v > 0) rather than v <= 0.
    return clamp(F * K1[i] * std::pow((1.16 * x + Bn + A[i]) / 255, g) + off + 0.5);
}

// NA1 serves the colour and error-diffusion curves, NA2 the gray one; they differ only at levels 2
// and 3.
constexpr double NA1[7] = {55, 33, 15, 0, -13, -24, -34};
constexpr double NA2[7] = {55, 34, 16, 0, -13, -24, -34};

}  // namespace

unsigned char Noddo::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    return noddoCurve(x, b, L, 379, -107, NA1);
}
unsigned char Noddo::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    return noddoCurve(x, b, L, 388, -110, NA2);
}
unsigned char Noddo::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    const int i = lv(L);
    // Brightening has half the strength of darkening: b = 255 adds 64, while b = 0 takes away
    // about 129.
    const double Be = b < 128 ? (b - 128) * 128 / 127.0 : (b - 128) * 64 / 127.0;
    return clamp(330 * K1[i] * std::pow((1.16 * x + Be + NA1[i]) / 255, g) - 60 + 0.5);
}
unsigned char Noddo::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    // The factor 1.16 makes the curve reach full scale early: at level 4, x = 219 gives 254 and x
    // = 220 already gives 255.
    return binCurve(1.16 * x, 255, ZB2[lv(L)], L);
}
double Noddo::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    const int i = lv(L);
    return 255 * std::pow((v - 0.5 - ZB2[i]) / 255 * 1.16, KB[i]);
}
KEZ_GAMMA_TABLES(Noddo)

// ---- Ferrun ----

namespace {

// Ferrun's knee runs from d = X - B; a knee at or past 256 gives 0.
unsigned char ferrunCurve(double x, unsigned char b, unsigned char L, double F, const double* M, const double* X,
                          const double* Y, const double* S) {
    const int i = lv(L);
    const double Bv = B(b);
    const double d = X[i] - Bv;
    if (d >= 256) return 0;
    // The intercept is taken from d, where knee() takes it from X, so that helper is no drop-in
    // replacement when b is not 128. With the colour numbers at level 4 and b = 128, x = 28 is the
    // last point on the line.
    if (x <= d) return clamp((Bv + x) * S[i] + Y[i] - d * S[i]);
    return clamp(F * T[i] * std::pow((x + Bv) / 255, g) + M[i] + 0.5);
}

}  // namespace

unsigned char Ferrun::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M8[7] = {-29, -58, -87, -116, -174, -232, -291};
    constexpr double X[7] = {13, 18, 23, 28, 37, 45, 51};
    constexpr double Y[7] = {43, 38, 33, 30, 24, 21, 16};
    constexpr double S[7] = {0.896, 1.024, 1.152, 1.28, 1.536, 1.792, 2.048};
    return ferrunCurve(x, b, L, 398, M8, X, Y, S);
}
unsigned char Ferrun::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M9[7] = {-34, -65, -96, -126, -188, -250, -312};
    constexpr double X[7] = {11, 16, 22, 27, 36, 44, 51};
    constexpr double Y[7] = {37, 31, 29, 26, 20, 16, 13};
    // T is passed as the slope table too, so an edit to T changes both the line and the curve of
    // this function.
    return ferrunCurve(x, b, L, 422, M9, X, Y, T);
}
unsigned char Ferrun::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    constexpr double M10[7] = {21, 14, 7, 0, -7, -14, -22};
    const int i = lv(L);
    // Linear, without a knee: at level 4 and b = 128 an input of 0 gives 4.
    return clamp(x * K1[i] * 285 / 255 + M10[i] + B(b) + 4 + 0.5);
}
unsigned char Ferrun::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    return binCurve(x, 280, ZB2[lv(L)], L);
}
double Ferrun::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    return binInverse(v, 280, ZB2[lv(L)], L);
}
KEZ_GAMMA_TABLES(Ferrun)

// ---- Kelmo ----

unsigned char Kelmo::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    constexpr double D1[7] = {98, 52, 21, 0, -16, -27, -36};
    // D1 is added to the input while K2 scales the result, and they run in opposite directions:
    // level 1 pairs +98 with 0.7, level 7 pairs -36 with 1.3.
    return kelmoCurve(x, b, K2[lv(L)], 417, -121, D1[lv(L)], 25);
}
unsigned char Kelmo::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    constexpr double D2[7] = {89, 47, 19, 0, -14, -25, -33};
    return kelmoCurve(x, b, K2[lv(L)], 465, -138, D2[lv(L)], 25);
}
unsigned char Kelmo::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    constexpr double D3[7] = {80, 43, 18, 0, -13, -22, -30};
    // The bend is at 15 here, not 25. At level 4 and b = 128 the line ends near 25 and starts at
    // 10 for x = 0, so black input does not map to 0.
    return kelmoCurve(x, b, K2[lv(L)], 383, -81, D3[lv(L)], 15);
}
unsigned char Kelmo::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    // ZB1 lowers every level, so at level 4 even x = 255 gives only 247. The inverse has to use
    // the same table.
    return binCurve(x, 255, ZB1[lv(L)], L);
}
double Kelmo::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    return binInverse(v, 255, ZB1[lv(L)], L);
}
KEZ_GAMMA_TABLES(Kelmo)

// ---- Vantro ----

namespace {
// Shared by the gray and error-diffusion curves; the colour curve has its own D4, which differs at
// levels 1 and 7.
constexpr double VD5[7] = {79, 49, 22, 0, -17, -33, -48};
}

unsigned char Vantro::GammaBuilderImp::calcColorGamma(double x, unsigned char b, unsigned char L) {
    constexpr double D4[7] = {80, 49, 22, 0, -17, -33, -49};
    return kelmoCurve(x, b, K3[lv(L)], 408, -114, D4[lv(L)], 25);
}
unsigned char Vantro::GammaBuilderImp::calcGrayGamma(double x, unsigned char b, unsigned char L) {
    return kelmoCurve(x, b, K3[lv(L)], 413, -119, VD5[lv(L)], 25);
}
unsigned char Vantro::GammaBuilderImp::calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L) {
    const int i = lv(L);
    // This curve has no line at the low end; the max holds the base at 0 for dark settings, and
    // the offset of -63 then gives 0.
    return clamp(348 * K3[i] * std::pow(std::max(x + b - 128 + VD5[i], 0.0) / 255, g) - 63 + 0.5);
}
unsigned char Vantro::GammaBuilderImp::calcBinGamma(double x, unsigned char, unsigned char L) {
    return binCurve(x, 255, ZB2[lv(L)], L);
}
double Vantro::GammaBuilderImp::calcBinGammaInv(int v, unsigned char, unsigned char L) {
    // At level 2 the forward curve is a square, so x = 128 gives 64, and this square root brings
    // 64 back to about 127.
    return binInverse(v, 255, ZB2[lv(L)], L);
}
KEZ_GAMMA_TABLES(Vantro)

}  // namespace Kez::Morvi
