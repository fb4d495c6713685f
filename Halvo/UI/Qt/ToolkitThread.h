// The source's own toolkit thread, for a host without a QApplication, the
// hand-off of work to it, and the source's callback thread beside it. Who
// runs what on them, at exit and in a forked child: SourceThreads.h; this
// file says how.
//
//  - The thread is made with the first toolkit and lasts for the module's
//    life, which it pins: Qt takes the first thread that makes an
//    application for the process's main thread, and when that thread ends,
//    Qt's plugin objects made on it drop their hold on its thread data once
//    too often at the process's exit. Each start makes the application on
//    it and takes the process's main run loop over; it serves the
//    application's events and the loop's timers until the toolkit is
//    stopped, then deletes the application, hands the loop back and parks
//    until the next start. Its Qt uses no GLib dispatcher: the process's
//    default GLib context belongs to the host's thread.
//  - Handed-over work (run) waits in a queue, each caller with its own
//    completion; the thread takes it at the top of its loop only, never
//    inside the nested loops of a running triplet or alert, and takes what
//    was queued before it ends its loop, so no stop leaves a caller
//    waiting. An exception the work throws goes back to its caller. Every
//    wait on the thread is SourceThreads::waitUntil.
//  - The state lives in atomics wherever the process's exit reads it: the
//    exit handler (from any thread, a signal handler's exit() included)
//    takes no lock and waits on no condition. It marks the exit, wakes the
//    thread (an eventfd its loops watch, which lasts), and waits a bounded
//    while for it to park: each turn of any of its loops (the top one, a
//    modal alert's, a triplet's wait for the scanner) parks it then, and so
//    does the end of an application's callback it was making, for which
//    the exit does not wait. The exit handler is registered after Qt has
//    built and painted the source's windows once off screen, and again
//    after repaints and handed-over work, a bounded number of times, so it
//    runs before Qt's process-wide state goes.
//  - In a child forked after the thread was made, the exit handler ends
//    the process (SourceThreads.h says why).
#pragma once

#include <functional>

class QApplication;

namespace HalvoUI::QtUI::ToolkitThread {

// The names of the source's toolkit and callback threads.
inline constexpr const char* kThreadName = "halvo-toolkit";
inline constexpr const char* kCallbackThreadName = "halvo-callback";

// What the thread needs of the window's library, handed over once when it
// is registered: each runs on the thread, around the application it makes.
struct WindowLibrary {
    bool (*displayReachable)() = nullptr;            // whether Qt can open a display here
    void (*setUpAroundApplication)() = nullptr;      // after the application is made
    void (*tearDownAroundApplication)() = nullptr;   // before it is deleted
    void (*makeStateForTheWindows)() = nullptr;      // once: Qt's state the windows need, built off screen
};

// Starts a toolkit on the thread when the host has no toolkit of its own
// and a display can be reached; whether one runs. A running toolkit started
// to present serves triplets from a window's start on.
bool start(bool servesTriplets);
bool isToolkitThread();
bool servesTriplets();
// Whether a toolkit runs and the caller is another thread.
bool servesOthers();
// Runs `work` on the thread and waits for it, rethrowing what it threw; in
// place on the thread itself or without a toolkit. Whether it ran: once the
// process exits, work not taken is taken back, and work taken is waited for
// until the thread parks.
bool run(const std::function<void()>& work);
// The loop ends after the work or event being delivered; from any thread.
void requestStop();
// Waits until a toolkit asked to stop has gone; from another thread.
void join();
void stopAndJoin();
// Drops the callbacks queued for the callback thread and not yet made.
void dropCallbacks();
// The calling thread's end, or its exit(), holds the toolkit's thread first
// (it keeps the module loaded while the thread lives).
void watchThisThread();
// The application the thread made and runs now, or null.
QApplication* application();
// Whether this process is a child forked after the thread was made.
bool forkedChild();

// Registers the thread as the Core's IToolkitThread, with what it needs of
// the window's library.
void Register(const WindowLibrary& library);

}  // namespace HalvoUI::QtUI::ToolkitThread
