// A scenario for the simulated scanner from its text, as the tests write
// them: with a model's name, its "model" line goes first. A text the
// parser refuses throws with the parser's error, so a fixture's typo
// fails the test that wrote it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "SimScanner/Scenario.h"

namespace KezTest {

// The lines of the plain sheet on the gray backing (not printed, not fed
// as a real sheet), for the tests whose pages and answers are that sheet's;
// a later `printed` or `real_sheets` line of the test's own still counts.
inline constexpr const char* kPlainSheets = "printed 0\nreal_sheets 0\n";

inline KezSim::Scenario scenarioOf(const std::string& text) {
    KezSim::Scenario s;
    std::string error;
    if (!KezSim::Scenario::parse(text, s, error)) throw std::runtime_error(error);
    return s;
}

inline KezSim::Scenario scenarioOf(std::string_view model, const std::string& text) {
    return scenarioOf("model " + std::string(model) + "\n" + text);
}

}  // namespace KezTest
