// The models' sensor-to-sRGB matrices: each model's three accessors agree,
// only selector 1 picks the alternative, and a neutral gray stays neutral
// up to the rows' sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MorviZeddik/SRGBMatrix.h"

namespace Km = Kez::Morvi;

namespace {

using Accessor = void (*)(Km::SRGBMatrix&, std::int64_t);

// One model's expected answers: all three accessors must return selector1 for selector 1 and other
// for the remaining selectors tried.
struct ModelCase {
    const char* model;
    Accessor accessors[3];
    Km::SRGBMatrix selector1;
    Km::SRGBMatrix other;
};

// Pavik lists the same matrix twice, so its selector has no visible effect; for Brenik and Halvo
// the two differ, and a mixed-up selector fails.
const ModelCase kModels[] = {
    {"Brenik",
     {Km::Brenik::getSRGBMatrixFeeder, Km::Brenik::getSRGBMatrixFeederPhoto, Km::Brenik::getSRGBMatrixFlatbed},
     {{1097, 101, -175}, {121, 1272, -370}, {296, -559, 1286}},
     {{1101, 0, -79}, {113, 1092, -182}, {259, -372, 1136}}},
    {"Halvo",
     {Km::Halvo::getSRGBMatrixFeeder, Km::Halvo::getSRGBMatrixFeederPhoto, Km::Halvo::getSRGBMatrixFlatbed},
     {{1060, 78, -116}, {115, 1071, -164}, {247, -384, 1160}},
     {{1062, 99, -138}, {99, 1244, -320}, {208, -469, 1284}}},
    {"Pavik",
     {Km::Pavik::getSRGBMatrixFeeder, Km::Pavik::getSRGBMatrixFeederPhoto, Km::Pavik::getSRGBMatrixFlatbed},
     {{931, 88, 3}, {147, 969, -94}, {174, -287, 1136}},
     {{931, 88, 3}, {147, 969, -94}, {174, -287, 1136}}},
};

// Copies the nine entries row by row into a vector, so one EXPECT_EQ compares the whole matrix and
// prints it on failure.
std::vector<std::int64_t> flat(const Km::SRGBMatrix& m) {
    return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

TEST(SRGBMatrix, SelectorOnePicksTheAlternativeInEveryAccessor) {
    for (const ModelCase& c : kModels) {
        for (const Accessor get : c.accessors) {
            for (const std::int64_t selector : {std::int64_t{1}, std::int64_t{0}, std::int64_t{2}, std::int64_t{-1}, INT64_MAX}) {
                // Zeroed afresh for each call, so values left by the previous accessor cannot
                // satisfy the comparison.
                Km::SRGBMatrix m{};
                get(m, selector);
                EXPECT_EQ(flat(m), flat(selector == 1 ? c.selector1 : c.other)) << c.model << " " << selector;
            }
        }
        for (const auto* m : {&c.selector1, &c.other})
            for (const auto& row : *m) {
                // Checks the expected tables themselves, catching a mistyped coefficient: Brenik's
                // first alternative row gives 1097 + 101 - 175 = 1023, Halvo's 1060 + 78 - 116 =
                // 1022.
                const std::int64_t sum = row[0] + row[1] + row[2];
                EXPECT_TRUE(sum >= 1022 && sum <= 1024) << c.model << " " << sum;
            }
    }
}

TEST(SRGBMatrix, NeutralGrayThroughBrenikSelectorOne) {
    Km::SRGBMatrix m{};
    Km::Brenik::getSRGBMatrixFeeder(m, 1);
    // With all channels at 200 a row yields its sum times 200, here 1023 x 200 = 204600 in each
    // row, so the three outputs stay equal.
    for (const auto& row : m) EXPECT_EQ((row[0] + row[1] + row[2]) * 200, 200 * 1023);
}

}  // namespace
