// Hostile-input harness of the imprinter text conversions: the input's
// first byte picks an output size (the pages' 256 and 512 bytes among
// small ones), the rest is the host's text and, after a zero, the counter
// (made decimal); each conversion runs into a
// guarded buffer of that size. Answers null, or a short description of the
// fault: a byte written past the size, an output without its terminator,
// a backslash that starts no escape of the scanner's notation (an escape
// or a code cut apart), or a bounded output that is not the start of the
// same conversion into a large buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runImprintText(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
