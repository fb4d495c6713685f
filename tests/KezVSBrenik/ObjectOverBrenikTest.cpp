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
    SetLocation(standInFolder("full").c_str());
    roots.scenario("sensor_layout 0\nsheets 3\n");
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    IVS* made = nullptr;
    ASSERT_EQ(CreateVS(&made, &record), 0);
    VsPtr vs(made);
    vs->set(VS_SIDE, 1);
    vs->set(VS_SCANAHEAD, 1);
    vs->set(VS_COMP, 1);
    vs->set(VS_DPI, 150);
    vs->set(VS_WIDTH, 300);
    vs->set(VS_LENGTH, 200);
    ASSERT_EQ(vs->scan(), 0);
    int pages = 0;
    for (IVSImage* image = nullptr; pages < 10; ++pages) {
        const long r = vs->image(&image);
        if (r == 1) break;
        ASSERT_EQ(r, 0) << "page " << pages;
        EXPECT_EQ(image->cmp(), 1) << "a JPEG page";
        EXPECT_EQ(image->width(), 300);
        EXPECT_EQ(image->height(), 200);
        EXPECT_EQ(vs->get(VS_LASTPAGE_SIDE), pages % 2) << "front, then back";
        ASSERT_GT(image->size(), 2);
        EXPECT_EQ(image->image()[0], 0xFF);
        EXPECT_EQ(image->image()[1], 0xD8);
        image->Release();
    }
    EXPECT_EQ(pages, 6);
    EXPECT_EQ(vs->scanning(), 0);
}

}  // namespace
