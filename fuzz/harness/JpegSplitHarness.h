// Hostile-input harness of the two-sided JPEG split: the header walk and the
// dealing out of restart intervals over a stream of exact size, whole and
// cut short behind each marker, into two side buffers of the stream's size
// (as the stage makes them) that are guarded. Answers null, or a short
// description of the fault: a guard byte changed, a side longer than its
// buffer, a header that is not the stream's own first bytes on both sides,
// or a side with more data than the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runJpegSplit(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
