// What the loadable source does when the source manager unloads it.
//
// A manager loads the source to ask its identity and unloads it again, and
// loads it afresh before opening it, so an unload may come while the
// data-source object made by the first call is still there: it is deleted
// then, and the container handles' bookkeeping is dropped after it (the
// object's pool frees its containers through it). While the source's
// toolkit thread runs, the object goes on that thread (its window's widgets
// with it) and the toolkit is stopped and waited for after it. A process that
// exits with the source still enabled (exit() from a signal handler, a
// return from main) gets the same, from the toolkit's exit handler, which
// runs before Qt's process-wide state goes; the module's own unload then
// finds nothing left.
#include "Halvo/Core/ClientApp.h"
#include "Halvo/Core/DataSource.h"
#include "Halvo/Core/SourceLock.h"
#include "Halvo/Core/TwainMemory.h"
#include "Halvo/Core/UIController.h"

namespace {

void DeleteSource() {
    SourceLockHold hold;
    delete CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    delete CClientApp::sClientApp;  // left by an OPENDS that failed
}

void Unload() {
    runOnUIThread(&DeleteSource);
    stopUIThread();
    TwainMemory::Release();
}

struct UnloadSource {
    UnloadSource() { registerSourceUnloader(&Unload); }
    ~UnloadSource() {
        Unload();
        registerSourceUnloader(nullptr);
    }
};

UnloadSource unloadSource;

}  // namespace
