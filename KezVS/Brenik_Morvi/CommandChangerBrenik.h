// The Brenik rewriters of the host's commands. The host's block stays in
// the application copy, where the imaging control reads the host's
// wishes; what the rewriters make of it is the scanner copy and what the
// scanner gets. Over USB the scanner only delivers raw sensor lines and
// the software does the rest; over the wireless connection it makes a
// JPEG stream of almost the host's window (Transport.h decides which).
//
// SET WINDOW over USB, in this order:
//   1. a 1-bit window becomes 8-bit gray (the software binarises);
//   2. drop-out, colour emphasis or bleed-through erasure asked for either
//      side makes it 8-bit colour;
//   3. x offset 0;
//   4. automatic size, skew correction or shadow erasure: y offset -472
//      (one margin above the paper); else a positive y offset becomes 0,
//      a negative one is kept;
//   5. the scanner's full width;
//   6. length: the scanner's longest + 944 (a margin each end), or, for
//      a negative y offset of the host's own, longest - y offset + 472;
//   7. moire reduction: 600 x 600 dpi without high speed, else at least
//      300 x 300;
//   8. x resolution 600 above 300, else 300 (the sensor's two);
//   9. a y resolution of 240 becomes 300; every other one is kept, 0
//      included (the calibration refuses that one before any command);
//  10. no rotation, tone curve or compression in the scanner.
// SET WINDOW over the wireless connection: 1-bit becomes 8-bit gray, no
// rotation or tone curve, JPEG (128) unless still 1 bit deep.
//
// INQUIRY: the core's change, then a vital-product answer reports a
// window width of basic x dpi x 10208 / units (5104 at 600 dpi and 1200
// units), also as the real window width.
//
// DEFINE SCAN MODE over USB (nothing over the wireless connection): page
// 32h duplex for automatic size or skew correction, feeding direction
// off, no automatic-size option, both-scan mode 1; page 36h drop-out and
// emphasis off on both sides (the software does them on colour); page
// 30h no deskew. Pages 3Ah and 10h unchanged.
//
// SCAN over the wireless connection is left as it is (logged); over USB
// the model information keeps the core's SCAN processor.
#pragma once

#include "Core/Processors.h"

class CScanMode;

class CSetWindowBrenik : public CSetWindow {
public:
    using CSetWindow::CSetWindow;
    void change(CWindow& window) override;
    void change_usb(CWindow& window);
    void change_net(CWindow& window);
};

class CInquiryBrenik : public CInquiry {
public:
    using CInquiry::CInquiry;
    void change(CInquiryCmd& answer) override;
};

class CDefineScanModeBrenik : public CDefineScanMode {
public:
    using CDefineScanMode::CDefineScanMode;
    void change_scanmode(CScanMode& page) override;
    void change_filtermode(CScanMode& page) override;
    void change_optionmode(CScanMode& page) override;
    void change_micrmode(CScanMode& page) override;
    void change_ocrmode(CScanMode& page) override;

    void change_scanmode_usb(CScanMode& page);
    void change_scanmode_net(CScanMode&) {}
    void change_filtermode_usb(CScanMode& page);
    void change_filtermode_net(CScanMode&) {}
    void change_optionmode_usb(CScanMode& page);
    void change_optionmode_net(CScanMode&) {}
    void change_micrmode_usb(CScanMode&) {}
    void change_micrmode_net(CScanMode&) {}
    void change_ocrmode_usb(CScanMode&) {}
    void change_ocrmode_net(CScanMode&) {}
};

class CScanStartBrenik : public CScanStart {
public:
    using CScanStart::CScanStart;
    void change(CScanCmd& scan) override;
};

// The window rewrite of SET WINDOW for one window (USB or wireless as the
// driver's scanner says); 0.
long change_setwindow(CKezDriver* driver, CWindow& window);
// Over USB, the page 32h rewrite applied to the settings' stored scanner
// copy of the scan mode; nothing over the wireless connection.
void change_scanmode_scan(CKezDriver* driver);
