// The window's end-to-end test program: starts its own Xvfb and runs the
// tests on it through Qt's xcb platform. The program makes no QApplication:
// the loaded source makes it on the first window, as it does for a host
// without one. Without Xvfb it says why and exits with 77, which CTest
// reports as skipped; with KEZ_REQUIRE_DISPLAY=1 (as the test script sets)
// it fails instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Qt/XvfbServer.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    UITest::XvfbServer server;
    std::string error;
    const std::string display = server.start(error);
    if (display.empty()) {
        const char* required = std::getenv("KEZ_REQUIRE_DISPLAY");
        if (required && std::string(required) == "1") {
            std::fprintf(stderr, "halvo_window_tests: failed: a display is required here: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "halvo_window_tests: skipped: %s\n", error.c_str());
        return 77;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::string runtime = (std::filesystem::temp_directory_path() / "halvo-window-XXXXXX").string();
    if (::mkdtemp(runtime.data())) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
