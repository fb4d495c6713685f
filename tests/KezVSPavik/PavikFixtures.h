// Fixtures of the Pavik glue's tests: redirected roots with the log reset
// and on, and a driver whose settings are filed by hand (no scanner).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"

// The driver's test seam: settings and model information without a probe.
class CKezDriverTestSeam {
public:
    static void unprobed(CKezDriver& driver) {
        driver.m_info.reset(CreateScannerInformation(&driver));
        driver.m_settings = std::make_unique<CSettings>(&driver);
    }
};

namespace KezPavikTest {

class Roots : public KezTest::TempRoots {
public:
    Roots() {
        WriteLog_reset_for_tests();
        VsSetLogLocation("");
        VsEnableLog(1);
    }
    ~Roots() {
        VsEnableLog(0);
        WriteLog_reset_for_tests();
    }
    std::string mainLog() const { return readFile(tmp() + "pavik_vs.log"); }
};

// A scenario for the simulated Pavik.
// The simulated Pavik of these tests feeds the plain sheet unless the text
// says otherwise.
inline KezSim::Scenario pavikScenario(const std::string& text) {
    return KezTest::scenarioOf("pavik", KezTest::kPlainSheets + text);
}

// A 52-byte window: identifier, resolutions, width and length in 1/1200
// inch, image composition (0 line art, 2 gray, 5 colour), compression.
inline std::vector<unsigned char> windowBlock(unsigned char id, int dpi, long width, long length,
                                              unsigned char composition, unsigned char compression = 0) {
    std::vector<unsigned char> w(52, 0);
    w[7] = 44;
    w[8] = id;
    w[10] = static_cast<unsigned char>(dpi >> 8), w[11] = static_cast<unsigned char>(dpi);
    w[12] = w[10], w[13] = w[11];
    for (int i = 0; i < 4; ++i) {
        w[22 + i] = static_cast<unsigned char>(static_cast<unsigned long>(width) >> (24 - 8 * i));
        w[26 + i] = static_cast<unsigned char>(static_cast<unsigned long>(length) >> (24 - 8 * i));
    }
    w[33] = composition;
    w[34] = composition == 0 ? 1 : composition == 5 ? 24 : 8;
    w[40] = compression;
    return w;
}

// Files a window into one copy of the settings.
inline void fileWindow(CSettings& s, CSettings::tagDIRECTION_TYPE copy, std::vector<unsigned char> w) {
    const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    CWindow window(cdb, 10, w.data(), static_cast<long>(w.size()));
    s.store(window, copy);
}

}  // namespace KezPavikTest
