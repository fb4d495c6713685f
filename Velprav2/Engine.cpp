#include "Engine.h"

#include <dlfcn.h>

namespace Velprav2 {

const EngineCalls* engineCalls() {
    static const EngineCalls* const calls = []() -> const EngineCalls* {
        // Kept open for the life of the process: sessions on other threads
        // and the engine's own exit handlers use it to the end.
        void* library = ::dlopen(VELPRAV2_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static EngineCalls loaded;
        bool complete = true;
#define VELPRAV2_ENGINE_LOAD(name)                                                                  \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(library, #name));                 \
    complete = complete && loaded.name != nullptr;
        VELPRAV2_ENGINE_CALLS(VELPRAV2_ENGINE_LOAD)
#undef VELPRAV2_ENGINE_LOAD
        loaded.omp_set_max_active_levels =
            reinterpret_cast<void (*)(int)>(::dlsym(library, "omp_set_max_active_levels"));
        return complete ? &loaded : nullptr;
    }();
    return calls;
}

}  // namespace Velprav2
