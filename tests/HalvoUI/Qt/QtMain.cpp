// The Qt layer's test program: starts its own Xvfb, runs the tests on it
// through Qt's xcb platform, and stops it. Without Xvfb it says why and
// exits with 77, which CTest reports as skipped; with KEZ_REQUIRE_DISPLAY=1
// (as the test script sets) it fails instead, so CI never skips silently.
#include <gtest/gtest.h>

#include <QApplication>

#include "XvfbServer.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    if (const int cannot = server.enter("ui_qt_tests")) return cannot;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
