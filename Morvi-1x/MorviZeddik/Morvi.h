// The Brenik model's flat entry points, through which the virtual scanner's
// model glue uses the page pipeline: whole-page and band-wise filtering of
// simplex and duplex pages, the normal chain alone, single library steps,
// the light adjustment, the sensor offset and dummy-pixel queries, and
// private filter objects (handles). Most work on the one static filter
// `SpecialFilter`, built when the library is loaded; the handle forms take
// a filter made by createMorvi and otherwise behave the same. Nothing is
// thrown out of an entry point: every call runs at the stage boundary.
//
// The static filter is shared by the image-processing thread, the
// calibration, the gamma path and any second driver in the process, and its
// state (band state machine, platen colours, shading references) must not
// be touched by two of them at once. One process-wide recursive lock stands
// beside it: every static entry point takes it for its own call, and what
// must not be split (a sheet's band calls, a calibration from its first
// light-adjustment step to its last fix) holds it across calls through
// LockSpecialFilter()/UnlockSpecialFilter(). Calls made under a hold take
// it again on the same thread, so they never block on it.
//
// Handle forms take no lock: a handle belongs to one thread at a time.
// AdjustLightFirst and AdjustLightLast take no hold beyond their own call,
// so a calibration abandoned half-way (a false, an exception, a job
// destroyed) leaves nothing held; the calibration flow holds the pair from
// its first step to its last fix itself.
//
// Why it cannot deadlock: inside the lock only the log mutex, the settings'
// shared lock and, in a calibration, the device mutex are taken, and none
// of them is held by anyone who then takes this lock. A calibration waits
// at most for one sheet, a sheet for at most one calibration.
#pragma once

#include "Kez/Img.h"
#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/ColorMode.h"
#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi {
struct tagDROPOUTCOLORINFO;
struct tagEMPHASISCOLORINFO;
struct tagERASEBACKPAGEINFO;
struct tagGRCINFO;
struct tagTEXTIMAGEDIRECTIONINFO;
struct tagROTATE90XINFO;
}  // namespace Kez::Morvi

namespace Kez::Morvi::Brenik {

// The static filter (sensor offset -7946 micrometres at load).
extern CSpecialFilter SpecialFilter;

// Takes the static filter's lock for the calling thread (again, if it
// holds it already); each call is matched by one UnlockSpecialFilter().
void LockSpecialFilter();
void UnlockSpecialFilter();

// A scoped hold, for callers inside the library.
class SpecialFilterHold {
public:
    SpecialFilterHold() { LockSpecialFilter(); }
    ~SpecialFilterHold() { UnlockSpecialFilter(); }
    SpecialFilterHold(const SpecialFilterHold&) = delete;
    SpecialFilterHold& operator=(const SpecialFilterHold&) = delete;
};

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
// A duplex page whose back side the caller has already separated.
tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, CImg& inBack, tagFILTERDUPLEXINFO* info);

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

// ---- single steps on the static filter: a whole page as the front side,
// in place.
tagRTN DropOutColor(CImg& img, tagDROPOUTCOLORINFO* info);
tagRTN EmphasisColor(CImg& img, tagEMPHASISCOLORINFO* info);
tagRTN EraseBackPage(CImg& img, tagERASEBACKPAGEINFO* info);
tagRTN ColorToGray(CImg& img);
// The tone curve; `photo` chooses the stage's alternate curve.
tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo);
tagRTN EmphasisEdge(CImg& img, tagEMPHASISEDGEINFO* info);
tagRTN GrayToBinary(CImg& img, tagGRAYTOBINARYINFO* info);
tagRTN Inverse(CImg& img);
tagRTN PutImageOnSide(CImg& out, CImg& left, CImg& right);
tagRTN TextImageDirection(CImg& img, tagTEXTIMAGEDIRECTIONINFO* info);
tagRTN Rotate90x(CImg& img, tagROTATE90XINFO* info);
tagRTN IsBlankPage(CImg& img, tagBLANKPAGEINFO* info);
tagRTN AutoSizeWaku(CImg& img);

// ---- light adjustment (the calibration state machine is CAdjustLight).
// Starts a calibration; answers the filter's new curve-set selector (0 or
// 1), which also picks the dummy pixels and shading targets.
long AdjustLightFirst(tagADJUSTINFO* info, long mode);
// Turns the calibration scan into its lines (AdjustLightLast) and runs
// the state machine's next step on them.
tagRTN AdjustLightNext(CImg& scan, tagADJUSTINFO* info);
// One averaged 16-bit line per side from a raw calibration scan; `front`
// takes over `scan`.
tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info);
// Builds one side's shading data from its white and black references,
// after applying the scanner's light-curve block (`length` 0: none).
tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                      unsigned long length);
tagRTN AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length);

// ---- queries and settings.
// Lines between the sensors at `dpi`: dpi x offset / 25400, truncated.
long getOffset(long dpi);
void setOffset(long micrometres);
// Dummy pixels of a line at `dpi` (600, else 300) for sensor mode 0 or 1;
// 0 for any other mode.
long getDummyPixelCount(long dpi, int mode);
// -1 for a null path (or one too long), else 0.
int setOcrPath(const char* path);
// Drops every stage of the static filter but the shading stages.
void Clear();

// ---- handles: a new filter (null without memory), and its release (null
// ignored).
void* createMorvi();
void deleteMorvi(void* handle);

// The tone curve on a filter of its own: RTN_PAR for a null handle or
// record. Its curve-set selector is the handle's, read and set below; the
// static filter's is read under the static lock, taken for that read.
tagRTN GRC(void* handle, CImg& img, tagGRCINFO* info, ColorMode mode, bool photo);
std::int32_t GetCurveSet();
std::int32_t GetCurveSet(void* handle);
void SetCurveSet(void* handle, std::int32_t selector);

}  // namespace Kez::Morvi::Brenik
