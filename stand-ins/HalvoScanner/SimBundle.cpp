/*
 * Lists simulated scanners as byte descriptors and turns a descriptor back into a transport. The
 * scenario is fetched anew on every call, so the only link between a list and a later
 * `CreateScanner` is the number written in the descriptor. Lists and transports are allocated here
 * and must come back through the matching release function.
 */
#include "HalvoScanner/SimBundle.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "HalvoScanner/SimTransport.h"
#include "SimScanner/Personalities.h"

namespace KezSim::Bundle {
namespace {

constexpr char kNamePrefix[] = "SIM ";

// The object is allocated once and not destroyed, so it stays usable while other static objects
// are set up or torn down.
std::optional<Scenario>& scenarioOverride() {
    static auto* scenario = new std::optional<Scenario>;
    return *scenario;
}

std::optional<Scenario> current() {
    if (scenarioOverride()) return scenarioOverride();
    std::string error;
    Scenario scenario;
    if (!Scenario::fromEnvironment(scenario, error, "halvo")) {
        std::fprintf(stderr, "simulated scanner: %s\n", error.c_str());
        return std::nullopt;
    }
    return scenario;
}

// The scanner's place in its list, from a descriptor this bundle made; 0
// for any other.
int indexOf(const Kez::Platform::Bytes& descriptor) {
    const std::size_t prefix = sizeof kNamePrefix - 1;
    // Skips the 4-byte kind and requires at least one byte after the prefix. "SIM 12" followed by
    // zeros gives 12, as the digits stop at the first zero.
    if (descriptor.size() < 4 + prefix + 1 || std::memcmp(descriptor.data() + 4, kNamePrefix, prefix) != 0) return 0;
    int index = 0;
    for (std::size_t i = 4 + prefix; i < descriptor.size() && descriptor[i] >= '0' && descriptor[i] <= '9'; ++i)
        index = index * 10 + (descriptor[i] - '0');
    return index;
}

}  // namespace

Kez::Platform::Array* CreateScannerList(std::uint32_t kind, const void* request) {
    std::optional<Scenario> scenario = current();
    if (!scenario || request == nullptr) return nullptr;
    auto* list = new Kez::Platform::Array;
    for (int i = 0; i < scenario->scanners; ++i) {
        const std::string name = kNamePrefix + std::to_string(i);
        Kez::Platform::Bytes descriptor(4 + name.size() + 1, 0);
        std::memcpy(descriptor.data(), &kind, 4);
        std::memcpy(descriptor.data() + 4, name.data(), name.size());
        // Pads or cuts to the scenario's size. A small size can cut the number: at 9 bytes, "SIM
        // 12" keeps only "SIM 1".
        descriptor.resize(scenario->descriptorSize, 0);
        list->push(Kez::Platform::Value(std::move(descriptor)));
    }
    return list;
}

void ReleaseScannerList(Kez::Platform::Array* list) { delete list; }

CScannerTransport* CreateScanner(const Kez::Platform::Bytes* descriptor) {
    std::optional<Scenario> scenario = current();
    if (!scenario || descriptor == nullptr) return nullptr;
    auto personality = makeHalvoPersonality(*scenario, indexOf(*descriptor));
    return new SimTransport(std::make_unique<Engine>(*scenario, std::move(personality)));
}

void ReleaseScanner(CScannerTransport* transport) { delete transport; }

void SetScenario(std::optional<Scenario> scenario) { scenarioOverride() = std::move(scenario); }

}  // namespace KezSim::Bundle
