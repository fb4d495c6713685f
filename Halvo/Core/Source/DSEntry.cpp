// DS_Entry: the one function the source manager calls, for every triplet.
//
// It finds the process's data-source object (making it on first use), looks
// the triplet up in the object's table and runs its operation. An unknown
// triplet answers TWRC_FAILURE with TWCC_BADPROTOCOL. After an operation that
// answered neither TWRC_FAILURE nor TWRC_CHECKSTATUS the condition code is
// cleared, except after CLOSEDS, which deletes the object. When the object
// cannot be made every call answers TWRC_FAILURE, and nothing thrown inside
// ever reaches the host.
//
// The threads, the one account of them (the other files point here).
//
// Triplets run one at a time, whole: an application thread's triplet waits
// at the source's gate (TripletGate, SourceLock.h) while another thread's
// runs, its waits for the scanner included, and a triplet sent from inside
// a callback on the thread the callback came on runs there at once, the one
// re-entry TWAIN allows. Whatever runs the source holds the source's lock
// (SourceLock.h), and gives it up wherever it waits for another thread.
//
// A host with a toolkit of its own serves the source's window on its
// toolkit's thread, and every triplet runs on the host's thread as it
// comes. A host without one (a TWAIN application on Linux may block its
// thread on a semaphore until the source calls back) gets a toolkit thread
// of the source's own where a display can be reached
// (Halvo/UI/Qt/ToolkitThread.h tells how):
//  - the ENABLEDS that shows the window (ShowUI, or ENABLEDSUIONLY) starts
//    it to serve the window: from then on every triplet is handed to that
//    thread, taken at the top of its loop, and waited for, so the source,
//    its window and its timers live on one thread, which turns the window
//    also while a transfer waits for the scanner. The callbacks the window
//    causes (MSG_XFERREADY after Scan, MSG_CLOSEDSREQ, MSG_CLOSEDSOK) are
//    made on the source's callback thread, in order, with none of the
//    source's locks held, and the toolkit thread does not wait for them:
//    the application may hand them to any of its threads and wait there
//    while that thread sends the batch's triplets, DISABLEDS and CLOSEDS
//    included, and the window paints meanwhile. CLOSEDS stops the toolkit
//    and waits until its application is gone (from inside a callback on
//    the toolkit's thread it only ends the loop, and the next triplet or
//    the unload waits).
//  - a headless ENABLEDS (no ShowUI) with CAP_INDICATORS on starts it only
//    to present: the triplets and the callbacks stay on the application's
//    threads (MSG_XFERREADY comes inside ENABLEDS, on the calling thread),
//    and the progress window and the alerts that wait for the user are
//    shown from the toolkit's thread, each call to them handed over and
//    waited for; what such a call throws comes back to the triplet.
// The thread itself stays, parked, for the module's life, and the next
// session starts a toolkit on it again.
//
// Exit, from any thread, a signal handler's exit() included: the toolkit's
// exit handler, before Qt's own, parks the toolkit thread (from any of its
// loops, or as it comes back from an application's callback, which the
// exit does not wait for) and unloads the source, its window left as it
// is, unless a triplet, a callback or the window's code runs it on some
// thread: that object is left to the process's end. Nothing on this path
// waits on a lock or condition (atomics and bounded sleeps only), as the
// code the signal interrupted may hold any of them.
//
// Fork: a child has only the thread that forked. The lock and the gate are
// free in it (a hold of the forking thread's stays), the parent's object is
// left alone, the toolkit's and the callback thread are not there (no
// window shows; alerts answer as without a display), and its exit runs
// every exit handler, the application's own as without the source. One of
// Qt's waits for Qt's D-Bus thread, which the child has not (Qt starts it
// with the first widget, and offers no way not to): a watch the toolkit's
// exit handler starts in the child ends that wait's hold on the exit
// (ToolkitThread.cpp).
#include "Halvo/Core/Source/DSEntry.h"

#include <cstring>
#include <exception>
#include <new>

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/UIController.h"
#include "Kez/EntryGuard.h"
#include "Platform/ProcessInfo.h"

namespace {

CDataSource* MakeHalvoSource() { return new COrvaQZDS; }

// What toolkit the triplet needs: ENABLEDS with ShowUI and ENABLEDSUIONLY
// one that serves the window, ENABLEDS without ShowUI of a source that
// shows its progress (whose alerts then wait for the user at the display
// too) one that presents.
enum class Toolkit { None, Presents, ServesWindow };

Toolkit ToolkitFor(const CDataSource* source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (dg != DG_CONTROL || dat != DAT_USERINTERFACE) return Toolkit::None;
    if (msg == MSG_ENABLEDSUIONLY) return Toolkit::ServesWindow;
    if (msg != MSG_ENABLEDS || !data) return Toolkit::None;
    TW_BOOL show = 0;
    std::memcpy(&show, data, sizeof show);
    if (show != 0) return Toolkit::ServesWindow;
    return source && source->ShowsIndicators() ? Toolkit::Presents : Toolkit::None;
}

thread_local int t_triplets = 0;  // the triplets running on this thread

TW_UINT16 RunTriplet(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    SourceLockHold hold;
    ++t_triplets;
    struct Done {
        ~Done() { --t_triplets; }
    } done;
    CDataSource* source = CDataSource::CurrentDataSource();
    if (!source) return TWRC_FAILURE;
    const TripletHandler handler = source->GetTripletHandler(dg, dat, msg);
    if (!handler) return source->SetConditionCode(TWCC_BADPROTOCOL, TWRC_FAILURE);
    const TW_UINT16 result = (source->*handler)(origin, data);
    const bool closed = dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS;
    if (!closed && result != TWRC_FAILURE && result != TWRC_CHECKSTATUS) source->SetConditionCode(TWCC_SUCCESS, result);
    return result;
}

}  // namespace

CDataSource* CDataSource::sCurrentDataSource = nullptr;
CDataSource* (*CDataSource::sMakeDataSource)() = &MakeHalvoSource;

bool CDataSource::RunsTripletOnThisThread() { return t_triplets > 0; }

CDataSource* CDataSource::CurrentDataSource() {
    if (!sCurrentDataSource) {
        try {
            sCurrentDataSource = sMakeDataSource();
        } catch (...) {
            sCurrentDataSource = nullptr;
        }
    }
    return sCurrentDataSource;
}

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    static const Kez::EntryFaults<TW_UINT16> faults{{TWRC_FAILURE}, {TWRC_FAILURE}};
    return Kez::guardEntry(faults, [&]() -> TW_UINT16 {
        [[maybe_unused]] Kez::Platform::AutoreleasePool pool;
        Kez::Platform::applicationLoad();
        // The toolkit's own thread: a window's event, or a callback made on
        // it, sends this; an application thread waiting for it holds the gate.
        if (toolkitThread().isToolkitThread()) return RunTriplet(origin, dg, dat, msg, data);
        TripletGateHold gate;
        if (!gate.reentered()) {
            // A toolkit that ended its loop is waited for first; a window
            // to show or a progress to present starts one.
            toolkitThread().join();
            Toolkit toolkit = Toolkit::None;
            {
                SourceLockHold hold;
                toolkit = ToolkitFor(CDataSource::sCurrentDataSource, dg, dat, msg, data);
            }
            if (toolkit != Toolkit::None) toolkitThread().start(toolkit == Toolkit::ServesWindow);
        }
        if (!toolkitThread().servesTriplets()) {
            const TW_UINT16 result = RunTriplet(origin, dg, dat, msg, data);
            if (!gate.reentered()) toolkitThread().join();  // CLOSEDS ended the presenting toolkit
            return result;
        }
        TW_UINT16 result = TWRC_FAILURE;
        std::exception_ptr failure;
        toolkitThread().run([&] {
            try {
                result = RunTriplet(origin, dg, dat, msg, data);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
        if (!gate.reentered()) toolkitThread().join();  // CLOSEDS ended it
        return result;
    });
}
