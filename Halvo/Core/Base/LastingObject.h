// An object of the source's that outlives everything else in the process.
//
// The source's lock may be used by code that still runs while the process
// ends, so it is never destroyed. They are made in the module's own static storage, not on the
// heap: a module the host unloads before its toolkit ever ran takes the
// object with it, where a heap block would be left behind with nothing
// pointing at it (a leak the leak checker rightly reports).
#pragma once

#include <new>

template <class T>
T& LastingObject() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = ::new (static_cast<void*>(storage)) T;
    return *object;
}
