/*
 * Passes the calibration's light adjustment steps straight on to the model's flat entry points.
 * The object holds no data of its own: what one step leaves for the next lies in the caller's
 * record and the static filter, so two instances would drive the same state and a second object
 * gives no second calibration.
 */
#include "Brenik_Morvi/LightAdjuster.h"

#include "MorviZeddik/Morvi.h"

namespace {

namespace Brenik = Kez::Morvi::Brenik;

class EntryAdjuster final : public IBrenikLightAdjuster {
public:
    long first(Brenik::tagADJUSTINFO* info, long mode) override { return Brenik::AdjustLightFirst(info, mode); }
    int next(Kez::Morvi::CImg& scan, Brenik::tagADJUSTINFO* info) override {
        return static_cast<int>(Brenik::AdjustLightNext(scan, info));
    }
    int last(Kez::Morvi::CImg& front, Kez::Morvi::CImg& back, Kez::Morvi::CImg& scan, Brenik::tagADJUSTINFO* info) override {
        return static_cast<int>(Brenik::AdjustLightLast(front, back, scan, info));
    }
    int fix(Kez::Morvi::CImg& white, Kez::Morvi::CImg& black, Brenik::tagADJUSTINFO* info, Kez::Morvi::tagSIDE side,
            unsigned char* curve, unsigned long length) override {
        return static_cast<int>(Brenik::AdjustLightFix(white, black, info, side, curve, length));
    }
};

}  // namespace

std::unique_ptr<IBrenikLightAdjuster> makeBrenikLightAdjuster() { return std::make_unique<EntryAdjuster>(); }
