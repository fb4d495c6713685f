// A driver probed through a host device over an in-process simulated
// scanner, and the settings the tests file into it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/Driver.h"
#include "SimFixtures.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"

namespace KezTest {

// A driver probed through a host device over an in-process simulated
// scanner.
struct Probed {
    explicit Probed(const std::string& scenario, std::unique_ptr<KezSim::Personality> personality = nullptr)
        : engine(scenarioOf(scenario),
                 personality != nullptr ? std::move(personality) : KezSim::makePersonality(scenarioOf(scenario))),
          sti(engine) {
        record.dwSize = sizeof record;
        record.pSti = &sti;
    }
    long probe() { return driver.Probe(&record); }
    long count(unsigned char op) const {
        long n = 0;
        for (const KezSim::CommandRecord& r : engine.records()) n += r.cdb[0] == op;
        return n;
    }
    CSettings& settings() { return *driver.settings(); }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

// Files a window of the given side into both copies.
inline void storeWindow(CSettings& s, unsigned char id, int dpi, long width, unsigned char composition, CSettings::tagDIRECTION_TYPE d) {
    std::vector<unsigned char> w = windowBlock(id, dpi, width, 400, composition);
    CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
    s.store(window, d);
}

inline void storeScan(CSettings& s, bool duplex, CSettings::tagDIRECTION_TYPE d) {
    CScanCmd scan;
    scan.duplex(duplex);
    s.store(scan, d);
}

}  // namespace KezTest
