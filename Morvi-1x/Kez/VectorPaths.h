// The one switch between the library's hand-written vector paths and their
// plain twins. Every routine with intrinsics (SSE2 or SSE4.1) also has a
// plain loop giving the same bytes; the switch chooses which runs, for the
// whole library at once, so that tests can compare the two byte for byte
// and a processor or tool that mistrusts the vector code can do without it.
//
// On (the default) the vector paths run where the processor has them. The
// environment variable KEZ_PLAIN_PATHS=1 at start, or
// enableVectorPaths(false), selects the plain paths. Routines read the
// switch once per call or line, never per pixel. Loops the compiler
// vectorises on its own (the kernel clones of KernelClones.h) are one
// source and are not switched.
#pragma once

namespace Kez {

namespace detail {
bool vectorPathsFromEnvironment() noexcept;
inline bool g_bVectorPaths = vectorPathsFromEnvironment();
}  // namespace detail

// Whether the vector paths are switched on (not whether the processor has
// them: each path checks what it needs).
inline bool vectorPathsEnabled() noexcept { return detail::g_bVectorPaths; }

// Switches the vector paths off (false) or back on (true). Not synchronised:
// switch between pages, not while another thread works.
inline void enableVectorPaths(bool enable) noexcept { detail::g_bVectorPaths = enable; }

// The instruction-set extensions the vector paths use.
enum class ProcessorFeature { SSSE3, SSE41, AVX2 };

// Whether the processor has the extension. Safe in a static initialiser
// (it may run before the runtime's own processor query has).
bool processorHas(ProcessorFeature feature) noexcept;

}  // namespace Kez
