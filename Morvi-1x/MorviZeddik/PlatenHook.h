// The platen hook: how the deskew stage (and later page assembly) asks the
// model's shading stage to paint the background of a page with the platen
// colour measured at calibration. It is declared here, in the layer of the
// stage records that carry it (tagSKEWCORRECTIONINFO::pShading); the model
// libraries above implement it with their shading stages.
#pragma once

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"

namespace Kez::Morvi {

class IPlatenHook {
public:
    // Paints every pixel of `img` outside `rect` (left, top, right, bottom;
    // right and bottom exclusive, clamped into the image) with the platen
    // colour. RTN_PAR, nothing painted, when the image is empty or its kind
    // (colour or gray) differs from the measured colour's; a line-order
    // image is first re-created as an empty pixel-order image of the same
    // size (RTN_PAR when refused, RTN_NOMEM without a buffer).
    virtual tagRTN fixPlatenImage(CImg& img, Kez::tagRECT rect) = 0;

protected:
    IPlatenHook() = default;
    IPlatenHook(const IPlatenHook&) = default;
    IPlatenHook& operator=(const IPlatenHook&) = default;
    ~IPlatenHook() = default;
};

}  // namespace Kez::Morvi
