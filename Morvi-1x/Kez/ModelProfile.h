// What differs between the deliverables that carry the image library, as
// data every layer may read.
//
// The library is compiled once. OblinVS, TolvanVS and MorviHalvo each link
// one small selector (Morvi-1x/Profiles/) that defines modelProfile() and
// returns that model's profile; the tests link a selector they can switch.
// A profile holds the model, its data tables and plain switches: code that
// differs per model reads them here rather than being built three times.
// Steps that differ per model and name stage classes (the tone-curve table
// step) are not data: they live with the stages, in MorviZeddik/
// ModelProfiles.h. Add a field here, with its value in each of the three
// profiles (MorviZeddik/Models/), when a layer needs a model difference.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

// The gamma curve the colour-or-gray threshold builder works through:
// gmm(x) = slope x for x <= 24, else scale (x / 255)^(1 / 2.2) - offset + 0.5;
// gmminv(y) = y / slope for y <= 32, else 255 ((y + offset - 0.5) / scale)^2.2.
struct ColorOrGrayCurve {
    double slope;
    double scale;
    double offset;
};

enum class Model {
    Brenik,  // OblinVS
    Pavik,   // TolvanVS
    Halvo,   // MorviHalvo
};

struct ModelProfile {
    Model model;
    const char* deliverable;  // "OblinVS", "TolvanVS", "MorviHalvo"
    const char* modelName;    // "Brenik", "Pavik", "Halvo"

    // The gray-to-binary stage's threshold tables, 256 slice levels indexed
    // by brightness: binThreshold[1] for curve set 1, binThreshold[0] for
    // any other (the same table for a model with one), and the table of the
    // adaptive-region method. Brenik's in OblinVS, Pavik's in TolvanVS,
    // Lirrin's (for every method) in MorviHalvo.
    const std::uint8_t* binThreshold[2];
    const std::uint8_t* binThresholdPramix;

    // The colour-or-gray threshold builder's curve: 1.333, 391, 103 in
    // OblinVS; 1.306, 391.25, 102.75 in TolvanVS and MorviHalvo.
    ColorOrGrayCurve colorOrGrayCurve;

    // What shadow removal answers when it finds no band, or one too far
    // from the caller's edge row (the page is left alone either way):
    // 0x80000008 in OblinVS and TolvanVS, 0 in MorviHalvo.
    std::uint32_t removeShadowNoBand;
};

// The profile of the deliverable this library is linked into (defined by
// the deliverable's selector).
const ModelProfile& modelProfile();

}  // namespace Kez::Morvi
