// Tests: what the pass-through Halvo filter is asked. An observer, when one
// is set, sees every entry point's call on the calling thread before the
// call runs: which entry, the request as the caller gave it (the records it
// points at still live) and the input image. Records copied out of the
// request are the observer's to keep.
#pragma once

#include <functional>

#include "Kez/Img.h"

namespace Kez::Morvi::Halvo::StandIn {

enum class Entry {
    Simplex,
    SimplexFirst,
    SimplexMiddle,
    SimplexLast,
    Duplex,
    DuplexFirst,
    DuplexMiddle,
    DuplexLast,
    NormalSimplex,
};

using Observer = std::function<void(Entry entry, const void* request, const CImg& input)>;

// Replaces the observer; an empty one removes it.
void SetObserver(Observer observer);

}  // namespace Kez::Morvi::Halvo::StandIn
