// The Brenik model's policy towards the virtual-scanner core, and the free
// functions the core links by name (Core/ModelLinks.h,
// Core/ScannerInformation.h, Core/MorviCtrl.h).
//
// The Brenik is reached over USB or over the wireless connection; the
// scanner says which in its vital-product INQUIRY answer (brenik_wireless,
// read at every decision). Over USB it sends raw sensor lines, front and
// back of a duplex sheet side by side in one image, and the model
// calibrates, shades and processes in software; over the wireless
// connection it sends each side as a JPEG stream of its own and nothing is
// calibrated.
//
// makeinfo describes the raw image the scan stage hands on: the scanner's
// width (doubled for duplex) and the application's length, computed in
// pixel order 1 and only then marked as a JPEG stream (order 3) when the
// scanner compresses. A width or length with no size gives a size of 0,
// which the scan stage refuses as out of memory, never a division by 0.
//
// These free functions are in a target of their own (kezvs_brenik_model):
// the core's test model defines the same names.
#pragma once

#include "Core/ScannerInformation.h"
#include "Kez/KezResult.h"

class CScannerInformationBrenik : public CScannerInformation {
public:
    using CScannerInformation::CScannerInformation;

    IScanSequence* CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) override;
    CCmdProc* CreateDefineScanMode(CKezDriver* driver) override;
    CCmdProc* CreateSetWindow(CKezDriver* driver) override;
    CCmdProc* CreateInquiry(CKezDriver* driver) override;
    CCmdProc* CreateScanStart(CKezDriver* driver) override;
    IAdjust* Adjust(CKezDriver* driver) override;
    // Over USB both sides of a sheet come in one image.
    bool mixed_image() override;
    void makeinfo(void* info) override;
    const char* scannername() override { return "Brenik"; }
    const char* scannername2() override { return "Brenik"; }
    // The older command set: scan-mode pages only.
    long cmdversion() override { return 0; }
    long get_max_scanahead_count() override;
};

// The scanner's top and bottom margin and its dummy-pixel width, in
// machine units.
long margin_mud();
long dummy_pixel_mud();

// The name of a model result for log lines: "RTN_OK" ... "RTN_SEQ", else
// "unknown".
const char* MorviError2Str(Kez::Morvi::tagRTN result);
