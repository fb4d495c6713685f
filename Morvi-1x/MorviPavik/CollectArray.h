// The Pavik build's raw-collection line routines beside the family's
// (MorviZeddik/CollectArray.h). The Pavik sensor sends its samples in
// order, and its collection stages only widen them (the profile's
// RawCollection::WidenInOrder): nothing in the Pavik road calls these.
//
// ArrayCollection takes the family's three segment runs of the resolution
// (B, A, C of sensor mode 0: the same index ranges, 2552 samples at 300
// dpi, 5104 at 600) and lays each run down from position 0 on, one after
// the other, reading the run from its last sample to its first. The
// source line must hold the layout's sample groups (three samples each),
// the destination the collected samples.
#pragma once

#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Pavik {

struct CCollectArray {
    // RTN_PAR, nothing written, for a resolution other than 300 and 600
    // dpi or a null line.
    static tagRTN ArrayCollection(const std::uint8_t* src, std::uint8_t* dst, std::int64_t resolution);
    // Two sides in one raw line are not a Pavik layout.
    static tagRTN Separate(std::uint8_t* /*front*/, std::uint8_t* /*back*/, const std::uint8_t* /*src*/,
                           std::int64_t /*resolution*/) {
        return RTN_NOSPT;
    }
};

}  // namespace Kez::Morvi::Pavik
