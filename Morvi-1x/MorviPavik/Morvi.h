// The Pavik model's flat entry points: the Brenik model's (MorviZeddik/
// Morvi.h) on the Pavik requests (456 and 704 bytes) and the Pavik filter.
// Those without a handle work on the one static Pavik filter `SpecialFilter`,
// built when the library is loaded, under a process-wide recursive lock of
// its own (the Brenik static filter's lock guards only that filter); the
// handle forms take a filter made by createMorvi, take no lock and belong
// to one thread at a time. Nothing is thrown out of an entry point.
#pragma once

#include "Kez/Img.h"
#include "MorviZeddik/ColorMode.h"
#include "MorviPavik/PavikRecords.h"
#include "MorviPavik/SpecialFilter.h"

namespace Kez::Morvi::Pavik {

// The static filter (sensor offset 0 at load).
extern CSpecialFilter SpecialFilter;

// Takes the static filter's lock for the calling thread (again, if it
// holds it already); each call is matched by one UnlockSpecialFilter().
void LockSpecialFilter();
void UnlockSpecialFilter();

// ---- filtering. A null request answers RTN_PAR and touches nothing. On
// success the output takes over the input; on failure the outputs are
// untouched (the input may be partly processed).
tagRTN FilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexFirst(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexMiddle(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexLast(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
// Duplex: the filter's back image is emptied first; on success the back
// side comes out through outBack (empty while it is still being collected).
tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexFirst(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexMiddle(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexLast(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);

// The same on a filter handle.
tagRTN FilterSimplex(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexFirst(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexMiddle(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterSimplexLast(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info);
tagRTN FilterDuplex(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexFirst(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexMiddle(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);
tagRTN FilterDuplexLast(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info);

// The normal chain alone on a whole page: of the front side (`front`) or
// the back; of a page already holding both sides.
tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front);
tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info);

// The tone curve alone on a whole page, in place, on the static filter under
// its lock for this call only; `photo` chooses the stage's alternate curve.
// A null record answers RTN_PAR.
tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo);

// ---- light adjustment: the Pavik calibration (AdjustLight.h; its record
// setters are there too) on the static filter, under its lock for each
// call; nothing in the Pavik road calls it. A null record answers RTN_PAR.
// Starts it; answers the curve set (1 after a start with mode 2, else 0).
long AdjustLightFirst(tagADJUSTINFO* info, long mode);
// The scan's averaged lines, then the next step.
tagRTN AdjustLightNext(CImg& scan, tagADJUSTINFO* info);
// The final scan's lines per side; the scan is left empty.
tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info);
// One side's finish: the light curve (`length` 0: none), then the platen
// colour from the white line alone.
tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                      unsigned long length);
tagRTN AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length);
// Lines between the sensors at `dpi`: dpi x offset / 25400, truncated.
long getOffset(long dpi);
void setOffset(long micrometres);

// ---- handles: a new filter (null without memory), and its release (null
// ignored).
void* createMorvi();
void deleteMorvi(void* handle);

}  // namespace Kez::Morvi::Pavik
