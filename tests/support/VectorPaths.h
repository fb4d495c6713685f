// Tests that compare the library's vector paths with their plain twins:
// runs a piece of work under each and restores the switch afterwards (the
// whole suite may run with the plain paths, KEZ_PLAIN_PATHS=1). The vector
// run is at the level in force (KEZ_VECTOR_LEVEL caps it; scripts/test.sh
// runs the comparisons at each level).
#pragma once

#include "Kez/VectorPaths.h"

namespace KezTest {

// Calls run(true) with the vector paths on and run(false) with the plain
// paths, in that order; the switch is as before afterwards.
template <class Run>
void underBothPaths(Run&& run) {
    const bool before = Kez::vectorPathsEnabled();
    for (bool vector : {true, false}) {
        Kez::enableVectorPaths(vector);
        run(vector);
    }
    Kez::enableVectorPaths(before);
}

// Calls check(line, r, g) for every red and green level, `line` holding
// the 256 interleaved pixels (r, g, b) for b = 0 .. 255: every colour once,
// a row at a time, for the kernels of colour rows.
template <class Check>
void forEveryColourRow(Check&& check) {
    unsigned char line[256 * 3];
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                line[3 * b] = static_cast<unsigned char>(r);
                line[3 * b + 1] = static_cast<unsigned char>(g);
                line[3 * b + 2] = static_cast<unsigned char>(b);
            }
            check(static_cast<const unsigned char*>(line), r, g);
        }
    }
}

}  // namespace KezTest
