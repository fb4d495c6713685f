// What the in-process module does when its caller unloads it, or the
// process exits with it still open: the data-source object goes, then the
// container handles' bookkeeping (the object's pool frees its containers
// through it).
//
// A manager loads a source to ask its identity, unloads it, and loads it
// afresh before opening it, so an unload may come while the object the
// first call made is still there. The caller sends every triplet from its
// one thread, the one that unloads the module or exits (the model:
// Halvo/Process/SourceProcess.h).
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/TwainMemory.h"

namespace {

struct UnloadSource {
    ~UnloadSource() {
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;  // left by an OPENDS that failed
        TwainMemory::Release();
    }
};

UnloadSource unloadSource;

}  // namespace
