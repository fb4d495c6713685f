// Hostile-input harness of the Brenik calibration file's reader: the input
// is a file's bytes. Answers null, or a short description of the fault: a
// refused file that left something read, a read image whose descriptor
// does not describe its buffer, results that do not write back as bytes
// the reader takes again alike, or more bytes written than were read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runAdjustFile(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
