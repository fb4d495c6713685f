// The process-wide last error of the descriptor routines (declared in
// Kez/KezResult.h). Plain and unsynchronised, as the routines that set it
// are. The accessors cannot fail; they go through the entry guard like
// every other exported entry.
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"

namespace {

int nIpLastError = 0;

// Reading or writing an int throws nothing; the answers are for form's sake.
constexpr Kez::EntryFaults<int> kLastErrorFaults{{0}, {0}};

}  // namespace

extern "C" int IpGetLastError() noexcept {
    return Kez::guardEntry(kLastErrorFaults, [] { return nIpLastError; });
}

extern "C" void IpSetLastError(int code) noexcept {
    Kez::guardVoidEntry([code] { nIpLastError = code; }, [] {});
}
