// What the in-process module (the benchmarks' reference: the source loaded
// into its caller's process) does when its caller unloads it, or the process
// exits with it still open: the data-source object goes, then the container
// handles' bookkeeping (the object's pool frees its containers through it).
//
// A manager loads a source to ask its identity, unloads it, and loads it
// afresh before opening it, so an unload may come while the object the
// first call made is still there. Its caller sends every triplet from the
// one thread that unloads the module or exits. (The bundle's own module is
// the entry, Bundle/Entry.cpp, and the source runs in a process of its own:
// Halvo/Process/SourceProcess.h.)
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
