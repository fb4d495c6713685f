// A driver probed through a host device over an in-process simulated
// scanner, the host device able to answer REQUEST SENSE with records the
// test scripts, and scan jobs of the tests' own handed to the driver
// through its test seam (pages of chosen sizes, scripted answers).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "harness/HostileCommands.h"
#include "harness/TestJobs.h"
#include "SimFixtures.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"

namespace KezTest {

// The host's device: everything goes to the simulated scanner, except a
// REQUEST SENSE while records are queued (or, from the thread that made
// the device, while a random source is set), which gets the next record.
// The data of the last write is kept.
class ScriptedDevice final : public ForwardingDevice {
public:
    explicit ScriptedDevice(IKezSti& inner) : ForwardingDevice(inner) {}
    ~ScriptedDevice() = default;

    long ExecWrite(void* cdb, void* data, unsigned long length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        lastWrite.assign(bytes, bytes + (bytes != nullptr ? length : 0));
        return m_inner.ExecWrite(cdb, data, length);
    }
    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const unsigned char op = static_cast<unsigned char*>(cdb)[0];
        if (op == 0x12 && inquiryPatch != nullptr) {
            const long r = m_inner.ExecRead(cdb, data, length);
            inquiryPatch(static_cast<unsigned char*>(cdb), static_cast<unsigned char*>(data), length);
            return r;
        }
        // Random records only for the test's own thread: a batch's scan
        // thread asks the scanner itself.
        if (op == 0x03 && (!senses.empty() || (random != nullptr && std::this_thread::get_id() == m_owner))) {
            std::array<unsigned char, 14> record{};
            if (!senses.empty()) {
                record = senses.front();
                senses.pop_front();
            } else {
                for (unsigned char& b : record) b = static_cast<unsigned char>((*random)());
            }
            auto* out = static_cast<unsigned char*>(data);
            for (unsigned long i = 0; i < length && i < record.size(); ++i) out[i] = record[i];
            ++scriptedSenses;
            return 0;
        }
        return m_inner.ExecRead(cdb, data, length);
    }

    // Changes the scanner's INQUIRY answers (CDB, buffer, length).
    std::function<void(const unsigned char*, unsigned char*, unsigned long)> inquiryPatch;
    std::deque<std::array<unsigned char, 14>> senses;
    std::mt19937* random = nullptr;
    long scriptedSenses = 0;
    std::vector<unsigned char> lastWrite;

private:
    std::thread::id m_owner = std::this_thread::get_id();
};

struct Probed {
    explicit Probed(const std::string& scenario, std::unique_ptr<KezSim::Personality> personality = nullptr)
        : engine(scenarioOf(scenario),
                 personality != nullptr ? std::move(personality) : KezSim::makePersonality(scenarioOf(scenario))),
          sti(engine),
          device(sti) {
        record.dwSize = sizeof record;
        record.pSti = &device;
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
    ScriptedDevice device;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

// Takes the driver's pending sense out (the end-of-page report first).
inline Sense errorOf(CKezDriver& driver) {
    CSenseCmd sense;
    driver.get_error(sense);
    return senseOf(sense.data());
}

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
