/*
 * Works out the instruction-set level the vector paths run at from a switch, a cap and what the
 * processor supports. The environment supplies the first state when g_vectorPaths is initialised;
 * after that each setter changes its own field and has updateVectorLevel() derive `runs` again,
 * the field vectorPathsAt() compares against.
 */
#include "Kez/VectorPaths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace Kez {
namespace {

// Indexed by the value of VectorLevel, so the order must match the enumerators: "avx2" at 4 is
// VectorLevel::AVX2.
constexpr const char* kNames[] = {"plain", "sse2", "ssse3", "sse4.1", "avx2", "avx512"};

VectorLevel lower(VectorLevel a, VectorLevel b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

}  // namespace

namespace detail {

VectorPathState vectorPathsFromEnvironment() noexcept {
    const char* plain = std::getenv("KEZ_PLAIN_PATHS");
    // Unset, empty or exactly "0" leaves the vector paths on; any other text, even "00", switches
    // them off.
    const bool enabled = plain == nullptr || *plain == '\0' || std::strcmp(plain, "0") == 0;
    // An unknown name caps nothing: the tests of the switch report it.
    const char* name = std::getenv("KEZ_VECTOR_LEVEL");
    const VectorLevel top = VectorLevel::AVX512;
    const VectorLevel cap = name != nullptr ? vectorLevelNamed(name).value_or(top) : top;
    // Derives `runs` here rather than through updateVectorLevel(), because this result is what
    // initialises g_vectorPaths.
    return VectorPathState{enabled, cap, enabled ? lower(cap, processorLevel()) : VectorLevel::Plain};
}

void updateVectorLevel() noexcept {
    VectorPathState& s = g_vectorPaths;
    s.runs = s.enabled ? lower(s.cap, processorLevel()) : VectorLevel::Plain;
}

}  // namespace detail

void enableVectorPaths(bool enable) noexcept {
    detail::g_vectorPaths.enabled = enable;
    detail::updateVectorLevel();
}

void capVectorLevel(VectorLevel cap) noexcept {
    detail::g_vectorPaths.cap = cap;
    detail::updateVectorLevel();
}

VectorLevel processorLevel() noexcept {
#if defined(__x86_64__)
    // SSE2 is part of the 64-bit instruction set; each level above needs
    // the ones below it as well.
    if (!processorHas(ProcessorFeature::SSSE3)) return VectorLevel::SSE2;
    // The first missing extension settles the level, whatever the later ones would answer.
    if (!processorHas(ProcessorFeature::SSE41)) return VectorLevel::SSSE3;
    if (!processorHas(ProcessorFeature::AVX2)) return VectorLevel::SSE41;
    if (!processorHas(ProcessorFeature::AVX512)) return VectorLevel::AVX2;
    return VectorLevel::AVX512;
#else
    return VectorLevel::Plain;
#endif
}

const char* vectorLevelName(VectorLevel level) noexcept {
    const int i = static_cast<int>(level);
    // A value outside the table, possible through a cast, gives "?" instead of a read past its
    // end.
    return i >= 0 && i < static_cast<int>(std::size(kNames)) ? kNames[i] : "?";
}

std::optional<VectorLevel> vectorLevelNamed(const char* name) noexcept {
    if (name == nullptr) return std::nullopt;
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (strcasecmp(name, kNames[i]) == 0) return static_cast<VectorLevel>(i);
    return std::nullopt;
}

bool processorHas(ProcessorFeature feature) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (feature) {
        case ProcessorFeature::SSSE3: return __builtin_cpu_supports("ssse3");
        case ProcessorFeature::SSE41: return __builtin_cpu_supports("sse4.1");
        case ProcessorFeature::AVX2: return __builtin_cpu_supports("avx2");
        case ProcessorFeature::AVX512:
            // All four are required: a processor with AVX2 and AVX-512F but no VBMI stays at AVX2.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    }
#endif
    (void)feature;
    return false;
}

}  // namespace Kez
