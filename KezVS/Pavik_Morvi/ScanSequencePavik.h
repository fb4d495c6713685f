// The Pavik scan stage: the chip scan stage, with the scanner's panel
// switched to its scanning screen when the stage is made (SEND of the
// panel's screen block, data type 84h, qualifier 6Ah: the set bit, then
// {"ScreenName":"Scanning"} as 16-bit little-endian codes from byte 2).
// A panel that does not take it leaves an error line with the result;
// the stage is made all the same.
#pragma once

#include "Core/ScanSequence.h"

class CScanSequencePavik : public CScanSequenceQZChip {
public:
    CScanSequencePavik(CKezMsgQueue& out, CKezDriver* parent, CSequenceCtrl* ctrl);
};
