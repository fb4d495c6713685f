// The number of threads the test process has now (the entries of
// /proc/self/task). Tests take it before starting something and compare
// after it ends, to see that every thread it started was joined.
#pragma once

#include <dirent.h>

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

}  // namespace KezTest
