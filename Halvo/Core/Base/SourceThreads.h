// The source's threads: the one account of who runs what, at the process's
// exit and in a forked child (docs/twain-data-source.md tells applications
// the same), and the one wait every thread of an application does on one of
// the source's.
//
// Triplets run one at a time, whole: an application thread's triplet waits
// at the source's gate (SourceLock.h) while another thread's runs, its waits
// for the scanner included; a triplet sent from inside a callback on the
// thread the callback came on runs there at once, the one re-entry TWAIN
// allows. Whatever runs the source holds the source's lock, and gives it up
// wherever it waits for another thread.
//
// A host with a QApplication of its own serves the window on that
// application's thread. A host without one (a TWAIN application on Linux
// may block its main thread until the source calls back) gets a toolkit
// thread of the source's own where a display can be reached
// (Halvo/UI/Qt/ToolkitThread.h):
//  - the ENABLEDS that shows the window (ShowUI, or ENABLEDSUIONLY) starts a
//    toolkit on it to serve the window: every triplet is handed to it from
//    then on, taken at the top of its loop and waited for, so the source,
//    its window and its timers live on one thread. The callbacks the window
//    causes go out, in order, from the source's callback thread, with none
//    of its locks held and none waited for; those still queued when the
//    session ends (DISABLEDS, CLOSEDS) are dropped. CLOSEDS stops the
//    toolkit and waits until its application is gone.
//  - a headless ENABLEDS with CAP_INDICATORS on starts one only to present
//    the progress window and the alerts that wait for the user; the
//    triplets and callbacks stay on the application's threads.
// The toolkit thread stays, parked, for the module's life (the module is
// pinned), and the next session starts a toolkit on it again. Every thread
// the source starts (the toolkit's, the callback thread, the batch's reader
// and processing threads, the double-feed alert's thumbnail worker) blocks
// the asynchronous signals (Kez/QuietThread.h), and so do the threads Qt
// makes from the toolkit's: a process-directed signal runs the
// application's handler on one of the application's threads.
//
// Exit, from any thread (a return from main, exit(), a signal handler's
// exit() that interrupted anything of the source's); without a toolkit
// thread, the module's statics going while a batch's threads hold it (see
// holdModule) mark it. The toolkit's thread
// must touch Qt no more before Qt's process-wide state goes. A thread that
// opened the source or sent a triplet since the toolkit's thread was made
// holds that thread at its own end, which exit() makes first of all (its
// thread-local objects go before any exit handler runs): the toolkit's
// thread stops where it next turns a loop, and goes on only once the ended
// thread has gone. The toolkit's exit handler, registered after Qt's state
// (for an exit from another thread), marks the exit (beginExit), parks the
// toolkit thread for good and deletes the source unless a triplet or a
// callback runs it somewhere; then it returns. From
// the mark on, every wait of an application thread on the source's threads
// (waitUntil below) ends once its work is done or let go: a triplet caught
// in one answers TWRC_FAILURE with TWCC_OPERATIONERROR once the toolkit
// thread has parked or never took it, so nothing of the source touches the
// caller's frame after it returns, and every later triplet answers so at
// once. No toolkit starts after the mark. The exit joins none of the
// source's threads (a batch's reader in a scanner read is left to the
// process's end), so an application's own exit handlers may join its
// threads that were inside the source. Nothing on the exit's path takes a
// lock or waits on a condition: the code a signal interrupted may hold any.
//
// Fork: a child has only the thread that forked. The lock and the gate are
// free in it (a hold of the forking thread's stays), the parent's source
// object is left alone, no window shows (alerts answer as without a
// display). A child of a process whose toolkit thread was made ends its
// exit at the source's exit handler: it flushes the C streams and ends the
// process with the status given (_exit), because one of Qt's exit handlers,
// registered before the source's, waits for Qt's D-Bus thread, which the
// child has not. The handlers registered after the source's (the child's
// own, its statics made after the fork) run before that; those registered
// before it are not run (POSIX gives a child of a threaded process only
// async-signal-safe calls until it execs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace SourceThreads {

// Marks the process's exit as begun; whether it was not yet. An atomic
// exchange, so a signal handler may call it.
bool beginExit();
bool exiting();

// A batch's threads hold the module loaded while they run (an unload by
// the host cannot take their code away), so the module's own statics going
// while a hold stands can only be the process's exit: a headless exit,
// with no toolkit thread to mark it, is told so. holdModule's token goes
// back to releaseModule; moduleHeld() is whether any hold stands.
void* holdModule();
void releaseModule(void* token);
bool moduleHeld();

// How often a wait looks at the exit's mark: the exit wakes no one, as a
// wake-up could meet the very wait it interrupted.
inline constexpr std::chrono::milliseconds kExitLook{20};

// The one wait of a thread for work on another of the source's threads:
// waits on `changed` under `hold` until `done()`, or until `given()` says
// the exit (or the end of the toolkit's thread) has begun and the other
// thread will touch the work no more (it parked, or never took it).
// Whether `done()` held. No time-out.
template <class Done, class Given>
bool waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& hold, Done done, Given given) {
    for (;;) {
        if (done()) return true;
        if (given()) return false;
        changed.wait_for(hold, kExitLook);
    }
}

}  // namespace SourceThreads
