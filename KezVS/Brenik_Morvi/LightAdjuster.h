// The model's light adjustment as the calibration drives it: the four
// steps of the static filter's state machine (start, one step per
// calibration scan, the reference lines of a scan, the shading data of a
// side). The model's flat entry points fill it (makeBrenikLightAdjuster);
// tests may give their own. The calibration holds the static filter's lock
// (MorviZeddik/Morvi.h) from the first call to the last, so the
// implementation over the entry points takes nothing itself.
#pragma once

#include <memory>

#include "MorviZeddik/AdjustLight.h"

class IBrenikLightAdjuster {
public:
    virtual ~IBrenikLightAdjuster() = default;
    // Starts a calibration in `info` (gains, offsets, LEDs, ScanInfo).
    virtual long first(Kez::Morvi::Brenik::tagADJUSTINFO* info, long mode) = 0;
    // Evaluates the scan made for the current step and prepares the next
    // one in `info`: 0 or the model's error.
    virtual int next(Kez::Morvi::CImg& scan, Kez::Morvi::Brenik::tagADJUSTINFO* info) = 0;
    // One averaged line per side from a raw reference scan: 0 or an error.
    virtual int last(Kez::Morvi::CImg& front, Kez::Morvi::CImg& back, Kez::Morvi::CImg& scan,
                     Kez::Morvi::Brenik::tagADJUSTINFO* info) = 0;
    // The shading data of one side from its references and the scanner's
    // light-curve block: 0 or an error.
    virtual int fix(Kez::Morvi::CImg& white, Kez::Morvi::CImg& black, Kez::Morvi::Brenik::tagADJUSTINFO* info,
                    Kez::Morvi::tagSIDE side, unsigned char* curve, unsigned long length) = 0;
};

// The light adjustment of the static filter, over the model's entry points.
std::unique_ptr<IBrenikLightAdjuster> makeBrenikLightAdjuster();
