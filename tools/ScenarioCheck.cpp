/*
 * Lets a tool try out a scenario with the simulated scanner's own parser: the functions here pass
 * the path on and hand back its answer, with one test added for files the environment names.
 */
#include "ScenarioCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "SimScanner/Scenario.h"

namespace KezTools {

bool scenarioUsable(const std::string& path, const std::string& model, std::string& why) {
    if (path.empty()) {
        // Two different files named are told with both names; a file the
        // environment names but that cannot be opened with the variable
        // that names it.
        if (std::string named; !KezSim::Scenario::environmentFile(named, why)) return false;
        for (const char* name : {KezSim::kScenarioVariable, KezSim::kOlderScenarioVariable}) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') continue;
            // Opened only to learn whether it can be read. Without O_NONBLOCK a FIFO would hold
            // the tool here until a writer opened it. A folder opens without error and so is left
            // to the parser.
            const int fd = ::open(value, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                why = std::string("cannot read the scenario file ") + value + " that " + name +
                      " names: " + std::strerror(errno);
                return false;
            }
            ::close(fd);
        }
    }
    // Filled only for the verdict and its message, then dropped on return.
    KezSim::Scenario scenario;
    return path.empty() ? KezSim::Scenario::fromEnvironment(scenario, why, model)
                        : KezSim::Scenario::fromFile(path, scenario, why, model);
}

bool environmentScenario(std::string& path, std::string& why) {
    return KezSim::Scenario::environmentFile(path, why);
}

bool sameScenarioFile(const std::string& a, const std::string& b) { return KezSim::Scenario::sameFile(a, b); }

bool readScenarioFile(const std::string& path, std::string& text, std::string& why) {
    return KezSim::Scenario::readFile(path, text, why);
}

}  // namespace KezTools
