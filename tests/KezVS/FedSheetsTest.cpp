// The sheets the simulated scanners feed when the scenario leaves their
// look to the model: every personality's feeder, over its backing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "SimScanner/FedSheets.h"
#include "support/SimScenario.h"

namespace {

using KezSim::FeederTraits;
using KezSim::SheetLook;
using KezSim::SheetPlace;
using KezSim::SideLayout;

// Compares the looks given to simulated sheets, and the pixels drawn from them, for three models.
// Each test builds a scenario from a model name and scenario text, asks `fedSheet` for the look of
// one side, and mostly passes that look to `drawSide`. Sheets count from 1; side 0 is the front
// and side 1 the back. The tests share only constants and build their own scenarios, so they can
// run in any order.
struct Personality {
    const char* model;
    const FeederTraits* feeder;
};

const Personality kPersonalities[] = {
    {"brenik", &KezSim::kBrenikFeeder}, {"halvo", &KezSim::kHalvoFeeder}, {"pavik", &KezSim::kPavikFeeder}};

// A letter-sized window at 50 dpi in gray: a side drawn in a moment.
SideLayout smallWindow() { return SideLayout{50, 50, 425, 550, 1, 8}; }

// Long enough that a run holds both blank and printed backs, and both turned and unturned sheets;
// the strict bounds in the first test need one of each.
constexpr long kSheets = 8;

TEST(FedSheets, WithNoScenarioEverySideOfEveryModelDiffersAndARunRepeats) {
    for (const Personality& p : kPersonalities) {
        SCOPED_TRACE(p.model);
        const KezSim::Scenario scenario = KezTest::scenarioOf(p.model, "");
        EXPECT_TRUE(scenario.printed && scenario.realSheets && scenario.varied);
        // Starts empty for each model and spans both sides, so 8 sheets must give 16 different
        // images; models are not compared with one another.
        std::set<std::vector<unsigned char>> seen;
        long blankBacks = 0, turned = 0;
        for (long sheet = 1; sheet <= kSheets; ++sheet) {
            for (int side : {0, 1}) {
                const SheetLook look = KezSim::fedSheet(scenario, *p.feeder, sheet, side);
                const std::vector<unsigned char> drawn = KezSim::drawSide(smallWindow(), false, look);
                // Blank backs go into the set too, so even two sides without print must differ in
                // their pixels.
                EXPECT_TRUE(seen.insert(drawn).second) << "sheet " << sheet << " side " << side << " repeats a side";
                EXPECT_EQ(drawn, KezSim::drawSide(smallWindow(), false, look)) << "drawn again alike";
                // Printed, but for the backs the seed leaves blank; the
                // fronts never.
                const bool blank = KezSim::blankSide(scenario, sheet, side);
                EXPECT_EQ(look.printed, !blank);
                EXPECT_TRUE(side == 1 || !blank);
                blankBacks += blank;
                // `&&` binds before `+=`, so a turned sheet counts once, at its front. Counting
                // both sides could reach 16 and break the comparison with `kSheets`.
                turned += look.turned && side == 0;
                EXPECT_EQ(look.background, p.feeder->background);
                EXPECT_EQ(look.sheet, p.feeder->sheet);
            }
        }
        EXPECT_GT(blankBacks, 0);
        EXPECT_LT(blankBacks, kSheets);
        EXPECT_GT(turned, 0) << "some sheets are fed head last";
        EXPECT_LT(turned, kSheets);
    }
}

TEST(FedSheets, SlantAndPlaceStayWithinTheFeedersRangeAndTheBackMirrorsTheFront) {
    for (const Personality& p : kPersonalities) {
        SCOPED_TRACE(p.model);
        const KezSim::Scenario scenario = KezTest::scenarioOf(p.model, "");
        std::set<double> slants;
        for (long sheet = 1; sheet <= kSheets; ++sheet) {
            const SheetLook front = KezSim::fedSheet(scenario, *p.feeder, sheet, 0);
            const SheetLook back = KezSim::fedSheet(scenario, *p.feeder, sheet, 1);
            EXPECT_LE(std::fabs(front.angleDeg), p.feeder->maxSlantDeg);
            EXPECT_LE(std::fabs(front.shiftMm), p.feeder->maxShiftMm);
            // The top edge varies around the feeder's own `topMm`, whereas slant and shift vary
            // around zero.
            EXPECT_LE(std::fabs(front.topMm - p.feeder->topMm), p.feeder->topRangeMm);
            // Turning a sheet over swaps left and right: a front slanted 1.5 degrees has a back at
            // -1.5, while the distance from the top stays. Negating a double is exact, so plain
            // equality holds.
            EXPECT_EQ(back.angleDeg, -front.angleDeg);
            EXPECT_EQ(back.shiftMm, -front.shiftMm);
            EXPECT_EQ(back.topMm, front.topMm);
            EXPECT_EQ(front.turned, back.turned) << "a sheet fed head last shows it on both sides";
            slants.insert(front.angleDeg);
            // Both sides' sheet covers the same rectangle of pixels, mirrored.
            SheetPlace f, b;
            KezSim::drawSide(smallWindow(), false, front, &f);
            KezSim::drawSide(smallWindow(), false, back, &b);
            // Two pixels at 50 dpi are about 1 mm of slack. `x0` itself is not compared, since
            // mirroring moves the left edge.
            EXPECT_NEAR(f.x1 - f.x0, b.x1 - b.x0, 2);
            EXPECT_NEAR(f.y1 - f.y0, b.y1 - b.y0, 2);
            EXPECT_NEAR(f.y0, b.y0, 2);
        }
        EXPECT_EQ(slants.size(), static_cast<std::size_t>(kSheets)) << "each sheet its own slant";
    }
}

TEST(FedSheets, ASeedLineGivesAnotherRepeatableBatch) {
    const KezSim::Scenario one = KezTest::scenarioOf("brenik", "");
    const KezSim::Scenario seven = KezTest::scenarioOf("brenik", "seed 7\n");
    EXPECT_TRUE(seven.printed && seven.realSheets && seven.varied);
    EXPECT_NE(KezSim::fedSlant(one, KezSim::kBrenikFeeder, 1), KezSim::fedSlant(seven, KezSim::kBrenikFeeder, 1));
    // The second scenario is built afresh from the same text, so the slant must follow from the
    // seed and sheet number, not from one scenario object.
    EXPECT_EQ(KezSim::fedSlant(seven, KezSim::kBrenikFeeder, 3),
              KezSim::fedSlant(KezTest::scenarioOf("brenik", "seed 7\n"), KezSim::kBrenikFeeder, 3));
}

// A scenario that names how its sheets look gets what it names: the plain
// sheet of `printed 0` and `real_sheets 0` byte for byte as it always was
// drawn, today's real sheets, and a blank line's side without print.
TEST(FedSheets, NamedLinesKeepTheirSheets) {
    const SideLayout s = smallWindow();
    for (const char* model : {"brenik", "halvo", "pavik"}) {
        SCOPED_TRACE(model);
        const KezSim::Scenario plain = KezTest::scenarioOf(model, KezTest::kPlainSheets);
        EXPECT_FALSE(plain.printed || plain.realSheets || plain.varied);
        // The expected side is drawn without any feeder, so passing the pavik feeder for every
        // model must leave no trace in the pixels.
        EXPECT_EQ(KezSim::drawSide(s, false, KezSim::fedSheet(plain, KezSim::kPavikFeeder, 3, 1)),
                  KezSim::drawSide(s, false, false));
        // Naming `printed` alone is enough to switch off both the real sheets and the variation.
        const KezSim::Scenario printedOnly = KezTest::scenarioOf(model, "printed 1\n");
        EXPECT_TRUE(printedOnly.printed);
        EXPECT_FALSE(printedOnly.realSheets || printedOnly.varied);
        EXPECT_EQ(KezSim::drawSide(s, false, KezSim::fedSheet(printedOnly, KezSim::kHalvoFeeder, 2, 0)),
                  KezSim::drawSide(s, false, true));
    }
    const KezSim::Scenario real = KezTest::scenarioOf("brenik", "printed 1\nreal_sheets 1\nblank 2 back\n");
    EXPECT_FALSE(real.varied);
    // The slants repeat every four sheets: sheet 5 gives (5 - 1) % 4 = 0, so 2.0 again, which is
    // why the loop runs to 5.
    const double kinds[4] = {2.0, -1.5, 3.0, -2.5};
    for (long sheet = 1; sheet <= 5; ++sheet) {
        const SheetLook look = KezSim::fedSheet(real, KezSim::kBrenikFeeder, sheet, 0);
        EXPECT_EQ(look.angleDeg, kinds[(sheet - 1) % 4]);
        EXPECT_EQ(look.topMm, 10);
        EXPECT_EQ(look.shiftMm, 0);
        EXPECT_EQ(look.variant, 0u);
        EXPECT_FALSE(look.turned);
    }
    // The blank line touches only the sheet it names: the back of sheet 3 keeps its print.
    EXPECT_FALSE(KezSim::fedSheet(real, KezSim::kBrenikFeeder, 2, 1).printed);
    EXPECT_TRUE(KezSim::fedSheet(real, KezSim::kBrenikFeeder, 3, 1).printed);
}

}  // namespace
