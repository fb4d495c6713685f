// Hostile-input harness of the Halvo connection's calibration data: the
// input as saved calibration data, taken by a connection that holds an
// earlier calibration. Answers null, or a short description of the fault:
// data taken that does not come back byte for byte (the descriptors'
// meaningless pointer words aside), or a refusal that lost the earlier
// calibration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runShadingData(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
