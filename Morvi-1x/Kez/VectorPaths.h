// The one switch between the library's hand-written vector paths and their
// plain twins, and the level the vector paths run at. Every routine with
// intrinsics (SSE2, SSSE3, SSE4.1, AVX2 or AVX-512) also has a plain loop
// giving the same bytes; the switch chooses which runs, for the whole
// library at once, so that tests can compare the two byte for byte and a
// processor or tool that mistrusts the vector code can do without it.
//
// On (the default) the vector paths run where the processor has them. The
// environment variable KEZ_PLAIN_PATHS=1 at start, or
// enableVectorPaths(false), selects the plain paths.
//
// The level caps the instruction sets the vector paths may use: a routine
// with an AVX2 path and an SSE2 one takes the SSE2 one under a cap of
// sse2, and a routine whose only path needs SSSE3 runs plain. So the
// branches a processor without AVX2 takes run, and are compared with the
// plain loops, on machines that have it. KEZ_VECTOR_LEVEL=plain, sse2,
// ssse3, sse4.1, avx2 or avx512 at start, or capVectorLevel(), sets the
// cap; by default there is none. The switch and the cap are independent: with the
// switch on, the paths run at the lower of the cap and the processor's
// level.
//
// Routines read the switch once per call or line, never per pixel. Loops
// the compiler vectorises on its own (the kernel clones of KernelClones.h)
// are one source and are neither switched nor capped.
#pragma once

#include <optional>

namespace Kez {

// The instruction-set levels of the vector paths, each including those
// below it. AVX512 is the foundation with the byte and word operations,
// the 128- and 256-bit forms and the byte permutes (F, BW, VL, VBMI).
enum class VectorLevel : int { Plain = 0, SSE2, SSSE3, SSE41, AVX2, AVX512 };

namespace detail {
struct VectorPathState {
    bool enabled;        // the switch
    VectorLevel cap;     // the cap
    VectorLevel runs;    // the level the paths run at: Plain when off
};
VectorPathState vectorPathsFromEnvironment() noexcept;
inline VectorPathState g_vectorPaths = vectorPathsFromEnvironment();
void updateVectorLevel() noexcept;
}  // namespace detail

// Whether the vector paths are switched on (not whether the processor has
// them, nor at which level they run).
inline bool vectorPathsEnabled() noexcept { return detail::g_vectorPaths.enabled; }

// Whether the paths that need `level` run: the switch is on, and the
// processor has the level and the cap allows it. What every routine asks
// before it takes a vector path.
inline bool vectorPathsAt(VectorLevel level) noexcept { return level <= detail::g_vectorPaths.runs; }

// The level the vector paths run at (Plain when switched off).
inline VectorLevel vectorLevel() noexcept { return detail::g_vectorPaths.runs; }

// Switches the vector paths off (false) or back on (true). Not synchronised:
// switch between pages, not while another thread works.
void enableVectorPaths(bool enable) noexcept;

// Caps the level of the vector paths (VectorLevel::AVX512: no cap). Not
// synchronised, like the switch.
void capVectorLevel(VectorLevel cap) noexcept;
inline VectorLevel vectorLevelCap() noexcept { return detail::g_vectorPaths.cap; }

// The highest level this processor has (Plain on other processors).
VectorLevel processorLevel() noexcept;

// A level's name as KEZ_VECTOR_LEVEL takes it ("plain", "sse2", "ssse3",
// "sse4.1", "avx2", "avx512"), and the level of such a name (any case);
// nothing for other names.
const char* vectorLevelName(VectorLevel level) noexcept;
std::optional<VectorLevel> vectorLevelNamed(const char* name) noexcept;

// The instruction-set extensions the vector paths use.
// AVX512 is the four extensions of VectorLevel::AVX512 together.
enum class ProcessorFeature { SSSE3, SSE41, AVX2, AVX512 };

// Whether the processor has the extension. Safe in a static initialiser
// (it may run before the runtime's own processor query has).
bool processorHas(ProcessorFeature feature) noexcept;

}  // namespace Kez
