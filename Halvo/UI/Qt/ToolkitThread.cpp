#include "Halvo/UI/Qt/ToolkitThread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <xcb/xcb.h>

#include "Halvo/Core/Base/LastingObject.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/SourceThreads.h"
#include "Halvo/Core/Base/UIController.h"
#include "Kez/QuietThread.h"
#include "Platform/RunLoop.h"

namespace HalvoUI::QtUI::ToolkitThread {

namespace {

// The QApplication the source makes on its toolkit thread. Every event it
// delivers on that thread runs under the source's lock while the toolkit
// serves a window, so a window action and a triplet never run the source at
// once. The first paints of each window register the thread's exit handler
// again (see RegisterAgain).
class SourceApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// One piece of handed-over work and its caller's own completion.
struct Handoff {
    const std::function<void()>* work;
    bool taken = false;  // by the thread, which may touch it until it is done or the thread parks
    bool done = false;
    std::exception_ptr failure;
};

// The thread's one state, and what goes with it.
struct Toolkit {
    enum class State {
        Idle,      // no toolkit: the thread (if made) parks until a start
        Starting,  // a start asked for the application
        Running,   // the application turns
        Stopping,  // asked to stop: the loop ends after what it delivers
        Forked,    // a forked child: the thread is not there
    };

    // Between the application's threads and the toolkit's; never taken on
    // the process's exit, which reads the atomics only.
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;  // never joined: it parks between toolkits
    std::atomic<bool> made{false};
    std::atomic<std::thread::id> id{};
    std::atomic<State> state{State::Idle};  // written under the mutex
    // Started to serve a window: the triplets run on the thread, and its
    // events and handed-over work run under the source's lock. Else it
    // only presents, and runs none of the source's code.
    std::atomic<bool> servesTriplets{false};
    // The process exits: nothing starts, nothing is handed over, the
    // thread parks.
    std::atomic<bool> retired{false};
    std::atomic<bool> parked{false};   // for good, once retired
    // An application thread that used the source ends, or calls exit(),
    // which ends its thread-local objects before any exit handler runs:
    // the thread holds (touches Qt no more) until that thread has gone,
    // or for good if the exit goes on (ThreadEnds).
    std::atomic<pid_t> heldFor{0};
    std::atomic<bool> held{false};
    // A host with a QApplication of its own, whose window session an
    // application thread other than its GUI thread started: the session's
    // triplets are handed to the application's GUI thread, as to the
    // toolkit's (RunOnHostsThread), until CLOSEDS.
    std::atomic<bool> hostServes{false};
    std::atomic<int> inCallback{0};    // an application's callback made in place on the thread
    std::list<Handoff*> handoffs;      // under the mutex, oldest first (a list: made empty, it holds no memory)
    // What wakes the thread's loops (work handed over, a stop, the exit):
    // made with the thread and never closed, so a wake-up never meets a
    // dispatcher that is going; each application watches it.
    int wakeFd = -1;
    std::atomic<SourceApplication*> application{nullptr};
    WindowLibrary library;

    bool onThread() const { return made && id.load() == std::this_thread::get_id(); }
    // A write to an eventfd: a signal handler's exit may wake it too.
    void wake() const {
        if (wakeFd >= 0) ::eventfd_write(wakeFd, 1);
    }
    // The calling thread serves the triplets: the toolkit's, or the host's
    // GUI thread while it serves a worker's session.
    bool servesHere() const {
        if (onThread()) return true;
        if (!hostServes) return false;
        QCoreApplication* host = QCoreApplication::instance();
        return host && QThread::currentThread() == host->thread();
    }
    // Retired, and the thread touches no caller's work any more.
    bool letGo() const { return retired && (!made || parked || state == State::Forked); }
};

Toolkit& TheToolkit() {
    return LastingObject<Toolkit>();  // outlives the exit handlers
}

using State = Toolkit::State;

// The source's callback thread: the callbacks a window's event causes,
// one at a time, in order. Those still queued when their session ends are
// dropped, and none goes out once the process exits.
struct Callbacks {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::function<void()>> calls;
    bool made = false;
};

Callbacks& TheCallbacks() { return LastingObject<Callbacks>(); }

void AtExit(int status, void*);

// The exit handler runs before every handler registered before it, Qt's
// process-wide state among them, which Qt makes as it first needs it (a
// window's first paint makes fonts, styles and pixmap caches, a progress
// bar's first chunk a gradient cache): it is registered with the thread,
// after the application is made and has painted the source's kinds of
// controls off screen, and again after paints and handed-over work, the
// first kMostRegistrations times (Qt's state is made by then). It does its
// work once, the later runs return at once.
void RegisterExitHandler() { ::on_exit(&AtExit, nullptr); }

constexpr int kMostRegistrations = 1024;
std::atomic<int> g_registrations{0};

void RegisterAgain() {
    if (g_registrations.fetch_add(1) < kMostRegistrations) RegisterExitHandler();
}

void HoldForThreadsEnd();

// A thread that calls exit() ends its own thread-local objects before any
// exit handler runs, whatever was registered when: this one, on every
// application thread that opened the source or sent a triplet since the
// toolkit's thread was made, holds the toolkit's thread before Qt's
// process-wide state can go. The same happens when such a thread just
// ends; the toolkit's thread goes on once it has gone.
struct ThreadEnds {
    ~ThreadEnds() { HoldForThreadsEnd(); }
};

void WatchThreadsEnd() {
    thread_local ThreadEnds watch;
    (void)watch;
}

bool SourceApplication::notify(QObject* receiver, QEvent* event) {
    // Qt's own threads (its D-Bus connection's) deliver through here too:
    // they never run the source and take no lock.
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    bool delivered = false;
    if (TheToolkit().servesTriplets) {
        SourceLockHold hold;
        delivered = QApplication::notify(receiver, event);
    } else {
        delivered = QApplication::notify(receiver, event);
    }
    // A window's repaint (its widgets' paints inside) has ended.
    if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->isWindow())
        RegisterAgain();
    return delivered;
}

// The module stays loaded from the thread's start (as Qt does): the thread
// runs its code until the process ends.
void PinModule() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&AtExit), &self) && self.dli_fname)
        ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// A forked child has only the thread that forked: the toolkit's and the
// callback thread, and whatever they held, are not there, nor the parent's
// callers waiting for work (their hand-offs are left to it).
void ForgetThreadsInChild() {
    Toolkit& t = TheToolkit();
    ::new (static_cast<void*>(&t.mutex)) std::mutex;
    ::new (static_cast<void*>(&t.changed)) std::condition_variable;
    ::new (static_cast<void*>(&t.thread)) std::thread;
    ::new (static_cast<void*>(&t.handoffs)) std::list<Handoff*>;
    t.made = false;
    t.state = State::Forked;
    t.application = nullptr;
    Callbacks& c = TheCallbacks();
    ::new (static_cast<void*>(&c.mutex)) std::mutex;
    ::new (static_cast<void*>(&c.changed)) std::condition_variable;
    ::new (static_cast<void*>(&c.calls)) std::list<std::function<void()>>;
    c.made = false;
}

// The process exits: the thread stops where it is, for good, and touches
// Qt no more, its holds of the source's lock kept (the source's frames
// below it are never returned to, and the object they use is left). Before,
// from a loop, it ends the timer of Qt's pixmap cache, whose exit handler
// would stop it from another thread; and the source goes here, its window
// left as it is, where its run loops still are (the exiting thread's own
// loop has gone with its thread-local objects), unless a triplet, a
// callback or the window's own code runs it.
[[noreturn]] void Park(bool fromALoop) {
    Toolkit& t = TheToolkit();
    if (fromALoop) {
        QPixmapCache::clear();
        unloadSourceNow(true);
    }
    t.parked = true;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Whether thread `id` of this process has gone (a main thread that ended
// with pthread_exit() stays as a zombie).
bool ThreadGone(pid_t id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(id));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return true;
    char state = '?';
    const bool read = std::fscanf(file, "%*d (%*[^)]) %c", &state) == 1;
    std::fclose(file);
    return read && (state == 'Z' || state == 'X');
}

// On the toolkit's thread, wherever it may stop (every turn of its loops,
// its idle wait, the end of an application's callback it made): parks once
// the process exits, and holds while an application thread that used the
// source ends (its exit may go on to Qt's exit handlers). `fromALoop` while
// Qt's state is whole: the pixmap cache's timer is ended first, which Qt's
// exit handler would stop from another thread.
void Hold(bool fromALoop) {
    Toolkit& t = TheToolkit();
    bool qtWhole = true;
    for (pid_t by; !t.retired && (by = t.heldFor) != 0;) {
        if (qtWhole) {
            if (fromALoop) QPixmapCache::clear();
            qtWhole = false;
            t.held = true;
        }
        if (ThreadGone(by)) t.heldFor.compare_exchange_strong(by, 0);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (t.retired) Park(fromALoop && qtWhole);
    t.held = false;
}

// Handed-over work, run under the source's lock while the toolkit serves a
// window; what it throws goes to its caller.
void Run(Toolkit& t, Handoff& handoff) {
    try {
        if (t.servesTriplets) {
            SourceLockHold hold;
            (*handoff.work)();
        } else {
            (*handoff.work)();
        }
    } catch (...) {
        handoff.failure = std::current_exception();
    }
    RegisterAgain();  // after whatever the work made of Qt's
    std::lock_guard<std::mutex> hold(t.mutex);
    handoff.done = true;
    t.changed.notify_all();
}

// Qt's process-wide painting state that it makes as it first paints (the
// pixmap cache, the style's caches, the gradient cache a progress bar's
// chunk needs, the fonts), made now by painting the source's kinds of
// controls off screen, so that their exit handlers are registered before
// the thread's.
void MakeQtsPaintingState() {
    QImage canvas(160, 40, QImage::Format_ARGB32_Premultiplied);
    QPixmap none;
    QPixmapCache::find(QStringLiteral("halvo"), &none);
    QProgressBar bar;
    bar.resize(canvas.size());
    bar.setRange(0, 100);
    bar.setValue(50);
    bar.render(&canvas);
    bar.setRange(0, 0);  // busy
    bar.render(&canvas);
    QPushButton button(QStringLiteral("Cancel"));
    button.resize(canvas.size());
    button.render(&canvas);
    QPainter painter(&canvas);
    QLinearGradient gradient(0, 0, 0, 40);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Qt::black);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(1, 1, 100, 30), 4, 4);
}

bool DisplayReachable(const Toolkit& t) { return t.library.displayReachable && t.library.displayReachable(); }

// The application, made with the host's environment as it was. Qt's xcb
// platform picks its event dispatcher by QT_NO_GLIB alone, as the
// application is made, and only its own dispatchers turn the X events (one
// set beforehand would leave the window dead); a GLib one would take the
// process's default GLib context, which is the host's. So the variable
// stands while the application is made, and the host's own value (or none)
// comes back at once. An application thread's getenv() meanwhile races with
// it, as with any setenv() (docs/twain-data-source.md says so).
SourceApplication* MakeApplication() {
    static int argc = 1;
    static char name[] = "halvo";
    static char* argv[] = {name, nullptr};
    const char* hosts = std::getenv("QT_NO_GLIB");
    const std::string kept = hosts ? hosts : "";
    const bool had = hosts != nullptr;
    ::setenv("QT_NO_GLIB", "1", 1);
    SourceApplication* application = new SourceApplication(argc, argv);
    if (had) ::setenv("QT_NO_GLIB", kept.c_str(), 1);
    else ::unsetenv("QT_NO_GLIB");
    return application;
}

// One toolkit's life on the thread, from its application made (or not:
// start() then fails) to its application deleted.
void Serve(Toolkit& t) {
    Kez::Platform::RunLoop::takeMainLoop();
    // An X server whose last client leaves resets itself, and Qt aborts
    // when its connection falls into that moment: a connection of ours is
    // held from before the display is tried until Qt has its own, made
    // again while the server resets (one that was just left, as the
    // display's check leaves it).
    const char* display = std::getenv("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = display && *display && platform != "offscreen" && platform != "minimal";
    xcb_connection_t* held = nullptr;
    for (int tries = 0; x11 && tries < 40; ++tries) {
        held = xcb_connect(nullptr, nullptr);
        if (held && xcb_connection_has_error(held) == 0) break;
        if (held) xcb_disconnect(held);
        held = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SourceApplication* application = nullptr;
    if ((!x11 || held) && DisplayReachable(t)) {
        application = MakeApplication();
        // An exit that began meanwhile waits for this thread to park:
        // Qt's process-wide state must not go while it is made.
        Hold(false);
        if (t.library.setUpAroundApplication) t.library.setUpAroundApplication();
        static bool made = false;  // Qt's state lasts for the process
        if (!made) {
            made = true;
            MakeQtsPaintingState();
            if (t.library.makeStateForTheWindows) t.library.makeStateForTheWindows();
        }
        RegisterExitHandler();
        // Every turn of any loop of the thread's, nested ones included,
        // parks it once the process exits; a wake-up turns them.
        auto* woken = new QSocketNotifier(t.wakeFd, QSocketNotifier::Read, application);
        QObject::connect(woken, &QSocketNotifier::activated, woken, [&t] {
            eventfd_t count = 0;
            ::eventfd_read(t.wakeFd, &count);
        });
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [] {
            Hold(true);
        });
    }
    if (held) xcb_disconnect(held);
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.application = application;
        if (t.state == State::Starting) t.state = application ? State::Running : State::Stopping;
        t.changed.notify_all();
    }
    if (!application) {
        Kez::Platform::RunLoop::handBackMainLoop();
        return;
    }
    for (;;) {
        Hold(true);
        // What was handed over before the stop is taken first: its caller
        // waits for it.
        Handoff* next = nullptr;
        {
            std::lock_guard<std::mutex> hold(t.mutex);
            if (!t.handoffs.empty()) {
                next = t.handoffs.front();
                t.handoffs.pop_front();
                next->taken = true;
            } else if (t.state != State::Running) {
                break;
            }
        }
        if (next) {
            Run(t, *next);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Hold(true);
    {
        SourceLockHold hold;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* left : QApplication::topLevelWidgets()) delete left;
        if (t.library.tearDownAroundApplication) t.library.tearDownAroundApplication();
        QPixmapCache::clear();  // its timer is this thread's: Qt's exit handler would stop it from another
    }
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.application = nullptr;
    }
    // Qt's pool threads (its image scaling's) go with the toolkit:
    // waiting for the pool removes its threads.
    QThreadPool::globalInstance()->waitForDone();
    delete application;
    Kez::Platform::RunLoop::handBackMainLoop();
}

void Body() {
    Toolkit& t = TheToolkit();
    ::pthread_setname_np(::pthread_self(), kThreadName);
    std::unique_lock<std::mutex> hold(t.mutex);
    for (;;) {
        SourceThreads::waitUntil(t.changed, hold, [&] { return t.state == State::Starting || t.retired || t.heldFor; },
                                 [] { return false; });
        hold.unlock();
        Hold(false);  // no toolkit starts once the exit has begun
        if (t.state != State::Starting) {
            hold.lock();
            continue;
        }
        Serve(t);
        Hold(false);
        hold.lock();
        t.state = State::Idle;
        t.servesTriplets = false;
        t.changed.notify_all();
    }
}

void CallbackBody() {
    Callbacks& c = TheCallbacks();
    ::pthread_setname_np(::pthread_self(), kCallbackThreadName);
    std::unique_lock<std::mutex> hold(c.mutex);
    for (;;) {
        c.changed.wait(hold, [&] { return !c.calls.empty(); });
        std::function<void()> call = std::move(c.calls.front());
        c.calls.pop_front();
        hold.unlock();
        try {
            if (!TheToolkit().retired) call();
        } catch (...) {
            // An application's callback that throws: nobody waits to hear it.
        }
        call = nullptr;
        hold.lock();
    }
}

void HandToCallbackThread(std::function<void()> call) {
    Callbacks& c = TheCallbacks();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!c.made) {
        c.made = true;
        Kez::quietThread(&CallbackBody).detach();  // lasts, as the toolkit's thread does
    }
    c.calls.push_back(std::move(call));
    c.changed.notify_all();
}

// The thread parks within this long of the exit's asking, from any of its
// loops (or from the application it was making); a thread that turns none
// (a callback it makes in place, which the exit does not wait for, or a
// long piece of work) is left to the process's end.
constexpr auto kParkWait = std::chrono::seconds(3);
constexpr auto kParkLook = std::chrono::milliseconds(2);

// At the process's exit, from whichever thread calls exit() (a return from
// main, a signal handler's exit() that interrupted anything of the
// source's), the model in SourceThreads.h: the toolkit stops painting and
// firing timers before Qt's process-wide state goes, then the source goes,
// its window left as it is. Atomics, an eventfd write and bounded sleeps
// only: the code this exit interrupted may hold any of the thread's locks.
// In a forked child it ends the process.
void AtExit(int status, void*) {
    Toolkit& t = TheToolkit();
    if (t.state == State::Forked) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    SourceThreads::beginExit();
    if (t.retired.exchange(true)) return;  // done already
    if (t.made && !t.onThread()) {
        const auto until = std::chrono::steady_clock::now() + kParkWait;
        while (!t.parked && t.inCallback == 0 && std::chrono::steady_clock::now() < until) {
            t.wake();
            std::this_thread::sleep_for(kParkLook);
        }
    }
    unloadSourceNow(true);
}

// An application thread that used the source ends, or exits: the toolkit's
// thread holds until it has gone (Hold), waited for as the exit waits for
// the thread to park. Nothing when the exit has begun already.
void HoldForThreadsEnd() {
    Toolkit& t = TheToolkit();
    if (!t.made || t.onThread() || t.retired || t.state == State::Forked) return;
    t.heldFor = static_cast<pid_t>(::gettid());
    const auto until = std::chrono::steady_clock::now() + kParkWait;
    while (!t.held && !t.parked && t.inCallback == 0 && std::chrono::steady_clock::now() < until) {
        t.wake();
        std::this_thread::sleep_for(kParkLook);
    }
}

}  // namespace

bool start(bool servesTriplets) {
    Toolkit& t = TheToolkit();
    if (t.retired) return false;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state == State::Forked) return false;
        if (t.state == State::Running) {
            if (servesTriplets) t.servesTriplets = true;
            return true;
        }
    }
    if (QCoreApplication* host = QCoreApplication::instance()) {
        // The host's own: a window asked for from another thread than its
        // GUI thread is served there.
        if (!servesTriplets || !qobject_cast<QApplication*>(host) || QThread::currentThread() == host->thread()) return false;
        t.hostServes = true;
        return true;
    }
    join();
    if (!DisplayReachable(t)) return false;
    std::unique_lock<std::mutex> hold(t.mutex);
    if (t.state != State::Idle || t.retired) return false;  // asked from the toolkit's thread while it stops
    t.state = State::Starting;
    t.servesTriplets = servesTriplets;
    if (!t.made) {
        PinModule();
        t.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        RegisterExitHandler();
        ::pthread_atfork(nullptr, nullptr, &ForgetThreadsInChild);
        t.thread = Kez::quietThread(&Body);
        t.id = t.thread.get_id();
        t.made = true;
    }
    t.changed.notify_all();
    SourceThreads::waitUntil(t.changed, hold, [&] { return t.state != State::Starting; }, [&] { return t.letGo(); });
    return t.state == State::Running && !t.retired;
}

bool isToolkitThread() {
    Toolkit& t = TheToolkit();
    // Every triplet asks this first. The watch holds the module loaded
    // while its thread lives, as the thread already does.
    if (t.made) WatchThreadsEnd();
    return t.servesHere();
}

bool servesOthers() {
    Toolkit& t = TheToolkit();
    return t.state == State::Running && !t.onThread();
}

bool servesTriplets() {
    Toolkit& t = TheToolkit();
    return (t.state == State::Running && t.servesTriplets) || t.hostServes;
}

bool forkedChild() { return TheToolkit().state == State::Forked; }

namespace {

// Work handed to the host's GUI thread: an event of its loop. The record
// outlives the caller, which may have given the work up at the exit.
struct HostHandoff {
    bool taken = false, done = false, givenUp = false;
    std::exception_ptr failure;
};

bool RunOnHostsThread(Toolkit& t, const std::function<void()>& work) {
    QCoreApplication* host = QCoreApplication::instance();
    if (!host || QThread::currentThread() == host->thread()) {
        work();
        return true;
    }
    auto handoff = std::make_shared<HostHandoff>();
    const std::function<void()>* const handed = &work;
    QMetaObject::invokeMethod(host, [&t, handoff, handed] {
        {
            std::lock_guard<std::mutex> hold(t.mutex);
            if (handoff->givenUp) return;
            handoff->taken = true;
        }
        try {
            (*handed)();
        } catch (...) {
            handoff->failure = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(t.mutex);
        handoff->done = true;
        t.changed.notify_all();
    }, Qt::QueuedConnection);
    bool done = false;
    {
        ReleasedSourceLock released;
        std::unique_lock<std::mutex> hold(t.mutex);
        done = SourceThreads::waitUntil(t.changed, hold, [&] { return handoff->done; }, [&] {
            if (!SourceThreads::exiting() || handoff->taken) return false;
            handoff->givenUp = true;
            return true;
        });
    }
    if (done && handoff->failure) std::rethrow_exception(handoff->failure);
    return done;
}

}  // namespace

bool run(const std::function<void()>& work) {
    Toolkit& t = TheToolkit();
    if (t.hostServes) return RunOnHostsThread(t, work);
    if (t.retired) return false;  // before the mutex: the exit may have interrupted its holder
    Handoff handoff{&work, false, false, nullptr};
    {
        // Whether the toolkit runs, and the work queued, at once: a stop
        // after it ends the loop only once the work is taken.
        std::unique_lock<std::mutex> hold(t.mutex);
        if (t.retired) return false;
        if (t.state != State::Running || t.onThread()) {
            hold.unlock();
            work();
            return true;
        }
        t.handoffs.push_back(&handoff);
    }
    t.wake();
    // The wait gives the source's lock up: the toolkit's thread takes it
    // for every event of a window it serves, and may be delivering one that
    // waits for it. Once the process exits, work not yet taken is taken
    // back; work taken is waited for until the thread parks.
    bool done = false;
    {
        ReleasedSourceLock released;
        std::unique_lock<std::mutex> hold(t.mutex);
        done = SourceThreads::waitUntil(t.changed, hold, [&] { return handoff.done; }, [&] {
            if (!t.retired) return false;
            if (handoff.taken) return t.letGo();
            t.handoffs.remove(&handoff);
            return true;
        });
    }
    if (done && handoff.failure) std::rethrow_exception(handoff.failure);
    return done;
}

void requestStop() {
    Toolkit& t = TheToolkit();
    t.hostServes = false;
    if (t.retired) return;  // parked, or parking
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state != State::Running && t.state != State::Starting) return;
        t.state = State::Stopping;
    }
    t.wake();
}

void join() {
    Toolkit& t = TheToolkit();
    if (t.onThread() || t.retired) return;
    std::unique_lock<std::mutex> hold(t.mutex);
    SourceThreads::waitUntil(t.changed, hold, [&] {
        return t.state == State::Idle || t.state == State::Running || t.state == State::Forked;
    }, [&] { return t.letGo(); });
}

void stopAndJoin() {
    requestStop();
    join();
}

void watchThisThread() {
    if (!QCoreApplication::instance()) WatchThreadsEnd();  // a host with its own toolkit never gets the thread
}

void dropCallbacks() {
    Callbacks& c = TheCallbacks();
    std::lock_guard<std::mutex> hold(c.mutex);
    c.calls.clear();
}

QApplication* application() { return TheToolkit().application.load(); }

namespace {

// The thread as the Core reaches it.
class CoreInterface final : public IToolkitThread {
public:
    bool start(bool serves) override { return ToolkitThread::start(serves); }
    bool isToolkitThread() override { return ToolkitThread::isToolkitThread(); }
    bool servesTriplets() override { return ToolkitThread::servesTriplets(); }
    bool run(const std::function<void()>& work) override { return ToolkitThread::run(work); }
    void join() override { ToolkitThread::join(); }
    void requestStop() override { ToolkitThread::requestStop(); }
    void stop() override { ToolkitThread::stopAndJoin(); }
    void dropCallbacks() override { ToolkitThread::dropCallbacks(); }
    void watchThisThread() override { ToolkitThread::watchThisThread(); }
    bool callApplication(std::function<void()> call, bool insideTriplet) override {
        Toolkit& t = TheToolkit();
        if (!t.servesHere()) {
            call();
        } else if (!insideTriplet) {
            HandToCallbackThread(std::move(call));
            return false;
        } else if (!t.onThread()) {
            call();  // the host's GUI thread
        } else {
            // Inside a triplet an application thread handed over: the
            // application answers here (a triplet it sends runs in place).
            // An exit meanwhile does not wait for it; the thread parks as
            // it comes back.
            ++t.inCallback;
            struct Back {
                Toolkit& t;
                ~Back() {
                    --t.inCallback;
                    Hold(false);
                }
            } back{t};
            call();
        }
        return true;
    }
};

}  // namespace

void Register(const WindowLibrary& library) {
    static CoreInterface thread;
    TheToolkit().library = library;
    registerToolkitThread(&thread);
}

}  // namespace HalvoUI::QtUI::ToolkitThread
