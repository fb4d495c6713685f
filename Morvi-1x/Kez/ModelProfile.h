// What differs between the deliverables that carry the image library.
//
// The library is compiled once. OblinVS, TolvanVS and MorviHalvo each link
// one small selector (Morvi-1x/Profiles/) that defines modelProfile() and
// returns that model's profile; the tests link a selector they can switch.
// A profile holds the model's data (tables) and behaviour switches; code
// that differs per model reads it here rather than being built three times.
// Add a field here, with its value in each of the three profiles, when a
// stage needs a model difference. The three profiles are filled in with
// the models' stages, in MorviZeddik/ModelProfiles.cpp.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

class CGRC;

enum class Model {
    Brenik,  // OblinVS
    Pavik,   // TolvanVS
    Halvo,   // MorviHalvo
};

struct ModelProfile {
    Model model;
    const char* deliverable;  // "OblinVS", "TolvanVS", "MorviHalvo"
    const char* modelName;    // "Brenik", "Pavik", "Halvo"

    // The tone-curve stage's table step (CGRC::setGRCTable): fills the
    // tables of `info`, a CGRC::tagINFO, from this model's curves for the
    // stage's mode and flags. Brenik's builder in OblinVS, the model's own
    // step in TolvanVS and MorviHalvo.
    void (*grcTableBuilder)(const CGRC& stage, void* info);

    // The gray-to-binary stage's threshold tables, 256 slice levels indexed
    // by brightness: binThreshold[1] for curve set 1, binThreshold[0] for
    // any other (the same table for a model with one), and the table of the
    // adaptive-region method. Brenik's in OblinVS, Pavik's in TolvanVS,
    // Lirrin's (for every method) in MorviHalvo.
    const std::uint8_t* binThreshold[2];
    const std::uint8_t* binThresholdPramix;
};

const ModelProfile& brenikProfile();
const ModelProfile& pavikProfile();
const ModelProfile& halvoProfile();

// The profile of the deliverable this library is linked into.
const ModelProfile& modelProfile();

}  // namespace Kez::Morvi
