#include "MorviZeddik/FilterEntryCalls.h"

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

tagRTN setInfoInState(CSpecialFilterBase& filter, CImg& img, void* info, BandState state) {
    switch (state) {
        case BandState::IMAGESTATE_FIRST: return filter.setInfoFirst(img, info);
        case BandState::IMAGESTATE_MIDDLE: return filter.setInfoMiddle(img, info);
        case BandState::IMAGESTATE_LAST: return filter.setInfoLast(img, info);
        default: return filter.setInfo(img, info);
    }
}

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
        filter.setBackImage(empty);
        tagRTN r = setInfoInState(filter, in, info, state);
        if (r == RTN_OK) r = ipInState(filter, in, state);
        if (r != RTN_OK) return r;
        outFront.attachImg(in);
        filter.getBackImage(outBack);
        return RTN_OK;
    });
}

}  // namespace Kez::Morvi::Brenik
