/*
 * Puts the Halvo filter behind free functions in two forms. Calls without a handle work on the one
 * SpecialFilter object while holding one process-wide lock, mostly by passing a lambda to
 * onStatic. Calls with a handle work on the caller's own CSpecialFilter and take no lock here.
 * Both forms meet in the same Brenik helpers or filter members, so a page or calibration step runs
 * the same code either way. The lock covers a single call, so settings and calibration state left
 * in the shared filter are seen by the next caller, whoever that is.
 */
#include "MorviHalvo/Morvi.h"

#include <mutex>

#include "MorviZeddik/FilterEntryCalls.h"

namespace Kez::Morvi::Halvo {

// Reads no other unit's statics while it is built.
CSpecialFilter SpecialFilter;

namespace {

using State = CNormalFilter::tagIMAGESTATE;
using Brenik::filterDuplexIn;
using Brenik::filterSimplexIn;

// Made at its first use, so an entry point reached from another unit's
// static constructor finds it.
std::recursive_mutex& specialFilterLock() {
    // A function-local static is built once even when several threads arrive together. It is
    // recursive so that a thread already inside one entry point can enter another; with a plain
    // mutex that thread would block on itself.
    static std::recursive_mutex lock;
    return lock;
}

// The common road of the calls without a handle. The body gets the shared filter as its argument
// and must not keep that reference, since the lock protects the filter only for the length of the
// call.
template <class Body>
int onStatic(Body&& body) {
    return Brenik::onStaticFilter(specialFilterLock(), SpecialFilter, body);
}

int staticSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    // Tested before onStatic, so a null record is answered at once, without waiting for a page
    // that another thread is filtering.
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, state); });
}

int staticDuplex(CImg& front, CImg& back, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return filterDuplexIn(f, front, back, in, info, state); });
}

// The void pointer is cast without a check of its type, so it must come from createMorvi. Since
// nothing is locked, threads sharing one handle have to take turns by their own means; separate
// handles need no such care here.
int handleSimplex(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, State state) {
    if (handle == nullptr) return RTN_PAR;
    return filterSimplexIn(*static_cast<CSpecialFilter*>(handle), out, in, info, state);
}

int handleDuplex(void* handle, CImg& front, CImg& back, CImg& in, tagFILTERDUPLEXINFO* info, State state) {
    if (handle == nullptr) return RTN_PAR;
    return filterDuplexIn(*static_cast<CSpecialFilter*>(handle), front, back, in, info, state);
}

// Shared by both AdjustLightFix overloads, so the static and the handle form cannot drift apart.
// The cast is needed because the member takes a pointer to non-const bytes.
int adjustLightFix(CSpecialFilter& f, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                   const std::uint8_t* curve, unsigned long length) {
    // The light-curve block is only read.
    return runAtStageBoundary(
        [&] { return f.AdjustLightFix(white, black, info, side, const_cast<std::uint8_t*>(curve), length); });
}

}  // namespace

// ---- pages

// Each page entry point, static and on a handle, in its band state.
#define KEZ_PAGE_ENTRIES(suffix, state)                                                                   \
    int FilterSimplex##suffix(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {                    \
        return staticSimplex(output, input, info, State::state);                                          \
    }                                                                                                     \
    int FilterDuplex##suffix(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) {           \
        return staticDuplex(front, back, input, info, State::state);                                      \
    }                                                                                                     \
    int FilterSimplex##suffix(void* handle, CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info) {      \
        return handleSimplex(handle, output, input, info, State::state);                                  \
    }                                                                                                     \
    int FilterDuplex##suffix(void* handle, CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info) { \
        return handleDuplex(handle, front, back, input, info, State::state);                              \
    }
// The list supplies a suffix and a State value per entry, and each entry expands to four
// functions: simplex and duplex, static and on a handle. A state added to the list needs no edit
// here.
KEZ_FILTER_BAND_STATES(KEZ_PAGE_ENTRIES)
#undef KEZ_PAGE_ENTRIES

int FilterDuplex(CImg& front, CImg& back, CImg& input, CImg& inputBack, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    // Unlike the banded duplex calls, the two sides arrive as separate input images, and no State
    // is passed.
    return onStatic(
        [&](CSpecialFilter& f) { return Brenik::filterDuplexSeparateIn(f, front, back, input, inputBack, info); });
}

int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool front) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return Brenik::normalSimplexIn(f, output, input, info, front); });
}
int NormalFilterFolio(CImg& output, CImg& input, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) { return Brenik::normalFolioIn(f, output, input, info); });
}

// ---- calibration

long AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    if (info == nullptr) return RTN_PAR;
    // The lambda has to return a status, so the sensor mode travels out through this captured
    // variable. It stays 0 unless the member call returns a value.
    long selector = 0;
    onStatic([&](CSpecialFilter& f) {
        selector = f.AdjustLightFirst(info, mode);
        return RTN_OK;
    });
    return selector;
}

int AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    // No null test is needed here, because the member itself answers RTN_PAR for a null record.
    return onStatic([&](CSpecialFilter& f) { return f.AdjustLightNext(scan, info); });
}

int AdjustLightLast(CImg& frontWhite, CImg& backWhite, CImg& scan, tagADJUSTINFO* info) {
    // The scan comes back empty, so a caller that still needs its pixels must copy them before
    // this call.
    return onStatic([&](CSpecialFilter& f) { return f.AdjustLightLast(frontWhite, backWhite, scan, info); });
}

int AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, const std::uint8_t* curve,
                   unsigned long length) {
    // A null record is passed on deliberately: the side's finish then skips the light curve but
    // still measures the platen colour.
    return onStatic([&](CSpecialFilter& f) { return adjustLightFix(f, white, black, info, side, curve, length); });
}

int AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                   const std::uint8_t* curve, unsigned long length) {
    if (handle == nullptr) return RTN_PAR;
    return adjustLightFix(*static_cast<CSpecialFilter*>(handle), white, black, info, side, curve, length);
}

// ---- queries and settings

long getOffset(long resolution) {
    // Locks directly instead of using onStatic, because the result is a number of lines and not a
    // status. It is not the value given to setOffset: the stored micrometres are converted to
    // lines at the given resolution.
    std::lock_guard<std::recursive_mutex> hold(specialFilterLock());
    return Brenik::offsetLines(resolution, SpecialFilter.getOffset());
}

void setOffset(long micrometres) {
    std::lock_guard<std::recursive_mutex> hold(specialFilterLock());
    // Changes the shared filter for all later calls without a handle.
    SpecialFilter.setOffset(micrometres);
}

// Takes no lock, since the count depends on the two arguments alone and no filter is touched.
long getDummyPixelCount(long resolution, int sensorMode) { return Brenik::dummyPixelCount(resolution, sensorMode); }

int setOcrPath(const char* path) {
    std::lock_guard<std::recursive_mutex> hold(specialFilterLock());
    return SpecialFilter.setOcrPath(path);
}

// ---- single steps

#define KEZ_STEP_ENTRY(name, record) \
    int name(CImg& img, record* info) { return onStatic([&](CSpecialFilter& f) { return f.name(img, info); }); }
// The free function and the filter member are built from the same name token, so a list entry
// without a matching member does not compile.
KEZ_FILTER_SINGLE_STEPS(KEZ_STEP_ENTRY)
#undef KEZ_STEP_ENTRY

int ColorToGray(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.ColorToGray(img); });
}
int GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    // The fixed false sits directly before photo. Both are bools, so swapping them would still
    // compile and silently change the call.
    return onStatic([&](CSpecialFilter& f) { return f.GRC(img, info, mode, false, photo); });
}
int Inverse(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.Inverse(img); });
}
int PutImageOnSide(CImg& output, CImg& front, CImg& back) {
    return onStatic([&](CSpecialFilter& f) { return f.PutImageOnSide(output, front, back); });
}

// ---- handles

void* createMorvi() { return Brenik::newFilter<CSpecialFilter>(); }

// The cast back to the real type is what makes the destructor run; deleting a void pointer would
// not. A null handle does nothing.
void deleteMorvi(void* handle) { delete static_cast<CSpecialFilter*>(handle); }

}  // namespace Kez::Morvi::Halvo
