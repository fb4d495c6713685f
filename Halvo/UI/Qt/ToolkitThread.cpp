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
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include "Halvo/Core/Base/LastingObject.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/UIController.h"
#include "Halvo/UI/Qt/QtController.h"
#include "Platform/RunLoop.h"

namespace HalvoUI::QtUI::ToolkitThread {

namespace {

// The QApplication the source makes on its toolkit thread. Every event it
// delivers on that thread runs under the source's lock, so a window action
// and a triplet never run the source at once. The first paint of each
// window registers the thread's exit handler again (see registerExitHandler).
class SourceApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// The thread's one state, and what goes with it.
struct Toolkit {
    enum class State {
        Idle,      // no toolkit: the thread (if made) parks until a start
        Starting,  // a start asked for the application
        Running,   // the application turns
        Stopping,  // asked to stop: the loop ends after what it delivers
        Exiting,   // the process exits: the thread parks for good
        Forked,    // a forked child: the thread is not there
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;  // never joined: it parks between toolkits
    std::thread::id id;
    State state = State::Idle;
    // Started to serve a window: the triplets run on the thread, and its
    // events and handed-over work run under the source's lock. Else it
    // only presents, and runs none of the source's code.
    std::atomic<bool> servesTriplets{false};
    bool parked = false;                             // at the process's exit
    const std::function<void()>* work = nullptr;    // handed over, not yet taken
    bool workDone = false;
    std::atomic<QAbstractEventDispatcher*> dispatcher{nullptr};
    SourceApplication* application = nullptr;

    bool onThread() const { return thread.joinable() && id == std::this_thread::get_id(); }
    void wake() {
        if (QAbstractEventDispatcher* d = dispatcher.load()) d->wakeUp();
    }
};

Toolkit& TheToolkit() {
    return LastingObject<Toolkit>();  // outlives the exit handlers
}

using State = Toolkit::State;

void AtExit(int status, void*);

// The exit handler runs before every handler registered before it, Qt's
// process-wide state among them, which Qt makes as it first needs it (a
// window's first paint makes fonts, styles and pixmap caches, a progress
// bar's first chunk a gradient cache): it is registered with the thread,
// after the application is made and has painted the source's kinds of
// controls off screen, and again after paints. It does its work once, the
// later runs return at once. The
// process's main thread, when it calls exit(), ends its own thread-local
// objects before any exit handler runs: one of them (ExitWatch) runs it
// first of all on a main thread that has sent a triplet since the thread
// was made.
void RegisterExitHandler() { ::on_exit(&AtExit, nullptr); }

std::chrono::steady_clock::time_point g_registered;  // the toolkit's thread's last registration
int g_registrations = 0;

// After every window's repaint and every piece of handed-over work, for a
// process's first thousand, by when Qt has made what it makes as it builds
// and paints; after that once a second.
void RegisterAgain() {
    const auto now = std::chrono::steady_clock::now();
    if (g_registrations >= 1024 && now - g_registered < std::chrono::seconds(1)) return;
    ++g_registrations;
    g_registered = now;
    RegisterExitHandler();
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

// A forked child has only the thread that forked: the toolkit's thread and
// whatever it held are not there.
void ForgetThreadInChild() {
    Toolkit& t = TheToolkit();
    ::new (static_cast<void*>(&t.mutex)) std::mutex;
    ::new (static_cast<void*>(&t.changed)) std::condition_variable;
    ::new (static_cast<void*>(&t.thread)) std::thread;
    t.state = State::Forked;
    t.work = nullptr;
    t.dispatcher = nullptr;
    t.application = nullptr;
}

// The work handed over, if any, run under the source's lock; whether
// there was any.
bool RunPendingWork(Toolkit& t) {
    const std::function<void()>* work = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        work = t.work;
        t.work = nullptr;
    }
    if (!work) return false;
    if (t.servesTriplets) {
        SourceLockHold hold;
        (*work)();
    } else {
        (*work)();
    }
    RegisterAgain();  // after whatever the work made of Qt's
    std::lock_guard<std::mutex> hold(t.mutex);
    t.workDone = true;
    t.changed.notify_all();
    return true;
}

// The process exits: the thread stops where it is, for good, holding none
// of the source's locks, and touches Qt no more. Before, it ends the timer
// of Qt's pixmap cache, whose exit handler would stop it from another
// thread; and, unless another thread's triplet runs, the source goes here,
// its window left as it is, where its run loops still are (the exiting
// thread's own loop has gone with its thread-local objects).
[[noreturn]] void Park(bool withApplication) {
    Toolkit& t = TheToolkit();
    if (withApplication) {
        QPixmapCache::clear();
        unloadSourceNow(true);
    }
    ReleasedSourceLock released;
    std::unique_lock<std::mutex> hold(t.mutex);
    t.parked = true;
    t.changed.notify_all();
    for (;;) t.changed.wait(hold);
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
    if ((!x11 || held) && DisplayReachable()) {
        static int argc = 1;
        static char name[] = "halvo";
        static char* argv[] = {name, nullptr};
        const QByteArray noGlib = qgetenv("QT_NO_GLIB");
        qputenv("QT_NO_GLIB", "1");
        application = new SourceApplication(argc, argv);
        if (noGlib.isNull()) {
            qunsetenv("QT_NO_GLIB");
        } else {
            qputenv("QT_NO_GLIB", noGlib);
        }
        SetUpAroundApplication();
        static bool made = false;  // Qt's state lasts for the process
        if (!made) {
            made = true;
            MakeQtsPaintingState();
            MakeQtsStateForTheWindows();
        }
        RegisterExitHandler();
    }
    if (held) xcb_disconnect(held);
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.application = application;
        t.dispatcher = application ? QAbstractEventDispatcher::instance() : nullptr;
        if (t.state == State::Starting) t.state = application ? State::Running : State::Stopping;
        t.changed.notify_all();
    }
    if (application) {
        for (;;) {
            if (RunPendingWork(t)) continue;
            {
                std::lock_guard<std::mutex> hold(t.mutex);
                if (t.state != State::Running) break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        bool exiting = false;
        {
            std::lock_guard<std::mutex> hold(t.mutex);
            exiting = t.state == State::Exiting;
        }
        if (exiting) Park(true);
        {
            SourceLockHold hold;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (QWidget* left : QApplication::topLevelWidgets()) delete left;
            TearDownAroundApplication();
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
    }
    Kez::Platform::RunLoop::handBackMainLoop();
}

void Body() {
    Toolkit& t = TheToolkit();
    ::pthread_setname_np(::pthread_self(), kToolkitThreadName);
    std::unique_lock<std::mutex> hold(t.mutex);
    t.id = std::this_thread::get_id();
    for (;;) {
        t.changed.wait(hold, [&] { return t.state == State::Starting || t.state == State::Exiting; });
        if (t.state == State::Exiting) {
            hold.unlock();
            Park(false);
        }
        hold.unlock();
        Serve(t);
        hold.lock();
        if (t.state == State::Exiting) {
            hold.unlock();
            Park(false);
        }
        t.state = State::Idle;
        t.servesTriplets = false;
        t.changed.notify_all();
    }
}

// At the process's exit, from whichever thread calls exit() (a return from
// main, a signal handler's exit()): the toolkit stops painting and firing
// timers before Qt's process-wide state goes, then the source goes, its
// window left as it is.
//
// A child forked after the thread was made cannot run Qt's exit handlers:
// they wait for Qt's threads (its D-Bus connection's), which the child has
// not. Its exit ends here, its output flushed, the handlers registered
// before this one not run.
void AtExit(int status, void* from) {
    Toolkit& t = TheToolkit();
    {
        std::unique_lock<std::mutex> hold(t.mutex);
        if (t.state == State::Forked && from != &g_fromWatch) {
            hold.unlock();
            std::fflush(nullptr);
            ::_exit(status);
        }
        if (t.state == State::Exiting || t.state == State::Forked) return;  // done, or none to stop
        const bool toolkit = t.state != State::Idle;
        t.state = State::Exiting;
        t.changed.notify_all();
        if (toolkit && !t.onThread()) {
            if (t.application) {
                // Wherever the thread is: its loop, or a nested one (a modal
                // question, an alert, a triplet's wait for the scanner).
                QMetaObject::invokeMethod(t.application, [] { Park(true); }, Qt::QueuedConnection);
                t.wake();
            }
            // Else its toolkit is being made, or torn down after its loop
            // ended (a CLOSEDS from inside a callback ends it so): the thread
            // parks when that is done, and Qt's exit handlers must not run
            // beside it. A thread that turns no loop (a callback the
            // application blocks) cannot be parked: the process ends without
            // it after a while.
            t.changed.wait_for(hold, std::chrono::seconds(5), [&] { return t.parked; });
        }
    }
    unloadSourceNow(true);
}

}  // namespace

bool start(bool servesTriplets) {
    Toolkit& t = TheToolkit();
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state == State::Forked || t.state == State::Exiting) return false;
        if (t.state == State::Running) {
            if (servesTriplets) t.servesTriplets = true;
            return true;
        }
    }
    if (QCoreApplication::instance()) return false;  // the host's own
    join();
    if (!DisplayReachable()) return false;
    std::unique_lock<std::mutex> hold(t.mutex);
    if (t.state != State::Idle) return false;  // asked from the toolkit's thread while it stops
    t.state = State::Starting;
    t.servesTriplets = servesTriplets;
    if (!t.thread.joinable()) {
        PinModule();
        RegisterExitHandler();
        ::pthread_atfork(nullptr, nullptr, &ForgetThreadInChild);
        t.thread = std::thread(&Body);
    }
    t.changed.notify_all();
    t.changed.wait(hold, [&] { return t.state != State::Starting; });
    return t.state == State::Running;
}

bool isToolkitThread() {
    Toolkit& t = TheToolkit();
    bool made = false, on = false;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        made = t.thread.joinable();
        on = t.onThread();
    }
    // Every triplet asks this first. The watch holds the module loaded
    // while its thread lives, as the thread already does.
    if (made) WatchMainThreadsExit();
    return on;
}

bool servesOthers() {
    Toolkit& t = TheToolkit();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.state == State::Running && !t.onThread();
}

bool servesTriplets() {
    Toolkit& t = TheToolkit();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.state == State::Running && t.servesTriplets;
}

void run(const std::function<void()>& work) {
    Toolkit& t = TheToolkit();
    bool handOver = false;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state == State::Exiting) return;
        handOver = t.state == State::Running && !t.onThread();
    }
    if (!handOver) {
        work();
        return;
    }
    // The wait gives the source's lock up: the toolkit's thread takes it
    // for every event of a window it serves, and may be delivering one that
    // waits for it.
    ReleasedSourceLock released;
    std::unique_lock<std::mutex> hold(t.mutex);
    t.changed.wait(hold, [&] { return t.work == nullptr || t.state == State::Exiting; });
    if (t.state == State::Exiting) return;
    t.work = &work;
    t.workDone = false;
    t.wake();
    // Once the process exits this thread waits for good: the work may be
    // half done on the parked thread, which still refers to it.
    t.changed.wait(hold, [&] { return t.workDone; });
}

void requestStop() {
    Toolkit& t = TheToolkit();
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.state != State::Running && t.state != State::Starting) return;
        t.state = State::Stopping;
    }
    t.wake();
}

void join() {
    Toolkit& t = TheToolkit();
    std::unique_lock<std::mutex> hold(t.mutex);
    if (t.onThread()) return;
    t.changed.wait(hold, [&] {
        return t.state == State::Idle || t.state == State::Running || t.state == State::Exiting ||
               t.state == State::Forked;
    });
}

void stopAndJoin() {
    requestStop();
    join();
}

QApplication* application() {
    Toolkit& t = TheToolkit();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.application;
}

namespace {

// The thread as the Core reaches it.
class CoreInterface final : public IToolkitThread {
public:
    bool start(bool serves) override { return ToolkitThread::start(serves); }
    bool isToolkitThread() override { return ToolkitThread::isToolkitThread(); }
    bool servesTriplets() override { return ToolkitThread::servesTriplets(); }
    void run(const std::function<void()>& work) override { ToolkitThread::run(work); }
    void join() override { ToolkitThread::join(); }
    void stop() override { ToolkitThread::stopAndJoin(); }
};

}  // namespace

void Register() {
    static CoreInterface thread;
    registerToolkitThread(&thread);
}

}  // namespace HalvoUI::QtUI::ToolkitThread
