// The model layer's free functions that the core links by name. Each
// deliverable links exactly one model, which defines them; test programs
// link the test model.
#pragma once

#include "Kez/KezResult.h"
#include "MorviZeddik/ColorMode.h"

namespace Kez::Morvi {
class CImg;
struct tagGRCINFO;
}  // namespace Kez::Morvi

// The model's display name ("Brenik"), or null or empty for none. The log
// names its files after it; the device opens the scanner under it.
const char* ScannerName();

// The model's tone curve over a tone-curve record (the scan job's gamma).
Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg& image, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode mode,
                             bool flag);

class IPage;
class IVSImage;

// The object interface of a scanner (KezVSLinuxClass.h): a scan configured
// by numbered settings (VSTags.h) in place of command blocks. The slot
// order is the hosts' binary interface. Objects are destroyed through
// Release, never through a pointer to the interface.
class IVS {
public:
    virtual long scan() = 0;
    virtual long prescan() = 0;
    virtual long image(IVSImage** out) = 0;
    virtual long scanning() = 0;
    virtual long abort() = 0;
    virtual long stop() = 0;
    virtual long set(long tag, long value) = 0;
    virtual long get(long tag) = 0;
    virtual long setmulti(long tag, long value, long index) = 0;
    virtual long getmulti(long tag, long index) = 0;
    virtual long Release() = 0;

protected:
    ~IVS() = default;
};

// One synthetic page for the simulated object, from its VS_WIDTH,
// VS_LENGTH, VS_BPS, VS_SPP, VS_DPI and VS_COMP (a JPEG of quality 75 when
// VS_COMP is not 0); null when the image cannot be made.
IPage* CreatePageForSimulation(IVS* vs);
