// Hostile-input harness of the data source's pass-through service
// commands: the input as a DAT_PASSTHRU record whose command and data lie
// in buffers of exactly the sizes the record states. Answers null, or a
// short description of the fault: a result outside the three the triplet
// may answer, a write past the data's room, or a success that reports more
// bytes written than there was room for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

// Input: the command's table row (byte 0, 11 or more for the raw code of
// bytes 1-4), CommandBytes (byte 5, 0-8), the state (byte 6), flags (byte
// 7: bit 0 no pData, bit 1 waiting for the user), then the data itself.
const char* runPassThru(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
