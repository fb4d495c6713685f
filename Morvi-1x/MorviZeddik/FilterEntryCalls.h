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

// The four band states of a page call, as the suffix of the entry point's
// name and the state: KEZ_FILTER_BAND_STATES(X) expands X(suffix, state)
// for each, so an entry file writes its page entries once.
#define KEZ_FILTER_BAND_STATES(X) \
    X(, IMAGESTATE_WHOLE)         \
    X(First, IMAGESTATE_FIRST)    \
    X(Middle, IMAGESTATE_MIDDLE)  \
    X(Last, IMAGESTATE_LAST)

// The driver's steps an entry file offers one at a time on a whole page,
// each with its record: KEZ_FILTER_SINGLE_STEPS(X) expands X(name, record).
#define KEZ_FILTER_SINGLE_STEPS(X)                     \
    X(DropOutColor, tagDROPOUTCOLORINFO)               \
    X(EmphasisColor, tagEMPHASISCOLORINFO)             \
    X(EraseBackPage, tagERASEBACKPAGEINFO)             \
    X(EmphasisEdge, tagEMPHASISEDGEINFO)               \
    X(GrayToBinary, tagGRAYTOBINARYINFO)               \
    X(TextImageDirection, tagTEXTIMAGEDIRECTIONINFO)   \
    X(Rotate90x, tagROTATE90XINFO)                     \
    X(IsBlankPage, tagBLANKPAGEINFO)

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
// The dummy pixels of a line at `dpi` in sensor mode 0 or 1, all three
// counts together (the model's profile); 0 for another mode.
long dummyPixelCount(long dpi, int mode);

// A filter of its own for a handle: null when it cannot be made.
template <class Filter>
void* newFilter() {
    try {
        return new Filter();
    } catch (...) {
        return nullptr;
    }
}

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
