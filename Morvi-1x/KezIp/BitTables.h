// Bit tables of the 1-bit image routines. Pixels are packed most
// significant bit first: pixel k of a byte is bBitMask[k].
#pragma once

#include <cstdint>

// bBitMask[k] = 0x80 >> k: the bit of pixel k in its byte.
extern const std::uint8_t bBitMask[8];
// bBitMaskF[k] = the k leading bits of a byte (0x00, 0x80, 0xC0, ... 0xFE).
extern const std::uint8_t bBitMaskF[8];
// byBitSwitch[v] = v with its eight bits in reverse order.
extern const std::uint8_t byBitSwitch[256];
