// The window's end-to-end test program: starts its own Xvfb and runs the
// tests on it through Qt's xcb platform. The program is a host with a
// QApplication of its own, made before any source is loaded: the source's
// window lives on it, on the program's thread, so the tests reach its
// widgets directly and the host's waits turn it. The source loaded so is
// the bundle's test-only module that runs it in the caller's process; it
// stays loaded from the start to the end, as the window's event watch it
// gives the program's loop calls into it. (Applications get the source in a
// process of its own; the blocking host, run as a child process and driven
// through X from outside, tries that road.) Without Xvfb
// it says why and exits with 77, which CTest reports as skipped; with
// KEZ_REQUIRE_DISPLAY=1 (as the test script sets) it fails instead.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>

#include <QApplication>
#include <string>

#include "Qt/XvfbServer.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_window_tests")) return cannot;
    QApplication application(argc, argv);
    // Each test's host unloads the module after CLOSEDS; this hold keeps it.
    if (!::dlopen((std::string(HALVO_BUNDLE) + "/Contents/Linux/halvo-in-process").c_str(), RTLD_NOW | RTLD_NODELETE)) {
        std::fprintf(stderr, "halvo_window_tests: %s\n", ::dlerror());
        return 1;
    }
    return RUN_ALL_TESTS();
}
