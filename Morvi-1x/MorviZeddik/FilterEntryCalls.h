// What the models' entry files share: one filter call in a band state
// (whole page, first, middle or last band), its request taken by the
// setInfo form of that state and its page run by the matching IP, at the
// stage boundary, so nothing thrown reaches the glue. A null request
// answers RTN_PAR and leaves the images alone; on success the page is
// attached to the output (the duplex form also hands out the back image).
// Locking is the caller's: each entry file holds its own process-wide
// recursive lock around its static filter (onStaticFilter below).
#pragma once

#include <mutex>

#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Brenik {

using BandState = CNormalFilter::tagIMAGESTATE;

tagRTN setInfoInState(CSpecialFilterBase& filter, CImg& img, void* info, BandState state);
tagRTN ipInState(CSpecialFilterBase& filter, CImg& img, BandState state);
tagRTN filterSimplexIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info, BandState state);
tagRTN filterDuplexIn(CSpecialFilterBase& filter, CImg& outFront, CImg& outBack, CImg& in, void* info, BandState state);
// A whole duplex page whose back side the caller has already separated:
// the filter's back image takes over `inBack` (in place of the reset), then
// as filterDuplexIn.
tagRTN filterDuplexSeparateIn(CSpecialFilterBase& filter, CImg& outFront, CImg& outBack, CImg& in, CImg& inBack,
                              void* info);
// setInfo, then only the normal chain of one side (front when `front`) or
// of the folio page, as a whole page; on success the output takes over the
// input.
tagRTN normalSimplexIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info, bool front);
tagRTN normalFolioIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info);

// Lines between the sensors at `dpi`: dpi x micrometres / 25400 in 128
// bits, truncated and saturated to a long.
long offsetLines(long dpi, long micrometres);

// `body(filter)` at the stage boundary under `lock`, the static filter's
// process-wide recursive lock: a call made under it by the same thread
// takes it again.
template <class Filter, class Body>
tagRTN onStaticFilter(std::recursive_mutex& lock, Filter& filter, Body&& body) {
    return runAtStageBoundary([&] {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return body(filter);
    });
}

}  // namespace Kez::Morvi::Brenik
