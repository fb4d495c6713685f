#include "Halvo/Core/Base/SourceThreads.h"

#include <dlfcn.h>

#include <atomic>

namespace SourceThreads {

namespace {

// A plain atomic in static storage: always lock-free, so a signal
// handler's exit may set it, and never destroyed before anything reads it.
std::atomic<bool> g_exiting{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<int> g_holds{0};

}  // namespace

bool beginExit() { return !g_exiting.exchange(true); }

bool exiting() { return g_exiting.load(); }

void* holdModule() {
    ++g_holds;
    // A reference of our own on the module the code lies in (none in a
    // program the code is linked into: nothing unloads that).
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<const void*>(&holdModule), &self) || !self.dli_fname) return nullptr;
    return ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

// From a triplet or a destructor of the source: the host's own reference
// stands then, so this one is never the module's last.
void releaseModule(void* token) {
    if (token) ::dlclose(token);
    --g_holds;
}

bool moduleHeld() { return g_holds.load() > 0; }

}  // namespace SourceThreads
