// What the loadable source does when the source manager unloads it, or the
// process exits with it still open (the threads: SourceThreads.h).
//
// A manager loads the source to ask its identity and unloads it again, and
// loads it afresh before opening it, so an unload may come while the
// data-source object made by the first call is still there: it is deleted
// then, and the container handles' bookkeeping is dropped after it (the
// object's pool frees its containers through it). While the source's
// toolkit thread serves triplets, the object goes on that thread (its
// window's widgets with it) and the toolkit is stopped and waited for after
// it.
//
// Otherwise (a headless source, or the process's exit, with the window
// left as it is) it goes on the calling thread, which may be an exit in a
// signal handler that interrupted anything: the gate and the source's lock
// are taken only when they are free, and the object is left to the
// process's end when a triplet, a callback or the window's code runs it on
// any thread, this one included, or when a batch is under way at the
// process's exit (its reader may be in a read of the device; the batch's
// threads hold the module, so the module's end while they run is the
// exit's, with a toolkit thread or without). That path never waits, nor wakes a
// thread that waits for the gate or the lock (SourceLock.h). A child forked while
// the object was there has not the threads that run it (the scanner's
// reader, the toolkit): the child leaves the parent's object alone and
// never waits for them; an object the child made itself goes as usual.
#include <pthread.h>

#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/SourceThreads.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Halvo/Core/Base/UIController.h"

namespace {

CDataSource* g_parentsSource = nullptr;  // in a forked child: the object the fork copied

void NoteSourceInChild() { g_parentsSource = CDataSource::sCurrentDataSource; }

// On a thread that holds the source's lock.
void DeleteSource(bool leaveWindow) {
    CDataSource* source = CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    if (source && source == g_parentsSource) return;  // the parent's threads run it
    if (source && leaveWindow) source->LeaveWindowWhenDeleted();
    delete source;
    delete CClientApp::sClientApp;  // left by an OPENDS that failed
}

// Never waits: see above.
void UnloadInPlace(bool leaveWindow) {
    TripletGate& gate = TripletGate::shared();
    if (gate.heldByThisThread() || CDataSource::CallbackUnderWayAnywhere() || !gate.tryEnter()) return;
    if (!SourceLock::shared().tryLockFree()) {
        gate.leaveAtExit();
        return;
    }
    // The exit joins none of the source's threads: a batch's reader may be
    // in a read of the device for as long as that read takes.
    const CDataSource* source = CDataSource::sCurrentDataSource;
    const bool left = source && SourceThreads::exiting() && source->BatchUnderWay();
    if (!left) DeleteSource(leaveWindow);
    SourceLock::shared().unlockAtExit();
    gate.leaveAtExit();
    if (!left) TwainMemory::Release();
}

void Unload(bool leaveWindow) {
    if (SourceThreads::exiting()) leaveWindow = true;  // the module's statics go at the exit
    if (leaveWindow || !toolkitThread().servesTriplets()) {
        UnloadInPlace(leaveWindow);
        return;
    }
    TripletGate& gate = TripletGate::shared();
    // A triplet or a callback runs (on another thread, or under this one):
    // the object is left to the process's end.
    if (gate.heldByThisThread() || CDataSource::CallbackUnderWayAnywhere() || !gate.tryEnter()) return;
    toolkitThread().run([] {
        SourceLockHold hold;
        DeleteSource(false);
    });
    toolkitThread().stop();
    gate.leave();
    TwainMemory::Release();
}

struct UnloadSource {
    UnloadSource() {
        registerSourceUnloader(&Unload);
        ::pthread_atfork(nullptr, nullptr, &NoteSourceInChild);
    }
    ~UnloadSource() {
        // Held by a batch's threads, the module goes only with the process.
        if (SourceThreads::moduleHeld()) SourceThreads::beginExit();
        Unload(false);
        registerSourceUnloader(nullptr);
    }
};

UnloadSource unloadSource;

}  // namespace
