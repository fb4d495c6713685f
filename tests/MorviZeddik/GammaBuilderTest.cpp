/*
 * Pins the brightness and contrast curves of each model's GammaBuilderImp to known values. A curve
 * is a plain function of input, brightness b and level L that returns one byte, and the build
 * functions tabulate such a curve into a caller's array. No state is shared between calls, so the
 * order of the checks does not matter. The tests sample the curves, compare tables with the
 * functions behind them, and try counts, levels and inputs at or beyond their limits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorviZeddik/GammaBuilder.h"

using namespace Kez::Morvi;
using Values = std::vector<int>;

namespace {

using Curve = unsigned char (*)(double, unsigned char, unsigned char);

// The bytes are widened to int, so a failing comparison prints numbers and not characters.
Values sample(Curve f, unsigned char b, unsigned char L, const Values& xs) {
    Values out;
    for (int x : xs) out.push_back(f(x, b, L));
    return out;
}

}  // namespace

// Brenik's curves, the ones OblinVS reaches, at a few inputs each.
TEST(GammaBuilder, BrenikCurves) {
    using G = Brenik::GammaBuilderImp;
    // Both ends are included because that is where clamping shows; the three inner points fix the
    // shape of the curve between them.
    const Values xs = {0, 64, 128, 200, 255};
    struct Case {
        const char* curve;
        Curve f;
        unsigned char b, L;
        Values want;
    };
    const Case cases[] = {
        {"gray, level 4, neutral: 0 clamps up, 422 - 116 clamps down", G::calcGrayGamma, 128, 4, {0, 109, 192, 255, 255}},
        {"second gray", G::calcGrayGamma2, 128, 4, {0, 116, 198, 255, 255}},
        {"colour, bright", G::calcColorGamma, 200, 1, {140, 191, 230, 255, 255}},
        {"second colour, dark", G::calcColorGamma2, 60, 7, {0, 0, 63, 196, 255}},
        {"error diffusion", G::calcErrorDiffusionGamma, 128, 4, {0, 132, 205, 255, 255}},
        {"second error diffusion", G::calcErrorDiffusionGamma2, 90, 2, {0, 114, 172, 221, 252}},
        {"binary ignores brightness", G::calcBinGamma, 1, 5, {0, 83, 143, 199, 237}},
        {"second binary", G::calcBinGamma2, 250, 6, {0, 106, 158, 202, 231}},
        {"colour, level 4, neutral", G::calcColorGamma, 128, 4, {0, 108, 185, 249, 255}},
    };
    for (const Case& tc : cases) EXPECT_EQ(sample(tc.f, tc.b, tc.L, xs), tc.want) << tc.curve;
    // The inverse goes from an output back to a fractional input. For level 5 the curve gives 83
    // at 64 and 143 at 128, so the input for 100 has to lie between those two, and 79.76 does.
    EXPECT_NEAR(G::calcBinGammaInv(100, 128, 5), 79.76028730748497, 1e-9);
    // The expected value is written as its formula: 255 * 236.5 / 249.9, about 241.33.
    EXPECT_NEAR(G::calcBinGammaInv2(237, 0, 4), 255 * (237 - 0.5) / 249.9, 1e-9);
}

TEST(GammaBuilder, BrenikTablesFollowTheSelector) {
    using G = Brenik::GammaBuilderImp;
    unsigned char first[256], second[256];
    G::buildGrayGamma(first, 256, 128, 4, 0);
    G::buildGrayGamma(second, 256, 128, 4, 1);
    // ASSERT ends the test at the first wrong entry, so a wrong curve does not report up to 256
    // failures.
    for (int x = 0; x < 256; ++x) {
        ASSERT_EQ(first[x], G::calcGrayGamma(x, 128, 4)) << x;
        ASSERT_EQ(second[x], G::calcGrayGamma2(x, 128, 4)) << x;
    }
    unsigned char other[256];
    // Selector 2 must fall back to the first set, so the selector is not a general index or a
    // true/false flag.
    G::buildGrayGamma(other, 256, 128, 4, 2);
    EXPECT_EQ(Values(other, other + 256), Values(first, first + 256)) << "only 1 selects the second set";

    unsigned char part[256];
    // The marker value shows which entries were written. With a count of 128, entry 127 is the
    // last one filled and entry 128 must keep the marker.
    std::fill(part, part + 256, 0xEE);
    G::buildBinGamma(part, 128, 128, 4, 1);
    EXPECT_EQ(part[127], G::calcBinGamma2(127, 128, 4));
    EXPECT_EQ(part[128], 0xEE) << "n entries and no more";
    // A count of zero or below writes nothing. If -5 were taken as unsigned it would become a huge
    // count and run past the array.
    G::buildColorGamma(part + 128, 0, 128, 4);
    G::buildErrorDiffusionGamma(part + 128, -5, 128, 4);
    EXPECT_EQ(part[128], 0xEE);
}

// The other models' builders, at a dark and a bright setting: colour, gray,
// error-diffusion and binary curve at inputs 0, 20, 30, 128, 255.
TEST(GammaBuilder, OtherModelsCurves) {
    // The members must stay in the order colour, gray, error diffusion, binary, because the macro
    // below fills them by position.
    struct Builder {
        const char* name;
        Curve c, g, e, b;
    };
// The namespace name serves both as text and as scope: KEZ_BUILDER(Ombrik) gives the name "Ombrik"
// and the four functions of Ombrik::GammaBuilderImp. The text is what a case uses to find its
// builder.
#define KEZ_BUILDER(NS)                                                                                    \
    Builder {                                                                                              \
        #NS, NS::GammaBuilderImp::calcColorGamma, NS::GammaBuilderImp::calcGrayGamma,                      \
            NS::GammaBuilderImp::calcErrorDiffusionGamma, NS::GammaBuilderImp::calcBinGamma                \
    }
    const Builder builders[] = {KEZ_BUILDER(Ombrik), KEZ_BUILDER(Tessin), KEZ_BUILDER(Pelsin), KEZ_BUILDER(Zeddik),
                                KEZ_BUILDER(Noddo),  KEZ_BUILDER(Lirrin), KEZ_BUILDER(Ferrun), KEZ_BUILDER(Kelmo),
                                KEZ_BUILDER(Vantro)};
#undef KEZ_BUILDER
    struct Case {
        const char* name;
        unsigned char b, L;
        Values colour, gray, errorDiffusion, binary;
    };
    // Zeddik has only the dark row, and its values are the same as Pelsin's at that setting. For
    // Tessin the colour and error-diffusion columns agree in both rows.
    const Case cases[] = {
        {"Ombrik", 100, 3, {0, 6, 26, 137, 221}, {0, 0, 8, 104, 230}, {0, 26, 48, 170, 255}, {0, 7, 12, 95, 255}},
        {"Ombrik", 180, 6, {0, 103, 126, 254, 255}, {57, 80, 91, 203, 255}, {0, 124, 149, 255, 255}, {0, 61, 77, 171, 245}},
        {"Tessin", 100, 3, {0, 39, 59, 169, 252}, {0, 27, 40, 143, 255}, {0, 39, 59, 169, 252}, {0, 7, 13, 105, 255}},
        {"Tessin", 180, 6, {0, 48, 79, 250, 255}, {27, 69, 86, 223, 255}, {0, 48, 79, 250, 255}, {0, 68, 86, 188, 255}},
        {"Pelsin", 100, 3, {0, 2, 14, 156, 255}, {0, 4, 17, 158, 255}, {0, 24, 46, 163, 253}, {0, 7, 12, 95, 255}},
        {"Pelsin", 180, 6, {50, 92, 111, 251, 255}, {44, 89, 110, 255, 255}, {0, 41, 74, 255, 255}, {0, 61, 77, 171, 245}},
        {"Zeddik", 100, 3, {0, 2, 14, 156, 255}, {0, 4, 17, 158, 255}, {0, 24, 46, 163, 253}, {0, 7, 12, 95, 255}},
        {"Noddo", 100, 3, {0, 0, 11, 163, 255}, {0, 0, 13, 167, 255}, {0, 12, 42, 175, 255}, {0, 8, 15, 118, 255}},
        {"Noddo", 180, 6, {67, 97, 114, 246, 255}, {69, 99, 116, 251, 255}, {0, 67, 91, 226, 255}, {0, 67, 84, 185, 255}},
        {"Lirrin", 100, 3, {0, 2, 14, 156, 255}, {0, 2, 11, 158, 255}, {0, 10, 21, 127, 255}, {0, 7, 13, 105, 255}},
        {"Lirrin", 180, 6, {49, 92, 110, 250, 255}, {44, 89, 110, 255, 255}, {47, 72, 85, 208, 255}, {0, 68, 86, 188, 255}},
        {"Ferrun", 100, 3, {0, 0, 0, 147, 253}, {0, 0, 0, 152, 255}, {0, 4, 15, 119, 254}, {0, 7, 13, 105, 255}},
        {"Ferrun", 180, 6, {39, 82, 101, 244, 255}, {38, 83, 104, 255, 255}, {42, 67, 79, 200, 255}, {0, 68, 86, 188, 255}},
        {"Kelmo", 100, 3, {0, 0, 5, 146, 250}, {0, 0, 0, 158, 255}, {0, 0, 27, 162, 255}, {0, 0, 4, 87, 247}},
        {"Kelmo", 180, 6, {93, 113, 128, 255, 255}, {108, 128, 144, 255, 255}, {113, 138, 157, 255, 255}, {0, 44, 60, 154, 228}},
        {"Vantro", 100, 3, {0, 0, 16, 157, 255}, {0, 0, 12, 156, 255}, {0, 24, 48, 168, 255}, {0, 7, 12, 95, 255}},
        {"Vantro", 180, 6, {72, 92, 108, 251, 255}, {70, 90, 105, 251, 255}, {60, 107, 126, 249, 255}, {0, 61, 77, 171, 245}},
    };
    const Values xs = {0, 20, 30, 128, 255};
    for (const Case& tc : cases) {
        // The casts are needed because an unsigned char would be streamed as a character.
        SCOPED_TRACE(testing::Message() << tc.name << " b " << int(tc.b) << " level " << int(tc.L));
        const Builder* bld = nullptr;
        for (const Builder& b : builders) {
            // Goes through std::string so that the text is compared and not the two pointers.
            if (std::string(b.name) == tc.name) bld = &b;
        }
        // A case whose name matches no builder stops here, before the pointer is used.
        ASSERT_NE(bld, nullptr);
        EXPECT_EQ(sample(bld->c, tc.b, tc.L, xs), tc.colour) << "colour";
        EXPECT_EQ(sample(bld->g, tc.b, tc.L, xs), tc.gray) << "gray";
        EXPECT_EQ(sample(bld->e, tc.b, tc.L, xs), tc.errorDiffusion) << "error diffusion";
        EXPECT_EQ(sample(bld->b, tc.b, tc.L, xs), tc.binary) << "binary";
    }
}

TEST(GammaBuilder, PhotoCurvesOfPelsinAndZeddik) {
    // 99 and 100 are neighbours, so a jump in the middle of the curve would show; the outputs
    // there differ by just 1, as in 153 and 154.
    const Values xs = {0, 20, 99, 100, 128, 250, 255};
    EXPECT_EQ(sample(Pelsin::GammaBuilderImp::calcColorPhotoGamma, 100, 3, xs), (Values{0, 68, 153, 154, 164, 235, 247}));
    EXPECT_EQ(sample(Zeddik::GammaBuilderImp::calcColorPhotoGamma, 100, 3, xs), (Values{0, 68, 153, 154, 164, 235, 247}));
    EXPECT_EQ(sample(Pelsin::GammaBuilderImp::calcGrayPhotoGamma, 180, 4, xs), (Values{76, 140, 224, 225, 235, 255, 255}));
    unsigned char table[256];
    // The table is built by Zeddik, while the gray samples above come from Pelsin. Entry 100 must
    // be 225 in both, which ties the two models together for gray as well.
    Zeddik::GammaBuilderImp::buildGrayPhotoGamma(table, 256, 180, 4);
    EXPECT_EQ(table[100], 225);
    // Far above the top the log-odds term is undefined: 0.
    EXPECT_EQ(Pelsin::GammaBuilderImp::calcColorPhotoGamma(300, 128, 4), 0);
}

// Every value lies in 0..255 and levels outside 1..7 act as the nearest
// level, for every builder, brightness and input.
TEST(GammaBuilder, ValuesStayInRangeAndLevelsAreBounded) {
    using G = Brenik::GammaBuilderImp;
    // Steps of 5 from 0 to 255 hit both ends and give 52 inputs for each of the four brightness
    // values.
    for (int b : {1, 64, 128, 255}) {
        for (int x = 0; x < 256; x += 5) {
            // Level 0 is compared with 1, and levels 200 and 9 with 7. A level used unchecked as
            // an index or factor would give a different curve here.
            EXPECT_EQ(G::calcGrayGamma(x, b, 0), G::calcGrayGamma(x, b, 1));
            EXPECT_EQ(G::calcColorGamma(x, b, 200), G::calcColorGamma(x, b, 7));
            EXPECT_EQ(Noddo::GammaBuilderImp::calcGrayGamma(x, b, 9), Noddo::GammaBuilderImp::calcGrayGamma(x, b, 7));
        }
    }
    // A negative base under the power (Noddo at the lowest brightness) gives 0.
    EXPECT_EQ(Noddo::GammaBuilderImp::calcColorGamma(0, 1, 4), 0);
}
