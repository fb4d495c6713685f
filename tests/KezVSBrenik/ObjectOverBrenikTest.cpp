// The object interface over the Brenik model, as OblinVS links it: the
// default scan's pages and windows in the first command generation, and a
// duplex batch taken page by page over the transport stand-in with the
// simulated Brenik in its own process.
#include <gtest/gtest.h>

#include <string>

#include "KezVS/ObjectFixtures.h"

using namespace KezTest;

namespace {

TEST(BrenikObject, DefaultScanSendsThePagesAndTwoColourWindows) {
    SimRoots roots;
    VsEnableLog(1);
    SimVsObject sim(kNoSheet);
    ASSERT_EQ(sim.created, 0);
    ASSERT_EQ(sim.vs->scan(), 0);
    expectDefaultScan(sim, roots.mainLog());
}

// Every page of a three-sheet duplex batch over USB, the sensor's raw lines
// collected, shaded and compressed by the model as they come.
TEST(BrenikObject, DuplexBatchOverTheTransportStandIn) {
    SimRoots roots;
    expectDuplexBatchOverTheStandIn(roots, "sensor_layout 0\nsheets 3\n");
}

}  // namespace
