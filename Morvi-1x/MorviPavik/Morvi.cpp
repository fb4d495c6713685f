#include "MorviPavik/Morvi.h"

#include <climits>
#include <mutex>

namespace Kez::Morvi::Pavik {

// Reads no other unit's statics while it is built.
CSpecialFilter SpecialFilter;

namespace {

using State = CNormalFilter::tagIMAGESTATE;

// Made at its first use, so an entry point reached from another unit's
// static constructor finds it.
std::recursive_mutex& specialFilterLock() {
    static std::recursive_mutex lock;
    return lock;
}

struct Hold {
    Hold() { LockSpecialFilter(); }
    ~Hold() { UnlockSpecialFilter(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

CSpecialFilter& filterOf(void* handle) { return *static_cast<CSpecialFilter*>(handle); }

tagRTN setInfoFor(CSpecialFilter& f, CImg& img, void* info, State state) {
    switch (state) {
        case State::IMAGESTATE_FIRST: return f.setInfoFirst(img, info);
        case State::IMAGESTATE_MIDDLE: return f.setInfoMiddle(img, info);
        case State::IMAGESTATE_LAST: return f.setInfoLast(img, info);
        default: return f.setInfo(img, info);
    }
}

tagRTN runFor(CSpecialFilter& f, CImg& img, State state) {
    switch (state) {
        case State::IMAGESTATE_FIRST: return f.IPFirst(img);
        case State::IMAGESTATE_MIDDLE: return f.IPMiddle(img);
        case State::IMAGESTATE_LAST: return f.IPLast(img);
        default: return f.IP(img);
    }
}

tagRTN simplex(CSpecialFilter& f, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        tagRTN r = setInfoFor(f, in, info, state);
        if (r == RTN_OK) r = runFor(f, in, state);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

tagRTN duplex(CSpecialFilter& f, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        CImg empty;
        f.setBackImage(empty);
        tagRTN r = setInfoFor(f, in, info, state);
        if (r == RTN_OK) r = runFor(f, in, state);
        if (r != RTN_OK) return r;
        outFront.attachImg(in);
        f.getBackImage(outBack);
        return RTN_OK;
    });
}

tagRTN staticSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return simplex(SpecialFilter, out, in, info, state);
}

tagRTN staticDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return duplex(SpecialFilter, outFront, outBack, in, info, state);
}

}  // namespace

void LockSpecialFilter() { specialFilterLock().lock(); }
void UnlockSpecialFilter() { specialFilterLock().unlock(); }

tagRTN FilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return staticSimplex(out, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterSimplexFirst(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return staticSimplex(out, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterSimplexMiddle(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return staticSimplex(out, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterSimplexLast(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return staticSimplex(out, in, info, State::IMAGESTATE_LAST);
}
tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return staticDuplex(outFront, outBack, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterDuplexFirst(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return staticDuplex(outFront, outBack, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterDuplexMiddle(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return staticDuplex(outFront, outBack, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterDuplexLast(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return staticDuplex(outFront, outBack, in, info, State::IMAGESTATE_LAST);
}

tagRTN FilterSimplex(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return simplex(filterOf(handle), out, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterSimplexFirst(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return simplex(filterOf(handle), out, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterSimplexMiddle(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return simplex(filterOf(handle), out, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterSimplexLast(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return simplex(filterOf(handle), out, in, info, State::IMAGESTATE_LAST);
}
tagRTN FilterDuplex(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return duplex(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterDuplexFirst(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return duplex(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterDuplexMiddle(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return duplex(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterDuplexLast(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return duplex(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_LAST);
}

tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        Hold hold;
        const tagRTN r = SpecialFilter.NormalFilterSimplex(in, info, front);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        Hold hold;
        const tagRTN r = SpecialFilter.NormalFilterFolio(in, info);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

long getOffset(long dpi) {
    Hold hold;
    const __int128 lines = static_cast<__int128>(dpi) * SpecialFilter.getOffset() / 25400;
    return lines > LONG_MAX ? LONG_MAX : lines < LONG_MIN ? LONG_MIN : static_cast<long>(lines);
}

void setOffset(long micrometres) {
    Hold hold;
    SpecialFilter.setOffset(micrometres);
}

void* createMorvi() {
    try {
        return new CSpecialFilter();
    } catch (...) {
        return nullptr;
    }
}

void deleteMorvi(void* handle) { delete static_cast<CSpecialFilter*>(handle); }

}  // namespace Kez::Morvi::Pavik
