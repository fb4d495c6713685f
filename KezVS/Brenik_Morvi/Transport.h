// How the Brenik scanner is reached. The scanner says it in its own answer
// to the vital-product INQUIRY (the scanner copy the settings keep): the
// wireless bit set means the network connection (a JPEG stream, no
// calibration), clear means USB (raw sensor lines, calibrated and
// processed here). The copy the host sees always has the bit set and is
// never asked. Read each time, so every decision follows the answer the
// settings hold at that moment.
#pragma once

class CKezDriver;

// True over the wireless connection; false over USB and for a driver
// without settings.
bool brenik_wireless(const CKezDriver* driver);
