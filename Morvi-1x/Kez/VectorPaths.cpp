#include "Kez/VectorPaths.h"

#include <cstdlib>
#include <cstring>

namespace Kez::detail {

bool vectorPathsFromEnvironment() noexcept {
    const char* plain = std::getenv("KEZ_PLAIN_PATHS");
    return plain == nullptr || *plain == '\0' || std::strcmp(plain, "0") == 0;
}

}  // namespace Kez::detail
