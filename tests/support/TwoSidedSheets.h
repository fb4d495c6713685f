// A two-sided colour sheet from the writer (stand-ins/ScanSim) for the
// Halvo filter's tests and its tool's: each side a smooth pattern of its
// own, the front brightening from left to right, the back darkening from
// top to bottom, so a side that comes out as the other's, or turned, shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ScanSim/TwoSidedJpeg.h"

namespace KezTest {

inline KezSim::TwoSidedJpeg patternSheet(long width, long lines) {
    KezSim::TwoSidedJpegSpec s;
    s.width = width;
    s.lines = lines;
    std::vector<std::uint8_t> front(static_cast<std::size_t>(width * lines * 3)), back(front.size());
    for (std::size_t i = 0; i < front.size(); ++i) {
        front[i] = static_cast<std::uint8_t>(40 + (i / 3 % static_cast<std::size_t>(width)) * 150 / width);
        back[i] = static_cast<std::uint8_t>(200 - (i / 3 / static_cast<std::size_t>(width)) * 150 / lines);
    }
    return KezSim::makeTwoSidedJpeg(s, front, back);
}

}  // namespace KezTest
