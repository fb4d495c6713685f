// The sheets a personality's feeder feeds, for every model: how each side
// of sheet N lies on the model's backing and what is printed on it, from
// the scenario's `printed`, `real_sheets` and `seed` lines. Each model
// says what its scanner has (its backing, its paper's level there, where
// its lamp throws a shadow, how far its feeder slants and shifts a sheet);
// the engine draws the side from the look with Sides.h.
//
// Varied sheets (the default) are drawn from the seed and the sheet's
// number alone, so a batch is the same on every run and each sheet and
// side differs: the slant and the place across within the feeder's range,
// a text of their own, about one sheet in four fed head last (its print
// upside down on both sides), about one back in three left blank.
#pragma once

#include "SimScanner/Scenario.h"
#include "SimScanner/Sides.h"

namespace KezSim {

struct FeederTraits {
    unsigned char background = 252;  // the backing
    unsigned char sheet = 232;       // white paper over it
    bool shadowAtLead = true;        // the lamp's shadow along the leading edge (else none)
    double maxSlantDeg = 1.5;        // the feeder turns a sheet by up to this much either way
    double maxShiftMm = 4;           // and shifts it across by up to this much either way
    double topMm = 10;               // the leading edge this far below the window's top
    double topRangeMm = 2;           // give or take this much, varied
};

// The Brenik's: white backing, the sheet a little darker, the lamp's
// shadow at the leading edge. The Halvo's, of the same family: a light
// gray backing, a narrower feeder. The Pavik's: a black backing and no
// shadow, the scanner finding the paper on it.
extern const FeederTraits kBrenikFeeder, kHalvoFeeder, kPavikFeeder;

// The look of side `side` (0 front, 1 back) of sheet `sheet` (from 1):
// the plain sheet of `real_sheets 0` (on the gray backing, printed as the
// scenario says), or the feeder's real sheet.
SheetLook fedSheet(const Scenario& scenario, const FeederTraits& feeder, long sheet, int side);

// Whether that side carries no print: the scenario's `blank` lines, and
// with varied sheets the backs the seed leaves blank.
bool blankSide(const Scenario& scenario, long sheet, int side);

// The slant a real sheet is fed with, in degrees (positive clockwise as
// the front sees it).
double fedSlant(const Scenario& scenario, const FeederTraits& feeder, long sheet);

}  // namespace KezSim
