// The window's end-to-end test program: starts its own Xvfb and runs the
// tests on it. The program is an application with a QApplication of its
// own; the source it opens runs in a process of its own, as every
// application's does, and its window there is read and driven through the
// probe module that process loads for the tests (WindowProbe.h). Without
// Xvfb it says why and exits with 77, which CTest reports as skipped; with
// KEZ_REQUIRE_DISPLAY=1 (as the test script sets) it fails instead.
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>
#include <string>

#include "Qt/XvfbServer.h"
#include "WindowProbe.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_window_tests")) return cannot;
    QApplication application(argc, argv);
    std::string error;
    if (!WindowProbe::Listen(HALVO_WINDOW_PROBE, &error)) {
        std::fprintf(stderr, "halvo_window_tests: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
