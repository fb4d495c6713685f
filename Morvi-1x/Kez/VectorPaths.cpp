#include "Kez/VectorPaths.h"

#include <cstdlib>
#include <cstring>

namespace Kez::detail {

bool vectorPathsFromEnvironment() noexcept {
    const char* plain = std::getenv("KEZ_PLAIN_PATHS");
    return plain == nullptr || *plain == '\0' || std::strcmp(plain, "0") == 0;
}

}  // namespace Kez::detail

namespace Kez {

bool processorHas(ProcessorFeature feature) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (feature) {
        case ProcessorFeature::SSSE3: return __builtin_cpu_supports("ssse3");
        case ProcessorFeature::SSE41: return __builtin_cpu_supports("sse4.1");
        case ProcessorFeature::AVX2: return __builtin_cpu_supports("avx2");
    }
#endif
    (void)feature;
    return false;
}

}  // namespace Kez
