/*
 * Runs one filter call on a page: the request goes to a setInfo form of the filter, then the page
 * to its processing step, and the result is attached to the caller's output. Each step runs only
 * when the one before it answered RTN_OK, so a failed call attaches nothing to the outputs. The
 * duplex forms also set the filter's back image before setInfo and fetch it after IP. Two small
 * sensor calculations, for line offsets and dummy pixels, sit beside these calls.
 */
#include "MorviZeddik/FilterEntryCalls.h"

#include <climits>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

tagRTN setInfoInState(CSpecialFilterBase& filter, CImg& img, void* info, BandState state) {
    switch (state) {
        case BandState::IMAGESTATE_FIRST: return filter.setInfoFirst(img, info);
        case BandState::IMAGESTATE_MIDDLE: return filter.setInfoMiddle(img, info);
        case BandState::IMAGESTATE_LAST: return filter.setInfoLast(img, info);
        // IMAGESTATE_WHOLE lands here, as does a value outside the three band states.
        default: return filter.setInfo(img, info);
    }
}

// Must be given the same state as setInfoInState, so that a band is run by the IP form that
// matches its request.
tagRTN ipInState(CSpecialFilterBase& filter, CImg& img, BandState state) {
    switch (state) {
        case BandState::IMAGESTATE_FIRST: return filter.IPFirst(img);
        case BandState::IMAGESTATE_MIDDLE: return filter.IPMiddle(img);
        case BandState::IMAGESTATE_LAST: return filter.IPLast(img);
        default: return filter.IP(img);
    }
}

tagRTN filterSimplexIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info, BandState state) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        tagRTN r = setInfoInState(filter, in, info, state);
        if (r == RTN_OK) r = ipInState(filter, in, state);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

tagRTN filterDuplexIn(CSpecialFilterBase& filter, CImg& outFront, CImg& outBack, CImg& in, void* info, BandState state) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        CImg empty;
        // The filter outlives this call, so its back image is reset first; a back side left from
        // an earlier page must not reach outBack.
        filter.setBackImage(empty);
        tagRTN r = setInfoInState(filter, in, info, state);
        if (r == RTN_OK) r = ipInState(filter, in, state);
        if (r != RTN_OK) return r;
        outFront.attachImg(in);
        filter.getBackImage(outBack);
        return RTN_OK;
    });
}

tagRTN filterDuplexSeparateIn(CSpecialFilterBase& filter, CImg& outFront, CImg& outBack, CImg& in, CImg& inBack,
                              void* info) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        // Done before setInfo and IP, so inBack has already been handed to the filter even when
        // one of them then fails.
        filter.setBackImage(inBack);
        tagRTN r = filter.setInfo(in, info);
        if (r == RTN_OK) r = filter.IP(in);
        if (r != RTN_OK) return r;
        outFront.attachImg(in);
        filter.getBackImage(outBack);
        return RTN_OK;
    });
}

tagRTN normalSimplexIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info, bool front) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        tagRTN r = filter.setInfo(in, info);
        // The normal chain takes the place of IP here, with the side chosen by the caller and the
        // state fixed to the whole page.
        if (r == RTN_OK) r = filter.execNormalFilter(in, front ? SIDE_FRONT : SIDE_BACK, BandState::IMAGESTATE_WHOLE);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

tagRTN normalFolioIn(CSpecialFilterBase& filter, CImg& out, CImg& in, void* info) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        tagRTN r = filter.setInfo(in, info);
        if (r == RTN_OK) r = filter.execNormalFolioFilter(in, BandState::IMAGESTATE_WHOLE);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

long offsetLines(long dpi, long micrometres) {
    // The product of two 64-bit longs can exceed a long, hence the wider type. The division
    // truncates towards zero: 300 dpi and 1000 micrometres give 11 lines (11.8), and -1000 gives
    // -11.
    const __int128 lines = static_cast<__int128>(dpi) * micrometres / 25400;
    return lines > LONG_MAX ? LONG_MAX : lines < LONG_MIN ? LONG_MIN : static_cast<long>(lines);
}

long dummyPixelCount(long dpi, int mode) {
    // Other modes are turned away before the profile is asked for its counts.
    if (mode != 0 && mode != 1) return 0;
    const tagDUMMYPIXELS d = CSpecialFilterBase::getDummyPixels(dpi, mode);
    return static_cast<long>(d.left) + d.middle + d.right;
}

}  // namespace Kez::Morvi::Brenik
