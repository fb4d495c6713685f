// The source's own toolkit thread, for a host without a QApplication (a
// TWAIN application on Linux may block its thread until the source calls
// back, and nothing else would turn a window), and the hand-off of work to
// it.
//
// Who runs what:
//  - The thread is made with the first toolkit and lasts for the module's
//    life, which it pins: Qt takes the first thread that makes an
//    application for the process's main thread, and when that thread
//    ends, Qt's plugin objects made on it drop their hold on its thread
//    data once too often at the process's exit. Each start makes the
//    application on it and takes the process's main run loop over;
//    it serves the application's events and the loop's timers until the
//    toolkit is stopped, then deletes the application, hands the loop back
//    and parks until the next start. Its Qt uses no GLib dispatcher: the
//    process's default GLib context belongs to the host's thread.
//  - Started to serve a window, it runs every triplet: DS_Entry hands each
//    one over (run) and waits; every event and piece of work then runs
//    under the source's lock. Started to present a headless session, it
//    runs only the calls to the progress window and the alerts, which the
//    application's thread hands over the same way (ToolkitController in
//    QtController.cpp, and the Qt alert presenter), and none of the
//    source's code: it takes no source lock.
//  - Handed-over work is taken at the top of its loop only, never inside
//    the nested loops of a running triplet or alert (those turn window
//    events only), and one piece at a time; the caller gives up its holds
//    of the source's lock while it waits.
//  - At the process's exit from any other thread, the thread is parked
//    wherever it is (its loop, a modal alert, a triplet's wait for the
//    scanner) before Qt's own exit handlers run: its exit handler is
//    registered after Qt has built and painted the source's windows once
//    off screen, and again after repaints and handed-over work, so it runs
//    before Qt's process-wide state goes. The parked thread holds
//    none of the source's locks, so the exiting thread unloads the source,
//    the window left as it is. An exit on the thread itself needs no
//    parking.
//  - A child forked after the thread was made has not the thread: it shows
//    no window of the source's (the headless presenter answers its alerts)
//    and never waits for the thread.
//
// One state says which of these holds; the Core reaches the thread through
// IToolkitThread (Halvo/Core/Base/UIController.h), which Register registers.
#pragma once

#include <functional>

class QApplication;

namespace HalvoUI::QtUI::ToolkitThread {

// Starts a toolkit on the thread when the host has no toolkit of its own
// and a display can be reached; whether one runs. A running toolkit started
// to present serves triplets from a window's start on.
bool start(bool servesTriplets);
bool isToolkitThread();
bool servesTriplets();
// Whether a toolkit runs and the caller is another thread.
bool servesOthers();
// Runs `work` on the thread and waits for it; in place on the thread itself
// or without a toolkit; not at all once the process exits.
void run(const std::function<void()>& work);
// The loop ends after the work or event being delivered; from any thread.
void requestStop();
// Waits until a toolkit asked to stop has gone; from another thread.
void join();
void stopAndJoin();
// The application the thread made and runs now, or null.
QApplication* application();

// Registers the thread as the Core's IToolkitThread.
void Register();

}  // namespace HalvoUI::QtUI::ToolkitThread
