// The Halvo filter's entry points (libMorviHalvo), as the data source and
// any other caller use them; the request records that cross between the
// two are in HalvoRecords.h.
//
// Every function without a handle works on the library's one static filter,
// built when the library is loaded, and takes the library's process-wide
// recursive lock for its own call, so calls from several threads come one
// after another (a page's band calls are the caller's to keep together).
// The handle forms work on a filter of their own from createMorvi and take
// no lock. Results are tagRTN values (0 good, 2 bad record, 3 out of
// memory, 4 a calibration step too many, 5 a sequence fault). A filter call
// moves the processed buffer from the input image into the caller's output
// image; every pixel buffer is made and freed by the library (Kez/Img.h).
// Nothing is thrown out of an entry point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/ColorMode.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {
struct tagDROPOUTCOLORINFO;
struct tagEMPHASISCOLORINFO;
struct tagERASEBACKPAGEINFO;
struct tagEMPHASISEDGEINFO;
struct tagGRAYTOBINARYINFO;
struct tagGRCINFO;
struct tagTEXTIMAGEDIRECTIONINFO;
struct tagROTATE90XINFO;
struct tagBLANKPAGEINFO;
}  // namespace Kez::Morvi

namespace Kez::Morvi::Halvo {

// Whole pages and bands, simplex and duplex. A null record answers 2 and
// touches nothing; on failure the outputs keep what they held.
int FilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexFirst(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexMiddle(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexLast(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
// Duplex: the filter's back image is emptied first; on success the back
// side comes out through `back` (empty while it is still being collected).
int FilterDuplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexFirst(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexMiddle(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexLast(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
// A duplex page whose back side arrives as an image of its own: the
// filter's back image takes it over, then as FilterDuplex.
int FilterDuplex(CImg& front, CImg& back, CImg& input, CImg& inputBack, tagFILTERDUPLEXINFO* info);
// The normal chain alone on a finished page, with the front or back
// stages; on a page holding both sides, the folio chain.
int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool front);
int NormalFilterFolio(CImg& output, CImg& input, tagFILTERDUPLEXINFO* info);

// The light adjustment: first (answers the sensor mode, 0 or 1; 2 for a
// null record), one step a calibration scan, the white lines of the final
// scan, and the finish of each side (a null record allowed: the light
// curve then is skipped and logged).
long AdjustLightFirst(tagADJUSTINFO* info, long mode);
int AdjustLightNext(CImg& scan, tagADJUSTINFO* info);
int AdjustLightLast(CImg& frontWhite, CImg& backWhite, CImg& scan, tagADJUSTINFO* info);
int AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, const std::uint8_t* curve,
                   unsigned long length);

// The feed offset in micrometres (8500 at load), and in lines at a
// resolution: resolution x offset / 25400, truncated, saturated to a long.
long getOffset(long resolution);
void setOffset(long micrometres);
// Dummy pixels of a sensor mode at either end and in the middle of a line
// (none in the Halvo's two modes; 0 for any other mode).
long getDummyPixelCount(long resolution, int sensorMode);
// The folder of the recognition library's resources: -1 for null or a
// path of 1024 characters or more (the old one kept), else 0.
int setOcrPath(const char* path);

// ---- single steps on the static filter: a whole page as the front side,
// in place.
int DropOutColor(CImg& img, tagDROPOUTCOLORINFO* info);
int EmphasisColor(CImg& img, tagEMPHASISCOLORINFO* info);
int EraseBackPage(CImg& img, tagERASEBACKPAGEINFO* info);
int ColorToGray(CImg& img);
int GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo);
int EmphasisEdge(CImg& img, tagEMPHASISEDGEINFO* info);
int GrayToBinary(CImg& img, tagGRAYTOBINARYINFO* info);
int Inverse(CImg& img);
int PutImageOnSide(CImg& output, CImg& front, CImg& back);
int TextImageDirection(CImg& img, tagTEXTIMAGEDIRECTIONINFO* info);
int Rotate90x(CImg& img, tagROTATE90XINFO* info);
int IsBlankPage(CImg& img, tagBLANKPAGEINFO* info);

// ---- handles: a filter of its own (null without memory) and its release
// (null ignored); the page calls and AdjustLightFix on it (2 for a null
// handle).
void* createMorvi();
void deleteMorvi(void* handle);
int FilterSimplex(void* handle, CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexFirst(void* handle, CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexMiddle(void* handle, CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexLast(void* handle, CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterDuplex(void* handle, CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexFirst(void* handle, CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexMiddle(void* handle, CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexLast(void* handle, CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                   const std::uint8_t* curve, unsigned long length);

}  // namespace Kez::Morvi::Halvo
