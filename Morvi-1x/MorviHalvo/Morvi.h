// The Halvo library's static filter behind its entry points (HalvoFilter.h),
// for the library's own code and its tests. It is built when the library is
// loaded and guarded by one process-wide recursive lock that each handle-
// less entry point takes for its call; the lock is the library's alone (no
// caller holds it across calls, so a sheet's band calls are kept together
// by the caller).
#pragma once

#include "MorviHalvo/HalvoFilter.h"
#include "MorviHalvo/SpecialFilter.h"

namespace Kez::Morvi::Halvo {

// The static filter (feed offset 8500 micrometres at load).
extern CSpecialFilter SpecialFilter;

}  // namespace Kez::Morvi::Halvo
