#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Kez/KezPaths.h"
#include "support/TempRoots.h"

using KezTest::TempRoots;
namespace KezPaths = Kez::KezPaths;

TEST(KezPaths, InstallRootsFollowTheTestRootsAndComeBack) {
    {
        TempRoots roots;
        EXPECT_EQ(KezPaths::driverRoot(), roots.driver());
        EXPECT_EQ(KezPaths::libRoot(), roots.lib());
        EXPECT_EQ(KezPaths::binRoot(), roots.bin());
    }
    EXPECT_EQ(KezPaths::driverRoot(), "/etc/kez/kezdriver/");
    EXPECT_EQ(KezPaths::libRoot(), "/usr/local/lib/");
    EXPECT_EQ(KezPaths::binRoot(), "/usr/local/bin/");
}

// What each test makes of the kinds of thing a name can stand for.
TEST(KezPaths, MarkerAndRegularFileTests) {
    TempRoots roots;
    const std::string d = roots.tmp();
    roots.touchTmp("file");
    std::filesystem::create_symlink(d + "file", d + "link");
    std::filesystem::create_symlink(d + "gone", d + "dangling");
    std::filesystem::create_directory(d + "folder");
    ASSERT_EQ(::mkfifo((d + "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool marker;
        bool regular;
    } cases[] = {
        {"file", true, true},    {"link", false, true},   {"dangling", false, false},
        {"folder", false, false}, {"fifo", false, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        const std::string path = d + c.name;
        EXPECT_EQ(KezPaths::isMarker(path.c_str()), c.marker) << c.name;
        EXPECT_EQ(KezPaths::isRegularFile(path.c_str()), c.regular) << c.name;
    }
    EXPECT_FALSE(KezPaths::isMarker(nullptr));
    EXPECT_FALSE(KezPaths::isRegularFile(nullptr));

    // Only the user's own regular file is removed: a link stays, and so
    // does the file it names.
    for (const char* kept : {"link", "dangling", "folder", "fifo", "missing"})
        EXPECT_FALSE(KezPaths::removeOwnFile((d + kept).c_str())) << kept;
    EXPECT_TRUE(std::filesystem::exists(d + "file"));
    EXPECT_TRUE(KezPaths::removeOwnFile((d + "file").c_str()));
    EXPECT_FALSE(std::filesystem::exists(d + "file"));
    EXPECT_FALSE(KezPaths::removeOwnFile(nullptr));
}

// Only root can hand a file to another user; as anyone else the case
// cannot be set up.
TEST(KezPaths, AnotherUsersMarkerIsNoMarker) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempRoots roots;
    roots.touchTmp("theirs");
    const std::string path = roots.tmp() + "theirs";
    ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(KezPaths::isMarker(path.c_str())) << "root's own files count, a stranger's not";
    EXPECT_TRUE(KezPaths::isRegularFile(path.c_str()));
    EXPECT_FALSE(KezPaths::removeOwnFile(path.c_str())) << "a stranger's file is not removed";
}
