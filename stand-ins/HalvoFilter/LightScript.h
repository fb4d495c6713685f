// The stand-in filter's light adjustment, scripted.
//
// AdjustLightFirst starts the script: the record asks for the first scan's
// window identifiers, the LED registers at 700 and the gain codes at 2
// (a white the simulated Halvo's sensor reads unsaturated).
// Each AdjustLightNext moves to the next scan; once it has been called
// `nextCalls` times the record says done, and the scan after that is the
// final white scan, which AdjustLightLast turns into each side's averaged
// line (one line of the side's width; a simplex record leaves the back
// empty). AdjustLightFix accepts any pair. A step named in `fails` answers
// RTN_PAR instead. The log counts the calls and keeps the record
// AdjustLightFirst was given. One script for the process, like the filter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "MorviHalvo/HalvoRecords.h"

namespace HalvoFilterStandIn {

enum class LightStep { None, First, Next, Last, Fix };

struct LightScript {
    int nextCalls = 7;
    // The identifiers of scan n (the last one repeats).
    std::vector<std::array<std::uint8_t, 2>> ids = {{0xFF, 0xFF}, {0xFE, 0xFE}, {0xFE, 0xFE}, {0xFE, 0xFE},
                                                    {0xFE, 0xFE}, {0xF3, 0xF3}, {0xF3, 0xF3}, {0xF3, 0xF3}};
    LightStep fails = LightStep::None;
};

struct LightLog {
    int first = 0, next = 0, last = 0, fix = 0;
    Kez::Morvi::Halvo::tagADJUSTINFO firstRecord{};
    long firstMode = -1;
};

// Replaces the script (the default one: LightScript{}) and clears the log.
void setLightScript(const LightScript& script);
const LightLog& lightLog();

}  // namespace HalvoFilterStandIn
