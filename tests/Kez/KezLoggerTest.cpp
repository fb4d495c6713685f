/*
 * Checks when the logger switches on, where its lines go and which files it refuses to open. Each
 * test makes its own TempRoots, then creates marker or log files there before the logger, because
 * switching on is decided from what exists at creation. A global message reaches a shared file and
 * a file named after the process and thread. Files are read back after the logger is released.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Kez/KezLogger.h"
#include "support/TempRoots.h"

using Kez::KezLogger;
using KezTest::TempRoots;

namespace {

// Must be called on the thread that logged, since the name holds the caller's thread id. On Linux
// the main thread's id equals the process id, so process 1200 gives Morvi1200_1200.log.
std::string threadFile(const TempRoots& roots) {
    return roots.tmp() + "Morvi" + std::to_string(::getpid()) + "_" +
           std::to_string(static_cast<int>(static_cast<std::uint32_t>(::syscall(SYS_gettid)))) + ".log";
}

}  // namespace

TEST(KezLogger, OffWithoutMarkerOrFile) {
    TempRoots roots;
    KezLogger::createGlobalLogger("Morvi.log");
    EXPECT_FALSE(KezLogger::isLogOn());
    KezLogger::writeLog("%s", "nothing");
    EXPECT_TRUE(std::filesystem::is_empty(roots.tmp())) << "nothing is written anywhere";
    EXPECT_FALSE(KezLogger::isEnabled("Morvi.log"));
}

TEST(KezLogger, MarkerSwitchesOnAndEveryLineGoesToBothFiles) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    {
        // The inner scope closes this file before the logger opens it, so the old text is on disk
        // and its absence later proves truncation.
        std::ofstream old(roots.tmp() + "Morvi.log");
        old << "from an earlier run\n";
    }
    // No file called "anything" exists, so only the marker can make this true.
    EXPECT_TRUE(KezLogger::isEnabled("anything"));
    KezLogger::createGlobalLogger("Morvi.log");
    ASSERT_TRUE(KezLogger::isLogOn());
    KezLogger::writeLog("%30s.IP[%d] return %d", "GRC", 1, 0);
    KezLogger::releaseGlobalLogger();
    KezLogger::releaseGlobalLogger();  // a second release does nothing
    EXPECT_FALSE(KezLogger::isLogOn());

    // "%30s" pads the 3 letters of "GRC" to 30 columns, hence 27 spaces.
    const std::string text = std::string(27, ' ') + "GRC.IP[1] return 0";
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "Morvi.log"), text + "\n") << "the file was truncated";

    const std::string line = TempRoots::readFile(threadFile(roots));
    // The thread file adds a date and a bracketed number and ends in CR LF, while the shared file
    // holds the bare text and LF. The dot never matches a line break, so the second group is
    // exactly the message.
    const std::regex form(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4} \[(\d+)\](.*)\r\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_EQ(m[2].str(), text);

    struct stat st;
    ASSERT_EQ(::stat((roots.tmp() + "Morvi.log").c_str(), &st), 0);
    // This overwrites st, so the mode checked below is that of the thread file, which the logger
    // created. The shared file already existed and keeps the mode the test gave it.
    ASSERT_EQ(::stat(threadFile(roots).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "new log files are private";
}

TEST(KezLogger, OwnFileSwitchesOnWithoutMarker) {
    TempRoots roots;
    roots.touchTmp("Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    EXPECT_TRUE(KezLogger::isLogOn());
    KezLogger::releaseGlobalLogger();
}

TEST(KezLogger, PrivateLoggers) {
    TempRoots roots;
    // Without a marker or a forced start the result is still a usable object: log accepts calls
    // and writes nothing.
    KezLogger* off = KezLogger::createLogger("private.log", false);
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->hasFile());
    off->log("%d", 1);
    KezLogger::releaseLogger(off);
    EXPECT_FALSE(std::filesystem::exists(roots.tmp() + "private.log"));

    KezLogger* forced = KezLogger::createLogger("private.log", true);
    ASSERT_TRUE(forced->hasFile());
    forced->log("value %d", 42);
    // The last argument is a zero-based index, so index 1 prints 200 and index 2 prints 60000.
    // Both must print as unsigned; as a signed 16-bit value 60000 would read -5536.
    const std::uint8_t bytes[] = {0, 200};
    const std::uint16_t shorts[] = {0, 0, 60000};
    Kez::dumpBytePixel(forced, bytes, 1);
    Kez::dumpShortPixel(forced, shorts, 2);
    KezLogger::releaseLogger(forced);
    KezLogger::releaseLogger(nullptr);
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "private.log"), "value 42\n200\n60000\n");
}

TEST(KezLogger, LongMessagesAreCut) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    const std::string huge(20000, 'x');
    KezLogger::writeLog("%s", huge.c_str());
    KezLogger::releaseGlobalLogger();
    // The shared file gets 5119 characters of text plus its newline. In the thread file the same
    // 5119 limit covers the whole line, date and CR LF included, so the cut must leave room for
    // the line ending.
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "Morvi.log").size(), 5119u + 1u);
    const std::string line = TempRoots::readFile(threadFile(roots));
    EXPECT_EQ(line.size(), 5119u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST(KezLogger, NeverFollowsLinksOrTouchesOthersFiles) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    const std::string victim = roots.etc() + "victim";
    {
        std::ofstream(victim) << "keep me";
    }
    // The marker is present, so the link is the only thing that can keep the logger off. Opening
    // through it would truncate the victim file.
    ASSERT_EQ(::symlink(victim.c_str(), (roots.tmp() + "Morvi.log").c_str()), 0);
    KezLogger::createGlobalLogger("Morvi.log");
    EXPECT_FALSE(KezLogger::isLogOn()) << "a link in place of the log file is not opened";
    EXPECT_EQ(TempRoots::readFile(victim), "keep me");

    KezLogger* forced = KezLogger::createLogger("Morvi.log", true);
    EXPECT_FALSE(forced->hasFile());
    KezLogger::releaseLogger(forced);
    EXPECT_EQ(TempRoots::readFile(victim), "keep me");
}

TEST(KezLogger, MakeSavePathJoinsWithoutSeparator) {
    char buffer[16];
    EXPECT_EQ(KezLogger::makeSavePath("/a/b/", "name.log", buffer, sizeof buffer), 13);
    EXPECT_STREQ(buffer, "/a/b/name.log");
    char small[6];
    // The result is the full length needed, 5 + 8 = 13, even when the text is cut to 5 characters
    // and a terminator. A return value not below the buffer size therefore signals truncation.
    EXPECT_EQ(KezLogger::makeSavePath("/a/b/", "name.log", small, sizeof small), 13);
    EXPECT_STREQ(small, "/a/b/");
}

// A marker counts only as a regular file of the user's (or root's) own,
// never through a link: a link to some existing file switches nothing on.
TEST(KezLogger, LinkedMarkerSwitchesNothingOn) {
    TempRoots roots;
    // The target has a different name, so no Morvi.log in the temporary directory could switch the
    // logger on by itself.
    roots.touchTmp("elsewhere");
    std::filesystem::create_symlink(roots.tmp() + "elsewhere", roots.etc() + "Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    EXPECT_FALSE(KezLogger::isLogOn());
    EXPECT_FALSE(KezLogger::isEnabled("Morvi.log"));
}
