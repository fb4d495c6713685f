// The probe record a host hands to VSProbeEx and CreateVS, laid out as the
// host fills it (40 bytes; declared in the installed KezVSHost.h).
#pragma once

#include <cstddef>

#include "Core/KezVSHost.h"

static_assert(sizeof(tagPROBE_INFORMATION) == 40);
static_assert(offsetof(tagPROBE_INFORMATION, pSti) == 16);
static_assert(offsetof(tagPROBE_INFORMATION, SimulationMode) == 24);
