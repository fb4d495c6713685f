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
// Every triplet comes on the one thread that runs the source (the model:
// Halvo/Process/SourceProcess.h); a triplet sent from inside a callback the
// source made runs there at once.
#include "Halvo/Core/Source/DSEntry.h"

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Kez/EntryGuard.h"
#include "Platform/ProcessInfo.h"

namespace {

CDataSource* MakeHalvoSource() { return new COrvaQZDS; }

thread_local int t_triplets = 0;  // the triplets running on this thread, nested ones included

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
        return RunTriplet(origin, dg, dat, msg, data);
    });
}
