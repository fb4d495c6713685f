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

namespace PlatformTest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kez-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // No trailing '/'.
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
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
