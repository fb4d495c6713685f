// The window's end-to-end test program: starts its own Xvfb and runs the
// tests on it through Qt's xcb platform. The program makes no QApplication:
// the loaded source makes it on the first window, as it does for a host
// without one. Without Xvfb it says why and exits with 77, which CTest
// reports as skipped; with KEZ_REQUIRE_DISPLAY=1 (as the test script sets)
// it fails instead.
#include <gtest/gtest.h>

#include "Qt/XvfbServer.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_window_tests")) return cannot;
    return RUN_ALL_TESTS();
}
