// The simulated scanner's scenario, read and checked by the scanner's own
// parser before a tool starts the scanner: a bad line is then told with
// the user's file and the line's own number, where the scanner would meet
// it later as a copy the tool made, or only as no scanner found.
#pragma once

#include <string>

namespace KezTools {

// Checks the scenario file `path`, or with `path` empty the one the
// environment names (KEZ_SIM_SCENARIO or its older name
// KEZ_HALVO_SCENARIO; none is the defaults, which are good), for the
// scanner `model` ("brenik", "halvo", "pavik"; "" the file's own). False
// with `why` naming the file and the line: missing, a folder, an unknown
// line, a line the model does not take, a number out of range.
bool scenarioUsable(const std::string& path, const std::string& model, std::string& why);

// The scenario file the environment names, empty when none.
std::string environmentScenario();

}  // namespace KezTools
