// The Halvo model's debug dumper: the family's (MorviZeddik/ZeddikLogger.h)
// in its Halvo dialect, which the profile selects, with this model's
// calibration record, and the exported bitmap dump.
#pragma once

#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Halvo {

class ZeddikLogger : public Brenik::ZeddikLogger {
public:
    // "<ADJUSTINFO>", the record's fields from bDuplex to ScanInfo (the two
    // window bytes as one 16-bit value), "</ADJUSTINFO>".
    static void writeADJUSTINFO(const tagADJUSTINFO& info);
};

}  // namespace Kez::Morvi::Halvo

extern "C" {
// A bottom-up, uncompressed bitmap file of `height` rows of `width` pixels
// at 1, 8 or 24 bits (24: red, green, blue in, blue first out; 8: a gray
// palette; 1: white then black), rows `lineLength` bytes apart in `pixels`,
// each written to its padded size with zeros past what the line holds;
// resolutions in dots per inch. 0 when written; -1 for another bit count,
// a size of 0 or less or one the header cannot hold, or a file that cannot
// be opened (never through a link) or written. The file is closed on every
// path.
int save_bmp(const char* path, const unsigned char* pixels, long width, long height, long xResolution,
             long yResolution, long bitsPerPixel, long lineLength);
}
