// What the loadable source does when the source manager unloads it.
//
// A manager loads the source to ask its identity and unloads it again, and
// loads it afresh before opening it, so an unload may come while the
// data-source object made by the first call is still there: it is deleted
// then, and the container handles' bookkeeping is dropped after it (the
// object's pool frees its containers through it).
#include "Halvo/Core/ClientApp.h"
#include "Halvo/Core/DataSource.h"
#include "Halvo/Core/TwainMemory.h"

namespace {

struct UnloadSource {
    UnloadSource() = default;
    ~UnloadSource() {
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;  // left by an OPENDS that failed
        TwainMemory::Release();
    }
};

UnloadSource unloadSource;

}  // namespace
