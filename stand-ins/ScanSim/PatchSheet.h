// Patch sheets: a sheet of the synthetic pages' paper carrying one of the
// six patch codes, for the patch search's tests, its benchmark and its tool.
//
// Unturned, the code's four bars run across the sheet, one above the other,
// and read from the top: each bar 0.08 in (narrow) or 0.2 in (wide) high,
// with narrow spaces of 0.08 in between, `barLengthIn` long, centred on the
// sheet, in a white quiet zone of 0.3 in on every side. Codes by their bars
// from the top (n narrow, w wide):
//
//   1 n n w w    2 w n n w    3 w n w n    4 n w w n    5 n w n w    6 w w n n
//
// Read from the other end, code 1 is code 6 and code 5 code 3; codes 2 and
// 4 read alike. The sheet may carry the synthetic pages' printed lines
// around the quiet zone, and is turned clockwise by a quarter turn or more,
// which turns its reading direction with it (90: from the right, 180: from
// the bottom, 270: from the left).
#pragma once

#include "ScanSim/SyntheticPage.h"

namespace KezSim {

struct PatchSheetSpec {
    int code = 2;               // 1 to 6; 0 draws no code
    long dpi = 300;             // 100 to 600, both directions
    int turn = 0;               // 0, 90, 180 or 270, clockwise
    bool colour = false;        // 24-bit (the paper's gray in each sample) instead of 8-bit
    bool lineOrder = false;     // colour as three planes per line
    bool printed = false;       // lines of dark text around the quiet zone
    double widthIn = 5;         // the sheet before turning
    double heightIn = 5;
    double barLengthIn = 2.5;   // at least 2
    int noise = 3;              // +- amplitude of the noise on paper and bars
};

// Whether a spec lies in the ranges above.
bool validPatchSheet(const PatchSheetSpec& spec);

// The sheet as a page; an empty page (no pixels) for a spec that is not valid.
SyntheticPage makePatchSheet(const PatchSheetSpec& spec);

}  // namespace KezSim
