// Shared pieces of the models' tone-curve builders: the per-level factor
// tables, the clamp into 0..255, the knee and the table fillers.
#pragma once

#include <algorithm>
#include <cmath>

namespace Kez::Morvi::GammaCommon {

inline constexpr double g = 1 / 2.2;  // 0.45454545454545453

// Per-level tables, entry L-1 for level L = 1..7.
inline constexpr double T[7] = {0.7, 0.8, 0.9, 1, 1.2, 1.4, 1.6};
inline constexpr double K1[7] = {0.85, 0.9, 0.95, 1, 1.05, 1.1, 1.15};
inline constexpr double K2[7] = {0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3};
inline constexpr double K3[7] = {0.8, 0.86, 0.93, 1, 1.07, 1.15, 1.25};
inline constexpr double KB[7] = {0.3, 0.5, 0.7, 1, 1.5, 2, 3};
inline constexpr double ZB1[7] = {-8, -8, -8, -8, -18, -27, -32};
inline constexpr double ZB2[7] = {0, 0, 0, 0, -10, -10, -10};

// Index of level L into the tables; levels outside 1..7 take the nearest.
inline int lv(unsigned char L) { return std::clamp<int>(L, 1, 7) - 1; }

// The brightness offset (b - 128) * 128 / 127.
inline double B(unsigned char b) { return (b - 128) * 128 / 127.0; }

// min(255, max(0, trunc(v))); a value that is not a number gives 0.
inline unsigned char clamp(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<unsigned char>(static_cast<int>(v));
}

// The binary curves: F * (x/255)^(1/KB) + Z + 0.5, clamped.
inline unsigned char binCurve(double x, double F, double Z, unsigned char L) {
    return clamp(F * std::pow(x / 255, 1 / KB[lv(L)]) + Z + 0.5);
}

// Their inverses: 255 * ((v - 0.5 - Z) / F)^KB.
inline double binInverse(int v, double F, double Z, unsigned char L) {
    return 255 * std::pow((v - 0.5 - Z) / F, KB[lv(L)]);
}

// A knee: the straight line (B + x) * S + (Y - X * S) up to x = X - B, the
// curve above it; both clamped.
template <class Curve>
unsigned char knee(double x, double Bv, double X, double Y, double S, Curve curve) {
    if (x <= X - Bv) return clamp((Bv + x) * S + (Y - X * S));
    return curve();
}

// Entry i of the table is f(i), for i = 0 .. n-1.
template <class F>
void fill(unsigned char* table, long n, F f) {
    if (table == nullptr) return;
    for (long i = 0; i < n; ++i) table[i] = f(static_cast<double>(i));
}

}  // namespace Kez::Morvi::GammaCommon

// Table functions of a builder without a second curve set: the selector is
// not read.
#define KEZ_GAMMA_TABLES(NS)                                                                                       \
    void NS::GammaBuilderImp::buildColorGamma(unsigned char* t, long n, unsigned char b, unsigned char L, int) {   \
        fill(t, n, [&](double x) { return calcColorGamma(x, b, L); });                                            \
    }                                                                                                              \
    void NS::GammaBuilderImp::buildGrayGamma(unsigned char* t, long n, unsigned char b, unsigned char L, int) {    \
        fill(t, n, [&](double x) { return calcGrayGamma(x, b, L); });                                             \
    }                                                                                                              \
    void NS::GammaBuilderImp::buildErrorDiffusionGamma(unsigned char* t, long n, unsigned char b, unsigned char L, \
                                                       int) {                                                      \
        fill(t, n, [&](double x) { return calcErrorDiffusionGamma(x, b, L); });                                   \
    }                                                                                                              \
    void NS::GammaBuilderImp::buildBinGamma(unsigned char* t, long n, unsigned char b, unsigned char L, int) {     \
        fill(t, n, [&](double x) { return calcBinGamma(x, b, L); });                                              \
    }
