// Fixtures of the platform tests: a temporary folder removed afterwards,
// file helpers, and a virtual clock installed for the lifetime of a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Value.h"
#include "support/TempFolder.h"

namespace PlatformTest {

// A temporary folder of the platform tests', removed afterwards.
class TempFolder : public KezTest::TempFolder {
public:
    TempFolder() : KezTest::TempFolder("kez-platform") {}
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const std::string& path, const Kez::Platform::Bytes& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Installs a fresh virtual clock, driven by the test's thread.
class VirtualTime {
public:
    VirtualTime() : m_clock(std::make_shared<Kez::Platform::VirtualClock>()) {
        Kez::Platform::Clock::setShared(m_clock);
    }
    ~VirtualTime() { Kez::Platform::Clock::setShared(nullptr); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    Kez::Platform::VirtualClock& clock() { return *m_clock; }
    double seconds() const { return static_cast<double>(m_clock->now().count()) / 1e9; }

private:
    std::shared_ptr<Kez::Platform::VirtualClock> m_clock;
};

inline Kez::Platform::Clock::Duration sec(double s) { return Kez::Platform::Clock::seconds(s); }

}  // namespace PlatformTest
