// The window's end-to-end test program: starts its own Xvfb and runs the
// tests on it through Qt's xcb platform. The program is a host with a
// QApplication of its own, made before any source is loaded: the source's
// window lives on it, on the program's thread, so the tests reach its
// widgets directly and the host's waits turn it (the bundle's test-only
// in-process module; applications get the source's process:
// Halvo/Process/SourceProcess.h). Without Xvfb
// it says why and exits with 77, which CTest reports as skipped; with
// KEZ_REQUIRE_DISPLAY=1 (as the test script sets) it fails instead.
#include <gtest/gtest.h>

#include <QApplication>

#include "Qt/XvfbServer.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_window_tests")) return cannot;
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
