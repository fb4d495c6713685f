// A paper's size as the paper lists give it, read in one place.
//
// The model paper list holds metric papers at their exact size in 1/1200
// inch (A4 is 9921.26 wide), which the panels show in millimetres; a frame
// counts whole units, the nearest one, so that the pages keep their pixel
// sizes. Every reader of a paper list's entry takes both from here, the
// size shown and the frame's, so no reader chooses a rounding of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Value.h"

struct SPaperSize {
    double shownWidth = 0, shownHeight = 0;  // as listed, 1/1200 inch
    float frameWidth = 0, frameLength = 0;   // whole 1/1200 inch
};

// An entry of "OriginalPapers" or "CustomPapers": none when it is no
// dictionary, or a side is no number above 0 that a frame can hold.
std::optional<SPaperSize> PaperSizeOf(const Kez::Platform::Value& entry);

// The model paper `id` of "OriginalPapers" (the last entry of that id
// counts); none when the list holds no usable one.
std::optional<SPaperSize> ModelPaperSize(const Kez::Platform::ArrayRef& papers, std::int64_t id);
