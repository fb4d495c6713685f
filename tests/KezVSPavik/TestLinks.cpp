// The model functions the Pavik glue does not bring yet, for its tests
// only: the chip-family imaging control with pass-through filters, and a
// plain tone curve.
#include <algorithm>

#include "Core/ModelLinks.h"
#include "Core/MorviCtrl.h"
#include "Kez/Img.h"
#include "MorviZeddik/GRC.h"
#include "PavikFixtures.h"
#include "QZChip_Morvi/MorviCtrlQZChip.h"

namespace {

// Both filters go through hand, and the other overrides leave their arguments untouched, so image
// data passes this control unfiltered.
class CPassThrough : public CMorviCtrlQZChip {
public:
    using CMorviCtrlQZChip::CMorviCtrlQZChip;
    void init_decmp() override {}
    void init1(void*) override {}
    void init2(void*) override {}
    bool FolioFilter(void* out, void* in) override { return hand(out, in); }
    bool NormalFilter(void* out, void* in) override { return hand(out, in); }
    void set_paper_length(SIDE_TYPE, CStreamCmd*) override {}
    void set_margin(SIDE_TYPE, CStreamCmd*) override {}
    void get_4points(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    void get_papersize(SIDE_TYPE, CStreamCmd*, CStreamCmd*) override {}
    // False for either side, so no page is left out on this control's word.
    bool skip_page(SIDE_TYPE) override { return false; }

private:
    // Both pointers must be non-null and really point to CImg objects, since the casts from void*
    // check nothing.
    static bool hand(void* out, void* in) {
        static_cast<Kez::Morvi::CImg*>(out)->attachImg(*static_cast<Kez::Morvi::CImg*>(in));
        return true;
    }
};

}  // namespace

// Each call makes a new object and keeps no pointer to it, so its release falls to the caller.
IMorviCtrl* MorviCtrl(CKezDriver* driver) { return new CPassThrough(driver); }

Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg&, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode, bool) {
    if (info == nullptr) return Kez::Morvi::RTN_PAR;
    // Identity curve in all four tables, whatever the mode: entry 0 gives 0, 128 gives 128, 255
    // gives 255.
    for (int i = 0; i < 256; ++i)
        info->ucGrayTable[i] = info->ucRedTable[i] = info->ucGreenTable[i] = info->ucBlueTable[i] =
            static_cast<std::uint8_t>(i);
    return Kez::Morvi::RTN_OK;
}
