// Hostile-input harness of the chip-family control's JPEG helpers: the
// APP0 and frame-marker searches and the values read behind them, over
// streams of exact size (a guarded buffer), whole and cut short behind
// each marker. Answers null, or a short description of the fault: a
// marker outside the stream or without its fields, a value that is not
// the one behind the marker, a guard byte changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runJpegMarkers(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
