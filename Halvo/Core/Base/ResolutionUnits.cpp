/*
 * Converts resolutions between dots per inch and the application's unit, in both directions.
 * Outgoing containers are rewritten in place by ScaleItems, while an incoming one is left alone
 * and answered with a new container. Both directions take their factor from InchesPerUnit, and a
 * factor of 1 means there is nothing to do.
 */
#include "Halvo/Core/Base/ResolutionUnits.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/TwainMemory.h"

namespace ResolutionUnits {

namespace {

bool Converts(TW_UINT16 id, TW_UINT16 units) { return IsResolution(id) && InchesPerUnit(units) != 1.0; }

// Multiplies every TWTY_FIX32 item of the container by `factor`; false, the
// container unchanged, when it holds no FIX32 items or its handle is
// shorter than its counts say.
bool ScaleItems(TW_UINT16 conType, TW_HANDLE handle, double factor) {
    if (!handle) return false;
    const TwainMemory::Locked locked(handle);
    std::uint8_t* bytes = locked.data();
    if (!bytes) return false;
    const std::size_t known = TwainMemory::KnownSize(handle);
    // A known size of 0 means the size could not be told; the check then passes, and the limit on
    // count further down takes over.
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
            // Arrays and enumerations hold their item count at the same place, but an enumeration
            // has its current and default indexes before the list, so the first item lies further
            // in.
            first = conType == TWON_ARRAY ? offsetof(TW_ARRAY, ItemList) : offsetof(TW_ENUMERATION, ItemList);
            count = items;
            break;
        }
        default: return false;
    }
    // Only a handle of known size is read beyond its first items.
    if ((known == 0 && count > 1) || count > (SIZE_MAX - first) / sizeof(TW_FIX32) ||
        !fits(first + sizeof(TW_FIX32) * count))
        return false;
    // Every check comes before this first write, so a refused container is never left half
    // converted.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* at = bytes + first + sizeof(TW_FIX32) * i;
        TW_FIX32 value;
        std::memcpy(&value, at, sizeof value);
        // At 300 dots per inch the factor 1 / 2.54 gives about 118.11 per centimetre.
        value = FloatToFix32(static_cast<float>(Fix32ToFloat(value) * factor));
        std::memcpy(at, &value, sizeof value);
    }
    return true;
}

}  // namespace

bool IsResolution(TW_UINT16 id) {
    return id == ICAP_XRESOLUTION || id == ICAP_YRESOLUTION || id == ICAP_XNATIVERESOLUTION ||
           id == ICAP_YNATIVERESOLUTION;
}

double InchesPerUnit(TW_UINT16 units) { return units == TWUN_CENTIMETERS ? 2.54 : 1.0; }

void ToUnit(TW_UINT16 id, TW_UINT16 units, TW_UINT16 conType, TW_HANDLE handle) {
    // The result is not needed: a container that cannot be scaled goes out as it was.
    if (Converts(id, units)) ScaleItems(conType, handle, 1.0 / InchesPerUnit(units));
}

TW_FIX32 ToUnit(TW_FIX32 dpi, TW_UINT16 units) {
    if (InchesPerUnit(units) == 1.0) return dpi;
    return FloatToFix32(static_cast<float>(Fix32ToFloat(dpi) / InchesPerUnit(units)));
}

TW_HANDLE ToDotsPerInch(TW_UINT16 id, TW_UINT16 units, TW_UINT16 conType, TW_HANDLE handle,
                        const std::vector<float>& listed, TW_UINT16* condition) {
    *condition = TWCC_SUCCESS;
    if (!Converts(id, units)) return nullptr;
    TW_FIX32 value{};
    // Only a one-value is taken here, though ToUnit also scales ranges, arrays and enumerations.
    if (!TwainMemory::ReadOneValue(conType, handle, TWTY_FIX32, &value, sizeof value)) {
        *condition = TWCC_BADVALUE;
        return nullptr;
    }
    const TW_FIX32 dpi = FloatToFix32(ToDotsPerInch(Fix32ToFloat(value), units, listed));
    TW_HANDLE made = TwainMemory::NewOneValue(TWTY_FIX32, &dpi, sizeof dpi);
    if (!made) *condition = TWCC_LOWMEMORY;
    return made;
}

float ToDotsPerInch(float value, TW_UINT16 units, const std::vector<float>& listed) {
    const double dpi = value * InchesPerUnit(units);
    // Makes up for rounding in the host's value: 118 per centimetre is 299.72 dots per inch and
    // names a listed 300, while 118.5 gives 300.99 and does not. The first entry close enough
    // wins, so the order of the list matters where entries lie less than one dot apart.
    for (const float r : listed)
        if (std::fabs(r - dpi) < 0.5) return r;
    return static_cast<float>(dpi);
}

}  // namespace ResolutionUnits
