#include "Halvo/UI/Qt/ToolkitThread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <list>
#include <exception>
#include <new>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include "Halvo/Core/Base/LastingObject.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/UIController.h"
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
    std::atomic<bool> exiting{false};  // the process exits: nothing starts, nothing is handed over
    std::atomic<bool> parked{false};   // for good, at the exit
    std::atomic<int> inCallback{0};    // an application's callback made in place on the thread
    std::list<Handoff*> handoffs;      // under the mutex, oldest first (a list: made empty, it holds no memory)
    std::atomic<QAbstractEventDispatcher*> dispatcher{nullptr};
    std::atomic<SourceApplication*> application{nullptr};
    WindowLibrary library;

    bool onThread() const { return made && id.load() == std::this_thread::get_id(); }
    void wake() {
        if (QAbstractEventDispatcher* d = dispatcher.load()) d->wakeUp();
    }
};

Toolkit& TheToolkit() {
    return LastingObject<Toolkit>();  // outlives the exit handlers
}

using State = Toolkit::State;

// The source's callback thread: the callbacks a window's event causes,
// one at a time, in order.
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
// work once, the later runs return at once. The process's main thread,
// when it calls exit(), ends its own thread-local objects before any exit
// handler runs: one of them (ExitWatch) runs it first of all on a main
// thread that has sent a triplet since the thread was made.
void RegisterExitHandler() { ::on_exit(&AtExit, nullptr); }

constexpr int kMostRegistrations = 1024;
std::atomic<int> g_registrations{0};

void RegisterAgain() {
    if (g_registrations.fetch_add(1) < kMostRegistrations) RegisterExitHandler();
}

int g_fromWatch;  // AtExit's argument from ExitWatch, which has no exit status

struct ExitWatch {
    ~ExitWatch() { AtExit(0, &g_fromWatch); }
};

void WatchMainThreadsExit() {
    if (static_cast<pid_t>(::gettid()) != ::getpid()) return;
    thread_local ExitWatch watch;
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
    t.dispatcher = nullptr;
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
        static int argc = 1;
        static char name[] = "halvo";
        static char* argv[] = {name, nullptr};
        application = new SourceApplication(argc, argv);
        if (t.library.setUpAroundApplication) t.library.setUpAroundApplication();
        static bool made = false;  // Qt's state lasts for the process
        if (!made) {
            made = true;
            MakeQtsPaintingState();
            if (t.library.makeStateForTheWindows) t.library.makeStateForTheWindows();
        }
        RegisterExitHandler();
        // Every turn of any loop of the thread's, nested ones included,
        // parks it once the process exits.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [] {
            if (TheToolkit().exiting) Park(true);
        });
    }
    if (held) xcb_disconnect(held);
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.application = application;
        t.dispatcher = application ? QAbstractEventDispatcher::instance() : nullptr;
        if (t.state == State::Starting) t.state = application ? State::Running : State::Stopping;
        t.changed.notify_all();
    }
    if (!application) {
        Kez::Platform::RunLoop::handBackMainLoop();
        return;
    }
    for (;;) {
        if (t.exiting) Park(true);
        // What was handed over before the stop is taken first: its caller
        // waits for it.
        Handoff* next = nullptr;
        {
            std::lock_guard<std::mutex> hold(t.mutex);
            if (!t.handoffs.empty()) {
                next = t.handoffs.front();
                t.handoffs.pop_front();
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
    if (t.exiting) Park(true);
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
        t.dispatcher = nullptr;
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
        t.changed.wait(hold, [&] { return t.state == State::Starting; });
        hold.unlock();
        if (t.exiting) Park(false);
        Serve(t);
        if (t.exiting) Park(false);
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
            call();
        } catch (...) {
            // An application's callback that throws: nobody waits to hear it.
        }
        hold.lock();
    }
}

void HandToCallbackThread(std::function<void()> call) {
    Callbacks& c = TheCallbacks();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!c.made) {
        c.made = true;
        std::thread(&CallbackBody).detach();  // lasts, as the toolkit's thread does
    }
    c.calls.push_back(std::move(call));
    c.changed.notify_all();
}

// Whether thread `tid` of this process waits in a futex now (its system
// call's number, first in its syscall file, is the futex's).
bool WaitsInAFutex(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return false;
    long number = -1;
    const bool read = std::fscanf(file, "%ld", &number) == 1;
    std::fclose(file);
    return read && number == SYS_futex;
}

// A forked child's exit runs every exit handler, the application's own
// (registered before Qt's) last. One of Qt's, which ends its D-Bus thread
// (started with the source's application: Qt's accessibility bridge starts
// it with the first widget, and nothing Qt offers keeps it from doing so),
// waits for that thread, which the child has not, for good. A watch started
// here ends that wait's hold on the exit: once the exiting thread has
// waited in a futex for kStuckFor without a break, the watch calls exit()
// itself, which runs the handlers left (the stuck one is already taken off
// the list) and ends the process with the status given; the stuck thread
// ends with it. A child whose handlers wait for nothing ends before the
// watch acts. Qt's handlers meet objects of the toolkit's thread (timers
// they cannot stop from this one): what they would say of that is the
// parent's, not the child's, and goes unsaid.
constexpr auto kStuckFor = std::chrono::milliseconds(300);
constexpr auto kStuckLook = std::chrono::milliseconds(5);

struct ChildsExit {
    pid_t exiting;
    int status;
};

void* WatchChildsExitBody(void* argument) {
    const ChildsExit exit = *static_cast<ChildsExit*>(argument);
    ::pthread_setname_np(::pthread_self(), "halvo-exit");
    auto stuckSince = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(kStuckLook);
        const auto now = std::chrono::steady_clock::now();
        if (!WaitsInAFutex(exit.exiting)) stuckSince = now;
        else if (now - stuckSince >= kStuckFor) std::exit(exit.status);
    }
}

// The watch runs on a stack of its own: a thread made in the child would
// otherwise get one of the parent's threads' stacks, which the C library
// keeps for reuse, and Qt's handlers still read the parent's D-Bus thread's
// event loop on its.
constexpr std::size_t kWatchStack = 256 * 1024;

void WatchChildsExit(int status) {
    static std::atomic<bool> watched{false};  // the handler runs once for each of its registrations
    if (watched.exchange(true)) return;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static ChildsExit exit;
    exit = {static_cast<pid_t>(::gettid()), status};
    void* stack = ::mmap(nullptr, kWatchStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, kWatchStack);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watch;
    ::pthread_create(&watch, &attributes, &WatchChildsExitBody, &exit);
    ::pthread_attr_destroy(&attributes);
}

// The thread parks within this long of the exit's asking, from any of its
// loops; a thread that turns none (a callback it makes in place, which
// the exit does not wait for, or a long piece of work) is left to the
// process's end.
constexpr auto kParkWait = std::chrono::milliseconds(750);
constexpr auto kParkLook = std::chrono::milliseconds(2);

// At the process's exit, from whichever thread calls exit() (a return from
// main, a signal handler's exit() that interrupted anything of the
// source's): the toolkit stops painting and firing timers before Qt's
// process-wide state goes, then the source goes, its window left as it is.
// Atomics, the dispatcher's wake-up and bounded sleeps only: the code this
// exit interrupted may hold any of the thread's locks. A forked child's
// exit runs every handler, Qt's too, which wait for no thread there
// (DSEntry.cpp).
void AtExit(int status, void* from) {
    Toolkit& t = TheToolkit();
    if (t.state == State::Forked) {
        if (from != &g_fromWatch) WatchChildsExit(status);
        return;  // an object the child made goes with its unloader
    }
    if (t.exiting.exchange(true)) return;  // done already
    if (t.made && !t.onThread() && t.state != State::Idle) {
        const auto until = std::chrono::steady_clock::now() + kParkWait;
        while (!t.parked && t.inCallback == 0 && std::chrono::steady_clock::now() < until) {
            t.wake();
            std::this_thread::sleep_for(kParkLook);
        }
    }
    unloadSourceNow(true);
}

}  // namespace

bool start(bool servesTriplets) {
    Toolkit& t = TheToolkit();
    if (t.exiting) return false;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state == State::Forked) return false;
        if (t.state == State::Running) {
            if (servesTriplets) t.servesTriplets = true;
            return true;
        }
    }
    if (QCoreApplication::instance()) return false;  // the host's own
    join();
    if (!DisplayReachable(t)) return false;
    std::unique_lock<std::mutex> hold(t.mutex);
    if (t.state != State::Idle || t.exiting) return false;  // asked from the toolkit's thread while it stops
    t.state = State::Starting;
    t.servesTriplets = servesTriplets;
    if (!t.made) {
        PinModule();
        // Qt's event dispatcher would take the process's default GLib
        // context, which is the host's: Qt reads this when it makes the
        // application, and there is no other way to tell it. Written once,
        // before the thread is made, and left.
        ::setenv("QT_NO_GLIB", "1", 0);
        RegisterExitHandler();
        ::pthread_atfork(nullptr, nullptr, &ForgetThreadsInChild);
        t.thread = std::thread(&Body);
        t.id = t.thread.get_id();
        t.made = true;
    }
    t.changed.notify_all();
    t.changed.wait(hold, [&] { return t.state != State::Starting; });
    return t.state == State::Running;
}

bool isToolkitThread() {
    Toolkit& t = TheToolkit();
    // Every triplet asks this first. The watch holds the module loaded
    // while its thread lives, as the thread already does.
    if (t.made) WatchMainThreadsExit();
    return t.onThread();
}

bool servesOthers() {
    Toolkit& t = TheToolkit();
    return t.state == State::Running && !t.onThread();
}

bool servesTriplets() {
    Toolkit& t = TheToolkit();
    return t.state == State::Running && t.servesTriplets;
}

bool forkedChild() { return TheToolkit().state == State::Forked; }

void run(const std::function<void()>& work) {
    Toolkit& t = TheToolkit();
    if (t.exiting) return;  // before the mutex: the exit may have interrupted its holder
    Handoff handoff{&work, false, nullptr};
    {
        // Whether the toolkit runs, and the work queued, at once: a stop
        // after it ends the loop only once the work is taken.
        std::unique_lock<std::mutex> hold(t.mutex);
        if (t.exiting) return;
        if (t.state != State::Running || t.onThread()) {
            hold.unlock();
            work();
            return;
        }
        t.handoffs.push_back(&handoff);
        t.wake();
    }
    // The wait gives the source's lock up: the toolkit's thread takes it
    // for every event of a window it serves, and may be delivering one that
    // waits for it. Once the process exits the wait lasts for good: the
    // work may be half done on the parked thread, which still refers to it.
    {
        ReleasedSourceLock released;
        std::unique_lock<std::mutex> hold(t.mutex);
        t.changed.wait(hold, [&] { return handoff.done; });
    }
    if (handoff.failure) std::rethrow_exception(handoff.failure);
}

void requestStop() {
    Toolkit& t = TheToolkit();
    if (t.exiting) return;  // parked, or parking
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state != State::Running && t.state != State::Starting) return;
        t.state = State::Stopping;
    }
    t.wake();
}

void join() {
    Toolkit& t = TheToolkit();
    if (t.onThread() || t.exiting) return;
    std::unique_lock<std::mutex> hold(t.mutex);
    t.changed.wait(hold, [&] {
        return t.state == State::Idle || t.state == State::Running || t.state == State::Forked || t.exiting;
    });
}

void stopAndJoin() {
    requestStop();
    join();
}

QApplication* application() { return TheToolkit().application.load(); }

namespace {

// The thread as the Core reaches it.
class CoreInterface final : public IToolkitThread {
public:
    bool start(bool serves) override { return ToolkitThread::start(serves); }
    bool isToolkitThread() override { return ToolkitThread::isToolkitThread(); }
    bool servesTriplets() override { return ToolkitThread::servesTriplets(); }
    void run(const std::function<void()>& work) override { ToolkitThread::run(work); }
    void join() override { ToolkitThread::join(); }
    void requestStop() override { ToolkitThread::requestStop(); }
    void stop() override { ToolkitThread::stopAndJoin(); }
    void callApplication(std::function<void()> call, bool insideTriplet) override {
        Toolkit& t = TheToolkit();
        if (!t.onThread()) {
            call();
        } else if (!insideTriplet) {
            HandToCallbackThread(std::move(call));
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
                    if (t.exiting) Park(false);
                }
            } back{t};
            call();
        }
    }
};

}  // namespace

void Register(const WindowLibrary& library) {
    static CoreInterface thread;
    TheToolkit().library = library;
    registerToolkitThread(&thread);
}

}  // namespace HalvoUI::QtUI::ToolkitThread
