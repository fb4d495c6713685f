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

}  // namespace KezTest
