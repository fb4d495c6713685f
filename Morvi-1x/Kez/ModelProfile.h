// What differs between the deliverables that carry the image library.
//
// The library is compiled once. OblinVS, TolvanVS and MorviHalvo each link
// one small selector (Morvi-1x/Profiles/) that defines modelProfile() and
// returns that model's profile; the tests link a selector they can switch.
// A profile holds the model's data (tables) and behaviour switches; code
// that differs per model reads it here rather than being built three times.
// Add a field here, with its value in each of the three profiles, when a
// stage needs a model difference.
#pragma once

namespace Kez::Morvi {

enum class Model {
    Brenik,  // OblinVS
    Pavik,   // TolvanVS
    Halvo,   // MorviHalvo
};

struct ModelProfile {
    Model model;
    const char* deliverable;  // "OblinVS", "TolvanVS", "MorviHalvo"
    const char* modelName;    // "Brenik", "Pavik", "Halvo"
};

const ModelProfile& brenikProfile();
const ModelProfile& pavikProfile();
const ModelProfile& halvoProfile();

// The profile of the deliverable this library is linked into.
const ModelProfile& modelProfile();

}  // namespace Kez::Morvi
