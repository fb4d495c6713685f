/*
 * Gives the page pipeline a flat function interface over CSpecialFilter, either on one static
 * filter or on a filter passed as an opaque handle. Static calls that run a stage go through
 * onStatic, which enters the stage boundary, takes the recursive lock and runs a small lambda on
 * SpecialFilter; queries and settings that touch the filter take a SpecialFilterHold directly.
 * Handle forms test for null, cast the pointer back and call the same helper or method without the
 * lock. Macros generate the repetitive entry points from lists of band states and single steps.
 */
#include "MorviZeddik/Morvi.h"

#include <memory>
#include <mutex>

#include "Kez/KezLogger.h"
#include "MorviZeddik/FilterEntryCalls.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Brenik {

CSpecialFilter SpecialFilter;

namespace {

using State = CNormalFilter::tagIMAGESTATE;

// Made at its first use, so an entry point reached from another unit's
// static constructor finds it.
std::recursive_mutex& specialFilterLock() {
    // Recursive because a thread that holds it through LockSpecialFilter takes it again inside
    // each entry point it calls; with a plain mutex that second lock would be an error.
    static std::recursive_mutex lock;
    return lock;
}

// `body` on the static filter, under its lock, at the stage boundary.
template <class Body>
tagRTN onStatic(Body&& body) {
    // The hold is made inside the boundary, so a failure to lock is met there as well, and an
    // exception from the body releases the lock while unwinding, before the boundary answers.
    return runAtStageBoundary([&] {
        SpecialFilterHold hold;
        return body(SpecialFilter);
    });
}

// Does no null test, so callers make it first. The cast is valid only for a pointer that came from
// createMorvi.
CSpecialFilter& filterOf(void* handle) { return *static_cast<CSpecialFilter*>(handle); }

// ---- calibration scans

tagRTN adjustLightFix(CSpecialFilter& f, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length) {
    // Shared by the static and handle forms of AdjustLightFix, so both refuse a null record in the
    // same way.
    if (info == nullptr) return RTN_PAR;
    // The handle form has no other boundary around this call; from the static form it is nested
    // inside the one in onStatic.
    return runAtStageBoundary([&] { return f.makeShadingData(white, black, info, side, curve, length); });
}

}  // namespace

void LockSpecialFilter() { specialFilterLock().lock(); }

// Must run on the thread that locked, once for each lock; the mutex becomes free for others at the
// last one.
void UnlockSpecialFilter() { specialFilterLock().unlock(); }

// ---- filtering

// Each page entry point, static and on a handle, in its band state.
#define KEZ_PAGE_ENTRIES(suffix, state)                                                                          \
    tagRTN FilterSimplex##suffix(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {                              \
        return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, State::state); });      \
    }                                                                                                            \
    tagRTN FilterDuplex##suffix(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {            \
        return onStatic(                                                                                         \
            [&](CSpecialFilter& f) { return filterDuplexIn(f, outFront, outBack, in, info, State::state); });    \
    }                                                                                                            \
    tagRTN FilterSimplex##suffix(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {                \
        if (handle == nullptr) return RTN_PAR;                                                                   \
        return filterSimplexIn(filterOf(handle), out, in, info, State::state);                                   \
    }                                                                                                            \
    tagRTN FilterDuplex##suffix(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) { \
        if (handle == nullptr) return RTN_PAR;                                                                   \
        return filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::state);                      \
    }
// Each band state in the list yields four functions: simplex and duplex, on the static filter and
// on a handle. The suffix forms the name and the state goes to the filter call, so a new state
// needs its declarations in the header too.
KEZ_FILTER_BAND_STATES(KEZ_PAGE_ENTRIES)
#undef KEZ_PAGE_ENTRIES

tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, CImg& inBack, tagFILTERDUPLEXINFO* info) {
    // Tested before onStatic, so a null request is answered at once and never waits for a sheet
    // that holds the lock.
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return filterDuplexSeparateIn(f, outFront, outBack, in, inBack, info); });
}

tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front) {
    // The same early answer as in FilterDuplex: no lock is taken for a null record.
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return normalSimplexIn(f, out, in, info, front); });
}

tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return normalFolioIn(f, out, in, info); });
}

// ---- single steps

#define KEZ_STEP_ENTRY(name, record) \
    tagRTN name(CImg& img, record* info) { return onStatic([&](CSpecialFilter& f) { return f.name(img, info); }); }
// The listed name serves both as the entry point and as the method called on the filter, so a
// listed step needs a CSpecialFilter method of that name taking an image and its record. Steps
// with other arguments are written out below.
KEZ_FILTER_SINGLE_STEPS(KEZ_STEP_ENTRY)
#undef KEZ_STEP_ENTRY

tagRTN ColorToGray(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.ColorToGray(img); });
}
tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    // The fourth argument is fixed to false here and in the handle form, so callers of either
    // cannot choose it.
    return onStatic([&](CSpecialFilter& f) { return f.GRC(img, info, mode, false, photo); });
}
tagRTN Inverse(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.Inverse(img); });
}
tagRTN PutImageOnSide(CImg& out, CImg& left, CImg& right) {
    return onStatic([&](CSpecialFilter& f) { return f.PutImageOnSide(out, left, right); });
}
tagRTN AutoSizeWaku(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.AutoSizeWaku(img); });
}

// ---- light adjustment

long AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    if (info == nullptr) return RTN_PAR;
    // onStatic answers a status, so the selector is carried out through this captured variable.
    // The status is dropped: if the step throws, the caller receives the initial 0.
    long selector = 0;
    onStatic([&](CSpecialFilter& f) {
        selector = f.AdjustLightFirst(info, mode);
        return RTN_OK;
    });
    return selector;
}

tagRTN AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.AdjustLightNext(scan, info); });
}

tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.AdjustLightLast(front, back, scan, info); });
}

tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                      unsigned long length) {
    return onStatic([&](CSpecialFilter& f) { return adjustLightFix(f, white, black, info, side, curve, length); });
}

tagRTN AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length) {
    // Tested before filterOf, which would otherwise form a reference from a null pointer.
    if (handle == nullptr) return RTN_PAR;
    return adjustLightFix(filterOf(handle), white, black, info, side, curve, length);
}

// ---- queries and settings

long getOffset(long dpi) {
    // Held until the result is ready, so a concurrent setOffset cannot change the offset during
    // the read. With the load-time -7946, 300 dpi gives -2383800 / 25400, truncated to -93.
    SpecialFilterHold hold;
    return offsetLines(dpi, SpecialFilter.getOffset());
}

void setOffset(long micrometres) {
    SpecialFilterHold hold;
    SpecialFilter.setOffset(micrometres);
}

// Needs no hold, as it depends on its arguments alone and reads nothing from the filter.
long getDummyPixelCount(long dpi, int mode) { return dummyPixelCount(dpi, mode); }

int setOcrPath(const char* path) {
    SpecialFilterHold hold;
    return SpecialFilter.setOcrPath(path);
}

void Clear() {
    // Waits for another thread's sheet or calibration hold to end, so the stages are not dropped
    // between that sheet's bands. A thread that holds the lock itself is not stopped.
    SpecialFilterHold hold;
    SpecialFilter.clear();
}

// ---- handles

void* createMorvi() { return newFilter<CSpecialFilter>(); }

// The cast back is what makes the destructor run; deleting a void pointer would not. The handle is
// dead afterwards and must not be released twice.
void deleteMorvi(void* handle) { delete static_cast<CSpecialFilter*>(handle); }

tagRTN GRC(void* handle, CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    if (handle == nullptr) return RTN_PAR;
    return static_cast<CSpecialFilter*>(handle)->GRC(img, info, mode, false, photo);
}

std::int32_t GetCurveSet() {
    // The selector is copied into the return value before the hold ends, so the caller gets a
    // snapshot that a later calibration may outdate.
    SpecialFilterHold hold;
    return SpecialFilter.m_nCurveSet;
}

std::int32_t GetCurveSet(void* handle) {
    // A null handle answers 0, which is also a valid selector, so the result alone does not tell
    // the two apart.
    return handle == nullptr ? 0 : static_cast<CSpecialFilter*>(handle)->m_nCurveSet;
}

void SetCurveSet(void* handle, std::int32_t selector) {
    // Stores the selector as given on this handle alone; the static filter's selector is not
    // affected.
    if (handle != nullptr) static_cast<CSpecialFilter*>(handle)->m_nCurveSet = selector;
}

}  // namespace Kez::Morvi::Brenik
