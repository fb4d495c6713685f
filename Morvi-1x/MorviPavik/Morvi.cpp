#include "MorviPavik/Morvi.h"

#include <mutex>

#include "MorviZeddik/FilterEntryCalls.h"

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

tagRTN staticSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return Brenik::filterSimplexIn(SpecialFilter, out, in, info, state);
}

tagRTN staticDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return Brenik::filterDuplexIn(SpecialFilter, outFront, outBack, in, info, state);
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
    return Brenik::filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterSimplexFirst(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterSimplexMiddle(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterSimplexLast(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_LAST);
}
tagRTN FilterDuplex(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterDuplexFirst(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterDuplexMiddle(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterDuplexLast(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return Brenik::filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_LAST);
}

tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front) {
    Hold hold;
    return Brenik::normalSimplexIn(SpecialFilter, out, in, info, front);
}

tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info) {
    Hold hold;
    return Brenik::normalFolioIn(SpecialFilter, out, in, info);
}

long getOffset(long dpi) {
    Hold hold;
    return Brenik::offsetLines(dpi, SpecialFilter.getOffset());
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
