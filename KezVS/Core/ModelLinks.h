// The model layer's free functions that the core links by name. Each
// deliverable links exactly one model, which defines them; test programs
// link the test model.
#pragma once

#include "Core/KezVSHost.h"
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

// One synthetic page for the simulated object, from its VS_WIDTH,
// VS_LENGTH, VS_BPS, VS_SPP, VS_DPI and VS_COMP (a JPEG of quality 75 when
// VS_COMP is not 0); null when the image cannot be made.
IPage* CreatePageForSimulation(IVS* vs);
