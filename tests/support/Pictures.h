// Where the tests' pictures go: the window and screen pictures taken for a
// person to look at, and the pages a test draws for a window to show. One
// folder under the build tree, named by CMake (KEZ_TEST_PICTURES, given by
// kez_build_paths to the programs that take pictures), whatever folder a
// test program is started from: a run from the source tree once left its
// pictures among the sources. The folder is made on first use and named
// once on the test's output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace KezTest {

inline const std::filesystem::path& PicturesFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path made(KEZ_TEST_PICTURES);
        std::error_code ignored;
        std::filesystem::create_directories(made, ignored);
        std::printf("pictures go to %s\n", made.c_str());
        std::fflush(stdout);
        return made;
    }();
    return folder;
}

// The path of the picture `name` in that folder.
inline std::string PicturePath(const std::string& name) { return (PicturesFolder() / name).string(); }

}  // namespace KezTest
