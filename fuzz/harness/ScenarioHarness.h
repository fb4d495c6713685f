// Hostile-input harness of the simulated scanner's scenario language: the
// input as the text of a scenario file, then cut short at its last line
// end and behind it. Answers null, or a short description of the fault: a
// refusal that names no line or a line past the text's end, a scenario
// taken with a value outside its line's range, a file whose last line has
// no line end taken, or a model check that disagrees with the lines read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runScenarioText(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
