// What the models' entry files share: one filter call in a band state
// (whole page, first, middle or last band), its request taken by the
// setInfo form of that state and its page run by the matching IP, at the
// stage boundary, so nothing thrown reaches the glue. A null request
// answers RTN_PAR and leaves the images alone; on success the page is
// attached to the output (the duplex form also hands out the back image).
// Locking is the caller's: each entry file holds its own lock around the
// static filter.
#pragma once

#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Brenik {

using BandState = CNormalFilter::tagIMAGESTATE;

tagRTN setInfoInState(CSpecialFilterBase& filter, CImg& img, void* info, BandState state);
tagRTN ipInState(CSpecialFilterBase& filter, CImg& img, BandState state);
tagRTN filterSimplexIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info, BandState state);
tagRTN filterDuplexIn(CSpecialFilterBase& filter, CImg& outFront, CImg& outBack, CImg& in, void* info, BandState state);

}  // namespace Kez::Morvi::Brenik
