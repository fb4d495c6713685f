/*
 * Forwards flat calls to a filter object, either the one static filter or one passed as a handle.
 * Static forms take the lock through Hold, make one call and release it; handle forms go straight
 * to their own filter without a lock. Page filtering goes through the shared Brenik helpers, while
 * tone curve and light adjustment call the filter's methods inside runAtStageBoundary, which keeps
 * exceptions from leaving.
 */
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
    // Recursive, so a thread that already holds the lock through LockSpecialFilter can still call
    // the static entry points, which lock again.
    static std::recursive_mutex lock;
    return lock;
}

// Ties the lock to a scope, so early returns and exceptions release it too. Copying is deleted
// because a copy would unlock a second time.
struct Hold {
    Hold() { LockSpecialFilter(); }
    ~Hold() { UnlockSpecialFilter(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// The cast is unchecked: callers test for null first, and the pointer must be one that createMorvi
// returned.
CSpecialFilter& filterOf(void* handle) { return *static_cast<CSpecialFilter*>(handle); }

tagRTN staticSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return Brenik::filterSimplexIn(SpecialFilter, out, in, info, state);
}

// The lock covers this one call. A page sent as First, Middle and Last keeps its collected back
// side in the filter between calls, so threads sharing the static filter must hold
// LockSpecialFilter around the whole sequence.
tagRTN staticDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    Hold hold;
    return Brenik::filterDuplexIn(SpecialFilter, outFront, outBack, in, info, state);
}

}  // namespace

// The mutex belongs to a thread, so the unlock must come from the thread that locked.
void LockSpecialFilter() { specialFilterLock().lock(); }
void UnlockSpecialFilter() { specialFilterLock().unlock(); }

// Each page entry point, static and on a handle, in its band state.
#define KEZ_PAGE_ENTRIES(suffix, state)                                                                          \
    tagRTN FilterSimplex##suffix(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {                              \
        return staticSimplex(out, in, info, State::state);                                                       \
    }                                                                                                            \
    tagRTN FilterDuplex##suffix(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {            \
        return staticDuplex(outFront, outBack, in, info, State::state);                                          \
    }                                                                                                            \
    tagRTN FilterSimplex##suffix(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {                \
        if (handle == nullptr) return RTN_PAR;                                                                   \
        return Brenik::filterSimplexIn(filterOf(handle), out, in, info, State::state);                           \
    }                                                                                                            \
    tagRTN FilterDuplex##suffix(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) { \
        if (handle == nullptr) return RTN_PAR;                                                                   \
        return Brenik::filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::state);              \
    }
// Each state yields four functions: simplex and duplex, static and on a handle. The suffix First,
// for example, makes FilterSimplexFirst and FilterDuplexFirst.
KEZ_FILTER_BAND_STATES(KEZ_PAGE_ENTRIES)
#undef KEZ_PAGE_ENTRIES

tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front) {
    Hold hold;
    return Brenik::normalSimplexIn(SpecialFilter, out, in, info, front);
}

tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info) {
    Hold hold;
    return Brenik::normalFolioIn(SpecialFilter, out, in, info);
}

tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        // Taken inside the lambda, so the lock is already released when a result or an exception
        // reaches the boundary.
        Hold hold;
        return SpecialFilter.GRC(img, info, mode, false, photo);
    });
}

// ---- light adjustment

long AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    if (info == nullptr) return RTN_PAR;
    // The lambda must return a tagRTN, so the selector comes out through this captured variable;
    // it stays 0 if the call throws before assigning it.
    long selector = 0;
    runAtStageBoundary([&] {
        Hold hold;
        selector = SpecialFilter.AdjustLightFirst(info, mode);
        return RTN_OK;
    });
    return selector;
}

tagRTN AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    return runAtStageBoundary([&] {
        Hold hold;
        return SpecialFilter.AdjustLightNext(scan, info);
    });
}

tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    return runAtStageBoundary([&] {
        Hold hold;
        return SpecialFilter.AdjustLightLast(front, back, scan, info);
    });
}

tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                      unsigned long length) {
    return runAtStageBoundary([&] {
        Hold hold;
        return SpecialFilter.AdjustLightFix(white, black, info, side, curve, length);
    });
}

tagRTN AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length) {
    if (handle == nullptr) return RTN_PAR;
    return runAtStageBoundary(
        [&] { return filterOf(handle).AdjustLightFix(white, black, info, side, curve, length); });
}

long getOffset(long dpi) {
    Hold hold;
    // The offset is read under the lock, so a setOffset on another thread falls wholly before or
    // after it. At 300 dpi an offset of 10000 gives 3000000 / 25400 = 118 lines.
    return Brenik::offsetLines(dpi, SpecialFilter.getOffset());
}

void setOffset(long micrometres) {
    Hold hold;
    SpecialFilter.setOffset(micrometres);
}

void* createMorvi() { return Brenik::newFilter<CSpecialFilter>(); }

// Cast back to the real type so that the destructor runs. No lock is taken: no other call may
// still be using the handle.
void deleteMorvi(void* handle) { delete static_cast<CSpecialFilter*>(handle); }

}  // namespace Kez::Morvi::Pavik
