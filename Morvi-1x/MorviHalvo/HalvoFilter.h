// The Halvo filter's entry points as the data source calls them; the
// request records that cross between the two are in HalvoRecords.h.
//
// Every function works on the library's one static filter, so calls must
// not overlap; results are tagRTN values (0 good, 2 bad record, 3 out of
// memory). A filter call moves the processed buffer from the input image
// into the caller's output image; every pixel buffer is made and freed by
// the library that made the images (Kez/Img.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Halvo {

// Whole pages and bands, simplex and duplex.
int FilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexFirst(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexMiddle(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterSimplexLast(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info);
int FilterDuplex(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexFirst(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexMiddle(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
int FilterDuplexLast(CImg& front, CImg& back, CImg& input, tagFILTERDUPLEXINFO* info);
// The normal chain alone on a finished page, with the front or back stages.
int NormalFilterSimplex(CImg& output, CImg& input, tagFILTERSIMPLEXINFO* info, bool front);

// The light adjustment: first, one step a calibration scan, the white lines
// of the final scan, and the finish of each side.
long AdjustLightFirst(tagADJUSTINFO* info, long mode);
int AdjustLightNext(CImg& scan, tagADJUSTINFO* info);
int AdjustLightLast(CImg& frontWhite, CImg& backWhite, CImg& scan, tagADJUSTINFO* info);
int AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, const std::uint8_t* curve,
                   unsigned long length);

// The feed offset in micrometres (8500 at load), and in lines at a
// resolution: resolution x offset / 25400, truncated.
long getOffset(long resolution);
void setOffset(long micrometres);
// Dummy pixels of a sensor mode at either end and in the middle of a line.
long getDummyPixelCount(long resolution, int sensorMode);
// The folder of the recognition library's resources: -1 for null or a
// path of 1024 characters or more (the old one kept), else 0.
int setOcrPath(const char* path);

}  // namespace Kez::Morvi::Halvo
