#include "MorviZeddik/Morvi.h"

#include <mutex>

namespace Kez::Morvi::Brenik {

namespace {
// Made at its first use, so an entry point reached from another unit's
// static constructor finds it.
std::recursive_mutex& specialFilterLock() {
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace

void LockSpecialFilter() { specialFilterLock().lock(); }

void UnlockSpecialFilter() { specialFilterLock().unlock(); }

}  // namespace Kez::Morvi::Brenik
