// Applications of the shapes a library inside them must survive: one that
// reaps every child, forks at any moment, closes every descriptor it did not
// open, starts with its standard streams closed, points its standard error
// at a pipe, runs under few descriptors or processes or a seccomp profile,
// or stops the source's process. Each mode is one shape; the program prints
// what it met, one line each, and exits 0 when the entry behaved as a
// careful library does, 1 otherwise, 2 on bad use.
//
//   halvo_process_host MODULE wait          wait() and waitpid(-1) with a session
//                                           open; the source killed, wait() again
//   halvo_process_host MODULE fork-opening  threads fork sleeping children while
//                                           OPENDS runs; prints "ready" and waits
//                                           to be killed
//   halvo_process_host MODULE fork-native   150 children forked 20-40 ms apart
//                                           during native transfers, each sending
//                                           CLOSEDS and DAT_ENTRYPOINT
//   halvo_process_host MODULE fork-in-callback  a fork inside MSG_XFERREADY
//   halvo_process_host MODULE closefrom     every descriptor above 2 closed after
//                                           OPENDS, the numbers taken by the
//                                           application's own files and sockets
//   halvo_process_host MODULE worker-closes a forked worker closes its descriptors
//                                           and opens a log
//   halvo_process_host MODULE closed-standard  started with 0-2 closed (prints
//                                           nothing until it reopened them)
//   halvo_process_host MODULE stderr-pipe   standard error through a pipe for a
//                                           failed file transfer, read to its end
//   halvo_process_host MODULE nofile N      OPENDS under RLIMIT_NOFILE N
//   halvo_process_host MODULE no-pidfd      two sessions with pidfd_open refused
//   halvo_process_host MODULE no-processes  OPENDS with no process to be had
//   halvo_process_host MODULE stop-and-exit the source stopped, then exit(0)
//   halvo_process_host MODULE scan          one headless batch
//   halvo_process_host MODULE cannot-start  OPENDS of a bundle whose source cannot run
//   halvo_process_host MODULE button        GetQZButtonStatus, a thread reaping
//                                           every child meanwhile
//   halvo-source --button-status WORD TEXT  (this program as a bundle's source)
//                                           records its descriptors and group in
//                                           $HALVO_ENTRY_BUTTON_RECORD and answers
//
// The source's process of a run is told from any other by the environment
// the application gave it: HALVO_ENTRY_MARK, set by the test. The scanner is
// the simulated one of KEZ_SIM_SCENARIO.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalvoEntry/EntryHost.h"

using namespace EntryHost;
using Kez::TwainHost::FileRequest;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// --- processes ----------------------------------------------------------------------

struct Process {
    long pid = 0;
    std::string name;
    char state = '?';
    long parent = 0;
};

std::optional<Process> ProcessOf(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return std::nullopt;
    Process p;
    p.pid = pid;
    p.name = line.substr(open + 1, close - open - 1);
    p.state = line[close + 2];
    p.parent = std::atol(line.c_str() + close + 4);
    return p;
}

std::vector<Process> Processes() {
    std::vector<Process> found;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                if (const auto p = ProcessOf(std::atol(e->d_name))) found.push_back(*p);
        ::closedir(dir);
    }
    return found;
}

// The session's source process, once it is the only one of this run (10 s
// at most); -1 when none.
long TheSource() {
    std::vector<long> found;
    for (int i = 0; i < 500 && (found = SourcesOfThisRun("HALVO_ENTRY_MARK")).size() != 1; ++i) Sleep(20);
    return found.size() == 1 ? found.front() : -1;
}

// This run's source processes left once they had `limit` to end.
std::size_t SourcesLeft(std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    std::size_t n;
    while ((n = SourcesOfThisRun("HALVO_ENTRY_MARK").size()) != 0 && Clock::now() < end) Sleep(20);
    return n;
}

// This process's children that ended and were not reaped, once they had
// `limit` to be reaped.
std::size_t Zombies(std::chrono::seconds limit = std::chrono::seconds(5)) {
    const auto end = Clock::now() + limit;
    for (;;) {
        std::size_t n = 0;
        for (const Process& p : Processes()) n += p.parent == ::getpid() && p.state == 'Z';
        if (n == 0 || Clock::now() >= end) return n;
        Sleep(20);
    }
}

// This process's children of any state.
std::size_t Children() {
    std::size_t n = 0;
    for (const Process& p : Processes()) n += p.parent == ::getpid();
    return n;
}

// wait() in a thread of its own, which may outlive the caller's patience.
struct WaitCall {
    std::atomic<bool> done{false};
    std::atomic<long> pid{0};
    std::atomic<int> error{0};
};

// What wait() answered in a thread of its own, or "blocks" when it had not
// answered after `limit` (the thread is then left blocked; `call` tells
// what it answers later).
std::string WaitAnswer(std::shared_ptr<WaitCall>& call, std::chrono::seconds limit = std::chrono::seconds(10)) {
    call = std::make_shared<WaitCall>();
    std::thread([call] {
        int status = 0;
        const pid_t pid = ::wait(&status);
        call->error = errno;
        call->pid = pid;
        call->done = true;
    }).detach();
    const auto end = Clock::now() + limit;
    while (!call->done && Clock::now() < end) Sleep(5);
    if (!call->done) return "blocks";
    return call->pid < 0 ? std::string(call->error == ECHILD ? "ECHILD" : std::strerror(call->error))
                         : "pid " + std::to_string(call->pid);
}

// --- descriptors --------------------------------------------------------------------

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
        ::closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string Listed(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text.empty() ? "none" : text;
}

void CloseFrom(int first) {
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
    for (int fd = first; fd < 1024; ++fd) ::close(fd);
}

off_t FileBytes(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_size : -1;
}

// A descriptor of the application's own, as it made it: its identity, and
// for a pair the other end.
struct Own {
    int fd;
    dev_t device;
    ino_t inode;
    int peer;       // the other end of a socket pair, or of a pipe; -1 for a file
    bool writes;    // a pipe's write end, or a socket
};

Own Identified(int fd, int peer, bool writes) {
    struct stat st {};
    ::fstat(fd, &st);
    return {fd, st.st_dev, st.st_ino, peer, writes};
}

// Whether nothing is waiting to be read on `fd` now.
bool Quiet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// One byte through the end `from` arrives whole at `to`, and nothing else.
bool Carries(int from, int to) {
    if (!Quiet(to)) return false;
    const char x = 'x';
    const ssize_t sent = ::send(from, &x, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != 1 && !(sent < 0 && errno == ENOTSOCK && ::write(from, &x, 1) == 1)) return false;
    pollfd p{to, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    char got[64];
    const ssize_t n = ::read(to, got, sizeof got);
    return n == 1 && got[0] == 'x';
}

// Which of the application's descriptors are no longer as it made them
// (closed, replaced, shut down, or written to by someone else): "" when none.
std::string Broken(const std::vector<Own>& own) {
    std::string broken;
    for (const Own& o : own) {
        struct stat st {};
        if (::fstat(o.fd, &st) != 0 || st.st_dev != o.device || st.st_ino != o.inode) {
            broken += " " + std::to_string(o.fd) + " gone";
            continue;
        }
        if (o.peer >= 0 && o.writes && !Carries(o.fd, o.peer)) broken += " " + std::to_string(o.fd) + " does not carry";
    }
    return broken;
}

// --- TWAIN -----------------------------------------------------------------------

Host& TheHost() {
    static Host* const host = [] {
        Host* made = new Host;  // left to the process's end, as applications leave theirs
        made->SetBlockingWaits(true);
        return made;
    }();
    return *host;
}

TW_UINT16 CapabilityGet(Host& host) {
    TW_CAPABILITY cap{CAP_XFERCOUNT, 0xFFFF, nullptr};  // any container
    const TW_UINT16 rc = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
    if (rc == TWRC_SUCCESS && cap.hContainer) Host::FreeHandle(cap.hContainer);
    return rc;
}

std::string Answered(TW_UINT16 rc, TW_UINT16 condition) {
    return std::to_string(rc) + " condition " + std::to_string(condition);
}

// A headless batch enabled, the indicators off, every sheet asked for, its
// MSG_XFERREADY taken; whether it is. (The source takes an image by any
// transfer the application asks for.)
bool EnableHeadless(Host& host) {
    return EverySheetWithoutIndicators(host) && UserInterface(host, MSG_ENABLEDS) == TWRC_SUCCESS &&
           host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY;
}

// One headless batch by memory transfers, whole, the source disabled after
// it; its images, or -1 when it went wrong.
int HeadlessBatch(Host& host) {
    if (!EnableHeadless(host)) {
        std::fprintf(stderr, "halvo_process_host: the batch did not start (condition %u)\n", unsigned{Condition(host)});
        return -1;
    }
    int images = 0;
    std::string error;
    const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
    if (!ok) std::fprintf(stderr, "halvo_process_host: %s\n", error.c_str());
    return ok && UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS ? images : -1;
}

// The memory functions an application hands over with DAT_ENTRYPOINT.
TW_HANDLE Allocate(TW_UINT32 size) { return std::malloc(size ? size : 1); }
void Free(TW_HANDLE handle) { std::free(handle); }
TW_MEMREF Lock(TW_HANDLE handle) { return handle; }
void Unlock(TW_HANDLE) {}

// --- the shapes --------------------------------------------------------------------

// wait() and waitpid(-1) with a session open answer ECHILD at once (the
// source is not the application's child), and after the source was killed
// wait() does not hand its pid over.
int WaitWithASession(Host& host) {
    const long source = TheSource();
    const auto process = ProcessOf(source);
    const bool notMine = process && process->parent != ::getpid();
    Say("source " + std::to_string(source) + (notMine ? ", not the application's child" : ", the application's child"));
    int status = 0;
    errno = 0;
    const pid_t polled = ::waitpid(-1, &status, WNOHANG);
    const bool polledNone = polled < 0 && errno == ECHILD;
    Say("waitpid(-1, WNOHANG): " + (polled < 0 ? std::string(errno == ECHILD ? "ECHILD" : std::strerror(errno))
                                              : std::to_string(polled)));
    std::shared_ptr<WaitCall> first, after;
    const std::string waited = WaitAnswer(first);
    Say("wait(): " + waited);
    if (source <= 0) return 1;
    ::kill(static_cast<pid_t>(source), SIGKILL);
    for (int i = 0; i < 500 && ProcessOf(source) && ProcessOf(source)->state != 'Z'; ++i) Sleep(20);
    const TW_UINT16 later = CapabilityGet(host);
    const TW_UINT16 condition = Condition(host);
    Say("a triplet after the kill: " + Answered(later, condition));
    const std::string waitedAfter = WaitAnswer(after);
    const bool tookTheSource = (first->done && first->pid == source) || (after->done && after->pid == source);
    Say("wait() after the kill: " + waitedAfter);
    Say(tookTheSource ? "a wait() took the source's pid" : "no wait() took the source's pid");
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed));
    return notMine && polledNone && waited == "ECHILD" && waitedAfter == "ECHILD" && !tookTheSource && later == TWRC_FAILURE &&
                   condition == TWCC_OPERATIONERROR && closed == TWRC_SUCCESS
               ? 0
               : 1;
}

// Threads fork children that sleep a minute while the main thread opens
// the source; then the test kills the application.
int ForkWhileOpening(Host& host, const char* module) {
    std::atomic<bool> opening{true};
    std::mutex mutex;
    std::vector<pid_t> children;
    std::vector<std::thread> forkers;
    for (int t = 0; t < 4; ++t) {
        forkers.emplace_back([&] {
            for (;;) {
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    if (!opening || children.size() >= 160) return;
                }
                const pid_t child = ::fork();
                if (child == 0) {
                    const timespec minute{60, 0};
                    ::nanosleep(&minute, nullptr);
                    ::_exit(0);
                }
                if (child > 0) {
                    std::lock_guard<std::mutex> hold(mutex);
                    children.push_back(child);
                }
                Sleep(1);
            }
        });
    }
    const bool open = OpenWaiting(host, module);
    opening = false;
    for (std::thread& t : forkers) t.join();
    std::string listed;
    for (pid_t child : children) listed += " " + std::to_string(child);
    Say("children" + listed);
    if (!open) return 1;
    Say("source " + std::to_string(TheSource()));
    Say("ready");
    for (;;) ::pause();
}

// 150 children forked from another thread, 20-40 ms apart, while the main
// thread takes a headless batch by native transfers; each child closes its
// copy of the session and hands an entry point over, and exits.
int ForkDuringNativeTransfers(Host& host) {
    constexpr int kChildren = 150;
    std::atomic<bool> forked{false};
    std::vector<pid_t> children;
    std::thread forker([&] {
        for (int i = 0; i < kChildren; ++i) {
            Sleep(20 + (i * 7) % 21);
            const pid_t child = ::fork();
            if (child == 0) {
                TW_IDENTITY source = host.Source();
                const TW_UINT16 closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
                TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), &Host::ManagerEntry, &Allocate, &Free, &Lock, &Unlock};
                const TW_UINT16 handed = host.Send(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
                ::_exit((closed == TWRC_SUCCESS ? 0 : 1) | (handed == TWRC_SUCCESS ? 0 : 2));
            }
            if (child > 0) children.push_back(child);
        }
        forked = true;
    });
    int images = 0, batches = 0;
    bool ok = true;
    ScanSettings native;
    native.nativeTransfer = true;
    while (!forked && ok) {
        ok = EnableHeadless(host);
        std::string error;
        ok = ok && host.TransferImages(native, [&](const ScannedImage&) { return ++images, !forked; }, &error);
        if (!ok) std::fprintf(stderr, "halvo_process_host: batch %d: %s\n", batches, error.c_str());
        ok = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && ok;
        ++batches;
    }
    forker.join();
    Say("images " + std::to_string(images) + " in " + std::to_string(batches) + " batches" + (ok ? "" : ", failed"));
    // Every child's end, 60 s at most for them all.
    const auto end = Clock::now() + std::chrono::seconds(60);
    int exitedWell = 0, hung = 0, otherwise = 0;
    for (pid_t child : children) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        const int ended = KezTest::endOfChild(child, left, std::chrono::milliseconds(5));
        if (ended < 0) {
            ++hung;
        } else if (ended == 0) {
            ++exitedWell;
        } else {
            ++otherwise;
            Say("a child ended with " + std::to_string(ended));
        }
    }
    Say("children " + std::to_string(children.size()) + ": exited 0: " + std::to_string(exitedWell) + ", hung: " +
        std::to_string(hung) + ", otherwise: " + std::to_string(otherwise));
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed));
    return ok && images > 0 && exitedWell == kChildren && closed == TWRC_SUCCESS ? 0 : 1;
}

// A fork inside the MSG_XFERREADY that ENABLEDS brings: the child returns
// from the callback into a failed ENABLEDS, its later calls its own; the
// parent's batch goes on.
int ForkInsideTheCallback(Host& host) {
    std::atomic<pid_t> forked{-1};
    bool inChild = false;
    host.SetCallbackHook([&](TW_UINT16 message) {
        if (message != MSG_XFERREADY || forked != -1) return;
        const pid_t child = ::fork();
        if (child == 0) inChild = true;
        forked = child;
    });
    const bool set = EverySheetWithoutIndicators(host);
    const TW_UINT16 enabled = UserInterface(host, MSG_ENABLEDS);
    if (inChild) {
        const TW_UINT16 condition = Condition(host);
        TW_IDENTITY source = host.Source();
        const TW_UINT16 closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        const TW_UINT16 after = Condition(host);
        ::dprintf(1, "child: enableds %s, closeds %u, then condition %u\n", Answered(enabled, condition).c_str(),
                  unsigned{closed}, unsigned{after});
        ::_exit(enabled == TWRC_FAILURE && condition == TWCC_OPERATIONERROR && closed == TWRC_SUCCESS ? 0 : 1);
    }
    Say("enableds " + std::to_string(enabled));
    int images = 0;
    std::string error;
    const bool ok = set && enabled == TWRC_SUCCESS && host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY &&
                    host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
    if (!ok) std::fprintf(stderr, "halvo_process_host: %s\n", error.c_str());
    UserInterface(host, MSG_DISABLEDS);
    const int child = forked > 0 ? KezTest::endOfChild(forked, std::chrono::seconds(30), std::chrono::milliseconds(10)) : -2;
    Say("images " + std::to_string(images) + (ok ? " done" : " ended") + ", child ended " + std::to_string(child));
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed));
    return ok && child == 0 && closed == TWRC_SUCCESS ? 0 : 1;
}

// Every descriptor above 2 closed after OPENDS; the application's own files
// and sockets then take the entry's old numbers. The session answers as
// ended, CLOSEDS succeeds, none of the application's descriptors is touched
// (app.log in the current folder stays empty to the process's end, which
// the test reads), and the next session scans.
int ClosesEveryDescriptor(Host& host, const char* module) {
    const std::vector<int> entry = OpenDescriptors();
    Say("open with the session: " + Listed(entry));
    CloseFrom(3);
    std::vector<Own> own;
    const int log = ::open("app.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    own.push_back(Identified(log, -1, false));
    const int highest = entry.empty() ? 0 : entry.back();
    for (bool sockets = true; own.back().fd < highest + 2; sockets = !sockets) {
        int pair[2];
        if (sockets ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 : ::pipe2(pair, O_CLOEXEC) != 0) break;
        own.push_back(Identified(pair[0], pair[1], sockets));
        own.push_back(Identified(pair[1], pair[0], true));
    }
    std::vector<int> numbers;
    for (const Own& o : own) numbers.push_back(o.fd);
    Say("the application's own: " + Listed(numbers));
    const TW_UINT16 later = CapabilityGet(host);
    const TW_UINT16 condition = Condition(host);
    Say("a triplet after the close: " + Answered(later, condition));
    const TW_UINT16 closed = host.CloseSource();
    const std::string afterClose = Broken(own);
    Say("closeds " + std::to_string(closed) + ", the application's descriptors:" + (afterClose.empty() ? " untouched" : afterClose) +
        ", its log " + std::to_string(FileBytes("app.log")) + " bytes");
    const bool open = OpenWaiting(host, module);
    const int images = open ? HeadlessBatch(host) : -1;
    const TW_UINT16 closedAgain = open ? host.CloseSource() : TW_UINT16{TWRC_FAILURE};
    const std::string atEnd = Broken(own);
    Say("opened again: images " + std::to_string(images) + ", closeds " + std::to_string(closedAgain) +
        ", the application's descriptors:" + (atEnd.empty() ? " untouched" : atEnd) + ", its log " +
        std::to_string(FileBytes("app.log")) + " bytes");
    return later == TWRC_FAILURE && condition == TWCC_OPERATIONERROR && closed == TWRC_SUCCESS && afterClose.empty() &&
                   images > 0 && closedAgain == TWRC_SUCCESS && atEnd.empty() && FileBytes("app.log") == 0
               ? 0
               : 1;
}

// A worker forked with a session open closes every descriptor above 2,
// opens a log (worker.log in the current folder) and exits: the log stays
// empty through its exit, and the parent's session goes on.
int WorkerClosesEveryDescriptor(Host& host) {
    const pid_t worker = ::fork();
    if (worker == 0) {
        CloseFrom(3);
        const int log = ::open("worker.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::exit(log >= 0 ? 0 : 3);  // its exit handlers run
    }
    const int ended = KezTest::endOfChild(worker, std::chrono::seconds(30), std::chrono::milliseconds(10));
    const off_t bytes = FileBytes("worker.log");
    Say("worker ended " + std::to_string(ended) + ", its log " + std::to_string(bytes) + " bytes");
    const int images = HeadlessBatch(host);
    const TW_UINT16 closed = host.CloseSource();
    Say("images " + std::to_string(images) + ", closeds " + std::to_string(closed));
    return ended == 0 && bytes == 0 && images > 0 && closed == TWRC_SUCCESS ? 0 : 1;
}

// Started with descriptors 0, 1 and 2 closed: the session opened first, the
// standard streams then reopened as a daemon does (out.txt and err.txt in
// the current folder), and a batch scanned.
int StartedWithoutStandardStreams(Host& host, const char* module) {
    TW_UINT16 condition = 0;
    const bool open = OpenWaiting(host, module, &condition, true);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int got[3] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
        if (got[fd] == fd || got[fd] < 0) continue;
        ::dup2(got[fd], fd);
        ::close(got[fd]);
    }
    Say("standard streams reopened: open gave " + std::to_string(in) + " " + std::to_string(out) + " " + std::to_string(err));
    if (!open) {
        Say("opends failed, condition " + std::to_string(condition));
        return 1;
    }
    const int images = HeadlessBatch(host);
    const TW_UINT16 closed = host.CloseSource();
    Say("images " + std::to_string(images) + ", closeds " + std::to_string(closed));
    return in == 0 && out == 1 && err == 2 && images > 0 && closed == TWRC_SUCCESS ? 0 : 1;
}

// Standard error pointed at a pipe while a file transfer fails (a folder
// stands where its file would go, so the source says why on standard
// error), then restored; the pipe read to its end with the session open.
int StandardErrorThroughAPipe(Host& host) {
    ::mkdir("page.tif", 0755);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return 1;
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(pipe[1], 2);
    const bool enabled = EnableHeadless(host);
    TW_IMAGEINFO info{};
    const TW_UINT16 described = enabled ? host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) : TW_UINT16{TWRC_FAILURE};
    char name[] = "\x08page.tif";
    FileRequest request{name, 0, 0, 0, 0, 0, 0};
    const TW_UINT16 transferred = host.Send(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, &request);
    const TW_UINT16 condition = Condition(host);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(pipe[1]);
    Say("enabled " + std::to_string(enabled) + ", imageinfo " + std::to_string(described) + ", file transfer " +
        Answered(transferred, condition));
    std::string held;
    bool ended = false;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        pollfd p{pipe[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n == 0) {
            ended = true;
            break;
        }
        if (n > 0) held.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    std::replace(held.begin(), held.end(), '\n', '|');
    Say(ended ? "the pipe ended with the session open" : "the pipe did not end in 20 s");
    Say("the pipe held: " + held);
    TW_PENDINGXFERS pending{};
    host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    UserInterface(host, MSG_DISABLEDS);
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed));
    return ended && closed == TWRC_SUCCESS ? 0 : 1;
}

// OPENDS with at most `limit` descriptors: it fails with TWCC_LOWMEMORY or
// succeeds, and leaves no process or zombie either way.
int FewDescriptors(Host& host, const char* module, int limit) {
    std::string error;
    if (!host.Load(module, &error)) {
        std::fprintf(stderr, "halvo_process_host: %s\n", error.c_str());
        return 1;
    }
    Say("open before the limit: " + Listed(OpenDescriptors()));
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    rlimit few = was;
    few.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_NOFILE, &few);
    TW_IDENTITY source = host.Source();
    const TW_UINT16 opened = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    const TW_UINT16 condition = opened == TWRC_SUCCESS ? TW_UINT16{0} : Condition(host);
    const TW_UINT16 closed = opened == TWRC_SUCCESS ? host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) : TW_UINT16{0};
    ::setrlimit(RLIMIT_NOFILE, &was);
    const std::size_t sources = SourcesLeft(), zombies = Zombies();
    Say("opends " + Answered(opened, condition) + ", closeds " + std::to_string(closed) + ", sources left " +
        std::to_string(sources) + ", zombies " + std::to_string(zombies));
    const bool answered = (opened == TWRC_SUCCESS && closed == TWRC_SUCCESS) ||
                          (opened == TWRC_FAILURE && condition == TWCC_LOWMEMORY);
    return answered && sources == 0 && zombies == 0 ? 0 : 1;
}

// pidfd_open refused (ENOSYS) by a seccomp filter of every thread's, as
// under a container's profile or an old kernel; two sessions.
bool RefusePidfdOpen() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0 &&
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    errno = 0;
    return ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS;
}

int WithoutPidfdOpen(Host& host, const char* module) {
    if (!RefusePidfdOpen()) {
        Say("the filter could not be installed");
        return 1;
    }
    Say("pidfd_open refused");
    bool ok = true;
    for (int session = 1; session <= 2; ++session) {
        const bool open = OpenWaiting(host, module);
        const int images = open ? HeadlessBatch(host) : -1;
        const TW_UINT16 closed = open ? host.CloseSource() : TW_UINT16{TWRC_FAILURE};
        const std::size_t sources = SourcesLeft(), zombies = Zombies();
        Say("session " + std::to_string(session) + ": images " + std::to_string(images) + ", closeds " +
            std::to_string(closed) + ", sources left " + std::to_string(sources) + ", zombies " + std::to_string(zombies));
        ok = ok && images > 0 && closed == TWRC_SUCCESS && sources == 0 && zombies == 0;
    }
    return ok ? 0 : 1;
}

// No process to be had (RLIMIT_NPROC reached; as root, after giving up
// root, which the limit does not bind): OPENDS answers TWCC_LOWMEMORY and
// leaves nothing.
int NoProcesses(Host& host, const char* module) {
    std::string error;
    if (!host.Load(module, &error)) {
        std::fprintf(stderr, "halvo_process_host: %s\n", error.c_str());
        return 1;
    }
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        Say(std::string("root could not be given up: ") + std::strerror(errno));
        return 1;
    }
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // as before, for the leak checker's tracer at the exit
    rlimit was{};
    ::getrlimit(RLIMIT_NPROC, &was);
    rlimit none = was;
    none.rlim_cur = 1;
    ::setrlimit(RLIMIT_NPROC, &none);
    const pid_t probe = ::fork();  // fails now
    if (probe == 0) ::_exit(0);
    const bool bound = probe < 0;
    TW_IDENTITY source = host.Source();
    const TW_UINT16 opened = bound ? host.Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source) : TW_UINT16{0xFFFF};
    const TW_UINT16 condition = opened == TWRC_SUCCESS ? TW_UINT16{0} : Condition(host);
    const TW_UINT16 closed = opened == TWRC_SUCCESS ? host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) : TW_UINT16{0};
    ::setrlimit(RLIMIT_NPROC, &was);
    if (!bound) {
        ::wait(nullptr);
        Say("the limit did not bind");
        return 1;
    }
    const std::size_t sources = SourcesLeft(), children = Children();
    Say("opends " + Answered(opened, condition) + ", closeds " + std::to_string(closed) + ", sources left " +
        std::to_string(sources) + ", children " + std::to_string(children));
    return opened == TWRC_FAILURE && condition == TWCC_LOWMEMORY && sources == 0 && children == 0 ? 0 : 1;
}

// The source's process stopped (SIGSTOP), then the application exits.
int StopTheSourceAndExit() {
    const long source = TheSource();
    Say("source " + std::to_string(source));
    if (source <= 0) return 1;
    ::kill(static_cast<pid_t>(source), SIGSTOP);
    for (int i = 0; i < 250 && ProcessOf(source) && ProcessOf(source)->state != 'T'; ++i) Sleep(20);
    Say(ProcessOf(source) && ProcessOf(source)->state == 'T' ? "stopped" : "not stopped");
    std::exit(0);
}

int OneBatch(Host& host) {
    const int images = HeadlessBatch(host);
    const TW_UINT16 closed = host.CloseSource();
    Say("images " + std::to_string(images) + ", closeds " + std::to_string(closed));
    return images > 0 && closed == TWRC_SUCCESS ? 0 : 1;
}

// OPENDS of a bundle whose source's executable cannot run: it fails, and
// leaves no process or zombie.
int CannotStart(Host& host, const char* module) {
    TW_UINT16 condition = 0xFFFF;
    std::string error;
    const bool open = host.OpenSource(module, &condition, &error);
    const std::size_t sources = SourcesLeft(), zombies = Zombies(), children = Children();
    Say(std::string(open ? "opened" : "opends failed") + ", condition " + std::to_string(open ? 0 : condition) +
        ", sources left " + std::to_string(sources) + ", zombies " + std::to_string(zombies) + ", children " +
        std::to_string(children));
    if (open) host.CloseSource();
    return !open && condition == TWCC_OPERATIONERROR && sources == 0 && zombies == 0 && children == 0 ? 0 : 1;
}

// GetQZButtonStatus five times, with a descriptor and a pipe of the
// application's own made without close-on-exec, while a thread of the
// application's reaps every child that ends.
int ButtonQuery(const char* module) {
    void* library = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    using Query = int (*)(std::uint64_t*, char*);
    const auto query = library ? reinterpret_cast<Query>(::dlsym(library, "GetQZButtonStatus")) : nullptr;
    if (!query) {
        std::fprintf(stderr, "halvo_process_host: %s\n", ::dlerror());
        return 1;
    }
    const int leaky = ::open("leaky.txt", O_WRONLY | O_CREAT, 0644);
    int pipe[2];
    if (leaky < 0 || ::pipe(pipe) != 0) return 1;
    Say("the application's own without close-on-exec: " + Listed({leaky, pipe[0], pipe[1]}));
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread reaper([&] {
        while (!stop) {
            if (::wait(nullptr) > 0) ++taken;
            else Sleep(1);
        }
    });
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        std::uint64_t status = 0x1234;
        char device[32] = "10.0.0.2:9100";
        const int rc = query(&status, device);
        char said[96];
        std::snprintf(said, sizeof said, "query %d: %d, status %" PRIx64 ", device %.8s", i, rc, status, device);
        Say(said);
        ok = ok && rc == 7 && status == 0x2a && std::memcmp(device, "ABCDEFGH", 8) == 0;
    }
    stop = true;
    reaper.join();
    Say("the application's wait() took " + std::to_string(taken.load()) + " of the queries' children");
    return ok ? 0 : 1;
}

// This program as a bundle's source executable, answering the button
// query: it records its descriptors, process and group, and answers
// 7, status 2a and the text "ABCDEFGH".
int RecordButtonChild() {
    const std::vector<int> fds = OpenDescriptors();
    const char* record = std::getenv("HALVO_ENTRY_BUTTON_RECORD");
    if (record) {
        std::ofstream out(record, std::ios::app);
        out << "pid " << ::getpid() << " group " << ::getpgrp() << " descriptors " << Listed(fds) << "\n";
    }
    std::printf("7 2a 4142434445464748\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--button-status") return RecordButtonChild();
    const std::string mode = argc >= 3 ? argv[2] : "";
    if (argc < 3 || (mode == "nofile" && argc != 4)) {
        std::fprintf(stderr, "usage: halvo_process_host MODULE wait|fork-opening|fork-native|fork-in-callback|closefrom|\n"
                             "worker-closes|closed-standard|stderr-pipe|no-pidfd|no-processes|stop-and-exit|scan|\n"
                             "cannot-start|button\n"
                             "       halvo_process_host MODULE nofile N\n");
        return 2;
    }
    const char* module = argv[1];
    Host& host = TheHost();
    if (mode == "closed-standard") return StartedWithoutStandardStreams(host, module);
    if (mode == "fork-opening") return ForkWhileOpening(host, module);
    if (mode == "nofile") return FewDescriptors(host, module, std::atoi(argv[3]));
    if (mode == "no-pidfd") return WithoutPidfdOpen(host, module);
    if (mode == "no-processes") return NoProcesses(host, module);
    if (mode == "cannot-start") return CannotStart(host, module);
    if (mode == "button") return ButtonQuery(module);
    if (!OpenWaiting(host, module)) return 1;
    if (mode == "wait") return WaitWithASession(host);
    if (mode == "fork-native") return ForkDuringNativeTransfers(host);
    if (mode == "fork-in-callback") return ForkInsideTheCallback(host);
    if (mode == "closefrom") return ClosesEveryDescriptor(host, module);
    if (mode == "worker-closes") return WorkerClosesEveryDescriptor(host);
    if (mode == "stderr-pipe") return StandardErrorThroughAPipe(host);
    if (mode == "stop-and-exit") return StopTheSourceAndExit();
    if (mode == "scan") return OneBatch(host);
    std::fprintf(stderr, "halvo_process_host: unknown mode %s\n", mode.c_str());
    return 2;
}
