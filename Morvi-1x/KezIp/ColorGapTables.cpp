/*
 * Supplies the two lookups behind the colour-gap corrector: class maps, which turn a 15-bit colour
 * index into a class code, and the judge table, which tells whether a change from one class to the
 * next down a column is suspicious. One rule, classOf, fills every map built here, whether at
 * compile time for the default or at run time through CBuildDefColorGapMap, where Init has to set
 * a resolution before OutputTable will write. Band maps are built on first use and shared by the
 * whole process, so callers copy them before changing anything. The channel reordering works in
 * place on such a copy.
 */
#include "KezIp/ColorGapTables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace {

// A row's place is its ColorGapBand value, so the rows, that enumeration and kResolutionOf in
// ColorGapBandMap have to change together.
constexpr tagGAPPARAM kBands[] = {
    {56, 104, 144, 152, 88, 64, 144, 152, 80, 56, 144, 160, 64, 96},
    {56, 96, 136, 144, 88, 64, 136, 144, 80, 56, 144, 160, 64, 96},
    {56, 84, 116, 116, 88, 64, 100, 116, 80, 56, 128, 160, 72, 92},
    {56, 84, 116, 116, 88, 64, 100, 108, 80, 48, 128, 160, 72, 92},
    // Above 400 T11 is below T10: bright pale colours stay chromatic longer.
    {56, 80, 102, 102, 96, 64, 96, 96, 88, 40, 160, 128, 72, 80},
};

// A row of the judge table: previous classes, then ranges of current
// classes marked (first, last inclusive).
struct JudgeRow {
    int prevFirst, prevLast;
    std::initializer_list<std::array<int, 2>> marked;
};

// Entry prev << 5 | cur is 1 for a marked change; pairs not listed stay 0. The row for 16 sets
// 513, 517-519 and 521-523. No class is marked against itself, so two equal classes in succession
// end a run. No pair has both codes at 16 or above, which lets Search use its eight-column step,
// and 31 appears on neither side.
constexpr std::array<std::uint8_t, kColorGapJudgeSize> makeJudgeTable() {
    const JudgeRow rows[] = {
        {0, 0, {{1, 3}, {5, 7}, {9, 11}, {16, 19}, {24, 27}}},
        {1, 1, {{0, 0}, {2, 4}, {6, 15}, {24, 27}}},
        {2, 3, {{16, 19}}},
        {4, 4, {{1, 3}, {5, 5}, {7, 7}, {9, 13}, {16, 19}, {25, 27}}},
        {5, 5, {{0, 0}, {2, 4}, {6, 8}, {11, 16}, {24, 27}}},
        {6, 6, {{0, 1}, {5, 5}, {9, 9}, {12, 13}, {16, 19}}},
        {7, 7, {{0, 1}, {4, 5}, {9, 9}, {12, 13}, {16, 19}}},
        {8, 8, {{0, 2}, {5, 6}, {12, 13}, {16, 23}}},
        {9, 9, {{0, 0}, {2, 4}, {6, 8}, {12, 13}, {16, 16}, {20, 27}}},
        {10, 10, {{0, 1}, {4, 5}, {9, 9}, {12, 13}, {16, 19}}},
        {11, 11, {{0, 1}, {4, 5}, {9, 9}, {12, 13}, {16, 16}}},
        {12, 13, {{2, 4}, {6, 11}, {16, 16}, {24, 27}}},
        {14, 15, {{0, 1}, {4, 4}, {12, 13}}},
        {16, 16, {{1, 1}, {5, 7}, {9, 11}}},
        {17, 17, {{1, 1}, {4, 11}}},
        {18, 19, {{1, 1}, {5, 7}, {9, 11}}},
        {20, 23, {{8, 9}}},
        {24, 24, {{0, 1}, {4, 5}, {8, 8}, {12, 13}}},
        {25, 26, {{0, 0}, {4, 4}, {8, 8}, {12, 13}}},
        {27, 27, {{0, 1}, {4, 5}, {8, 8}, {12, 13}}},
        {28, 30, {{1, 1}, {5, 7}, {9, 11}}},
    };
    std::array<std::uint8_t, kColorGapJudgeSize> t{};
    for (const JudgeRow& r : rows)
        for (int prev = r.prevFirst; prev <= r.prevLast; ++prev)
            for (const auto& m : r.marked)
                for (int cur = m[0]; cur <= m[1]; ++cur) t[static_cast<std::size_t>(prev << 5 | cur)] = 1;
    return t;
}

// The low three bits of each channel come out zero, so a map judges colours in steps of 8: index
// 25990 becomes R 200, G 96, B 48.
constexpr std::uint32_t colourOfIndex(std::uint32_t i) {
    return (((i >> 10) & 31) << 3) | ((((i >> 5) & 31) << 3) << 8) | (((i & 31) << 3) << 16);
}

// The class rule for one parameter set (CBuildDefColorGapMap::IsDoubtColor).
constexpr std::uint8_t classOf(const tagGAPPARAM& p, std::uint32_t colour) {
    const int R = static_cast<int>(colour & 0xFF), G = static_cast<int>((colour >> 8) & 0xFF),
              B = static_cast<int>((colour >> 16) & 0xFF);
    const int MAX = std::max({R, G, B}), MIN = std::min({R, G, B}), D = MAX - MIN;

    // Dark pixels may spread wider than middling ones. For light ones MAX is capped at T11 first:
    // in the 300 band (248, 136, 136) counts as 160 - 136 = 24, under 33, and is achromatic
    // despite a spread of 112.
    const bool achromatic = (MAX < p.T9 && D < 25) || (MAX == p.T9 && D <= 16) ||
                            (MAX > p.T9 && D <= 16 && MIN >= p.T10 - 8) ||
                            (MIN >= p.T10 && std::min(MAX, p.T11 & 0xFF) - MIN < 33) || D < 9 || MIN >= p.T11;
    if (achromatic) {
        // In the 300 band MAX up to 72 gives 16, above 128 gives 24, and between them 20. The lean
        // adds 0 to 3, so (40, 40, 40) becomes 19.
        const int level = MAX <= p.T9 + 16 ? 16 : (MAX > p.T10 ? 24 : 20);
        const int lean = D < 3 ? 3 : (R >= G && R >= B) ? 0 : (B == MAX) ? 1 : 2;
        return static_cast<std::uint8_t>(level + lean);
    }
    if (B == MAX) {
        if (R > G && R > p.T12) {
            if (G > p.T12 || R - G > p.T6) return 31;
            return B - G <= p.T7 ? 13 : 31;
        }
        if (G <= p.T12 && B < p.T8 && B - G <= p.T5) return 1;
        if (G - R > p.T6 && B - G > p.T7) return 31;
        if (R < p.T13) return 5;
        return G - R > p.T6 ? 31 : 9;
    }
    if (R < G) {
        // The lower of the two lesser channels picks the even or odd code of each pair below.
        const int k = B < R ? 1 : 0;
        if (G <= p.T12) return static_cast<std::uint8_t>(2 + k);
        if (G <= p.T8 && G - std::max(R, B) <= p.T9) return static_cast<std::uint8_t>(6 + k);
        if (G - R <= p.T2 && G - B <= p.T3 && MIN < p.T10) return static_cast<std::uint8_t>(10 + k);
        if (MIN < p.T10) return 31;
        return static_cast<std::uint8_t>(14 + k);
    }
    if (B > G && B > p.T12) {
        if (G > p.T12 || R - G > p.T6) return 31;
        return B - G <= p.T3 ? 12 : 31;
    }
    if (G <= p.T12 && R <= p.T4 && R - G <= p.T1) return 0;
    if (G - B > p.T3 && R - G > p.T2) return 31;
    if (B < p.T13) return 4;
    return G - B > p.T3 ? 31 : 8;
}

constexpr std::array<std::uint8_t, kColorGapMapSize> makeClassMap(const tagGAPPARAM& p) {
    std::array<std::uint8_t, kColorGapMapSize> map{};
    for (std::uint32_t i = 0; i < kColorGapMapSize; ++i) map[i] = classOf(p, colourOfIndex(i));
    return map;
}

}  // namespace

const tagGAPPARAM& ColorGapBandParam(ColorGapBand band) { return kBands[band]; }

// Upper bounds are inclusive: 300 is still GAPBAND_300, 301 is GAPBAND_400.
ColorGapBand ColorGapBandOf(std::int64_t r) {
    if (r <= 150) return GAPBAND_150;
    if (r <= 200) return GAPBAND_200;
    if (r <= 300) return GAPBAND_300;
    if (r <= 400) return GAPBAND_400;
    return GAPBAND_ABOVE;
}

// A resolution below 1 changes nothing, and a set with another size field is replaced by the
// band's own.
void CBuildDefColorGapMap::Init(std::int32_t resolution, const tagGAPPARAM* param) {
    if (resolution < 1) return;
    if (param != nullptr && param->dwGapParamSize == static_cast<std::int32_t>(kGapParamSize))
        std::memcpy(&m_GapParam, param, kGapParamSize);
    else
        m_GapParam = kBands[ColorGapBandOf(resolution)];
    m_resolution = resolution;
}

std::uint8_t CBuildDefColorGapMap::IsDoubtColor(std::uint32_t colour) const { return classOf(m_GapParam, colour); }

bool CBuildDefColorGapMap::OutputTable(std::uint8_t* buffer, std::uint32_t size) const {
    if (buffer == nullptr || size < kColorGapMapSize || m_resolution < 1) return false;
    for (std::uint32_t i = 0; i < kColorGapMapSize; ++i) buffer[i] = IsDoubtColor(colourOfIndex(i));
    return true;
}

// The once_flag per band makes concurrent first callers wait until the map is filled. The static
// storage keeps the pointer valid afterwards. Each listed resolution merely has to fall inside its
// band.
const std::uint8_t* ColorGapBandMap(ColorGapBand band) {
    static constexpr std::int32_t kResolutionOf[] = {150, 200, 300, 400, 600};
    static std::array<std::array<std::uint8_t, kColorGapMapSize>, 5> maps;
    static std::array<std::once_flag, 5> built;
    const auto b = static_cast<std::size_t>(band);
    std::call_once(built[b], [b] {
        CBuildDefColorGapMap builder;
        builder.Init(kResolutionOf[b], nullptr);
        builder.OutputTable(maps[b].data(), kColorGapMapSize);
    });
    return maps[b].data();
}

// Compares the whole record, size field included; null tells the caller to build the map itself.
const std::uint8_t* ColorGapParamMap(const tagGAPPARAM& param) {
    for (const ColorGapBand band : {GAPBAND_150, GAPBAND_200, GAPBAND_300, GAPBAND_400, GAPBAND_ABOVE})
        if (std::memcmp(&param, &kBands[band], kGapParamSize) == 0) return ColorGapBandMap(band);
    return nullptr;
}

constexpr std::array<std::uint8_t, kColorGapMapSize> ByteColorMap = makeClassMap(kBands[GAPBAND_300]);

constexpr std::array<std::uint8_t, kColorGapJudgeSize> ColorGapBoolMap = makeJudgeTable();

// The new entry for (r, g, b) takes the old entry of:
//   1 (b, g, r)   2 (g, r, b)   3 (g, b, r)   4 (r, b, g)   5 (b, r, g)
//   0 and above 5: unchanged.
bool CorrectColorGapTableInLightOrder(std::uint8_t* map, std::uint32_t size, std::uint32_t code) {
    if (code == 0) return true;
    if (map == nullptr || size != kColorGapMapSize) return false;
    if (code > 5) return true;
    // Entries are overwritten while others still need their old values, so the permutation reads
    // from a copy.
    std::array<std::uint8_t, kColorGapMapSize> old;
    std::memcpy(old.data(), map, kColorGapMapSize);
    for (std::uint32_t r = 0; r < 32; ++r)
        for (std::uint32_t g = 0; g < 32; ++g)
            for (std::uint32_t b = 0; b < 32; ++b) {
                std::uint32_t a = r, c = g, e = b;  // the old entry's red, green, blue
                // With code 1, the entry for (1, 2, 3), index 1091, takes the old entry for (3, 2,
                // 1), index 3137.
                switch (code) {
                    case 1: a = b; c = g; e = r; break;
                    case 2: a = g; c = r; e = b; break;
                    case 3: a = g; c = b; e = r; break;
                    case 4: a = r; c = b; e = g; break;
                    default: a = b; c = r; e = g; break;
                }
                map[r << 10 | g << 5 | b] = old[a << 10 | c << 5 | e];
            }
    return true;
}
