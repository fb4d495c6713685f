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

// The coefficients a model's filter driver hands the edge-emphasis stage,
// by emphasis level and by whether the page has three samples. Each row
// holds one coefficient for levels 1 to 6; the rows are, in this order, the
// first-level threshold, numerator and denominator and the second-level
// threshold, numerator and denominator. A level whose six coefficients are
// all 0 means no emphasis.
struct EdgeEmphasisCoefficients {
    const std::int64_t* colour[6];
    const std::int64_t* gray[6];
};

// Dummy (non-image) samples at the ends of a contact sensor's segments in
// one sensor mode: left, middle and right.
struct DummyPixelCounts {
    std::int32_t left;
    std::int32_t middle;
    std::int32_t right;
};

// The dummy-pixel rows of a sensor that has none.
inline constexpr DummyPixelCounts kNoDummyPixels[2] = {};

// How the model's raw (uncompressed) lines become image lines.
enum class RawCollection {
    // Three sensor segments read out in parallel: samples reordered by
    // segment, dummy samples dropped, the back mirrored, packed 12-bit
    // samples widened.
    SensorSegments,
    // Samples already in order: each byte widened to a 16-bit sample, the
    // left half of a two-sided line the front.
    WidenInOrder,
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

    // The edge-emphasis coefficients of the filter driver, by level 1 to 6:
    // the same table in TolvanVS and MorviHalvo; null in OblinVS, whose
    // driver hands the stage only the level. With a table, a level outside
    // 1 to 6 selects no coefficients and, like an all-zero level, no
    // emphasis.
    const EdgeEmphasisCoefficients* edgeEmphasis;

    // Whether the filter driver offers the frame-based automatic size
    // (AutoSizeWaku): in OblinVS and TolvanVS, not in MorviHalvo, whose
    // driver answers RTN_NOSPT for it.
    bool autoSizeWaku;

    // The sensor's dummy samples by sensor mode (two rows), at 600 dpi and
    // at every other resolution: the Brenik tables in OblinVS (48, 0, 32
    // and 0, 0, 80; 24, 0, 16 and 0, 0, 40); all zero in TolvanVS and
    // MorviHalvo, whose scanners deliver none.
    const DummyPixelCounts* dummyPixels600;
    const DummyPixelCounts* dummyPixels300;

    // Raw collection: by sensor segments in OblinVS, widened in order in
    // TolvanVS and MorviHalvo.
    RawCollection rawCollection;

    // Whether the shading stage corrects pages: in OblinVS; TolvanVS's and
    // MorviHalvo's scanners shade themselves, and their shading stage only
    // measures the platen colour and paints with it.
    bool shadingCorrects;

    // The size of the model's corner record (tagDETECT4POINTSINFO), which
    // the duplex corner stage requires on both sides: 216 in OblinVS, 208
    // in TolvanVS, 200 in MorviHalvo.
    std::uint64_t cornerRecordSize;

    // The second parameter the colour-saturation stage hands
    // ColorSaturation: 18 in OblinVS, 15 in TolvanVS and MorviHalvo.
    std::int32_t colorSaturateParameter;

    // The sRGB stage's own matrix, for records of Type 0 and 1: three rows
    // (red, green, blue out) of three coefficients in 1/1024, the model's
    // feeder matrix of sensor mode 0 (Halvo's matrix B in MorviHalvo).
    const std::int64_t (*srgbStageMatrix)[3];

    // The model filter's colour-or-gray detection: the level its gray
    // limits lie around (136 in OblinVS, 144 in TolvanVS and MorviHalvo)
    // and, by slice level 0 to 7, how far above it the upper limit and
    // below it the lower limit lie. OblinVS: 40 48 32 32 24 24 8 0 above,
    // 37 46 38 24 24 8 8 0 below; TolvanVS: 30 45 30 30 15 15 0 0 above,
    // 55 64 55 28 38 25 10 0 below; MorviHalvo, whose own are not known
    // here, the OblinVS tables.
    std::uint8_t colorDetectLevel;
    std::uint8_t higherGraySlice[8];
    std::uint8_t lowerGraySlice[8];

    // The two edge-search parameter sets the duplex corner stage hands the
    // carrier-sheet search carry this colour threshold (one byte per
    // colour) and black level: 0x282828 and 0xE000 in OblinVS and
    // MorviHalvo, 0x505050 and 0x8000 in TolvanVS.
    std::uint32_t carrierSheetColour = 0x282828;
    std::uint32_t carrierSheetBlack = 0xE000;
};

// The profile of the deliverable this library is linked into (defined by
// the deliverable's selector).
const ModelProfile& modelProfile();

}  // namespace Kez::Morvi
