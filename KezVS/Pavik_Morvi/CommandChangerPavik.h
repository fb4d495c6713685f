// The Pavik rewriters of the host's commands. The scanner copy of a
// window or scan-parameter page is what reaches the scanner; the host's
// wishes stay in the application copy, where the model's image-processing
// control reads them. The scanner is left what it does well (shading,
// size, edge emphasis, JPEG); blank-page skipping, automatic rotation,
// patch codes and the rest are the virtual scanner's:
//
//   SET WINDOW     rotation 0, through-GRC off, compression 0 for a 1-bit
//                  window, else JPEG (128), whatever the host asked.
//   page 00h       no blank-page skipping or detection, parameter 0, no
//                  extended error recovery.
//   page 02h       no deskew option, no folio.
//   page 03h       no automatic size and no deskew on a flatbed; never
//                  automatic rotation or resolution, no carrier sheet.
//   page 04h       no automatic colour, its types and values 0.
//   page 06h       no bleed-through, drop-out, colour emphasis, moire,
//                  background, dot, notch or shadow erasure; edge
//                  emphasis at intensity 3; blank paper detected (the
//                  scanner's edge counts) when the host skips blank pages.
//   SCAN           unchanged (logged).
#pragma once

#include "Core/Processors.h"

class CSetWindowPavik : public CSetWindow {
public:
    using CSetWindow::CSetWindow;
    void change(CWindow& window) override;
};

class CSetScanParameterPavik : public CSetScanParameter {
public:
    using CSetScanParameter::CSetScanParameter;
    void change_option(CScanParam& page) override;
    void change_scanboth(CScanParam& page) override;
    void change_scanbothr(CScanParam& page) override;
    void change_scansep(CScanParam& page) override;
    void change_scansepr(CScanParam& page) override;
};

class CScanStartPavik : public CScanStart {
public:
    using CScanStart::CScanStart;
    void change(CScanCmd& scan) override;
};
