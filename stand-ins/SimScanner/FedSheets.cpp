/*
 * Works out how each side of a numbered sheet looks, with no state kept between calls: every
 * varied value is a hash of the scenario's seed, the sheet's number and a tag for the property.
 * The same question therefore gets the same answer in whatever order sheets and sides are asked
 * for. fedSheet settles the print first, and adds the geometry and backing only for real sheets.
 */
#include "SimScanner/FedSheets.h"

#include <cstdint>

namespace KezSim {

const FeederTraits kBrenikFeeder{};
const FeederTraits kHalvoFeeder{240, 222, true, 1.5, 3, 8, 2};
const FeederTraits kPavikFeeder{22, 235, false, 1, 3, 6, 2};

namespace {

// A fixed pseudo-random 32-bit value for (seed, sheet, what).
std::uint32_t mix(std::uint32_t seed, long sheet, std::uint32_t what) {
    std::uint64_t h = (static_cast<std::uint64_t>(seed) << 32 | static_cast<std::uint32_t>(sheet)) * 0x9E3779B97F4A7C15u;
    h ^= what * 0xC2B2AE3D27D4EB4Fu;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

// A value in [-1, 1] for (seed, sheet, what).
double spread(std::uint32_t seed, long sheet, std::uint32_t what) {
    // The divisor is half of the largest 32-bit value, so a hash of 0 gives -1 and 4294967295
    // gives 2 - 1 = 1.
    return mix(seed, sheet, what) / 2147483647.5 - 1.0;
}

// Each tag draws a value of its own. kText stays last because the side is added to it, so the back
// uses 7.
enum : std::uint32_t { kSlant = 1, kShift, kTop, kHeadLast, kBlankBack, kText };

}  // namespace

double fedSlant(const Scenario& scenario, const FeederTraits& feeder, long sheet) {
    if (scenario.varied) return feeder.maxSlantDeg * spread(scenario.seed, sheet, kSlant);
    // Four kinds, by the sheet's number.
    static constexpr double kSlants[4] = {2.0, -1.5, 3.0, -2.5};
    // Sheets 1 and 5 both get 2.0; a number of 0 or less counts as sheet 1.
    return kSlants[(sheet > 0 ? sheet - 1 : 0) % 4];
}

bool blankSide(const Scenario& scenario, long sheet, int side) {
    if (scenario.blankSides.count({sheet, side}) != 0) return true;
    return scenario.varied && side == 1 && mix(scenario.seed, sheet, kBlankBack) % 3 == 0;
}

SheetLook fedSheet(const Scenario& scenario, const FeederTraits& feeder, long sheet, int side) {
    SheetLook look;
    look.printed = scenario.printed && !blankSide(scenario, sheet, side);
    if (scenario.varied) {
        look.variant = mix(scenario.seed, sheet, kText + static_cast<std::uint32_t>(side)) | 1u;
        // No side goes into this draw, so front and back turn together.
        look.turned = mix(scenario.seed, sheet, kHeadLast) % 4 == 0;
    }
    if (!scenario.realSheets) return look;
    look.widthMm = static_cast<double>(scenario.realWidthMm);
    look.lengthMm = static_cast<double>(scenario.realLengthMm);
    look.topMm = feeder.topMm;
    // The back sees the sheet mirrored: its slant and shift the other way.
    const double mirror = side == 0 ? 1 : -1;
    look.angleDeg = mirror * fedSlant(scenario, feeder, sheet);
    if (scenario.varied) {
        look.shiftMm = mirror * feeder.maxShiftMm * spread(scenario.seed, sheet, kShift);
        look.topMm += feeder.topRangeMm * spread(scenario.seed, sheet, kTop);
    }
    look.background = feeder.background;
    look.sheet = feeder.sheet;
    look.shadowAtTop = feeder.shadowAtLead && side == 0;
    look.shadowAtBottom = feeder.shadowAtLead && side != 0;
    return look;
}

}  // namespace KezSim
