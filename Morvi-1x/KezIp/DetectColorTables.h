// The chroma tables of colour detection. Entry T[v] is the largest chroma
// (largest minus smallest sample of a pixel) that still counts as neutral
// for a pixel whose largest sample is v: the identity for dark pixels (no
// dark pixel is ever colour), then a floor rising slowly with brightness.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

// The detector's default table.
const std::uint8_t* BuiltInChromaTable();
// The preset tables of sensitivity 1 (B, stricter) and 3 (C, looser).
const std::uint8_t* ChromaTableB();
const std::uint8_t* ChromaTableC();

}  // namespace Kez::Morvi
