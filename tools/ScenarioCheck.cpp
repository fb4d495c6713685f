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
        // A file the environment names but that cannot be opened is told
        // with the variable that names it.
        for (const char* name : {KezSim::kScenarioVariable, KezSim::kOlderScenarioVariable}) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') continue;
            const int fd = ::open(value, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                why = std::string("cannot read the scenario file ") + value + " that " + name +
                      " names: " + std::strerror(errno);
                return false;
            }
            ::close(fd);
        }
    }
    KezSim::Scenario scenario;
    return path.empty() ? KezSim::Scenario::fromEnvironment(scenario, why, model)
                        : KezSim::Scenario::fromFile(path, scenario, why, model);
}

std::string environmentScenario() {
    for (const char* name : {KezSim::kScenarioVariable, KezSim::kOlderScenarioVariable}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

}  // namespace KezTools
