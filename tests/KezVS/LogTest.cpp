// The virtual scanner's logs on redirected roots.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Command/Command.h"
#include "SimFixtures.h"

using namespace KezTest;
namespace fs = std::filesystem;

namespace {

// The last line of a log, without its line end.
std::string lastLine(const std::string& text) {
    std::string body = text;
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
    const std::size_t start = body.rfind("\r\n");
    return start == std::string::npos ? body : body.substr(start + 2);
}

}  // namespace

// Which markers switch logging on: "vs.log" in the tmp or the etc root, a
// regular file of the user's own; a link does not count.
TEST(VsLog, MarkersSwitchLoggingOn) {
    const struct {
        const char* where;
        bool link;
        bool on;
    } cases[] = {{"none", false, false}, {"tmp", false, true}, {"etc", false, true}, {"etc", true, false}};
    for (const auto& c : cases) {
        CoreRoots roots;
        const std::string folder = std::string(c.where) == "tmp" ? roots.tmp() : roots.etc();
        if (std::string(c.where) != "none") {
            if (c.link) {
                roots.touchTmp("elsewhere");
                fs::create_symlink(roots.tmp() + "elsewhere", folder + "vs.log");
            } else {
                std::ofstream(folder + "vs.log").flush();
            }
        }
        EXPECT_EQ(WriteLog("%s", "first"), c.on ? 1 : 0) << c.where << (c.link ? " link" : "");
        EXPECT_EQ(fs::exists(roots.tmp() + "brenik_vs.log"), c.on) << c.where;
        EXPECT_EQ(IsLogMode(), c.on);
    }
}

TEST(VsLog, MarkerIsCheckedOncePerProcess) {
    CoreRoots roots;
    EXPECT_FALSE(IsLogMode());
    roots.touchTmp("vs.log");
    EXPECT_FALSE(IsLogMode()) << "a marker made after the first check is not seen";
    WriteLog_reset_for_tests();
    EXPECT_TRUE(IsLogMode());
    VsEnableLog(0);
    EXPECT_FALSE(IsLogMode()) << "the switch turns it off again";
}

TEST(VsLog, LineFormatsAndThreadTitles) {
    CoreRoots roots;
    VsEnableLog(1);
    WriteLog_init();
    ASSERT_EQ(WriteLog("hello %d", 7), 1);
    EXPECT_TRUE(std::regex_match(roots.mainLog(), std::regex(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} \[app\]hello 7\r\n)")))
        << roots.mainLog();
    ASSERT_EQ(WriteErrorLog("bad %s", "thing"), 1);
    EXPECT_TRUE(std::regex_match(lastLine(roots.mainLog()), std::regex(R"(\[ERROR\].+ \[app\]bad thing)")));

    // A thread that never registered: its id in the main log, "unknown" in
    // the first command log, no title in the second.
    unsigned long id = 0;
    std::thread([&] {
        id = CurrentThreadId();
        WriteLog("from elsewhere");
        WriteCmdLog("cmd");
        WriteCmdLog2("cmd2");
    }).join();
    EXPECT_NE(lastLine(roots.mainLog()).find("[unknown_" + std::to_string(id) + "]from elsewhere"), std::string::npos);
    EXPECT_TRUE(std::regex_match(roots.commandLog(), std::regex(R"(.+ \[unknown\]cmd\r\n)"))) << roots.commandLog();
    EXPECT_TRUE(std::regex_match(TempRoots::readFile(roots.tmp() + "brenik_driver_cmd2.log"), std::regex(R"(\w{3} .+\d{4} cmd2\r\n)")));

    // The command set's dumps reach the logs through the installed sink.
    const unsigned char read[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
    CCommand::exec_dump(read, 10, nullptr, 0);
    EXPECT_EQ(lastLine(roots.commandLog()).substr(lastLine(roots.commandLog()).find("]") + 1),
              "[Read]0x28 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x10 0x00 ");
}

TEST(VsLog, OffMeansNothingButSystemErrors) {
    CoreRoots roots;
    EXPECT_EQ(WriteLog("no"), 0);
    EXPECT_EQ(WriteErrorLog("no"), 0);
    EXPECT_EQ(WriteCmdLog("no"), 0);
    EXPECT_TRUE(fs::is_empty(roots.tmp()));
    EXPECT_EQ(WriteSystemErrorLog("capture failed"), 1);
    EXPECT_NE(roots.mainLog().find("[ERROR]"), std::string::npos);
}

// Where lines go for each folder the host may give.
TEST(VsLog, LogLocation) {
    CoreRoots roots;
    VsEnableLog(1);
    const std::string logs = roots.base() + "/logs";
    fs::create_directories(logs);
    const struct {
        std::string folder;
        std::string file;
    } cases[] = {
        {logs, logs + "/brenik_vs.log"},
        {logs + "/", logs + "/brenik_vs.log"},
        {logs + "//", logs + "//brenik_vs.log"},  // one slash kept, one added
        {"/", roots.tmp() + "brenik_vs.log"},     // the folder becomes empty
        {"", roots.tmp() + "brenik_vs.log"},
    };
    for (const auto& c : cases) {
        fs::remove(logs + "/brenik_vs.log");
        fs::remove(roots.tmp() + "brenik_vs.log");
        VsSetLogLocation(c.folder.c_str());
        ASSERT_EQ(WriteLog("line"), 1) << c.folder;
        EXPECT_TRUE(fs::exists(c.file)) << c.folder;
    }
    // 256 bytes or more: refused, with an error line in the folder kept.
    VsSetLogLocation(logs.c_str());
    const std::string tooLong(256, 'a');
    VsSetLogLocation(tooLong.c_str());
    VsSetLogLocation(nullptr);
    EXPECT_NE(TempRoots::readFile(logs + "/brenik_vs.log").find("VsSetLogLocation() error"), std::string::npos);
    fs::remove(logs + "/brenik_vs.log");
    WriteLog("still here");
    EXPECT_TRUE(fs::exists(logs + "/brenik_vs.log"));
    // A path of more than 255 characters is not written.
    const std::string deep = roots.base() + "/" + std::string(250 - roots.base().size(), 'd');
    fs::create_directories(deep);
    VsSetLogLocation(deep.c_str());
    EXPECT_EQ(WriteLog("lost"), 0);
}

TEST(VsLog, FileNamesFollowTheModelAndTheInstance) {
    {
        CoreRoots roots;
        setScannerName(nullptr);
        EXPECT_EQ(LogfileNameWithScannerName(), "vs.log");
        EXPECT_EQ(LogfileNameWithScannerName1(), "driver_cmd.log");
        EXPECT_EQ(LogfileNameWithScannerName2(), "driver_cmd2.log");
    }
    CoreRoots roots;
    setScannerName("MiXed");
    EXPECT_EQ(LogfileNameWithScannerName1(), "mixed_driver_cmd.log");
    setScannerName("Other");
    EXPECT_EQ(LogfileNameWithScannerName(), "mixed_vs.log") << "fixed at first use";
    VsEnableLog(1);
    int instance = 0;
    WriteLog_init_morviout(&instance);
    WriteLog("x");
    WriteCmdLog("y");
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "morvi_%d_%lx", static_cast<int>(::getpid()), reinterpret_cast<unsigned long>(&instance));
    EXPECT_TRUE(fs::exists(roots.tmp() + prefix + "mixed_vs.log"));
    EXPECT_TRUE(fs::exists(roots.tmp() + "mixed_driver_cmd.log")) << "command logs get no prefix";
}

// Log files open only as the user's own regular files, never through a link.
TEST(VsLog, ForeignOrLinkedLogFilesAreLeftAlone) {
    CoreRoots roots;
    VsEnableLog(1);
    roots.touchTmp("target");
    fs::create_symlink(roots.tmp() + "target", roots.tmp() + "brenik_vs.log");
    EXPECT_EQ(WriteLog("through a link"), 0);
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "target"), "");
    if (::geteuid() == 0) {
        roots.touchTmp("brenik_driver_cmd.log");
        ASSERT_EQ(::chown((roots.tmp() + "brenik_driver_cmd.log").c_str(), 4321, 4321), 0);
        EXPECT_EQ(WriteCmdLog("into theirs"), 0);
        EXPECT_EQ(roots.commandLog(), "");
    }
    EXPECT_EQ(WriteCmdLog2("own"), 1);
    struct stat st;
    ASSERT_EQ(::stat((roots.tmp() + "brenik_driver_cmd2.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// LogMode writes its banner whether or not a transport library is found,
// and hands its argument to the library's own switch: by its bare name, or
// the copy installed in the driver root.
TEST(VsLog, LogModeBannerAndForwarding) {
    CoreRoots roots;
    EXPECT_EQ(LogMode(reinterpret_cast<void*>(1)), 0);
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("]------------------------------------\r\n"), std::string::npos);
    EXPECT_NE(log.find("]LOG MODE START\r\n"), std::string::npos);
    EXPECT_TRUE(IsLogMode());
    EXPECT_EQ(LogMode(nullptr), 0);
    EXPECT_FALSE(IsLogMode());

    using Argument = void* (*)();
    const std::string installed = roots.driver() + "KezUSBLinux.so";
    fs::copy_file(standInLibrary("full"), installed);
    void* copy = ::dlopen(installed.c_str(), RTLD_NOW);
    ASSERT_NE(copy, nullptr);
    auto argument = reinterpret_cast<Argument>(::dlsym(copy, "KezUSBLinuxLogModeArgument"));
    LogMode(reinterpret_cast<void*>(0x5a));
    EXPECT_EQ(argument(), reinterpret_cast<void*>(0x5a)) << "the driver root's copy";
    LogModeKezUSB(0);
    EXPECT_EQ(argument(), nullptr);
    ::dlclose(copy);
}

TEST(VsLog, LogModeForwardsToTheLibraryByItsBareName) {
    CoreRoots roots;
    // Loaded by its path, the library answers to its bare name.
    void* built = ::dlopen(standInLibrary("full").c_str(), RTLD_NOW);
    ASSERT_NE(built, nullptr);
    auto argument = reinterpret_cast<void* (*)()>(::dlsym(built, "KezUSBLinuxLogModeArgument"));
    LogMode(reinterpret_cast<void*>(0x33));
    EXPECT_EQ(argument(), reinterpret_cast<void*>(0x33));
    ::dlclose(built);
}
