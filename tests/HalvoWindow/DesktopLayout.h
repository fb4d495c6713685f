// The two-screen desktop of halvo_desktop_tests: one X screen shown as two
// monitors side by side, the primary on the left, a taller one on its
// right (so the desktop has a corner below the primary that no screen
// covers).
#pragma once

namespace HalvoWindowTest {

struct Monitor {
    const char* name;
    int x, y, width, height;
};

inline constexpr const char* kDesktopScreen = "2304x1024x24";
inline constexpr Monitor kMonitors[] = {{"LEFT", 0, 0, 1024, 768}, {"RIGHT", 1024, 0, 1280, 1024}};

}  // namespace HalvoWindowTest
