// Halvo filter requests for the tests: a simplex or duplex record for a page
// of the given descriptor (its buffer pointer cleared), output as input,
// every step off but the front's collect mode (1: already collected).
#pragma once

#include <cstdint>

#include "MorviHalvo/HalvoRecords.h"

namespace KezTest {

struct HalvoSimplex {
    Kez::Morvi::Halvo::tagCOLLECTMODEINFO mode{};
    Kez::Morvi::Halvo::tagFILTERSIMPLEXINFO r{};
    explicit HalvoSimplex(const Kez::tagIMAGEINFO& in, std::int32_t collect = 1) {
        mode.ulSize = 16;
        mode.nCollectMode = collect;
        r.ulSize = sizeof r;
        r.input = in;
        r.input.lpImage = nullptr;
        r.output = r.input;
        r.normal.ulSize = sizeof r.normal;
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
    }
    HalvoSimplex(const HalvoSimplex&) = delete;
};

struct HalvoDuplex {
    Kez::Morvi::Halvo::tagCOLLECTMODEINFO mode{};
    Kez::Morvi::Halvo::tagFILTERDUPLEXINFO r{};
    explicit HalvoDuplex(const Kez::tagIMAGEINFO& side, std::int32_t collect = 1) {
        mode.ulSize = 16;
        mode.nCollectMode = collect;
        r.ulSize = sizeof r;
        r.input = side;
        r.input.lpImage = nullptr;
        r.output = r.input;
        r.normalFront.ulSize = r.normalBack.ulSize = sizeof r.normalFront;
        r.specialFront.ulSize = r.specialBack.ulSize = sizeof r.specialFront;
        r.specialFront.pCollectModeInfo = &mode;
    }
    HalvoDuplex(const HalvoDuplex&) = delete;
};

}  // namespace KezTest
