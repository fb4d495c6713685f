// The entry inside applications of shapes it once failed (the triplet host,
// TripletHostMain.cpp, one mode a shape), judged by how each run ends: its
// status, the lines it printed (answers, condition codes, pages and their
// sizes, processes left), under a hang limit only a fault reaches. Every
// run is headless (no display) on a simulated scanner of its own scenario,
// in a folder of its own that goes with it; no process of a run's source
// outlives the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessThreads.h"
#include "support/Watchdog.h"

extern char** environ;

namespace {

// The staged source, as applications load it.
const std::string kBundleEntry = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";

// The home of the whole program, where each run's source keeps its
// settings; removed at the program's exit.
const std::string& Home() {
    static const std::string* home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-entry-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return new std::string();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Home(), ignored);
        });
        return new std::string(pattern);
    }();
    return *home;
}

struct HostRun {
    int status = -1;  // the exit status, 128 + a signal that ended it, -1 when the hang limit did
    std::string out, err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The triplet host run as `mode` (and `what`, when given) in a folder of
// its own over a scanner of `scenario`, without a display, ended within
// `limit` (times the sanitizers' slowdown). A source's process of the run
// still there 10 s after the run ended fails the test, and is ended.
HostRun RunHost(const std::string& mode, const std::string& what, const std::string& scenario, int limit = 90) {
    HostRun run;
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-entry-run-XXXXXX").string();
    if (Home().empty() || !::mkdtemp(folder.data())) return run;
    std::ofstream(folder + "/scenario") << scenario;
    const std::string mark = "KEZ_SIM_SCENARIO=" + folder + "/scenario";
    std::vector<std::string> variables{mark, "HOME=" + Home()};
    for (char** v = environ; *v; ++v) {
        const std::string variable = *v;
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "KEZ_SIM_SCENARIO" && name != "KEZ_HALVO_SCENARIO" && name != "HOME" && name != "DISPLAY" &&
            name != "WAYLAND_DISPLAY")
            variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{TRIPLET_HOST, kBundleEntry, mode};
    if (!what.empty()) args.push_back(what);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, 1, (folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, 2, (folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &files, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned == 0) {
        run.status =
            KezTest::endOfChild(child, std::chrono::seconds(limit * KezTest::kSanitizerSlowdown), std::chrono::milliseconds(50));
        run.out = ReadFile(folder + "/out.txt");
        run.err = ReadFile(folder + "/err.txt");
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10 * KezTest::kSanitizerSlowdown);
        std::vector<long> left = KezTest::processesWith(mark, "halvo-source");
        while (!left.empty() && std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = KezTest::processesWith(mark, "halvo-source");
        }
        for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the run's source outlived it\n" << run.out;
    } else {
        run.err = "the triplet host did not start: " + std::to_string(spawned);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run;
}

// Whether `out` holds `line` as a line's start.
bool Says(const std::string& out, const std::string& line) {
    return out.rfind(line, 0) == 0 || out.find("\n" + line) != std::string::npos;
}

}  // namespace

// A worker of the application's takes a headless batch on a slow feeder (4
// sheets, 2.5 s each) while the application's UI thread sends DAT_STATUS,
// or its Cancel (MSG_RESET of DAT_PENDINGXFERS), once the worker has its
// first page: the triplet is answered in the turn after the worker's
// triplet in flight (the worker has finished no more than the page it was
// taking), not after more of the worker's triplets. The worker sends its
// triplets back to back. After DAT_STATUS the batch goes on to its last
// page; after the Cancel it ends short. (A triplet once waited for its turn
// until the batch had ended, the worker's triplets taking it back each
// time.)
TEST(TripletHost, AnotherThreadsTripletIsAnsweredInsideAWorkersBatch) {
    const std::string scenario = "page feeder\nsheets 4\nfeed_ms 2500\nprinted 1\n";
    // Twice each: a turn that came only by chance, between two of the
    // worker's triplets, passes a run now and then.
    for (const char* what : {"status", "status", "cancel", "cancel"}) {
        SCOPED_TRACE(what);
        const HostRun run = RunHost("ui-thread", what, scenario);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string answered = std::string(what) == "status" ? "status answered 0 in its turn"
                                                                   : "reset answered 0 in its turn";
        EXPECT_TRUE(Says(run.out, answered)) << run.out << run.err;
        if (std::string(what) == "status")
            EXPECT_TRUE(Says(run.out, "worker: pages 4 whole, the batch ended; disableds 0 closeds 0")) << run.out << run.err;
        else
            EXPECT_TRUE(Says(run.out, "worker: pages ") && run.out.find("the batch ended") == std::string::npos &&
                        run.out.find("closeds 0") != std::string::npos)
                << run.out << run.err;
        EXPECT_TRUE(Says(run.out, "left none")) << run.out;
    }
}

// An application whose file sizes are limited (`ulimit -f 512`: soft and
// hard, so it cannot be raised) before OPENDS scans colour A4 pages at 300
// dpi, about 26 MB each, by memory and by native transfers: every page
// arrives whole, neither process gets SIGXFSZ (the application would end
// by it, its disposition left as it was), and the source's process still
// runs after the batch. (The shared memory once grew with each page's size
// and the limit killed the source's process.)
TEST(TripletHost, PagesCrossUnderAFileSizeLimit) {
    for (const char* what : {"memory", "native"}) {
        SCOPED_TRACE(what);
        const HostRun run = RunHost("file-limit", what, "page feeder\nsheets 2\nprinted 1\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : {"page 1 whole", "page 2 whole", "pages 2 whole", "the source's process lives",
                                 "SIGXFSZ as the application left it", "closeds 0", "left none"})
            EXPECT_TRUE(Says(run.out, line)) << line << "\n" << run.out << run.err;
    }
}

// Sizes that claim more than the application's memory holds, each ending
// where a read past it faults: an array of 4,000,000 items in a 64-byte
// handle on ICAP_XRESOLUTION is refused with TWCC_BADVALUE; a pass-through
// claiming 1 MiB of data in a 16-byte buffer is answered as the same
// command with its 16 bytes is (a command the source knows and one it does
// not); an enumeration whose current index is at or past its items is
// refused with TWCC_BADVALUE, one inside them taken. The application lives
// and its session goes on. (The first two once crashed the application
// inside the entry.)
TEST(TripletHost, BadSizesAreAnsweredNotRead) {
    struct Case {
        const char* what;
        std::vector<const char*> printed;
    };
    const Case cases[] = {
        {"array", {"an array of 4000000 items in 64 bytes answered 1 condition 10"}},
        {"passthru", {"passthru GtDI: ", "passthru Zzzz: 1 MiB claimed in 16 bytes answered 1 condition 9, 16 given answered 1 condition 9"}},
        {"enumeration",
         {"an enumeration of 2 items with the current index 1 answered 0 condition 0",
          "an enumeration of 2 items with the current index 2 answered 1 condition 10",
          "an enumeration of 2 items with the current index 7 answered 1 condition 10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun run = RunHost("bad-sizes", c.what, "page feeder\nsheets 1\nprinted 1\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : c.printed) EXPECT_TRUE(Says(run.out, line)) << line << "\n" << run.out << run.err;
        EXPECT_TRUE(Says(run.out, "get afterwards 0, closeds 0")) << run.out << run.err;
        EXPECT_TRUE(Says(run.out, "left none")) << run.out;
    }
}

// Two threads of one application send OPENDS at once, 20 times over:
// exactly one opens the source and one source's process runs; the other is
// refused as a second OPENDS of the process is. The winner's triplets work,
// its CLOSEDS succeeds and leaves no process or zombie, and the next OPENDS
// succeeds: the next round's, and another process's after the last round.
// (The refused open once replaced the winner's session, whose source then
// kept the scanner until the application ended.)
TEST(TripletHost, TwoThreadsOpeningAtOnceLeaveOneSession) {
    const HostRun run = RunHost("two-opens", "", "page feeder\nsheets 1\nprinted 1\n", 180);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Says(run.out, "20 rounds: one session each, used and closed")) << run.out << run.err;
    EXPECT_TRUE(Says(run.out, "another process: opened, closeds 0")) << run.out << run.err;
}

// The entry's own failures are the session's condition: a native transfer
// whose application memory function refused answers TWRC_FAILURE and the
// DAT_STATUS after it TWCC_LOWMEMORY; a file transfer into a current folder
// that was removed fails and DAT_STATUS tells a condition, not success.
// The session then ends as usual. (DAT_STATUS once answered 0 after both.)
TEST(TripletHost, StatusTellsTheEntrysOwnFailures) {
    struct Case {
        const char* what;
        const char* printed;
    };
    for (const Case& c : {Case{"refused-memory", "the native transfer answered 1 condition 2"},
                          Case{"deleted-folder", "the file transfer answered 1 condition "}}) {
        SCOPED_TRACE(c.what);
        const HostRun run = RunHost("status-after", c.what, "page feeder\nsheets 2\nprinted 1\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Says(run.out, c.printed)) << run.out << run.err;
        EXPECT_FALSE(Says(run.out, "the file transfer answered 1 condition 0")) << run.out;
        EXPECT_TRUE(Says(run.out, "reset 0 disableds 0 closeds 0")) << run.out << run.err;
        EXPECT_TRUE(Says(run.out, "left none")) << run.out;
    }
}

// An application that takes the whole batch and sends DISABLEDS and
// CLOSEDS inside the MSG_XFERREADY callback the headless ENABLEDS makes:
// ENABLEDS answers what that callback's call answered (TWRC_SUCCESS), every
// page arrived whole, and nothing is left. (ENABLEDS once failed with
// TWCC_OPERATIONERROR after such a batch.)
TEST(TripletHost, ABatchClosedInsideItsCallbackAnswersTheCallbacksCode) {
    const HostRun run = RunHost("batch-in-callback", "", "page feeder\nsheets 3\nprinted 1\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"enableds 0", "pages 3 whole, the batch ended", "disableds 0 closeds 0", "left none"})
        EXPECT_TRUE(Says(run.out, line)) << line << "\n" << run.out << run.err;
}

// 20,000 capability GETs whose containers the application keeps, then all
// freed and CLOSEDS: the application's heap is back within 16 KiB of where
// it was before OPENDS (the entry keeps no record of a handle it handed
// over). (Each handle once left a record of 40 bytes: 800 KB here.)
TEST(TripletHost, KeptContainersLeaveNothingOnceFreedAndClosed) {
    const HostRun run = RunHost("kept-containers", "", "page feeder\nsheets 1\nprinted 1\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"gets 20000 kept, 0 failed", "closeds 0", "heap back", "left none"})
        EXPECT_TRUE(Says(run.out, line)) << line << "\n" << run.out << run.err;
}
