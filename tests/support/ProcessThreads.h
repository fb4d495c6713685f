// The number of threads the test process has now (the entries of
// /proc/self/task). Tests take it before starting something and compare
// after it ends, to see that every thread it started was joined.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace KezTest {

inline long threadsOfProcess() {
    long n = 0;
    if (DIR* dir = ::opendir("/proc/self/task"); dir != nullptr) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// The number of threads once it has come down to `expected`, or what it is
// after a second: a joined thread's entry can outlast its join by a moment
// (the kernel wakes the joiner before it takes the thread off the list).
inline long threadsOfProcessSettled(long expected) {
    long n = threadsOfProcess();
    for (int i = 0; i < 1000 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadsOfProcess();
    }
    return n;
}

}  // namespace KezTest
