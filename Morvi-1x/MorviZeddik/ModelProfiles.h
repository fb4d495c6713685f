// The three models' profiles and the per-model steps of the shared stages.
//
// A model's profile is its data (Kez/ModelProfile.h, readable by every
// layer) and its steps: the behaviours of the shared stages that differ per
// model and name the stage classes, kept here with typed signatures. Each
// model's tables and steps are one compilation unit (MorviZeddik/Models/),
// linked only into the deliverable of that model through its selector
// (Morvi-1x/Profiles/), which defines modelProfile() and modelSteps(); the
// tests link all three and a selector they can switch.
#pragma once

#include "Kez/ModelProfile.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/SRGBMatrix.h"

namespace Kez::Morvi {

struct ModelSteps {
    // The tone-curve stage's table step (CGRC::setGRCTable): fills the
    // record's tables from this model's curves for the stage's mode and
    // flags when brightness and contrast are both non-zero. Brenik's
    // builder in OblinVS, the model's own step in TolvanVS and MorviHalvo.
    void (*grcTableBuilder)(const CGRC& stage, CGRC::tagINFO* info);

    // The gray curve of the model filter's colour-or-gray detection, whose
    // first input reaching 255 starts the saturation: n entries for
    // brightness b and contrast level L from curve set `selector`. Brenik's
    // gray curve in OblinVS, Noddo's in TolvanVS, Lirrin's in MorviHalvo.
    void (*grayCurve)(unsigned char* table, long n, unsigned char b, unsigned char L, int selector);

    // The model filter's skew search: the binarisation threshold for
    // brightness b from curve set `selector`. Brenik's table of that set in
    // OblinVS; the model's one table, by brightness alone, in TolvanVS and
    // MorviHalvo.
    std::uint8_t (*skewThreshold)(std::uint8_t brightness, int selector);

    // The model filter's sRGB matrices for records without their own:
    // the feeder's and the feeder's photo matrix by curve set.
    void (*srgbFeeder)(SRGBMatrix& matrix, std::int64_t selector);
    void (*srgbFeederPhoto)(SRGBMatrix& matrix, std::int64_t selector);
};

// Each model's profile (MorviZeddik/Models/<model>Profile.cpp).
const ModelProfile& brenikProfile();
const ModelProfile& pavikProfile();
const ModelProfile& halvoProfile();
const ModelSteps& brenikSteps();
const ModelSteps& pavikSteps();
const ModelSteps& halvoSteps();

// The steps of the deliverable this library is linked into (defined by the
// deliverable's selector beside modelProfile()).
const ModelSteps& modelSteps();

// The models' tone-curve table steps, one of which each model's steps
// name. Each fills the record's tables for the stage's mode and flags when
// brightness and contrast are both non-zero.
namespace Brenik {
// The Brenik builder's gray, colour, error-diffusion or binary curve, from
// the second curve set when the record's nCurveSet is 1.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info);
}  // namespace Brenik
namespace Pavik {
// Curves computed by the Pavik step itself; nCurveSet is not read.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info);
}  // namespace Pavik
namespace Halvo {
// The Lirrin curves; nCurveSet is not read.
void buildGRCTable(const CGRC& stage, CGRC::tagINFO* info);
}  // namespace Halvo

}  // namespace Kez::Morvi
