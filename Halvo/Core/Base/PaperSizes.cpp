/*
 * Turns entries of the paper lists into sizes, each as listed and in whole frame units.
 * ModelPaperSize searches a list by id and leaves the check of each match to PaperSizeOf, so both
 * refuse the same entries.
 */
#include "Halvo/Core/Base/PaperSizes.h"

#include "Halvo/Core/Base/CapHelpers.h"

using namespace Kez::Platform;

std::optional<SPaperSize> PaperSizeOf(const Value& entry) {
    const DictionaryRef paper = entry.dictionary();
    if (!paper || !paper->get("Width").isNumber() || !paper->get("Height").isNumber()) return std::nullopt;
    SPaperSize size;
    size.shownWidth = paper->get("Width").asDouble();
    size.shownHeight = paper->get("Height").asDouble();
    // A listed width of 9921.26 is kept as shown and becomes 9921 for the frame.
    size.frameWidth = PaperFrameUnits(size.shownWidth);
    size.frameLength = PaperFrameUnits(size.shownHeight);
    // PaperFrameUnits gives 0 for a side at or below 0, beyond reach or NaN.
    if (!(size.frameWidth > 0 && size.frameLength > 0)) return std::nullopt;
    return size;
}

std::optional<SPaperSize> ModelPaperSize(const ArrayRef& papers, std::int64_t id) {
    std::optional<SPaperSize> found;
    if (!papers) return found;
    for (const Value& entry : papers->items()) {
        const DictionaryRef paper = entry.dictionary();
        if (!paper || !paper->get("ID").isNumber() || paper->get("ID").asInt64() != id) continue;
        // A later match replaces an earlier one only when its size is usable; a broken duplicate
        // leaves the earlier size standing.
        if (std::optional<SPaperSize> size = PaperSizeOf(entry)) found = size;
    }
    return found;
}
