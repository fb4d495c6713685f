// An application without an event loop, as TWAIN applications on Linux are
// written: it enables the source with its window and blocks its thread on a
// wait that only the source's DAT_NULL callback ends; nothing of it turns
// the window. The window is used from outside, through X. It prints what
// it got ("ready", "pages N bits B", "closed") on stdout, one line each,
// after the id of its source's process ("source N"). The source runs in a
// process of its own; the application's process has only the entry.
//
//   halvo_blocking_host BUNDLE scan       ENABLEDS with the window; each MSG_XFERREADY's
//                                         pages taken; MSG_CLOSEDSREQ ends it
//   halvo_blocking_host BUNDLE setup      ENABLEDSUIONLY; MSG_CLOSEDSOK ends it
//   halvo_blocking_host BUNDLE in-callback  ENABLEDS with the window; the
//                                         callback itself sends DISABLEDS and CLOSEDS
//   halvo_blocking_host BUNDLE sigint     ENABLEDS with the window; SIGINT's
//                                         handler calls exit(0)
//   halvo_blocking_host BUNDLE return     ENABLEDS with the window; main returns
//                                         with the source enabled
//   halvo_blocking_host BUNDLE progress   ENABLEDS without the window, the
//                                         indicators on: the batch's images
//                                         taken until it ends ("images N ended
//                                         ERROR" when it did not end well); then
//                                         whether the source's process has a
//                                         toolkit on the display, and the
//                                         threads and processes CLOSEDS left
//                                         ("left none")
//   halvo_blocking_host BUNDLE quiet      the same with the indicators off
// Applications of other shapes, with the indicators on (a display shows the
// progress window), without the window but for two-threads:
//   halvo_blocking_host BUNDLE worker-exit  TWAIN on a worker thread; the main
//                                         thread calls exit(0) while the worker
//                                         waits in a memory transfer
//   halvo_blocking_host BUNDLE invoke-wait  every callback handed to the main
//                                         thread and waited for, as Qt's and
//                                         GTK's applications do ("xferready
//                                         inside enableds" when the main thread
//                                         took MSG_XFERREADY inside ENABLEDS)
//   halvo_blocking_host BUNDLE two-threads  with the window (its Scan clicked from
//                                         outside): thread B sends DAT_STATUS and
//                                         then MSG_CLOSEDS while thread A waits in
//                                         a transfer; every triplet's entry and
//                                         exit timed ("no triplet inside
//                                         another", "closeds 0", "after close
//                                         1 condition 1")
//   halvo_blocking_host BUNDLE fork       a thread forks while the main thread
//                                         waits in a transfer; the child calls
//                                         exit(0) ("child ended 0")
//   halvo_blocking_host BUNDLE sigterm-window  with the window (its Scan clicked
//                                         from outside): SIGTERM, whose handler
//                                         calls exit(0), sent to the main thread
//                                         while it waits in a memory transfer
//                                         ("signalled")
//   halvo_blocking_host BUNDLE sigterm-headless  the same without the window
//   halvo_blocking_host BUNDLE hand-to-main  with the window (its Scan clicked
//                                         from outside): MSG_XFERREADY handed to
//                                         the main thread, which transfers the
//                                         batch and sends DISABLEDS and CLOSEDS
//                                         while the callback waits for it
//                                         ("images N done", "closed", "the
//                                         callback's wait ended")
//   halvo_blocking_host BUNDLE fork-after-window  a window session, ended by
//                                         the application: the environment it
//                                         leaves, the host's and a program's it
//                                         starts ("QT_NO_GLIB as the host had
//                                         it", "a program started sees the
//                                         host's environment"); then
//                                         three children forked: one exits 3 at
//                                         once, one's exit handler makes and
//                                         joins a thread (exit 4), one's exit
//                                         handler and static stream (made in the
//                                         child) must finish ("child ended 3",
//                                         "child ended 4", "child ended 0",
//                                         "exit handler ran", "stream complete");
//                                         a fourth writes to a static stream made
//                                         before the source was loaded, whose exit
//                                         handler, made then too, must run
//                                         ("earlier exit handler ran", "earlier
//                                         stream complete")
//   halvo_blocking_host BUNDLE exit-joins WHAT MS  an exit handler of the
//                                         application, registered before the
//                                         source was opened, joins its worker;
//                                         the main thread calls exit(0) MS ms
//                                         after the worker began WHAT:
//                                         "closeds" (DISABLEDS then CLOSEDS of
//                                         a window session), "enableds"
//                                         (ENABLEDS with the window), "get"
//                                         (capability GETs in a loop, the
//                                         window up), "transfer" (a headless
//                                         batch's images after the first)
//                                         ("worker joined")
//   halvo_blocking_host BUNDLE sigterm-process  a window session up, every
//                                         thread but the source's and Qt's
//                                         blocking SIGTERM: the masks of the
//                                         others read ("every other thread
//                                         blocks the signals"); a SIGTERM sent
//                                         to the process, whose handler exits 0,
//                                         must run on the main thread once it
//                                         unblocks it ("handler on the main
//                                         thread")
//   halvo_blocking_host BUNDLE exit-between  a headless batch, the indicators
//                                         on: the first image transferred and
//                                         ended, the main thread calls exit(0)
//                                         while the scanner feeds the next
//                                         sheet; an exit handler of its own
//                                         must run ("exiting", "exit handler
//                                         ran")
//   halvo_blocking_host BUNDLE main-ends  a headless batch, the indicators on;
//                                         then the main thread calls
//                                         pthread_exit() and a worker takes
//                                         the next batch and exits (the
//                                         source must go on: "images N done")
//   halvo_blocking_host BUNDLE key-destructor  a worker opens the source,
//                                         shows the window, sends DAT_STATUS and
//                                         leaves DISABLEDS and CLOSEDS to a
//                                         pthread_key destructor ("worker
//                                         ended", "after its thread_local
//                                         objects went: disableds 0 closeds 0")
//   halvo_blocking_host BUNDLE exit-after-many  the window up, 1100 triplets,
//                                         an exit handler that closes the source
//                                         registered, exit(0) ("exit handler:
//                                         disableds 0 closeds 0")
//   halvo_blocking_host BUNDLE question-get  the window up, a worker's
//                                         capability GETs in a loop; SIGINT
//                                         makes main exit(0) (sent while the
//                                         window's question holds the GETs);
//                                         the worker is joined ("worker's get
//                                         failed ... condition 5", "worker
//                                         joined")
//   halvo_blocking_host BUNDLE interrupted-batch  a headless batch; SIGINT
//                                         makes the application end it between
//                                         two images ("interrupted after N
//                                         images: reset 0 disableds 0 closeds 0")
//   halvo_blocking_host BUNDLE source-killed  the source's process killed in a
//                                         headless batch: the triplets fail,
//                                         the first page stays, CLOSEDS, the
//                                         source opened again for a batch
//   halvo_blocking_host BUNDLE reaps-all  a thread reaps every child with
//                                         wait(); two sessions and a child of
//                                         the application's own ("own child
//                                         reaped with 7")
//   halvo_blocking_host BUNDLE worker-enableds joined|detached  a worker's
//                                         ENABLEDS with the window while main
//                                         calls exit(0) at once ("exiting")
//   halvo_blocking_host BUNDLE second-opener  while its session holds the
//                                         scanner: a second OPENDS in the same
//                                         process ("in the process: R condition
//                                         C after T ms"), another application's
//                                         (this program started again as
//                                         open-once: "another application:
//                                         condition C after T ms"), a forked
//                                         child's after CLOSEDS of its copy of
//                                         the session ("the child's closeds R",
//                                         "the child: condition C after T
//                                         ms"); then its own CLOSEDS ("closeds
//                                         R after T ms")
//   halvo_blocking_host BUNDLE no-window  ENABLEDS with the window where it
//                                         cannot show, its answer ("window:
//                                         R condition C"); then, in the same
//                                         session, ENABLEDS without it and the
//                                         batch taken ("headless: images N"),
//                                         the source's process the same
//                                         ("the same process"), and CLOSEDS
//                                         ("closed")
//   halvo_turning_host BUNDLE turns       (built with Qt's core linked)
//                                         ENABLEDS with the window; after the
//                                         window's Scan, each transfer triplet
//                                         is timed against a test timer of the
//                                         source's process's main loop
//                                         (HALVO_SOURCE_TURNS) ("turned" when
//                                         every call that waited 2 s for the
//                                         feeder saw the loop turn)
//   halvo_turning_host BUNDLE late-global  (the same) ENABLEDS with the window;
//                                         a worker sends 1100 triplets, then the
//                                         application makes its own
//                                         QCoreApplication and a Qt global for
//                                         the first time, which a timer of its
//                                         own uses, and calls exit(0)
//                                         ("exiting"; status 0)
//   halvo_turning_host BUNDLE qt-quit local|static thread|qthread  (Qt's
//                                         widgets linked) a Qt application: its
//                                         QApplication's loop turns while a
//                                         worker (a std::thread or a QThread) of
//                                         an object's opens the source and takes
//                                         a headless batch; the application
//                                         quits after the first page, and the
//                                         object's destructor joins the worker.
//                                         The object is a local of main's
//                                         ("local": destroyed as main returns,
//                                         the worker told to quit between pages)
//                                         or a static made before the source was
//                                         opened ("static": destroyed in the
//                                         exit, after the entry's exit handler)
//                                         ("page N whole", "quitting after page
//                                         N", "worker ended, whole pages: N,
//                                         quit|failed|the batch ended; first
//                                         failure: none|TRIPLET answered R
//                                         condition C; closeds C", "worker
//                                         joined"; the worker's and the quit's
//                                         lines with the time since the worker
//                                         started, for reading a failure)
// The scanner is the simulated one of KEZ_SIM_SCENARIO. Exits 0 when the
// session went as asked, 1 otherwise, 2 on bad use.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef KEZ_HOST_WATCHES_TOOLKIT
#include <QApplication>
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#endif

#include "Halvo/Core/Base/Twain.h"
#include "TwainHost/Host.h"
#include "TwainHost/LastingThreads.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

// The folder of the scenario, where a forked child writes.
std::string g_childFolder;
// QT_NO_GLIB as the host started ("unset" for none).
std::string g_hostsNoGlib;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

constexpr const char* kSourceProcess = "halvo-source";

// The source's process of this application's open session (its id), or -1.
long SourceProcess() {
    const std::vector<long> found = KezTest::childrenNamed(kSourceProcess);
    return found.size() == 1 ? found.front() : -1;
}

// Whether process `source` has a toolkit on the display (Qt's thread that
// reads the display's events).
bool ShowsOnTheDisplay(long source) {
    for (const std::string& name : KezTest::threadNamesOf(source))
        if (name == "QXcbEventQueue") return true;
    return false;
}

// What a closed session left: the threads started since `before` and still
// there, by name, and a process of the source's still running ("none" for
// nothing).
std::string LeftBehind(const std::set<long>& before) {
    std::string names;
    for (const std::string& name : KezTest::LastingThreads::process().leftSince(before))
        names += (names.empty() ? "" : ",") + name;
    if (KezTest::childrenNamedSettled(kSourceProcess, 0) != 0) names += (names.empty() ? "" : ",") + std::string(kSourceProcess);
    return names.empty() ? "none" : names;
}

TW_UINT16 UserInterface(Host& host, TW_UINT16 msg, TW_BOOL showUI = 1) {
    TW_USERINTERFACE ui{showUI, 0, nullptr};
    return host.Send(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
}

// The condition DAT_STATUS tells now.
TW_UINT16 Condition(Host& host) {
    TW_STATUS status{};
    return host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode : 0xFFFF;
}

// Opens the source at `bundle`; a scanner another process holds (another
// test's, or an application's that has just ended) is waited for, 30 s at
// most.
bool OpenWaiting(Host& host, const char* bundle, std::string* error) {
    TW_UINT16 condition = 0;
    for (int tries = 0;; ++tries) {
        if (host.OpenSource(bundle, &condition, error)) {
            if (tries > 0) Say("opened once the scanner was free, busy " + std::to_string(tries) + " times");
            return true;
        }
        if (condition != TWCC_MAXCONNECTIONS || tries >= 60) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits up to 10 s for a forked child; its exit status (128 + the signal
// for one that was killed), or -1 when it had to be killed.
int WaitForChild(pid_t child) {
    const Clock::time_point start = Clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && MillisecondsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        Say("child killed after 10 s");
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One memory transfer of an image's rows (a buffer of 64 rows); its answer.
TW_UINT16 MemoryTransfer(Host& host, const TW_IMAGEINFO& info, std::vector<std::uint8_t>& buffer) {
    buffer.resize(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    return host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
}

// A headless session with the indicators on, enabled and its MSG_XFERREADY
// taken; whether it is.
bool EnableHeadless(Host& host) {
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return false;
    if (UserInterface(host, MSG_ENABLEDS, 0) != TWRC_SUCCESS) return false;
    return host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY;
}

// A headless batch enabled (EnableHeadless) and its first image taken by
// memory transfers and ended; whether it was, with the pending count left.
bool FirstImageOfAHeadlessBatch(Host& host, TW_PENDINGXFERS& transfers) {
    if (!EnableHeadless(host)) return false;
    TW_IMAGEINFO info{};
    if (host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
    std::vector<std::uint8_t> buffer;
    TW_UINT16 rows;
    while ((rows = MemoryTransfer(host, info, buffer)) == TWRC_SUCCESS) {
    }
    return rows == TWRC_XFERDONE && host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) == TWRC_SUCCESS;
}

// The batch's images taken by memory transfers from where it stands (the
// next image ready to be asked for) until a triplet answers otherwise than
// a batch going well does; that answer, or TWRC_XFERDONE when the batch
// ended.
TW_UINT16 TransferOn(Host& host) {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        TW_IMAGEINFO info{};
        TW_UINT16 result = host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
        if (result != TWRC_SUCCESS) return result;
        while ((result = MemoryTransfer(host, info, buffer)) == TWRC_SUCCESS) {
        }
        if (result != TWRC_XFERDONE) return result;
        TW_PENDINGXFERS transfers{};
        if ((result = host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers)) != TWRC_SUCCESS) return result;
        if (transfers.Count == 0) return TWRC_XFERDONE;
    }
}

// The main thread's queue of an application that hands work to its main
// thread and waits for it (invoke-and-wait).
class MainQueue {
public:
    // Runs `work` on the main thread and waits for it, `limit` at most;
    // whether it ran. On the main thread itself it runs at once.
    bool invokeAndWait(std::function<void()> work, std::chrono::seconds limit) {
        if (std::this_thread::get_id() == m_main) {
            work();
            return true;
        }
        auto done = std::make_shared<bool>(false);
        std::unique_lock<std::mutex> hold(m_mutex);
        m_work.push_back([work = std::move(work), done, this] {
            work();
            std::lock_guard<std::mutex> hold(m_mutex);
            *done = true;
            m_changed.notify_all();
        });
        m_changed.notify_all();
        return m_changed.wait_for(hold, limit, [&] { return *done; });
    }
    // Runs what was handed over until `until` holds, `limit` at most.
    bool turnUntil(const std::function<bool()>& until, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        std::unique_lock<std::mutex> hold(m_mutex);
        while (!until()) {
            if (!m_changed.wait_until(hold, end, [&] { return !m_work.empty() || until(); })) return false;
            while (!m_work.empty()) {
                std::function<void()> work = std::move(m_work.front());
                m_work.pop_front();
                hold.unlock();
                work();
                hold.lock();
            }
        }
        return true;
    }

private:
    const std::thread::id m_main = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
};

// TWAIN on a worker thread, the source opened there too; the main thread
// exits while the worker waits in the first memory transfer for the sheet.
// Exits 0 from exit(0), else 1.
int WorkerExit(const char* bundle) {
    std::atomic<bool> waiting{false};
    std::atomic<bool> failed{false};
    std::thread worker([&] {
        Host& host = *new Host;  // left to the process's end
        host.SetBlockingWaits(true);
        std::string error;
        const bool open = OpenWaiting(host, bundle, &error);
        TW_IMAGEINFO info{};
        if (!open || !EnableHeadless(host) || host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
            std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
            failed = true;
            return;
        }
        waiting = true;
        std::vector<std::uint8_t> buffer;
        MemoryTransfer(host, info, buffer);  // waits for the sheet: the exit comes meanwhile
    });
    while (!waiting && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (failed) {
        worker.join();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the call, which waits seconds
    Say("exiting");
    std::exit(0);
}

// Every callback handed to the main thread and waited for (10 s at most).
int InvokeWait(Host& host) {
    MainQueue queue;
    std::atomic<bool> inEnable{false};
    std::atomic<bool> takenInside{false}, takenLate{false};
    std::atomic<bool> missed{false};
    host.SetCallbackHook([&](TW_UINT16 message) {
        if (message != MSG_XFERREADY) return;
        const bool taken = queue.invokeAndWait([&] { (inEnable ? takenInside : takenLate) = true; }, std::chrono::seconds(10));
        if (!taken) missed = true;
    });
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return 1;
    const Clock::time_point start = Clock::now();
    inEnable = true;
    const TW_UINT16 enabled = UserInterface(host, MSG_ENABLEDS, 0);
    inEnable = false;
    Say("enableds " + std::to_string(enabled) + " after " + std::to_string(MillisecondsSince(start)) + " ms");
    if (enabled != TWRC_SUCCESS) return 1;
    queue.turnUntil([&] { return takenInside || takenLate; }, std::chrono::seconds(20));
    if (takenInside) Say("xferready inside enableds");
    if (takenLate) Say("xferready after enableds");
    if (missed) Say("a callback waited in vain for the main thread");
    std::string error;
    int images = 0;
    const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
    Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
    UserInterface(host, MSG_DISABLEDS, 0);
    const bool closed = host.CloseSource() == TWRC_SUCCESS;
    return takenInside && !missed && ok && closed ? 0 : 1;
}

// Thread A transfers the batch the window's Scan started; once one of its
// calls has waited 300 ms for the scanner, thread B sends DAT_STATUS and
// then MSG_CLOSEDS. A goes on until a call fails (then it asks the
// condition) or the batch ends (then it waits for B and sends DAT_IMAGEINFO
// once more). Every triplet's entry and exit counted on one sequence.
int TwoThreads(Host& host) {
    struct Call {
        char thread;
        std::string name;
        long long entered, left;  // microseconds
        TW_UINT16 result;
    };
    std::mutex mutex;  // calls and the flags below
    std::condition_variable step;
    std::vector<Call> calls;
    const Clock::time_point start = Clock::now();
    const auto now = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(); };
    std::atomic<long long> aCallSince{-1};  // when A's call in progress began
    bool bStarted = false, bDone = false, aEnded = false;
    const auto timed = [&](char thread, const std::string& name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        const long long entered = now();
        if (thread == 'A') aCallSince = MillisecondsSince(start);
        const TW_UINT16 result = host.Send(dg, dat, msg, data);
        const long long left = now();
        if (thread == 'A') aCallSince = -1;
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back({thread, name, entered, left, result});
        return result;
    };
    // With the window: its Scan, clicked from outside, brings MSG_XFERREADY.
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    Say("ready");
    if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
    TW_UINT16 statusResult = 0xFFFF, closeResult = 0xFFFF;
    std::thread b([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                if (aEnded) return;
            }
            const long long since = aCallSince;
            if (since >= 0 && MillisecondsSince(start) - since >= 300) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard<std::mutex> hold(mutex);
            bStarted = true;
        }
        TW_STATUS status{};
        statusResult = timed('B', "DAT_STATUS", DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        TW_IDENTITY source = host.Source();
        closeResult = timed('B', "MSG_CLOSEDS", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        std::lock_guard<std::mutex> hold(mutex);
        bDone = true;
        step.notify_all();
    });
    TW_UINT16 result = TWRC_SUCCESS;
    TW_IMAGEINFO info{};
    std::vector<std::uint8_t> buffer;
    for (int images = 0; images < 10 && result != TWRC_FAILURE;) {
        if ((result = timed('A', "DAT_IMAGEINFO", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info)) != TWRC_SUCCESS) break;
        buffer.resize(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
        do {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
            result = timed('A', "DAT_IMAGEMEMXFER", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        } while (result == TWRC_SUCCESS);
        if (result != TWRC_XFERDONE) break;
        ++images;
        TW_PENDINGXFERS transfers{};
        if ((result = timed('A', "MSG_ENDXFER", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers)) != TWRC_SUCCESS ||
            transfers.Count == 0)
            break;
    }
    bool came = false;
    {
        std::unique_lock<std::mutex> hold(mutex);
        came = bStarted;
        aEnded = true;
        step.wait_for(hold, std::chrono::seconds(30), [&] { return !bStarted || bDone; });
    }
    if (result != TWRC_FAILURE) result = timed('A', "DAT_IMAGEINFO", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    TW_STATUS status{};
    const TW_UINT16 condition = host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode : 0xFFFF;
    b.join();
    if (!came) {
        Say("no call of A's waited for the scanner");
        return 1;
    }
    // A's calls answer as alone until its first failure, which comes after
    // CLOSEDS began (the source it ran in was gone), and no call of either
    // thread ran inside one of the other's.
    bool nested = false, normalBefore = true;
    long long closing = -1;
    for (const Call& c : calls)
        if (c.thread == 'B' && c.name == "MSG_CLOSEDS") closing = c.entered;
    const Call* firstAfter = nullptr;
    for (const Call& c : calls) {
        // A call of B's ran inside this call of A's: it began after A's and
        // returned while A's still ran (20 ms apart: the threads take their
        // times as they are scheduled). A call of A's that returns before a
        // call of B's began earlier may have waited for it at the gate.
        for (const Call& d : calls)
            if (c.thread == 'A' && d.thread == 'B' && d.entered > c.entered && d.left + 20000 < c.left) nested = true;
        if (c.thread != 'A') continue;
        if (c.result == TWRC_FAILURE) {
            if (!firstAfter || c.left < firstAfter->left) firstAfter = &c;
        }
    }
    for (const Call& c : calls)
        if (c.thread == 'A' && c.result != TWRC_SUCCESS && c.result != TWRC_XFERDONE && &c != firstAfter) normalBefore = false;
    if (firstAfter && firstAfter->left < closing) normalBefore = false;
    for (const Call& c : calls)
        if (c.left - c.entered > 100000 || c.thread == 'B' || c.entered > closing)
            std::printf("%c %s %lld..%lld us answered %u\n", c.thread, c.name.c_str(), c.entered, c.left, c.result);
    Say(nested ? "a triplet inside another" : "no triplet inside another");
    Say(normalBefore ? "A answered as alone before CLOSEDS" : "A failed before CLOSEDS");
    Say("status " + std::to_string(statusResult) + " closeds " + std::to_string(closeResult));
    Say("after close " + std::to_string(firstAfter ? firstAfter->result : 0xFFFF) + " condition " + std::to_string(condition));
    return !nested && normalBefore && statusResult == TWRC_SUCCESS && closeResult == TWRC_SUCCESS && firstAfter &&
                   firstAfter->result == TWRC_FAILURE && condition == TWCC_SEQERROR
               ? 0
               : 1;
}

// A thread forks while the main thread waits in a transfer; the child
// calls exit(0) at once, and must end within 10 s.
int Fork(Host& host) {
    if (!EnableHeadless(host)) return 1;
    std::atomic<bool> waiting{false};
    int childStatus = -1;
    std::thread forker([&] {
        while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the call, which waits seconds
        const pid_t child = ::fork();
        if (child == 0) std::exit(0);
        if (child < 0) return;
        const Clock::time_point start = Clock::now();
        childStatus = WaitForChild(child);
        if (childStatus < 0) return;
        Say("child ended " + std::to_string(childStatus) + " after " + std::to_string(MillisecondsSince(start)) + " ms");
    });
    TW_IMAGEINFO info{};
    bool ok = host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS;
    waiting = true;
    std::vector<std::uint8_t> buffer;
    TW_UINT16 rows = ok ? MemoryTransfer(host, info, buffer) : TW_UINT16{TWRC_FAILURE};  // waits for the sheet
    forker.join();
    std::string error;
    int images = 0;
    if (ok) {
        while (rows == TWRC_SUCCESS) rows = MemoryTransfer(host, info, buffer);
        TW_PENDINGXFERS transfers{};
        ok = rows == TWRC_XFERDONE && host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) == TWRC_SUCCESS;
        ++images;
        if (ok && transfers.Count != 0)
            ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
    }
    Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
    UserInterface(host, MSG_DISABLEDS, 0);
    const bool closed = host.CloseSource() == TWRC_SUCCESS;
    return ok && closed && childStatus == 0 ? 0 : 1;
}

// SIGTERM, whose handler calls exit(0), sent to the main thread once one
// of its memory transfers has waited 50 ms (with the indicators on, each
// call turns the progress window up to 0.1 s; a call may wait for the slow
// feeder's next sheet too): with the window (its Scan clicked from
// outside) or without it. Ends through the handler; 1 when the batch ended
// first ("the transfer came back").
int SigtermInATransfer(Host& host, bool window) {
    struct sigaction action {};
    action.sa_handler = [](int) { std::exit(0); };
    ::sigaction(SIGTERM, &action, nullptr);
    if (window) {
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return 1;
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
    } else if (!EnableHeadless(host)) {
        return 1;
    }
    const Clock::time_point start = Clock::now();
    std::atomic<long long> callSince{-1};  // when the transfer in progress began
    const pthread_t main = ::pthread_self();
    std::thread signaller([&] {
        for (;;) {
            const long long since = callSince;
            if (since >= 0 && MillisecondsSince(start) - since >= 50) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Say("signalled");
        ::pthread_kill(main, SIGTERM);
    });
    signaller.detach();
    std::vector<std::uint8_t> buffer;
    for (TW_UINT32 pending = 1; pending != 0;) {
        TW_IMAGEINFO info{};
        if (host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) break;
        TW_UINT16 rows;
        do {
            callSince = MillisecondsSince(start);
            rows = MemoryTransfer(host, info, buffer);  // the signal comes inside one that waits
            callSince = -1;
        } while (rows == TWRC_SUCCESS);
        TW_PENDINGXFERS transfers{};
        if (rows != TWRC_XFERDONE || host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS) break;
        pending = transfers.Count;
    }
    Say("the transfer came back");
    return 1;
}

// A headless batch's first image taken and ended, then exit(0) while the
// source's reader waits for the next sheet's feed.
int ExitBetweenTransfers(Host& host) {
    std::atexit([] { Say("exit handler ran"); });
    TW_PENDINGXFERS transfers{};
    if (!FirstImageOfAHeadlessBatch(host, transfers) || transfers.Count == 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the next sheet is feeding
    Say("exiting");
    std::exit(0);
}

// With the window: MSG_XFERREADY, which the window's Scan brings, handed to
// the main thread and waited for (60 s at most); the main thread transfers
// the batch, then sends DISABLEDS and CLOSEDS, all while the callback waits.
int HandToMain(Host& host) {
    MainQueue queue;
    std::atomic<bool> handed{false}, waitEnded{false}, missed{false};
    std::atomic<int> images{0};
    std::atomic<bool> ok{false}, closed{false};
    std::string error;
    host.SetCallbackHook([&](TW_UINT16 message) {
        if (message != MSG_XFERREADY || handed.exchange(true)) return;
        const bool ran = queue.invokeAndWait([&] {
            int taken = 0;
            ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++taken, true; }, &error);
            images = taken;
            closed = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        }, std::chrono::seconds(60));
        if (!ran) missed = true;
        waitEnded = true;
    });
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    Say("ready");
    queue.turnUntil([&] { return closed || missed; }, std::chrono::seconds(120));
    for (int i = 0; i < 200 && !waitEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
    if (closed) Say("closed");
    if (waitEnded) Say("the callback's wait ended");
    if (missed) Say("a callback waited in vain for the main thread");
    return ok && closed && waitEnded && !missed ? 0 : 1;
}

// The application's process id, an exit handler that marks the exit of a
// child forked from it, and a static stream, all made before the source was
// loaded (MadeBeforeTheSource).
pid_t g_parent = 0;
std::ofstream& EarlyStream() {
    static std::ofstream stream(g_childFolder + "/early-stream.txt");
    return stream;
}
void MadeBeforeTheSource() {
    g_parent = ::getpid();
    std::atexit([] {
        if (::getpid() != g_parent) std::ofstream(g_childFolder + "/early-handler-ran") << "ran\n";
    });
    EarlyStream();
}

// Whether the file holds 2000 lines and then "end" (a stream flushed whole).
bool WrittenWhole(const std::string& path) {
    std::ifstream written(path);
    std::string line, last;
    int lines = 0;
    while (std::getline(written, line)) ++lines, last = line;
    return lines == 2001 && last == "end";
}

// A window session the application ends itself (DISABLEDS and CLOSEDS a
// second after the window came up). Then the environment the session left
// the host, and a program the host starts. Then four children forked, each
// waited for (10 s at most): one calls exit(3) at once; one's exit handler
// (registered in the child) makes a thread and joins it, then exit(4); one
// registers an exit handler and makes a static stream, writes 2000 lines to
// it, unflushed, and calls exit(0): its handler must run and its stream be
// flushed; one writes 2000 lines, unflushed, to the static stream the
// application made before the source was loaded and calls exit(0): the
// exit handler registered then must run and that stream be flushed too.
int ForkAfterWindow(Host& host, const std::string& folder) {
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    Say("ready");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the window painted
    if (UserInterface(host, MSG_DISABLEDS) != TWRC_SUCCESS || host.CloseSource() != TWRC_SUCCESS) return 1;
    Say("closed");
    if (folder.empty()) return 1;
    const char* now = std::getenv("QT_NO_GLIB");
    const std::string left = now ? now : "unset";
    const bool asTheHostHadIt = left == g_hostsNoGlib;
    Say(asTheHostHadIt ? "QT_NO_GLIB as the host had it" : "QT_NO_GLIB left as " + left);
    std::fflush(stdout);
    const std::string check = "[ \"${QT_NO_GLIB-unset}\" = '" + g_hostsNoGlib + "' ]";
    const bool programSees = std::system(check.c_str()) == 0;
    Say(programSees ? "a program started sees the host's environment" : "a program started sees the source's QT_NO_GLIB");
    bool ok = true;
    const auto fork = [&](int expected, const std::function<void()>& inChild) {
        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            inChild();
            std::exit(expected);
        }
        if (child < 0) return false;
        const int status = WaitForChild(child);
        Say("child ended " + std::to_string(status) + " after " + std::to_string(MillisecondsSince(start)) + " ms");
        return status == expected;
    };
    ok = fork(3, [] {}) && ok;
    ok = fork(4, [] {
        std::atexit([] {
            std::thread own([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
            own.join();
        });
    }) && ok;
    ok = fork(0, [&] {
        static std::string marker;
        marker = folder + "/exit-handler-ran";
        std::atexit([] { std::ofstream(marker) << "ran\n"; });
        static std::ofstream stream(folder + "/child-stream.txt");
        for (int i = 0; i < 2000; ++i) stream << "line " << i << "\n";
        stream << "end\n";
    }) && ok;
    const bool handlerRan = std::ifstream(folder + "/exit-handler-ran").good();
    Say(handlerRan ? "exit handler ran" : "exit handler did not run");
    const bool complete = WrittenWhole(folder + "/child-stream.txt");
    Say(complete ? "stream complete" : "stream not complete");
    ok = fork(0, [] {
        for (int i = 0; i < 2000; ++i) EarlyStream() << "line " << i << "\n";
        EarlyStream() << "end\n";
    }) && ok;
    const bool earlyRan = std::ifstream(folder + "/early-handler-ran").good();
    Say(earlyRan ? "earlier exit handler ran" : "earlier exit handler did not run");
    const bool earlyComplete = WrittenWhole(folder + "/early-stream.txt");
    Say(earlyComplete ? "earlier stream complete" : "earlier stream not complete");
    return ok && handlerRan && complete && earlyRan && earlyComplete && asTheHostHadIt && programSees ? 0 : 1;
}

// The application's worker, joined by its exit handler (as a global thread
// pool or a static std::jthread is), which main registers before the
// source is opened (JoinTheWorker).
std::thread g_worker;

void JoinTheWorker() {
    std::atexit([] {
        if (!g_worker.joinable()) return Say("no worker to join");
        g_worker.join();
        Say("worker joined");
    });
}

// An exit while the worker is inside the source: the application's exit
// handler, registered before the source was opened, joins the worker; the
// main thread calls exit(0) `delayMs` after the worker began `what`. The
// source answers the worker's triplets until the exit and fails them after,
// so the worker ends. "transfer": the worker takes a headless batch's
// images, whose triplets wait for a sheet that takes long to feed.
int ExitJoins(Host& host, const std::string& what, int delayMs) {
    if (what != "enableds" && what != "transfer" && UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    std::atomic<bool> began{false};
    g_worker = std::thread([&host, &began, what] {
        if (what == "closeds") {
            UserInterface(host, MSG_DISABLEDS);
            TW_IDENTITY source = host.Source();
            began = true;
            Say("worker's closeds " + std::to_string(host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source)));
        } else if (what == "enableds") {
            began = true;
            Say("worker's enableds " + std::to_string(UserInterface(host, MSG_ENABLEDS)));
        } else if (what == "transfer") {
            // The indicators off: nothing of the session needs a display.
            const bool ready = host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) == TWRC_SUCCESS &&
                               UserInterface(host, MSG_ENABLEDS, 0) == TWRC_SUCCESS &&
                               host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY;
            began = true;
            if (!ready) return Say("the worker's batch did not start");
            // The batch's triplets wait for the slow sheet: the exit comes meanwhile.
            const TW_UINT16 result = TransferOn(host);
            Say("worker's transfer " + std::to_string(result) + " condition " + std::to_string(Condition(host)));
        } else {
            for (int gets = 0;; ++gets) {
                TW_CAPABILITY cap{CAP_XFERCOUNT, 0, nullptr};
                const TW_UINT16 result = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
                began = true;
                if (cap.hContainer) host.FreeHandle(cap.hContainer);
                if (result != TWRC_SUCCESS) {
                    Say("worker's get failed after " + std::to_string(gets));
                    break;
                }
            }
        }
    });
    while (!began) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    Say("exiting");
    std::exit(0);
}

// The name of thread `id` of this process, with async-signal-safe calls
// only ("?" when unknown).
void WriteThreadName(int fd, long id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", id);
    char name[32] = "?\n";
    const int file = ::open(path, O_RDONLY);
    ssize_t got = file >= 0 ? ::read(file, name, sizeof name - 1) : -1;
    if (file >= 0) ::close(file);
    if (got <= 0) got = 2;
    ::write(fd, name, static_cast<std::size_t>(got));
}

// Whether thread `id` blocks every signal but the synchronous ones (its
// SigBlk line in /proc).
bool BlocksTheSignals(long id) {
    std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        for (int signal = 1; signal <= 64; ++signal) {
            if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGTRAP ||
                signal == SIGSYS || signal == SIGKILL || signal == SIGSTOP || signal == 32 || signal == 33)
                continue;  // the synchronous ones, the unblockable ones, the C library's own
            if (!(blocked & (1ULL << (signal - 1)))) return false;
        }
        return true;
    }
    return false;
}

// A window session up, then SIGTERM blocked on the main thread (the
// application's only thread) and sent to the process: every other thread
// (the source's, Qt's) must block it too, so that it stays pending until
// the main thread unblocks it and its handler, which exits 0, runs there.
int SigtermProcess(Host& host) {
    struct sigaction action {};
    action.sa_handler = [](int) {
        const bool main = ::syscall(SYS_gettid) == ::getpid();
        const char* said = main ? "handler on the main thread\n" : "handler on another thread: ";
        ::write(1, said, std::strlen(said));
        if (!main) WriteThreadName(1, ::syscall(SYS_gettid));
        std::exit(main ? 0 : 1);
    };
    ::sigaction(SIGTERM, &action, nullptr);
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return 1;
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    Say("ready");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // Qt's threads started
    std::string open;
    for (long id : KezTest::threadIdsOfProcess())
        if (id != ::getpid() && !BlocksTheSignals(id)) open += (open.empty() ? "" : ",") + KezTest::threadName(id);
    Say(open.empty() ? "every other thread blocks the signals" : "threads that take signals: " + open);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // another thread may take it meanwhile
    ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    for (;;) ::pause();
}

// The main thread takes the first image of a headless batch with the
// indicators on (the toolkit presents) and drops the rest, then ends with
// pthread_exit() while a worker enables the source again, transfers that
// batch, closes the source and calls exit(0): the main thread's end is not
// the process's.
int MainEnds(Host& host) {
    TW_PENDINGXFERS transfers{};
    if (!FirstImageOfAHeadlessBatch(host, transfers) ||
        host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers) != TWRC_SUCCESS)
        return 1;
    Say("one image on the main thread");
    std::thread([&host] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the main thread has ended
        std::string error;
        int images = 0;
        const bool ok = EnableHeadless(host) &&
                        host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
        Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
        const bool closed = UserInterface(host, MSG_DISABLEDS, 0) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        std::exit(ok && closed ? 0 : 1);
    }).detach();
    UserInterface(host, MSG_DISABLEDS, 0);
    ::pthread_exit(nullptr);
}

// Marks the end of the thread's thread_local objects (constructed once
// used on the thread).
std::atomic<bool> g_threadLocalsGone{false};
struct ThreadLocalMark {
    bool used = false;
    ~ThreadLocalMark() { g_threadLocalsGone = true; }
};
thread_local ThreadLocalMark t_mark;

// A worker opens the source, shows the window and sends DAT_STATUS, and
// leaves DISABLEDS and CLOSEDS to a pthread_key destructor, which runs
// after the thread's thread_local objects went. The worker must end and
// both triplets succeed; no process of the source is left.
int KeyDestructor(const char* bundle) {
    static std::atomic<int> disabled{-1}, closed{-1};
    static std::atomic<bool> localsFirst{false};
    pthread_key_t key;
    if (::pthread_key_create(&key, [](void* data) {
            Host& host = *static_cast<Host*>(data);
            localsFirst = g_threadLocalsGone.load();
            disabled = UserInterface(host, MSG_DISABLEDS);
            closed = host.CloseSource();
        }) != 0)
        return 1;
    static Host* const kept = new Host;  // the destructor's, left to the process's end
    Host& host = *kept;
    host.SetBlockingWaits(true);
    std::atomic<bool> shown{false};
    std::thread worker([&] {
        t_mark.used = true;
        std::string error;
        if (!OpenWaiting(host, bundle, &error) || UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) {
            std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
            return;
        }
        TW_STATUS status{};
        shown = host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS;
        ::pthread_setspecific(key, &host);
    });
    worker.join();
    Say("worker ended");
    if (!shown) return 1;
    Say(std::string(localsFirst ? "after" : "before") + " its thread_local objects went: disableds " +
        std::to_string(disabled) + " closeds " + std::to_string(closed));
    const bool left = KezTest::childrenNamedSettled(kSourceProcess, 0) != 0;
    if (!left) Say("no source process left");
    return localsFirst && disabled == TWRC_SUCCESS && closed == TWRC_SUCCESS && !left ? 0 : 1;
}

// The window up, 1100 triplets, then an exit handler that closes the
// source registered and exit(0): the handler's DISABLEDS and CLOSEDS
// succeed (it runs before the entry's own, registered at OPENDS), and the
// source's process is gone once CLOSEDS returned.
int ExitAfterManyTriplets(Host& host) {
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    Say("ready");
    for (int i = 0; i < 1100; ++i) {
        TW_STATUS status{};
        if (host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return 1;
    }
    static Host* const closing = &host;
    std::atexit([] {
        const TW_UINT16 disabled = UserInterface(*closing, MSG_DISABLEDS);
        const TW_UINT16 closed = closing->CloseSource();
        Say("exit handler: disableds " + std::to_string(disabled) + " closeds " + std::to_string(closed));
        if (KezTest::childrenNamedSettled(kSourceProcess, 0) == 0) Say("no source process left");
    });
    Say("exiting");
    std::exit(0);
}

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt() {
    struct sigaction action {};
    action.sa_handler = [](int) { g_interrupted = 1; };
    ::sigaction(SIGINT, &action, nullptr);
}

// The window up and a worker sending capability GETs in a loop; a SIGINT
// (sent once the window's question is up, which holds every triplet that
// is not the question's own) makes the main thread call exit(0). The exit
// handler registered before the source was opened joins the worker, whose
// GET fails with the exit's condition.
int QuestionGet(Host& host) {
    OnInterrupt();
    if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
    static std::atomic<bool> inGet{false};
    g_worker = std::thread([&host] {
        for (int gets = 0;; ++gets) {
            TW_CAPABILITY cap{CAP_XFERCOUNT, 0, nullptr};
            inGet = true;
            const TW_UINT16 result = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
            inGet = false;
            if (cap.hContainer) host.FreeHandle(cap.hContainer);
            if (result != TWRC_SUCCESS) {
                Say("worker's get failed after " + std::to_string(gets) + " condition " + std::to_string(Condition(host)));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Say("ready");
    while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Say(inGet ? "exiting while the worker waits in a get" : "exiting");
    std::exit(0);
}

// A headless batch with the indicators off (no display needed); its
// images taken until it ends or the application was interrupted (SIGINT,
// OnInterrupt), counted in `images`; whether it went well.
bool TakeImagesUntilInterrupted(Host& host, int& images) {
    std::vector<std::uint8_t> buffer;
    for (TW_UINT32 pending = 1; pending != 0 && !g_interrupted;) {
        TW_IMAGEINFO info{};
        if (host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
        TW_UINT16 rows;
        while ((rows = MemoryTransfer(host, info, buffer)) == TWRC_SUCCESS) {
        }
        TW_PENDINGXFERS transfers{};
        if (rows != TWRC_XFERDONE || host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS)
            return false;
        ++images;
        pending = transfers.Count;
    }
    return true;
}

// A terminal's Ctrl-C in the middle of a headless batch: SIGINT to the
// application's process group reaches the application alone, which ends
// the batch itself between two images (MSG_RESET, DISABLEDS, CLOSEDS, each
// answered by a source still there).
int InterruptedBatch(Host& host) {
    OnInterrupt();
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) != TWRC_SUCCESS) return 1;
    if (UserInterface(host, MSG_ENABLEDS, 0) != TWRC_SUCCESS) return 1;
    Say("ready");
    if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
    int images = 0;
    const bool ok = TakeImagesUntilInterrupted(host, images);
    if (!g_interrupted) {
        Say("the batch ended before the interrupt");
        return 1;
    }
    TW_PENDINGXFERS transfers{};
    const TW_UINT16 reset = host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers);
    const TW_UINT16 disabled = UserInterface(host, MSG_DISABLEDS, 0);
    const TW_UINT16 closed = host.CloseSource();
    Say("interrupted after " + std::to_string(images) + " images: reset " + std::to_string(reset) + " disableds " +
        std::to_string(disabled) + " closeds " + std::to_string(closed));
    return ok && reset == TWRC_SUCCESS && disabled == TWRC_SUCCESS && closed == TWRC_SUCCESS ? 0 : 1;
}

// One headless batch with the indicators off, whole, and the source
// disabled after it; the images it gave, or -1 when it went wrong.
int HeadlessBatch(Host& host) {
    const auto refused = [&](const char* what) {
        std::fprintf(stderr, "halvo_blocking_host: %s failed (condition %u)\n", what, unsigned{host.Status()});
        return -1;
    };
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) != TWRC_SUCCESS) return refused("CAP_INDICATORS");
    if (UserInterface(host, MSG_ENABLEDS, 0) != TWRC_SUCCESS) return refused("ENABLEDS");
    if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return refused("the wait for MSG_XFERREADY");
    int images = 0;
    std::string error;
    const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
    if (!ok) std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
    return ok && UserInterface(host, MSG_DISABLEDS, 0) == TWRC_SUCCESS ? images : -1;
}

// One OPENDS of the source at `bundle`, as another application's, said
// with its time; CLOSEDS after it when it opened.
int OpenOnce(const char* bundle) {
    Host host;
    TW_UINT16 condition = 0;
    const Clock::time_point start = Clock::now();
    const bool opened = host.OpenSource(bundle, &condition);
    Say("another application: " + (opened ? std::string("opened") : "condition " + std::to_string(condition)) + " after " +
        std::to_string(MillisecondsSince(start)) + " ms");
    if (opened) host.CloseSource();
    return 0;
}

// The openers that meet this process's session holding the scanner, each
// said with its answer and time, then this session's CLOSEDS.
int SecondOpeners(Host& host, const char* bundle) {
    TW_IDENTITY source = host.Source();
    Clock::time_point start = Clock::now();
    const TW_UINT16 again = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    const long long took = MillisecondsSince(start);
    Say("in the process: " + std::to_string(again) + " condition " + std::to_string(Condition(host)) + " after " +
        std::to_string(took) + " ms");

    // Another application: this program again.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const char* const arguments[] = {self.c_str(), bundle, "open-once", nullptr};
    pid_t other = -1;
    if (::posix_spawn(&other, self.c_str(), nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0) return 1;
    if (WaitForChild(other) != 0) return 1;

    // A forked child: its copy of the session closed first, then its own.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        Say("the child's closeds " + std::to_string(host.CloseSource()));
        Host own;
        TW_UINT16 condition = 0;
        const Clock::time_point opening = Clock::now();
        const bool opened = own.OpenSource(bundle, &condition);
        Say("the child: " + (opened ? std::string("opened") : "condition " + std::to_string(condition)) + " after " +
            std::to_string(MillisecondsSince(opening)) + " ms");
        if (opened) own.CloseSource();
        // Ended without the exit's handlers: under the address checker, the
        // leak check at a forked child's exit lists the parent's main thread,
        // which it cannot stop, and says so as a report.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    if (child < 0 || WaitForChild(child) != 0) return 1;

    start = Clock::now();
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed) + " after " + std::to_string(MillisecondsSince(start)) + " ms");
    return closed == TWRC_SUCCESS ? 0 : 1;
}

// ENABLEDS with the window where none can show, then the session's batch
// without it (HeadlessBatch) in the same process of the source's.
int NoWindow(Host& host, long source) {
    const TW_UINT16 shown = UserInterface(host, MSG_ENABLEDS);
    Say("window: " + std::to_string(shown) + " condition " + std::to_string(shown == TWRC_SUCCESS ? 0 : Condition(host)));
    if (shown == TWRC_SUCCESS) return 1;
    const int images = HeadlessBatch(host);
    Say("headless: images " + std::to_string(images));
    if (SourceProcess() == source) Say("the same process");
    const bool closed = host.CloseSource() == TWRC_SUCCESS;
    if (closed) Say("closed");
    return images > 0 && closed ? 0 : 1;
}

// The source's process killed (SIGKILL) 300 ms into the transfers of the
// batch's second image: the triplet in flight then, or the next one, and
// every later one fail with TWCC_OPERATIONERROR (DAT_STATUS tells it), the
// first image's rows stay the application's, CLOSEDS succeeds, and the
// source opens again and scans a batch.
int SourceKilled(Host& host, const char* bundle, long source) {
    if (source <= 0 || !EnableHeadless(host)) return 1;
    TW_IMAGEINFO info{};
    if (host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return 1;
    // The first image, kept as the application got it.
    std::vector<std::uint8_t> page, strip(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
    const std::size_t length = static_cast<std::size_t>(info.ImageLength);
    std::size_t bytesPerRow = 0;
    TW_UINT16 rows;
    do {
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(strip.size()), strip.data()};
        rows = host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (rows == TWRC_SUCCESS || rows == TWRC_XFERDONE) {
            page.insert(page.end(), strip.begin(), strip.begin() + xfer.BytesWritten);
            bytesPerRow = xfer.BytesPerRow;
        }
    } while (rows == TWRC_SUCCESS);
    TW_PENDINGXFERS transfers{};
    if (rows != TWRC_XFERDONE || host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS ||
        transfers.Count == 0)
        return 1;
    std::atomic<bool> inTransfer{false};
    std::thread killer([&] {
        while (!inTransfer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the call, which waits seconds for the sheet
        ::kill(static_cast<pid_t>(source), SIGKILL);
        Say("killed the source's process");
    });
    inTransfer = true;
    // The batch's transfers go on until one fails (a sheet takes 2.5 s to
    // feed: the batch cannot end first).
    const TW_UINT16 inFlight = TransferOn(host);
    killer.join();
    const TW_UINT16 condition = Condition(host);
    const TW_UINT16 later = host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    const TW_UINT16 laterCondition = Condition(host);
    Say("the triplet in flight " + std::to_string(inFlight) + " condition " + std::to_string(condition) + ", a later one " +
        std::to_string(later) + " condition " + std::to_string(laterCondition));
    // Whole (every row) and printed (not one value throughout).
    const bool kept = !page.empty() && page.size() == length * bytesPerRow &&
                      std::count(page.begin(), page.end(), page.front()) != static_cast<long>(page.size());
    Say(kept ? "the first page kept" : "the first page lost");
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + std::to_string(closed));
    std::string error;
    if (!OpenWaiting(host, bundle, &error)) {
        std::fprintf(stderr, "halvo_blocking_host: reopening: %s\n", error.c_str());
        return 1;
    }
    const int images = HeadlessBatch(host);
    const bool closedAgain = host.CloseSource() == TWRC_SUCCESS;
    Say("reopened: images " + std::to_string(images) + (closedAgain ? ", closed" : ""));
    return inFlight == TWRC_FAILURE && condition == TWCC_OPERATIONERROR && later == TWRC_FAILURE &&
                   laterCondition == TWCC_OPERATIONERROR && kept && closed == TWRC_SUCCESS && images > 0 && closedAgain
               ? 0
               : 1;
}

// An application that reaps every child that ends with wait() (a thread
// of its own blocked in it): two sessions, each a headless batch and
// CLOSEDS, and a child of the application's own that exits 7 between
// them, whose status the application's wait() gets (the entry reaps none
// of the application's children).
int ReapsEveryChild(Host& host, const char* bundle) {
    static std::mutex mutex;
    static std::vector<std::pair<pid_t, int>> reaped;
    std::thread([] {
        for (;;) {
            int status = 0;
            const pid_t child = ::wait(&status);
            if (child < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::lock_guard<std::mutex> hold(mutex);
            reaped.emplace_back(child, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }).detach();
    const int first = HeadlessBatch(host);
    const TW_UINT16 closed = host.CloseSource();
    const pid_t own = ::fork();
    if (own == 0) ::_exit(7);
    std::string error;
    if (!OpenWaiting(host, bundle, &error)) {
        std::fprintf(stderr, "halvo_blocking_host: reopening: %s\n", error.c_str());
        return 1;
    }
    const int second = HeadlessBatch(host);
    const TW_UINT16 closedAgain = host.CloseSource();
    Say("images " + std::to_string(first) + " and " + std::to_string(second) + ", closeds " + std::to_string(closed) +
        " and " + std::to_string(closedAgain));
    int ownStatus = -1;
    for (int i = 0; i < 1000 && ownStatus < 0; ++i) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            for (const auto& [child, status] : reaped)
                if (child == own) ownStatus = status;
        }
        if (ownStatus < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Say("own child reaped with " + std::to_string(ownStatus));
    return first > 0 && second > 0 && closed == TWRC_SUCCESS && closedAgain == TWRC_SUCCESS && ownStatus == 7 ? 0 : 1;
}

// A worker sends ENABLEDS with the window while the main thread calls
// exit(0) at once; the worker joined by the exit handler registered before
// the source was opened, or detached.
int WorkerEnablesAtTheExit(Host& host, bool joined) {
    g_worker = std::thread([&host] { UserInterface(host, MSG_ENABLEDS); });
    if (!joined) g_worker.detach();
    Say("exiting");
    std::exit(0);
}

#ifdef KEZ_HOST_WATCHES_TOOLKIT
// How many times the source's process's test timer has fired (the file
// HALVO_SOURCE_TURNS names, which its main loop rewrites every 10 ms).
long long SourceLoopTurns() {
    std::ifstream file(g_childFolder + "/turns");
    long long fired = 0;
    file >> fired;
    return fired;
}

// The transfers of the batch the window's Scan started, each triplet
// timed against the test timer of the source's process's main loop. A call
// that waited 2 s or more for the feeder must have seen the timer fire
// (the source's process turned its loop, where the window and its timers
// run, while the scanner fed). Counted, not timed: a busy machine may
// delay any single turn, but a wait that turned nothing sees no tick at
// all.
bool TransfersTurnTheSourcesLoop(Host& host) {
    const Clock::time_point start = Clock::now();
    int waited = 0;
    bool turned = true;
    const auto timed = [&](const char* name, TW_UINT16 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        const long long before = SourceLoopTurns();
        const long long began = MillisecondsSince(start);
        const TW_UINT16 result = host.Send(dg, dat, msg, data);
        const long long took = MillisecondsSince(start) - began;
        const long long ticks = SourceLoopTurns() - before;
        if (took >= 2000) {
            ++waited;
            std::printf("%s waited %lld ms; the source's loop timer fired %lld times\n", name, took, ticks);
            if (ticks < 10) turned = false;
        }
        return result;
    };
    int images = 0;
    for (TW_UINT16 pending = 1; pending != 0 && images < 10;) {
        TW_IMAGEINFO info{};
        if (timed("DAT_IMAGEINFO", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
        TW_UINT16 result;
        do {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
            result = timed("DAT_IMAGEMEMXFER", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        } while (result == TWRC_SUCCESS);
        if (result != TWRC_XFERDONE) return false;
        ++images;
        TW_PENDINGXFERS transfers{};
        if (timed("MSG_ENDXFER", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS) return false;
        pending = static_cast<TW_UINT16>(transfers.Count);
    }
    Say("images " + std::to_string(images) + " waited " + std::to_string(waited));
    if (waited == 0) std::fprintf(stderr, "halvo_turning_host: no call waited for the feeder\n");
    return turned && waited > 0;
}

// A worker sends over a thousand triplets with the window up; then the
// application makes its own QCoreApplication, late, and a Qt global for
// the first time (the MIME database's), which a timer of its own uses
// every millisecond, and calls exit(0) from inside its loop: the process
// ends with status 0 (once the source's own toolkit in the application's
// process had made the application's QCoreApplication, and a late global's
// exit handler ran under the toolkit's timer).
int LateGlobal(Host& host) {
    std::thread worker([&host] {
        for (int i = 0; i < 1100; ++i) {
            TW_STATUS status{};
            if (host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) std::exit(1);
        }
    });
    worker.join();
    if (QCoreApplication::instance()) return 1;  // none but the application's own may be here
    static int argc = 1;
    static char name[] = "halvo_turning_host";
    static char* argv[] = {name, nullptr};
    QCoreApplication* application = new QCoreApplication(argc, argv);
    auto* use = new QTimer;
    QObject::connect(use, &QTimer::timeout, [] { (void)QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")); });
    use->start(1);
    QTimer::singleShot(100, [] {
        Say("exiting");
        std::exit(0);
    });
    application->exec();
    return 1;
}

// A Qt application's batch worker, owned by an object whose destructor
// tells it to quit and joins it, as a window's or a controller's worker is.
// The worker (a std::thread or a QThread) opens the source itself and takes
// a headless batch with the indicators on, page by page by memory
// transfers, each page counted once all its rows came; between pages it
// looks at the quit flag and, when set, ends the batch and closes the
// source. A triplet that fails ends the batch too: the worker closes the
// source and ends.
class BatchWorker {
public:
    BatchWorker(std::string bundle, bool qthread) : m_bundle(std::move(bundle)), m_qthread(qthread) {}
    ~BatchWorker() {
        m_quit = true;
        if (!m_started) return;
        if (m_qt) m_qt->wait();
        else m_thread.join();
        Say("worker joined");
    }
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void start() {
        m_began = Clock::now();
        m_started = true;
        if (m_qthread) {
            m_qt.reset(QThread::create([this] { run(); }));
            m_qt->start();
        } else {
            m_thread = std::thread([this] { run(); });
        }
    }
    int pages() const { return m_pages; }
    long long since() const { return MillisecondsSince(m_began); }
    bool ended() const { return m_ended; }

private:
    void run() {
        Host host;
        host.SetBlockingWaits(true);
        std::string error;
        if (!OpenWaiting(host, m_bundle.c_str(), &error)) {
            std::fprintf(stderr, "halvo_turning_host: the worker: %s\n", error.c_str());
            m_ended = true;
            return;
        }
        Say("source " + std::to_string(SourceProcess()) + " at " + std::to_string(MillisecondsSince(m_began)) + " ms");
        std::string failure;  // the first triplet that failed, with its condition
        const auto answered = [&](const char* name, TW_UINT16 result, TW_UINT16 success = TWRC_SUCCESS) {
            if (result != success && failure.empty())
                failure = std::string(name) + " answered " + std::to_string(result) + " condition " +
                          std::to_string(Condition(host));
            return result == success;
        };
        const char* how = "failed";
        if (answered("CAP_INDICATORS", host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1)) &&
            answered("MSG_ENABLEDS", UserInterface(host, MSG_ENABLEDS, 0)) &&
            answered("the wait for MSG_XFERREADY", host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY ? 0 : 1)) {
            Say("batch ready at " + std::to_string(MillisecondsSince(m_began)) + " ms");
            how = takeBatch(host, answered);
        }
        const TW_UINT16 closed = host.CloseSource();
        Say("worker ended, whole pages: " + std::to_string(m_pages) + ", " + how + "; first failure: " +
            (failure.empty() ? std::string("none") : failure) + "; closeds " + std::to_string(closed));
        m_ended = true;
    }

    // The batch's pages until it ends, a triplet fails or the quit comes;
    // which of them ended it ("the batch ended", "failed", "quit").
    template <typename Answered>
    const char* takeBatch(Host& host, const Answered& answered) {
        std::vector<std::uint8_t> buffer;
        for (;;) {
            if (m_quit) {
                TW_PENDINGXFERS transfers{};
                answered("MSG_RESET", host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers));
                answered("MSG_DISABLEDS", UserInterface(host, MSG_DISABLEDS, 0));
                return "quit";
            }
            TW_IMAGEINFO info{};
            if (!answered("DAT_IMAGEINFO", host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info))) return "failed";
            buffer.resize(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
            long rows = 0;
            TW_UINT16 result;
            do {
                TW_IMAGEMEMXFER xfer{};
                xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
                result = host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
                if (result == TWRC_SUCCESS || result == TWRC_XFERDONE) rows += xfer.Rows;
            } while (result == TWRC_SUCCESS);
            if (!answered("DAT_IMAGEMEMXFER", result, TWRC_XFERDONE)) return "failed";
            TW_PENDINGXFERS transfers{};
            if (!answered("MSG_ENDXFER", host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers))) return "failed";
            if (rows != info.ImageLength) {
                Say("page " + std::to_string(m_pages + 1) + " broken: " + std::to_string(rows) + " rows of " +
                    std::to_string(info.ImageLength));
                return "failed";
            }
            Say("page " + std::to_string(++m_pages) + " whole at " + std::to_string(MillisecondsSince(m_began)) + " ms");
            if (transfers.Count == 0) {
                answered("MSG_DISABLEDS", UserInterface(host, MSG_DISABLEDS, 0));
                return "the batch ended";
            }
        }
    }

    const std::string m_bundle;
    const bool m_qthread;
    bool m_started = false;
    Clock::time_point m_began;
    std::thread m_thread;
    std::unique_ptr<QThread> m_qt;
    std::atomic<bool> m_quit{false}, m_ended{false};
    std::atomic<int> m_pages{0};
};

// A Qt application quitting in the middle of a worker's batch: its
// QApplication's loop quits 300 ms after the worker's first page (the
// worker then waits for the next sheet's feed), exec() returns and main
// returns. The worker's owner is a local of main's, made after the
// QApplication and destroyed before it, or a static made before the source
// was opened, destroyed in the exit after the entry's exit handler has run.
// Its destructor joins the worker.
int QtQuit(const char* bundle, bool staticOwner, bool qthread) {
    BatchWorker* made = nullptr;
    if (staticOwner) {
        static BatchWorker owner(bundle, qthread);  // made before the source is opened
        made = &owner;
    }
    static int argc = 1;
    static char name[] = "halvo_turning_host";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    std::optional<BatchWorker> local;
    BatchWorker& worker = made ? *made : local.emplace(bundle, qthread);
    worker.start();
    bool quitting = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (worker.ended()) return QCoreApplication::quit();  // the batch went wrong, or ended before the quit
        if (quitting || worker.pages() < 1) return;
        quitting = true;
        QTimer::singleShot(300, [&] {
            Say("quitting after page " + std::to_string(worker.pages()) + " at " + std::to_string(worker.since()) + " ms");
            QCoreApplication::quit();
        });
    });
    watch.start(20);
    application.exec();
    Say("exec returned");
    Say(staticOwner ? "main returns, the worker's owner left to the exit" : "main returns, the worker's owner destroyed");
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string usedAs = argc >= 3 ? argv[2] : "";
#ifdef KEZ_HOST_WATCHES_TOOLKIT
    const bool qtQuit = argc == 5 && usedAs == "qt-quit" && (std::string(argv[3]) == "local" || std::string(argv[3]) == "static") &&
                        (std::string(argv[4]) == "thread" || std::string(argv[4]) == "qthread");
#else
    const bool qtQuit = false;
#endif
    if (argc != 3 && !(argc == 5 && usedAs == "exit-joins") && !(argc == 4 && usedAs == "worker-enableds") && !qtQuit) {
        std::fprintf(stderr, "usage: halvo_blocking_host BUNDLE scan|setup|in-callback|sigint|return|progress|quiet|\n"
                             "worker-exit|invoke-wait|two-threads|fork|sigterm-window|sigterm-headless|hand-to-main|\n"
                             "fork-after-window|main-ends|exit-between|sigterm-process|key-destructor|exit-after-many|\n"
                             "question-get|interrupted-batch|source-killed|reaps-all|no-window|second-opener|turns|late-global\n"
                             "       halvo_blocking_host BUNDLE exit-joins closeds|enableds|get|transfer MS\n"
                             "       halvo_blocking_host BUNDLE worker-enableds joined|detached\n"
                             "       halvo_turning_host BUNDLE qt-quit local|static thread|qthread\n");
        return 2;
    }
    const std::string mode = argv[2];
    if (const char* scenario = std::getenv("KEZ_SIM_SCENARIO")) {
        g_childFolder = scenario;
        g_childFolder.erase(g_childFolder.find_last_of('/') == std::string::npos ? 0 : g_childFolder.find_last_of('/'));
    }
    g_hostsNoGlib = std::getenv("QT_NO_GLIB") ? std::getenv("QT_NO_GLIB") : "unset";
    const std::set<long> threadsAtStart = KezTest::threadIdsOfProcess();
    if (mode == "worker-exit") return WorkerExit(argv[1]);
    if (mode == "open-once") return OpenOnce(argv[1]);
    if (mode == "key-destructor") return KeyDestructor(argv[1]);
#ifdef KEZ_HOST_WATCHES_TOOLKIT
    if (mode == "qt-quit") return QtQuit(argv[1], std::string(argv[3]) == "static", std::string(argv[4]) == "qthread");
#endif
    // Made before the source is loaded and opened.
    if (mode == "exit-joins" || mode == "question-get" || mode == "worker-enableds") JoinTheWorker();
    if (mode == "fork-after-window") MadeBeforeTheSource();
    if (mode == "turns") ::setenv("HALVO_SOURCE_TURNS", (g_childFolder + "/turns").c_str(), 1);
    // Left to the process's end: the source is unloaded by the exit.
    static Host* const leftToTheEnd = new Host;
    Host& host = *leftToTheEnd;
    host.SetBlockingWaits(true);
    std::string error;
    if (!OpenWaiting(host, argv[1], &error)) {
        std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
        return 1;
    }
    const long source = SourceProcess();
    Say("source " + std::to_string(source));
    host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF);
    if (mode == "scan") {
        ScanSettings settings;
        settings.window = ScanSettings::Window::Show;
        settings.negotiate = false;
        int pages = 0, bits = 0;
        Say("ready");
        const bool ok = host.Scan(settings, [&](const ScannedImage& image) {
            ++pages;
            bits = image.info.BitsPerPixel;
            return true;
        }, &error, std::chrono::seconds(50));
        Say("pages " + std::to_string(pages) + " bits " + std::to_string(bits));
        if (!ok) std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
        const bool closed = host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return ok && closed ? 0 : 1;
    }
#ifdef KEZ_HOST_WATCHES_TOOLKIT
    if (mode == "turns") {
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return 1;
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
        if (!TransfersTurnTheSourcesLoop(host)) return 1;
        Say("turned");
        const bool closed = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return closed ? 0 : 1;
    }
#endif
#ifdef KEZ_HOST_WATCHES_TOOLKIT
    if (mode == "late-global") {
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        return LateGlobal(host);
    }
#endif
    if (mode == "progress" || mode == "quiet") {
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, mode == "progress") != TWRC_SUCCESS) return 1;
        if (UserInterface(host, MSG_ENABLEDS, 0) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
        int images = 0;
        const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
        Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
        UserInterface(host, MSG_DISABLEDS, 0);
        Say(ShowsOnTheDisplay(source) ? "toolkit started" : "toolkit not started");
        if (KezTest::threadsNamed("QXcbEventQueue") != 0) Say("a toolkit in the application's process");
        if (host.CloseSource() != TWRC_SUCCESS) return 1;
        Say("left " + LeftBehind(threadsAtStart));
        return 0;
    }
    if (mode == "setup") {
        if (UserInterface(host, MSG_ENABLEDSUIONLY) != TWRC_SUCCESS) return 1;
        Say("ready");
        const auto message = host.WaitForCallback(std::chrono::seconds(50));
        if (message != MSG_CLOSEDSOK) return 1;
        Say("closedsok");
        const bool closed = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return closed ? 0 : 1;
    }
    if (mode == "in-callback") {
        std::atomic<int> closed{0};  // 1 closed, 2 refused
        host.SetCallbackHook([&](TW_UINT16 message) {
            if (message != MSG_CLOSEDSREQ) return;
            TW_IDENTITY source = host.Source();
            const bool ok = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS &&
                            host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) == TWRC_SUCCESS;
            closed = ok ? 1 : 2;
        });
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_CLOSEDSREQ) return 1;
        // The callback's own closing may still be under way on the source's thread.
        for (int i = 0; i < 200 && closed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (closed != 1) return 1;
        Say("closed");
        host.Unload();
        return 0;
    }
    if (mode == "invoke-wait") return InvokeWait(host);
    if (mode == "two-threads") return TwoThreads(host);
    if (mode == "fork") return Fork(host);
    if (mode == "sigterm-window" || mode == "sigterm-headless") return SigtermInATransfer(host, mode == "sigterm-window");
    if (mode == "hand-to-main") return HandToMain(host);
    if (mode == "main-ends") return MainEnds(host);
    if (mode == "exit-between") return ExitBetweenTransfers(host);
    if (mode == "fork-after-window") return ForkAfterWindow(host, g_childFolder);
    if (mode == "exit-joins") return ExitJoins(host, argv[3], std::atoi(argv[4]));
    if (mode == "sigterm-process") return SigtermProcess(host);
    if (mode == "exit-after-many") return ExitAfterManyTriplets(host);
    if (mode == "question-get") return QuestionGet(host);
    if (mode == "interrupted-batch") return InterruptedBatch(host);
    if (mode == "source-killed") return SourceKilled(host, argv[1], source);
    if (mode == "no-window") return NoWindow(host, source);
    if (mode == "second-opener") return SecondOpeners(host, argv[1]);
    if (mode == "reaps-all") return ReapsEveryChild(host, argv[1]);
    if (mode == "worker-enableds") return WorkerEnablesAtTheExit(host, std::string(argv[3]) == "joined");
    if (mode == "sigint" || mode == "return") {
        if (mode == "sigint") {
            struct sigaction action {};
            action.sa_handler = [](int) { std::exit(0); };
            ::sigaction(SIGINT, &action, nullptr);
        }
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (mode == "return") {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return 0;
        }
        for (;;) ::pause();
    }
    std::fprintf(stderr, "halvo_blocking_host: unknown mode %s\n", mode.c_str());
    return 2;
}
