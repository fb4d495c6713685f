// Hostile-input harness of the patch-code entries: DetectPatchCode over
// descriptors, records and small images of exact size (a guarded buffer),
// and GetPatchSearchArea over any two values. Answers null, or a short
// description of the fault: a result other than 0 or 87, a refusal that
// changed the record or an answer that changed more than its code, a code
// outside 0 to 6, an orientation outside 0 to 3 accepted, a guard byte
// changed, or a search-area value that is not its clamped product.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runPatchCode(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
