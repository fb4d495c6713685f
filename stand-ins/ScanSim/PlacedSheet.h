// A scan of a given sheet: the sheet's own pixels (a page read from a
// file) with a white border, turned on the platen over a gray or black
// backing, as a scanner would deliver it. The backing carries the same
// small noise as the synthetic pages, so that no line is uniform.
#pragma once

#include <cstdint>

#include "ScanSim/SyntheticPage.h"

namespace KezSim {

struct PlacedSheetSpec {
    double angleDeg = 0;          // positive turns the sheet clockwise: its top edge falls to the right
    std::uint8_t backing = 128;   // gray level of the platen's backing
    long border = 60;             // white border added around the sheet's pixels, pixels
    long margin = 40;             // backing beyond the turned sheet's extent on every side, pixels
    int noise = 2;                // +- amplitude of the noise on the backing
    double shadowMm = 0;          // depth of the lamp's shadow beyond the sheet's leading (top) edge
    std::uint8_t shadow = 70;     // its gray level
};

// `sheet` is an 8-bit page of one or three samples (pixel order) with its
// resolutions. The result is of the same kind; its true corners are those
// of the bordered sheet.
SyntheticPage placeSheet(const SyntheticPage& sheet, const PlacedSheetSpec& spec);

// An 8-bit pixel-order page of one or three samples as a sheet for
// placeSheet (its pixels copied, no corners); false for other formats.
bool sheetFromImage(const tagKEZIMAGEINFO& image, SyntheticPage& sheet);

}  // namespace KezSim
