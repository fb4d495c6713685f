// The patch-code fuzz target's harness on its seeds and on seeded random
// inputs, in both test builds: nothing read or written outside a buffer,
// no hang, and every answer one the entries may give.
#include <gtest/gtest.h>

#include "harness/PatchHarness.h"
#include "support/HarnessRun.h"

TEST(RobustPatchEntries, DescriptorsRecordsAndSmallImages) {
    KezTest::runHarness("PatchCode", KezFuzz::runPatchCode, 0x9A7C, 6000, 1200);
}
