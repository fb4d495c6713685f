// The threads of the window's toolkit that last until the process ends once
// the first window was made: Qt's D-Bus thread, which its platform layer
// starts, and the source's own toolkit thread, which parks between windows.
// Tests that check that a session left no thread count these apart.
#pragma once

#include <string>

#include "support/ProcessThreads.h"

namespace KezTest {

inline constexpr const char* kToolkitLastingThreads[] = {"QDBusConnection", "halvo-toolkit"};

inline bool IsLastingToolkitThread(const std::string& name) {
    for (const char* lasting : kToolkitLastingThreads)
        if (name == lasting) return true;
    return false;
}

inline long LastingToolkitThreads() {
    long n = 0;
    for (const char* name : kToolkitLastingThreads) n += threadsNamed(name);
    return n;
}

}  // namespace KezTest
