// The entry inside applications of hard shapes, each a mode of
// halvo_process_host run as its own program without a display: what the
// application's wait() meets, what its forked children do and hold, what
// becomes of descriptors it closed and reused, its standard streams, its
// limits, a source that cannot run or was stopped, a link to the module, and
// the panel-button query's child. Judged by the program's status and lines,
// the application's files, and the processes left, under hang limits.
//
// Every run carries a mark of its own in its environment, which the source's
// process inherits, so the processes a run started are found whoever their
// parent now is, and whatever a run left is ended before the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessThreads.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"

extern char** environ;

namespace {

const std::string kModule = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
constexpr const char* kSheets = "page feeder\nsheets 2\n";

std::chrono::seconds Limit(int seconds) { return std::chrono::seconds(seconds * KezTest::kSanitizerSlowdown); }

// A folder of the test's own under the temporary folder, gone with it.
class Folder : public KezTest::TempFolder {
public:
    Folder() : KezTest::TempFolder("halvo-process-shapes") {}
};

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A mark no other run of any test program shares.
std::string NewMark() {
    static int runs = 0;
    return std::to_string(::getpid()) + "-" + std::to_string(++runs);
}

// The processes started with `mark` in their environment and still running
// (not zombies).
std::vector<long> Marked(const std::string& mark) { return KezTest::processesWith("HALVO_ENTRY_MARK=" + mark); }

// Ends whatever a run left (stopped ones too); what it was, "" for nothing.
std::string EndMarked(const std::string& mark) {
    std::string left;
    for (long pid : Marked(mark)) {
        left += " " + std::to_string(pid) + " (" + Read("/proc/" + std::to_string(pid) + "/comm");
        left.pop_back();
        left += ")";
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        KezTest::processEnded(pid, std::chrono::seconds(10));
    }
    return left;
}

// A run's mark, whose leftovers are ended when the test ends whatever way.
class Mark {
public:
    Mark() : m_text(NewMark()) {}
    ~Mark() { EndMarked(m_text); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    operator const std::string&() const { return m_text; }

private:
    std::string m_text;
};

struct HostRun {
    int status = -1;  // the exit status, 128 + a signal, -1 when the hang limit ended it
    std::string out, err;
};

struct Start {
    Start(std::vector<std::string> arguments, std::string scenario = kSheets, bool leakPassOff = false)
        : args(std::move(arguments)), scenario(std::move(scenario)), leakPassOff(leakPassOff) {}
    std::vector<std::string> args;  // after the program
    std::string scenario;
    // A sanitizer build's leak checker off: the run leaves something to
    // its end on purpose, or forks children that exit.
    bool leakPassOff;
    std::vector<std::string> environment;  // NAME=value added
    bool closedStandardStreams = false;     // started with 0, 1 and 2 closed
    std::string threadCheckerSuppressions;  // a file of them, added to the thread checker's options
};

// halvo_process_host started in `folder` with `mark`, its output in out.txt
// and err.txt there, its home folder home/ there; its pid, or -1.
pid_t StartHost(const Folder& folder, const std::string& mark, const Start& start) {
    std::ofstream(folder / "scenario") << start.scenario;
    std::vector<std::string> environment;
    for (char** v = environ; *v; ++v) {
        const std::string entry = *v;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "KEZ_SIM_SCENARIO" || name == "KEZ_HALVO_SCENARIO" ||
            name == "HOME" || (name == "ASAN_OPTIONS" && start.leakPassOff) ||
            (name == "TSAN_OPTIONS" && !start.threadCheckerSuppressions.empty()))
            continue;
        environment.push_back(entry);
    }
    environment.push_back("KEZ_SIM_SCENARIO=" + (folder / "scenario"));
    std::filesystem::create_directories(folder / "home");  // the source's preferences go there
    environment.push_back("HOME=" + (folder / "home"));
    environment.push_back("HALVO_ENTRY_MARK=" + mark);
    if (start.leakPassOff) {
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0");
    }
    if (!start.threadCheckerSuppressions.empty()) {
        const char* options = std::getenv("TSAN_OPTIONS");
        environment.push_back(std::string("TSAN_OPTIONS=") + (options ? options : "") + ":suppressions=" +
                              start.threadCheckerSuppressions);
    }
    environment.insert(environment.end(), start.environment.begin(), start.environment.end());
    std::vector<std::string> args{PROCESS_HOST};
    args.insert(args.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addchdir_np(&files, folder.path().c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&files, 3);  // what this program inherited stays here
    if (start.closedStandardStreams) {
        for (int fd = 0; fd < 3; ++fd) ::posix_spawn_file_actions_addclose(&files, fd);
    } else {
        ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&files, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_addopen(&files, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The run's end within `limit` (killed after it), with what it printed.
HostRun EndOfHost(pid_t pid, const Folder& folder, std::chrono::seconds limit) {
    HostRun run;
    run.status = KezTest::endOfChild(pid, limit);
    if (run.status == -1) run.err = "(the hang limit ended it)\n";
    run.out = Read(folder / "out.txt");
    run.err += Read(folder / "err.txt");
    return run;
}

HostRun RunHost(const Folder& folder, const std::string& mark, const Start& start, int limitSeconds = 90) {
    const pid_t pid = StartHost(folder, mark, start);
    if (pid <= 0) return {-1, "", "the host did not start"};
    return EndOfHost(pid, folder, Limit(limitSeconds));
}

bool Has(const HostRun& run, const std::string& line) { return run.out.find(line) != std::string::npos; }

// A run of `start` in `folder` under a mark of its own that leaves no
// process, exits 0 and printed each of `lines`; the run.
HostRun RunClean(const Folder& folder, const Start& start, const std::vector<std::string>& lines, int limitSeconds = 90) {
    const Mark mark;
    const HostRun run = RunHost(folder, mark, start, limitSeconds);
    EXPECT_EQ(EndMarked(mark), "");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& line : lines) EXPECT_TRUE(Has(run, line)) << line << "\n" << run.out << run.err;
    return run;
}

// The number a run printed after `line` (a line's start) within `limit`,
// or -1.
long Printed(const Folder& folder, const std::string& line, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        std::istringstream out(Read(folder / "out.txt"));
        std::string got;
        while (std::getline(out, got))
            if (got.rfind(line, 0) == 0) return std::atol(got.c_str() + line.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// A copy of the bundle's module alone in `folder`/Halvo.ds/Contents/Linux
// (a file of its own, not a link), beside which the source's executable is
// what the test puts there; the module's path.
std::string ModuleCopy(const Folder& folder) {
    const std::string contents = folder / "Halvo.ds/Contents/Linux";
    std::filesystem::create_directories(contents);
    std::filesystem::copy_file(kModule, contents + "/Halvo.ds");
    return contents + "/Halvo.ds";
}

}  // namespace

// With a session open the application's waitpid(-1, WNOHANG) and wait()
// answer ECHILD at once: the source's process is not its child. Once the
// source was killed the session's triplets fail with TWCC_OPERATIONERROR,
// and wait() still answers ECHILD, never the source's pid. (The source was
// the application's child: wait() blocked for the session's life, and
// after the kill returned the source's pid.)
TEST(EntryChildren, WaitAndWaitpidNeverMeetTheSource) {
    const Folder folder;
    RunClean(folder, Start({kModule, "wait"}),
             {"not the application's child", "waitpid(-1, WNOHANG): ECHILD", "wait(): ECHILD",
              "a triplet after the kill: 1 condition 5", "wait() after the kill: ECHILD", "no wait() took the source's pid",
              "closeds 0"});
}

// Threads fork children (which sleep a minute) while the main thread opens
// the source, then the application is killed: its source's process ends
// within a few seconds though the children live, as no child holds an end
// of the session's channels. (Children forked while the channels were made
// kept them: the source ran on, holding the scanner.)
TEST(EntryChildren, AForkWhileOpeningLeavesNoSourceOnceTheApplicationIsKilled) {
    Folder folder;
    const Mark mark;
    const pid_t host = StartHost(folder, mark, Start({kModule, "fork-opening"}, kSheets, true));
    ASSERT_GT(host, 0);
    const bool ready = Printed(folder, "ready", Limit(60)) >= 0;
    const long source = Printed(folder, "source ", std::chrono::seconds(1));
    ::kill(host, SIGKILL);
    const HostRun killed = EndOfHost(host, folder, Limit(30));
    EXPECT_TRUE(ready) << killed.out << killed.err;
    ASSERT_GT(source, 0) << killed.out << killed.err;
    EXPECT_TRUE(KezTest::processEnded(source, Limit(10))) << "the source's process " << source << " outlived its application";
    std::size_t children = 0;
    for (long pid : Marked(mark)) children += Read("/proc/" + std::to_string(pid) + "/comm") != "halvo-source\n";
    EXPECT_GT(children, 0u) << "the children should still live:\n" << killed.out;
    EndMarked(mark);
}

// 150 children forked from a thread of the application's, 20-40 ms apart,
// while the main thread takes native transfers; each child sends CLOSEDS of
// its copy of the session, then DAT_ENTRYPOINT, and exits. Every child
// exits 0 (none hangs: no lock of the entry's or its memory layer's comes
// into a child held), and the parent's batches go on. (Children hung in
// their first call for good, 67-81 of 150.)
TEST(EntryChildren, ChildrenForkedDuringNativeTransfersEndTheirCopies) {
    const Folder folder;
    RunClean(folder, Start({kModule, "fork-native"}, "page feeder\nsheets 400\nprinted 0\nreal_sheets 0\n", true),
             {"children 150: exited 0: 150, hung: 0"}, 240);
}

// A child forked inside the MSG_XFERREADY callback that ENABLEDS brings
// returns from it into a failed ENABLEDS (TWCC_OPERATIONERROR), and its
// CLOSEDS succeeds; the parent's ENABLEDS succeeds and its batch is whole.
TEST(EntryChildren, AChildForkedInsideTheCallbackReturnsIntoAFailedTriplet) {
    const Folder folder;
    RunClean(folder, Start({kModule, "fork-in-callback"}, "page feeder\nsheets 3\n", true),
             {"child: enableds 1 condition 5, closeds 0", "enableds 0", "images 3 done, child ended 0", "closeds 0"});
}

// An application closes every descriptor above 2 after OPENDS and opens
// its own log, sockets and pipes, which take the entry's old numbers: the
// session's triplets then fail (TWCC_OPERATIONERROR), CLOSEDS succeeds, and
// none of the application's descriptors is closed, shut down or written to,
// at CLOSEDS, in the next session (which scans) or at the exit (its log
// stays empty). A worker forked with a session open closes its descriptors
// and opens a log, which stays empty through the worker's exit. (The entry
// wrote 8 bytes into the logs at the exits, closed one of the application's
// descriptors and shut down three of its sockets, and every later OPENDS
// failed.)
TEST(EntryDescriptors, NumbersTheApplicationClosedAndReusedAreNeverTouched) {
    struct Case {
        Start start;
        std::vector<std::string> lines;
        const char* log;  // the application's own log, empty after its exit; nullptr for none
    };
    Start closefrom({kModule, "closefrom"});
    closefrom.threadCheckerSuppressions = REUSED_NUMBERS_SUPPRESSIONS;
    const Case cases[] = {
        {closefrom,
         {"a triplet after the close: 1 condition 5", "closeds 0, the application's descriptors: untouched",
          "opened again: images 2, closeds 0, the application's descriptors: untouched"},
         "app.log"},
        {Start({kModule, "worker-closes"}, kSheets, true), {"worker ended 0, its log 0 bytes", "images 2, closeds 0"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.args[1]);
        const Folder folder;
        RunClean(folder, c.start, c.lines);
        if (c.log) {
            EXPECT_EQ(std::filesystem::file_size(folder / c.log), 0u) << "the application's log after its exit";
        }
    }
}

// An application started with descriptors 0, 1 and 2 closed opens the
// source, then reopens its standard streams, which get 0, 1 and 2 (none is
// the entry's), prints, and scans its pages. (The entry's descriptors took
// 0, 1 and 2, and what the application printed went into the session.)
TEST(EntryDescriptors, AnApplicationStartedWithoutStandardStreamsScans) {
    const Folder folder;
    Start start({kModule, "closed-standard"});
    start.closedStandardStreams = true;
    RunClean(folder, start, {"standard streams reopened: open gave 0 1 2", "images 2, closeds 0"});
}

// An application points its standard error at a pipe while a file
// transfer fails (the source's line saying why arrives there), restores it
// and closes its write end: reading the pipe reaches its end while the
// session is still open, as the source's process holds no descriptor of
// the application's standard error. (It held the pipe for the session's
// life.)
TEST(EntryDescriptors, StandardErrorThroughAPipeReachesItsEnd) {
    const Folder folder;
    RunClean(folder, Start({kModule, "stderr-pipe"}),
             {"the pipe ended with the session open", "the pipe held: [file transfer] cannot write ", "page.tif: Is a directory"});
}

// Under RLIMIT_NOFILE of 10, 11 and 12 OPENDS either fails with
// TWCC_LOWMEMORY or succeeds (and CLOSEDS then too), and no source's
// process or zombie is left either way. (Each OPENDS failed and left a
// zombie.)
TEST(EntryLimits, FewDescriptorsLeaveNoProcess) {
    for (const char* limit : {"10", "11", "12"}) {
        SCOPED_TRACE(std::string("RLIMIT_NOFILE ") + limit);
        const Folder folder;
        RunClean(folder, Start({kModule, "nofile", limit}), {"sources left 0, zombies 0"});
    }
}

// With pidfd_open refused by a seccomp filter (as under a container's
// profile, valgrind or a kernel before 5.3) two sessions scan, and each
// CLOSEDS leaves no process or zombie. (Every session left a zombie.)
TEST(EntryLimits, WithoutPidfdOpenSessionsLeaveNoZombie) {
    const Folder folder;
    RunClean(folder, Start({kModule, "no-pidfd"}),
             {"pidfd_open refused", "session 1: images 2, closeds 0, sources left 0, zombies 0",
              "session 2: images 2, closeds 0, sources left 0, zombies 0"},
             120);
}

// With no process to be had (RLIMIT_NPROC reached; run as root the
// program first becomes an ordinary user, as the limit does not bind root)
// OPENDS answers TWCC_LOWMEMORY and leaves no process. (It answered
// TWCC_OPERATIONERROR and said nothing.)
TEST(EntryLimits, NoProcessToBeHadAnswersLowMemory) {
    const Folder folder;
    ::chmod(folder.path().c_str(), 0777);  // the ordinary user's current folder
    RunClean(folder, Start({kModule, "no-processes"}, kSheets, true), {"opends 1 condition 2"});
}

// The source's process stopped (SIGSTOP) when its application exits: it
// ends within a few seconds all the same, and the next application opens
// the source and scans. (It stayed stopped, holding the scanner: the next
// OPENDS answered busy.)
TEST(EntryStart, AStoppedSourceEndsWithItsApplication) {
    Folder folder;
    const Mark mark;
    const HostRun run = RunHost(folder, mark, Start({kModule, "stop-and-exit"}, kSheets, true));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run, "stopped")) << run.out << run.err;
    std::istringstream out(run.out);
    long source = -1;
    for (std::string line; std::getline(out, line);)
        if (line.rfind("source ", 0) == 0) source = std::atol(line.c_str() + 7);
    ASSERT_GT(source, 0) << run.out << run.err;
    EXPECT_TRUE(KezTest::processEnded(source, Limit(10))) << "the stopped source " << source << " outlived its application";

    const Folder nextFolder;
    RunClean(nextFolder, Start({kModule, "scan"}), {"images 2, closeds 0"});
    EXPECT_EQ(EndMarked(mark), "");
}

// The module loaded through a symbolic link to its file alone, from a
// folder without the bundle: the source is found beside the module's real
// file, opens and scans. (OPENDS failed, condition 5, saying nothing.)
TEST(EntryStart, ALinkToTheModuleAloneFindsTheSource) {
    const Folder folder;
    std::filesystem::create_symlink(kModule, folder / "Halvo.ds");
    RunClean(folder, Start({folder / "Halvo.ds", "scan"}), {"images 2, closeds 0"});
}

// A bundle whose source's executable is missing, or is not executable:
// OPENDS fails, DAT_STATUS answers TWCC_OPERATIONERROR, standard error has
// one line beginning "[source]" naming halvo-source and the system's
// reason, and no process or zombie is left. (The failure was silent.)
TEST(EntryStart, ASourceThatCannotRunSaysWhy) {
    struct Case {
        const char* name;
        bool present;
        const char* reason;
    };
    for (const Case& c : {Case{"missing", false, "No such file or directory"}, Case{"not executable", true, "Permission denied"}}) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string module = ModuleCopy(folder);
        if (c.present) {
            const std::string source = folder / "Halvo.ds/Contents/Linux/halvo-source";
            std::ofstream(source) << "#!/bin/sh\nexit 0\n";
            ::chmod(source.c_str(), 0644);
        }
        const HostRun run =
            RunClean(folder, Start({module, "cannot-start"}), {"opends failed, condition 5, sources left 0, zombies 0, children 0"});
        std::istringstream err(run.err);
        std::vector<std::string> said;
        for (std::string line; std::getline(err, line);)
            if (line.rfind("[source]", 0) == 0) said.push_back(line);
        EXPECT_EQ(said.size(), 1u) << run.err;
        if (said.empty()) continue;
        EXPECT_NE(said[0].find("halvo-source"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    }
}

// GetQZButtonStatus's child (here this test's host program as the bundle's
// source, recording what it was given) runs in a process group of its own
// and has no descriptor but its standard streams, though the application
// holds a file and a pipe without close-on-exec; an application's thread
// that reaps every child meanwhile does no harm: every query returns the
// child's answer. (The child inherited the caller's descriptors and ran in
// its group.)
TEST(EntryButton, TheQuerysChildHasOnlyItsPipeAndAGroupOfItsOwn) {
    Folder folder;
    const std::string module = ModuleCopy(folder);
    std::filesystem::create_symlink(PROCESS_HOST, folder / "Halvo.ds/Contents/Linux/halvo-source");
    Start start({module, "button"});
    start.environment = {"HALVO_ENTRY_BUTTON_RECORD=" + (folder / "record")};
    const HostRun run = RunClean(folder, start, {"query 4: 7, status 2a, device ABCDEFGH"});
    std::istringstream record(Read(folder / "record"));
    int children = 0;
    for (std::string line; std::getline(record, line); ++children) {
        SCOPED_TRACE(line);
        long pid = 0, group = 0;
        char descriptors[128] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "pid %ld group %ld descriptors %127[^\n]", &pid, &group, descriptors), 3);
        EXPECT_EQ(group, pid) << "a process group of its own";
        std::istringstream numbers(descriptors);
        for (std::string fd; numbers >> fd;) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2") << "descriptor " << fd;
    }
    EXPECT_EQ(children, 5) << run.out;
}
