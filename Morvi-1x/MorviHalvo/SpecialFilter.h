// The Halvo model's filter: the model family's road and chains
// (MorviZeddik/SpecialFilter.h) on the Halvo requests, with the Halvo
// profile's values (no dummy pixels, collection that widens in order,
// shading that only measures the platen, 200-byte corner records, the
// colour-or-gray level 144 with its slice tables and the gray curve of the
// Lirrin builder).
//
// What it changes:
//   - the feed offset starts at 8500 micrometres;
//   - on a side, the sRGB conversion before the tone curve (the folio
//     chain keeps the tone curve first);
//   - clear drops every stage, the shading stages with their platen
//     colours too;
//   - the calibration is the Halvo light adjustment (AdjustLight.h): the
//     scans become one averaged line per side by the family's calibration
//     conversion, and a side's finish measures its platen colour from a
//     copy of the white line.
#pragma once

#include <cstdint>

#include "MorviHalvo/AdjustLight.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviHalvo/ZeddikLogger.h"
#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Halvo {

// The Halvo build's calibration: its sensor mode is the curve set.
struct HalvoCalibration {
    using Adjuster = CAdjustLight;
    using Info = tagADJUSTINFO;
    using Logger = ZeddikLogger;
    static long curveSet(const CAdjustLight& a) { return a.sensorMode(); }
};

class CSpecialFilter : public Brenik::CCalibratedFilter<HalvoCalibration> {
public:
    static constexpr long kDefaultOffset = 8500;  // micrometres

    CSpecialFilter() : CCalibratedFilter(kDefaultOffset) {}
    ~CSpecialFilter() override;

    void clear() override;
    bool sRGBBeforeToneCurve() const override { return true; }

    // ---- calibration (Brenik::CCalibratedFilter): AdjustLightFirst
    // answers the sensor mode (0, or 1 once a start with mode 1 was made);
    // AdjustLightLast leaves the scan empty. A null record answers RTN_PAR
    // and changes nothing.
    // One side's finish: the light curve when a record and a block are
    // given (a failure only logged), then the platen colour measured from
    // a copy of the white line by the side's shading stage. The record may
    // be null.
    tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                          unsigned long length);
};

}  // namespace Kez::Morvi::Halvo
