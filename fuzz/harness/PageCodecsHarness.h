// Hostile-input harness of the tools' TIFF and PNG readers
// (tools/PageCodecs.h). One input is one page file: it is copied into a
// heap buffer of exactly its size (the sanitizers see any read past it)
// and read with a bound of 2048 x 2048 pixels, whole and cut short at half
// its size. Answers null, or a short description of the fault: a page
// taken whose rows do not fill its size, a size past the bound, a kind the
// readers never give, or a refusal without a reason.
//
// The fuzz target fuzz_PageCodecs and the seeded robustness test of
// tests/tools run the same harness.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runPageCodecs(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
