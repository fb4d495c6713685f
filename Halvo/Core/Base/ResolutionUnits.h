// Resolutions in the application's unit. Inside the source, in its files
// and towards the scanner a resolution is in dots per inch; the resolution
// capabilities (ICAP_XRESOLUTION, ICAP_YRESOLUTION and the native
// ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION) and DAT_IMAGEINFO speak
// ICAP_UNITS as TWAIN defines it: pixels per centimetre in centimetres,
// dots per inch in inches and pixels.
//
// These helpers are the one place that decides it, both ways: on the way
// out a container the source answers and a single resolution it reports
// are turned into the unit; on the way in a host's value in the unit
// becomes the listed resolution it names. Every other capability, unit
// and item type passes unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "Halvo/Core/Base/Twain.h"

namespace ResolutionUnits {

// Whether the values of capability `id` are resolutions.
bool IsResolution(TW_UINT16 id);

// Dots per inch in one pixel per unit: 2.54 in centimetres, else 1.
double InchesPerUnit(TW_UINT16 units);

// Out, a container: every TWTY_FIX32 item of a container answered for
// capability `id` (one-value, range, enumeration or array), in dots per
// inch, into `units`. Nothing changes for another capability or unit,
// another item type, or a handle shorter than its counts say.
void ToUnit(TW_UINT16 id, TW_UINT16 units, TW_UINT16 conType, TW_HANDLE handle);

// Out, a single resolution in dots per inch: in `units`.
TW_FIX32 ToUnit(TW_FIX32 dpi, TW_UINT16 units);

// In, a single value: the listed resolution (dots per inch) that `value`
// in `units` names, the one it is within half a dot of once converted;
// else the converted value itself, which the list then refuses.
float ToDotsPerInch(float value, TW_UINT16 units, const std::vector<float>& listed);

// In, a container: a host's MSG_SET of capability `id` in `units`. When
// its values convert (a resolution, in centimetres) the answer is a new
// one-value of the listed resolution named, which the caller frees, and
// TWCC_SUCCESS; a container that is no TW_ONEVALUE of TWTY_FIX32 gives
// null and TWCC_BADVALUE, no memory null and TWCC_LOWMEMORY. Nothing to
// convert: null and TWCC_SUCCESS, the host's container stands.
TW_HANDLE ToDotsPerInch(TW_UINT16 id, TW_UINT16 units, TW_UINT16 conType, TW_HANDLE handle,
                        const std::vector<float>& listed, TW_UINT16* condition);

}  // namespace ResolutionUnits
