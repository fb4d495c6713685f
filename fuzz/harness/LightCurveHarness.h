// Hostile-input harness of the Brenik light-curve block: the input is laid
// at the start of a block of exactly 524288 bytes (the rest zero), in a
// guarded buffer, and loaded; each loaded curve is then applied to guarded
// white and black references in gray and colour, pixel and plane order,
// for both sides and every light-source kind. Answers null, or a short
// description of the fault: a guard byte changed, a result other than the
// documented ones, a refused adjustment that changed the white reference,
// a loaded curve with more than three channels' values or values its
// samples do not account for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runLightCurve(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
