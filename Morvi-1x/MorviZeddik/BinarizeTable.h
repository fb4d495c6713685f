// Threshold tables of the gray-to-binary stage, one family per model: each
// maps an 8-bit brightness to the slice level of the binarisers (a brighter
// setting gives a lower level, so fewer pixels turn black). The Pramix
// table serves the adaptive-region method.
//
// The stage takes its tables from the model profile (ModelProfile::
// binThreshold, binThresholdPramix), which points at the arrays behind the
// classes below. Each class is defined in its model's profile unit
// (MorviZeddik/Models/), so only the deliverable of that model carries it.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

namespace Brenik {
class BinarizeTableBuilder {
public:
    static std::uint8_t getThresholdTable(std::uint8_t brightness);
    static std::uint8_t getThresholdTable2(std::uint8_t brightness);
    // variant 1: the second table; any other: the first.
    static std::uint8_t getThresholdTable(std::uint8_t brightness, int variant);
    static std::uint8_t getThresholdTablePramix(std::uint8_t brightness);
    // The variant is not used: Brenik has one Pramix table.
    static std::uint8_t getThresholdTablePramix(std::uint8_t brightness, int variant);

    static const std::uint8_t* table();
    static const std::uint8_t* table2();
    static const std::uint8_t* tablePramix();
};
}  // namespace Brenik

namespace Pavik {
class BinarizeTableBuilder {
public:
    static std::uint8_t getThresholdTable(std::uint8_t brightness);
    static std::uint8_t getThresholdTablePramix(std::uint8_t brightness);
    static const std::uint8_t* table();
    static const std::uint8_t* tablePramix();
};
}  // namespace Pavik

namespace Lirrin {
// The Halvo library uses the Lirrin table for every method.
class BinarizeTableBuilder {
public:
    static std::uint8_t getThresholdTable(std::uint8_t brightness);
    static std::uint8_t getThresholdTablePramix(std::uint8_t brightness);
    static const std::uint8_t* table();
    static const std::uint8_t* tablePramix();
};
}  // namespace Lirrin

}  // namespace Kez::Morvi
