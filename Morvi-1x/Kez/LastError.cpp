// The process-wide last error of the descriptor routines (declared in
// Kez/KezResult.h). Plain and unsynchronised, as the routines that set it
// are.
#include "Kez/KezResult.h"

namespace {
int nIpLastError = 0;
}

extern "C" int IpGetLastError() noexcept { return nIpLastError; }
extern "C" void IpSetLastError(int code) noexcept { nIpLastError = code; }
