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
// The threads. A host with a toolkit of its own serves the source's window
// on its toolkit's thread, and every triplet runs on the host's thread as
// it comes. A host without one (a TWAIN application on Linux may block its
// thread on a semaphore until the source calls back) gets a toolkit thread
// of the source's own, started by the ENABLEDS that shows the window: from
// then on every triplet is handed to that thread and waited for, so the
// source, its window and its timers live on one thread, which turns the
// window also while a transfer waits for the scanner; callbacks then come
// from that thread. CLOSEDS stops the toolkit and waits until its
// application is gone (from inside a callback, where the thread would wait
// for itself, it only ends its loop, and the next triplet or the unload
// waits). The thread itself stays, parked, for the module's life, and the
// next window starts a toolkit on it again. Whatever runs the source holds
// the source's lock (SourceLock.h).
#include "Halvo/Core/DSEntry.h"

#include <cstring>
#include <exception>
#include <new>

#include "Halvo/Core/OrvaQZDS.h"
#include "Halvo/Core/SourceLock.h"
#include "Halvo/Core/UIController.h"
#include "Kez/EntryGuard.h"
#include "Platform/ProcessInfo.h"

namespace {

CDataSource* MakeHalvoSource() { return new COrvaQZDS; }

// Whether the triplet may show a window: ENABLEDS with ShowUI,
// ENABLEDSUIONLY, and ENABLEDS without ShowUI of a source that shows its
// progress (whose alerts then wait for the user at the display too).
bool ShowsWindow(const CDataSource* source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (dg != DG_CONTROL || dat != DAT_USERINTERFACE) return false;
    if (msg == MSG_ENABLEDSUIONLY) return true;
    if (msg != MSG_ENABLEDS || !data) return false;
    TW_BOOL show = 0;
    std::memcpy(&show, data, sizeof show);
    return show != 0 || (source && source->ShowsIndicators());
}

TW_UINT16 RunTriplet(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    SourceLockHold hold;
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
        const bool onOtherThread = !SourceLock::shared().heldByThisThread();
        if (onOtherThread) {
            // A toolkit that ended its loop is waited for first; a window
            // to show starts one.
            joinUIThread();
            bool shows = false;
            {
                SourceLockHold hold;
                shows = ShowsWindow(CDataSource::sCurrentDataSource, dg, dat, msg, data);
            }
            if (shows) startUIThread();
        }
        if (!uiThreadServesOthers()) return RunTriplet(origin, dg, dat, msg, data);
        TW_UINT16 result = TWRC_FAILURE;
        std::exception_ptr failure;
        runOnUIThread([&] {
            try {
                result = RunTriplet(origin, dg, dat, msg, data);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
        if (onOtherThread) joinUIThread();  // CLOSEDS ended it
        return result;
    });
}
