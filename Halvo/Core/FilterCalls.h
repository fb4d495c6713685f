// The data source's calls into the Halvo filter. The filter works on one
// static object and takes no lock of its own, so every call goes through
// here under one process-wide recursive lock: the processing thread, the
// main thread and the status queries never overlap in it.
#pragma once

#include <mutex>
#include <utility>

#include "MorviHalvo/HalvoFilter.h"

namespace HalvoFilter {

std::recursive_mutex& Lock();

// Runs `call` under the lock and returns what it returns.
template <class Call>
auto Locked(Call&& call) {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    return std::forward<Call>(call)();
}

inline long DummyPixelCount(long resolution, int sensorMode) {
    return Locked([&] { return Kez::Morvi::Halvo::getDummyPixelCount(resolution, sensorMode); });
}

inline int SetOcrPath(const char* path) {
    return Locked([&] { return Kez::Morvi::Halvo::setOcrPath(path); });
}

}  // namespace HalvoFilter
