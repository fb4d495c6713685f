// The Pavik model's policy towards the virtual-scanner core. The Pavik
// scanner shades, calibrates, finds the paper and compresses by itself and
// sends each side as an image of its own (JPEG for gray and colour, packed
// 1-bit lines for black and white), so the model runs no calibration and
// no white scan, reads its pages through the chip scan stage
// (CScanSequencePavik), and puts its own rewriters of SET WINDOW, SET SCAN
// PARAMETER and SCAN in place of the core's (CommandChangerPavik.h).
//
// makeinfo describes the raw band of the next READ from the scanner copy
// of the settings: one side (never doubled for duplex), a 1-bit line
// padded to whole 32-byte units, a band of at least 2 * READ_SIZE bytes,
// and a JPEG stream (order 3) when the scanner compresses. A window whose
// line or band has no size (a width of 0 or below, or one that
// overflows) gets a size of 0: the scan stage then refuses the band as
// out of memory instead of dividing by it.
//
// Every factory frees its object when making it throws and answers null,
// which the core reports as out of memory.
#pragma once

#include "Core/ScannerInformation.h"
#include "Kez/KezResult.h"

class CScannerInformationPavik : public CScannerInformation {
public:
    using CScannerInformation::CScannerInformation;

    IScanSequence* CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) override;
    CCmdProc* CreateSetWindow(CKezDriver* driver) override;
    CCmdProc* CreateSetScanParameter(CKezDriver* driver) override;
    CCmdProc* CreateScanStart(CKezDriver* driver) override;

    // Front and back always come as images of their own.
    bool mixed_image() override { return false; }
    void makeinfo(void* info) override;
    // No external processing program, whatever marker lies about.
    bool multiple_ip_sequence() override { return false; }
    const char* scannername() override { return "Pavik"; }
    const char* scannername2() override { return "Pavik"; }
};

// The scanner margin in machine units, shared with the Brenik glue.
long margin_mud();

// The front/back offset in machine units: |Pavik::getOffset(1200)|, 0
// until the filter's offset is set.
long duplex_offset_mud();

// The name of a stage result: "RTN_OK" ... "RTN_SEQ", else "unknown".
const char* MorviError2Str(Kez::Morvi::tagRTN result);
