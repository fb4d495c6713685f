#include "Halvo/Core/ResolutionUnits.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Halvo/Core/CapHelpers.h"
#include "Halvo/Core/TwainMemory.h"

namespace ResolutionUnits {

double InchesPerUnit(TW_UINT16 units) { return units == TWUN_CENTIMETERS ? 2.54 : 1.0; }

bool ScaleItems(TW_UINT16 conType, TW_HANDLE handle, double factor) {
    if (!handle) return false;
    const TwainMemory::Locked locked(handle);
    std::uint8_t* bytes = locked.data();
    if (!bytes) return false;
    const std::size_t known = TwainMemory::KnownSize(handle);
    // A known size of 0 means the size could not be told, and passes here; the count test below
    // then lets just one item through.
    const auto fits = [known](std::size_t end) { return known == 0 || end <= known; };
    if (!fits(offsetof(TW_ONEVALUE, Item))) return false;
    TW_UINT16 itemType = 0;
    std::memcpy(&itemType, bytes, sizeof itemType);
    if (itemType != TWTY_FIX32) return false;
    std::size_t first = 0, count = 0;
    switch (conType) {
        case TWON_ONEVALUE: first = offsetof(TW_ONEVALUE, Item), count = 1; break;
        // Minimum, maximum, step, default and current: the step is a length, scaled alike.
        case TWON_RANGE: first = offsetof(TW_RANGE, MinValue), count = 5; break;
        case TWON_ARRAY:
        case TWON_ENUMERATION: {
            if (!fits(offsetof(TW_ARRAY, ItemList))) return false;
            TW_UINT32 items = 0;
            std::memcpy(&items, bytes + offsetof(TW_ARRAY, NumItems), sizeof items);
            first = conType == TWON_ARRAY ? offsetof(TW_ARRAY, ItemList) : offsetof(TW_ENUMERATION, ItemList);
            // Still an unchecked number from the container. The test below divides instead of
            // multiplying, so that a huge count cannot wrap round and seem to fit.
            count = items;
            break;
        }
        default: return false;
    }
    // Only a handle of known size is read beyond its first items.
    if ((known == 0 && count > 1) || count > (SIZE_MAX - first) / sizeof(TW_FIX32) ||
        !fits(first + sizeof(TW_FIX32) * count))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* at = bytes + first + sizeof(TW_FIX32) * i;
        TW_FIX32 value;
        std::memcpy(&value, at, sizeof value);
        value = FloatToFix32(static_cast<float>(Fix32ToFloat(value) * factor));
        std::memcpy(at, &value, sizeof value);
    }
    return true;
}

float ToDotsPerInch(float value, TW_UINT16 units, const std::vector<float>& listed) {
    const double dpi = value * InchesPerUnit(units);
    // 118 per centimetre is 118 * 2.54 = 299.72, which lies within 0.5 of 300 and returns exactly
    // 300.
    for (const float r : listed)
        if (std::fabs(r - dpi) < 0.5) return r;
    return static_cast<float>(dpi);
}

}  // namespace ResolutionUnits
