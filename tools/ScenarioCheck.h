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

// The scenario file the environment names in `path`, empty when none;
// false with both names in `why` when KEZ_SIM_SCENARIO and its older name
// name different files (the scanner's own check: every tool refuses them
// alike).
bool environmentScenario(std::string& path, std::string& why);

// Whether two scenario files named are one file, however each is named
// (compared as files): a second --scenario naming the same file is no
// second file.
bool sameScenarioFile(const std::string& a, const std::string& b);

// The text of the scenario file `path`; false with `why` in the scanner's
// words when it is missing, a folder ("the scenario file F is a folder")
// or cannot be read.
bool readScenarioFile(const std::string& path, std::string& text, std::string& why);

}  // namespace KezTools
