// Resolutions in the application's unit. Inside the source, in its files
// and towards the scanner a resolution is in dots per inch; ICAP_XRESOLUTION,
// ICAP_YRESOLUTION and DAT_IMAGEINFO speak ICAP_UNITS as TWAIN defines it:
// pixels per centimetre in centimetres, dots per inch in inches and pixels.
// These helpers turn the TWAIN containers and values between the two.
#pragma once

#include <cstdint>
#include <vector>

#include "Halvo/Core/Twain.h"

namespace ResolutionUnits {

// Dots per inch in one pixel per unit: 2.54 in centimetres, else 1.
double InchesPerUnit(TW_UINT16 units);

// Multiplies every TWTY_FIX32 item of the container (one-value, range,
// enumeration or array) by `factor`; false, the container unchanged, when
// it is not one of those holding FIX32 items or its handle is shorter
// than its counts say.
bool ScaleItems(TW_UINT16 conType, TW_HANDLE handle, double factor);

// The listed resolution (dots per inch) that `value` in the unit names:
// the one it is within half a dot of once converted; else the converted
// value itself, which the list then refuses.
float ToDotsPerInch(float value, TW_UINT16 units, const std::vector<float>& listed);

}  // namespace ResolutionUnits
