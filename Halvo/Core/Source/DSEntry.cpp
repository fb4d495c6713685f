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
// The threads that run it, at the process's exit and in a forked child:
// SourceThreads.h.
#include "Halvo/Core/Source/DSEntry.h"

#include <cstring>
#include <exception>
#include <new>

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/SourceThreads.h"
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

// Once the process exits, a triplet from an application thread touches the
// source no more: it fails with TWCC_OPERATIONERROR, which DAT_STATUS tells.
TW_UINT16 AnswerAtExit(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET && data) {
        TW_STATUS status{};
        status.ConditionCode = TWCC_OPERATIONERROR;
        std::memcpy(data, &status, sizeof status);
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

// The session's end: callbacks of it still queued are dropped.
bool EndsSession(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    return dg == DG_CONTROL && ((dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) || (dat == DAT_IDENTITY && msg == MSG_CLOSEDS));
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
        if (SourceThreads::exiting()) return AnswerAtExit(dg, dat, msg, data);
        if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) toolkitThread().watchThisThread();
        TripletGateHold gate;
        if (!gate.reentered()) {
            // A toolkit that ended its loop is waited for first; a window
            // to show or a progress to present starts one.
            toolkitThread().join();
            if (SourceThreads::exiting()) return AnswerAtExit(dg, dat, msg, data);
            Toolkit toolkit = Toolkit::None;
            {
                SourceLockHold hold;
                toolkit = ToolkitFor(CDataSource::sCurrentDataSource, dg, dat, msg, data);
            }
            if (toolkit != Toolkit::None) toolkitThread().start(toolkit == Toolkit::ServesWindow);
        }
        TW_UINT16 result = TWRC_FAILURE;
        if (!toolkitThread().servesTriplets()) {
            result = RunTriplet(origin, dg, dat, msg, data);
        } else {
            std::exception_ptr failure;
            const bool ran = toolkitThread().run([&] {
                try {
                    result = RunTriplet(origin, dg, dat, msg, data);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (!ran) return AnswerAtExit(dg, dat, msg, data);
            if (failure) std::rethrow_exception(failure);
        }
        if (result != TWRC_FAILURE && EndsSession(dg, dat, msg)) toolkitThread().dropCallbacks();
        if (!gate.reentered()) toolkitThread().join();  // CLOSEDS ended it
        return result;
    });
}
