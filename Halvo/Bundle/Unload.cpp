// What the loadable source does when the source manager unloads it, or the
// process exits with it still open.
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
// A process that exits with the source open (exit() from any thread, from a
// signal handler, a return from main) gets the same from the toolkit's exit
// handler, with the window left as it is, on the exiting thread: the
// toolkit thread is parked by then. Neither ever waits for a triplet: an
// object another thread is running a triplet in is left to the process's
// end (the exit ends that thread with it), as is one the exiting thread
// itself was running a triplet in (an exit from a callback or a signal
// handler). A child forked while the object
// was there has not the threads that run it (the scanner's reader, the
// toolkit): the child leaves the parent's object alone and never waits for
// them; an object the child made itself goes as usual.
#include <pthread.h>

#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Halvo/Core/Base/UIController.h"

namespace {

CDataSource* g_parentsSource = nullptr;  // in a forked child: the object the fork copied
bool g_leaveWindow = false;              // once the process exits, for every later unload too

void NoteSourceInChild() { g_parentsSource = CDataSource::sCurrentDataSource; }

void DeleteSource() {
    SourceLockHold hold;
    CDataSource* source = CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    if (source && source == g_parentsSource) return;  // the parent's threads run it
    if (source && g_leaveWindow) source->LeaveWindowWhenDeleted();
    delete source;
    delete CClientApp::sClientApp;  // left by an OPENDS that failed
}

void Unload(bool leaveWindow) {
    g_leaveWindow = g_leaveWindow || leaveWindow;
    SourceLock& gate = SourceLock::gate();
    // A triplet runs (on another thread, or under the exit on this one):
    // the object is left to the process's end.
    if (g_leaveWindow && gate.heldByThisThread()) return;
    if (!gate.tryLock()) return;
    if (g_leaveWindow) {
        DeleteSource();  // the toolkit's thread is parked: nothing of the window is touched
    } else {
        toolkitThread().run(&DeleteSource);
        toolkitThread().stop();
    }
    gate.unlock();
    TwainMemory::Release();
}

struct UnloadSource {
    UnloadSource() {
        registerSourceUnloader(&Unload);
        ::pthread_atfork(nullptr, nullptr, &NoteSourceInChild);
    }
    ~UnloadSource() {
        Unload(false);
        registerSourceUnloader(nullptr);
    }
};

UnloadSource unloadSource;

}  // namespace
