/*
 * Builds three 256-entry threshold tables from short lists of steps and hands out pointers to
 * them. Each accessor runs buildTable on its first call and keeps the result in a function-local
 * static, so the pointer stays valid until the program ends and later calls cost no rebuild. The
 * tables differ only in where the identity stops and in their steps.
 */
#include "KezIp/DetectColorTables.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace Kez::Morvi {

namespace {

using Table = std::array<std::uint8_t, 256>;

// The identity up to `identityTo`, then each {last level, value} step.
Table buildTable(int identityTo, std::initializer_list<std::pair<int, int>> steps) {
    // v runs on through all steps, so their last levels must ascend and the final one must be 255;
    // levels left over would stay 0. After {72, 32}, the step {74, 31} fills levels 73 and 74.
    Table t{};
    int v = 0;
    for (; v <= identityTo; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    for (const auto& [last, value] : steps)
        for (; v <= last; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(value);
    return t;
}

}  // namespace

const std::uint8_t* BuiltInChromaTable() {
    // At a largest sample of 100 the entry is 26: a smallest sample of 70 gives chroma 30 and
    // counts as colour, while 80 gives 20 and stays neutral.
    static const Table t = buildTable(
        60, {{61, 60},  {62, 54},  {63, 49},  {64, 45},  {65, 42},  {66, 40},  {67, 38},  {68, 36},  {69, 35},
             {70, 34},  {71, 33},  {72, 32},  {74, 31},  {75, 30},  {78, 29},  {81, 28},  {88, 27},  {109, 26},
             {123, 27}, {133, 28}, {142, 29}, {150, 30}, {159, 31}, {166, 32}, {174, 33}, {182, 34}, {189, 35},
             {197, 36}, {204, 37}, {211, 38}, {218, 39}, {225, 40}, {233, 41}, {240, 42}, {247, 43}, {254, 44},
             {255, 45}});
    return t.data();
}

const std::uint8_t* ChromaTableB() {
    // The lowest floor here is 18, for levels 96 to 152, so chroma 20 at level 100 is colour by
    // this table but neutral by the default one.
    static const Table t = buildTable(
        60, {{61, 55},  {62, 49},  {63, 44},  {64, 40},  {65, 37},  {66, 35},  {67, 33},  {68, 31},  {69, 29},
             {70, 28},  {71, 27},  {72, 26},  {74, 25},  {75, 24},  {77, 23},  {80, 22},  {83, 21},  {87, 20},
             {95, 19},  {152, 18}, {174, 19}, {192, 20}, {210, 21}, {227, 22}, {243, 23}, {255, 24}});
    return t.data();
}

const std::uint8_t* ChromaTableC() {
    // The identity reaches 62 here, and level 100 gets 39, so chroma 30 there is still neutral.
    static const Table t = buildTable(
        62, {{63, 57},  {64, 53},  {65, 51},  {66, 48},  {67, 47},  {68, 45},  {69, 44},  {70, 43},  {71, 42},
             {73, 41},  {75, 40},  {79, 39},  {95, 38},  {102, 39}, {108, 40}, {113, 41}, {118, 42}, {123, 43},
             {127, 44}, {131, 45}, {136, 46}, {140, 47}, {144, 48}, {148, 49}, {152, 50}, {156, 51}, {160, 52},
             {164, 53}, {168, 54}, {171, 55}, {175, 56}, {179, 57}, {183, 58}, {187, 59}, {190, 60}, {194, 61},
             {198, 62}, {202, 63}, {205, 64}, {209, 65}, {213, 66}, {217, 67}, {220, 68}, {224, 69}, {228, 70},
             {231, 71}, {235, 72}, {239, 73}, {242, 74}, {246, 75}, {250, 76}, {253, 77}, {255, 78}});
    return t.data();
}

}  // namespace Kez::Morvi
