#include "Halvo/Core/Base/SourceThreads.h"

#include <atomic>

namespace SourceThreads {

namespace {

// A plain atomic in static storage: always lock-free, so a signal
// handler's exit may set it, and never destroyed before anything reads it.
std::atomic<bool> g_exiting{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool beginExit() { return !g_exiting.exchange(true); }

bool exiting() { return g_exiting.load(); }

}  // namespace SourceThreads
