// The colour-gap corrector's tables: the class map that sorts every colour
// (top five bits of red, green and blue) into a chromatic kind or an
// achromatic level, and the judge table that says which class changes from
// one line to the next are suspicious.
//
// Class codes (the map's values):
//   0, 4, 8, 12    chromatic, red largest
//   1, 5, 9, 13    chromatic, blue largest
//   2, 6, 10, 14   chromatic, green largest, red smallest
//   3, 7, 11, 15   chromatic, green largest, blue below red
//   16-19          achromatic, dark  (largest channel <= T9 + 16)
//   20-23          achromatic, middle
//   24-27          achromatic, bright (largest channel > T9 + 16 and > T10)
//   31             chromatic but of no colour-gap kind (counted achromatic)
// Within an achromatic level the low two bits give the leaning: 0 red, 1
// blue, 2 green, 3 flat. Every code with bit 4 set is in the achromatic
// group.
//
// The map is indexed by (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3); the
// judge table by previous class << 5 | current class.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

inline constexpr std::uint32_t kGapParamSize = 56;
inline constexpr std::uint32_t kColorGapMapSize = 32768;
inline constexpr std::uint32_t kColorGapJudgeSize = 1024;

// The thresholds of the class rule, all compared with 8-bit channel values
// or their differences.
struct tagGAPPARAM {
    std::int32_t dwGapParamSize;  // 56
    std::int32_t T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13;
};
static_assert(sizeof(tagGAPPARAM) == kGapParamSize && std::is_trivial_v<tagGAPPARAM>);

// The parameter sets by resolution band: up to 150, 151-200, 201-300,
// 301-400 and above 400 dots per inch.
enum ColorGapBand { GAPBAND_150, GAPBAND_200, GAPBAND_300, GAPBAND_400, GAPBAND_ABOVE };
const tagGAPPARAM& ColorGapBandParam(ColorGapBand band);
// The band of a positive resolution.
ColorGapBand ColorGapBandOf(std::int64_t resolution);

// Builds a class map from the rule for one parameter set.
class CBuildDefColorGapMap {
public:
    CBuildDefColorGapMap() = default;
    virtual ~CBuildDefColorGapMap() = default;
    // A resolution below 1 leaves the builder without parameters; else the
    // caller's set when it says 56 bytes, the resolution's band set otherwise.
    virtual void Init(std::int32_t resolution, const tagGAPPARAM* param);
    // The class of a colour word: red bits 0-7, green 8-15, blue 16-23.
    std::uint8_t IsDoubtColor(std::uint32_t colour) const;
    // Fills all 32768 entries; false for a null or short buffer or without
    // parameters.
    bool OutputTable(std::uint8_t* buffer, std::uint32_t size) const;

private:
    tagGAPPARAM m_GapParam{};
    std::int32_t m_resolution = -1;
};

// The class map of a band's parameter set, built once and kept.
const std::uint8_t* ColorGapBandMap(ColorGapBand band);
// The kept map of a parameter set equal to a band's; null for other sets.
const std::uint8_t* ColorGapParamMap(const tagGAPPARAM& param);

// The built-in class map used when no resolution is known. Its values are
// the rule's table for the 201-300 band (the most common scan resolution),
// fixed when the library is compiled.
extern const std::array<std::uint8_t, kColorGapMapSize> ByteColorMap;
// The built-in judge table (271 marked transitions).
extern const std::array<std::uint8_t, kColorGapJudgeSize> ColorGapBoolMap;

// Rearranges a class map built for one channel order for another (codes
// 0-5, see the .cpp); true for code 0 and after rearranging, false (map
// unchanged) for a size other than 32768.
bool CorrectColorGapTableInLightOrder(std::uint8_t* map, std::uint32_t size, std::uint32_t code);
