// The probe record a host hands to VSProbeEx and CreateVS, laid out as the
// host fills it (40 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

class IKezSti;

struct tagPROBE_INFORMATION {
    std::uint64_t dwSize;         // as the host filled it; logged, not tested
    const char* szProductName;    // as the host knows it; logged only
    IKezSti* pSti;                // the host's own device, or null for the transport library
    std::uint8_t SimulationMode;  // the object interface only
    std::uint8_t padding[7];
    void* reserved;
};

static_assert(sizeof(tagPROBE_INFORMATION) == 40);
static_assert(offsetof(tagPROBE_INFORMATION, pSti) == 16);
static_assert(offsetof(tagPROBE_INFORMATION, SimulationMode) == 24);
