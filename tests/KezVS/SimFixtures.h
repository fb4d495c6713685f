// Fixtures of the virtual-scanner core's tests: redirected roots with the
// log reset, the transport stand-in's build folders, a scenario file for
// the simulated scanner, a device that passes its calls on, and small
// command blocks.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Device.h"
#include "Core/Log.h"
#include "Core/ModelLinks.h"
#include "SimScanner/Engine.h"
#include "SimScanner/ForwardingDevice.h"
#include "TestModel/TestModel.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"

namespace KezTest {

// Sets the name the core's ScannerName gives (null: none).
inline void setScannerName(const char* name) { KezTestModel::setScannerName(name); }

// The build folder of a stand-in variant: "full", "nocreate", "nooptional".
inline std::string standInFolder(const char* variant) { return std::string(KEZ_USB_STANDIN_DIR) + "/" + variant; }
inline std::string standInLibrary(const char* variant) { return standInFolder(variant) + "/KezUSBLinux.so"; }

// Roots in a temporary folder, the log as at load time (names from
// "Brenik"), no transport folder, no scenario for the simulated scanner's
// program; all undone at the end. Model-neutral: a program over the
// Brenik model uses it as it stands.
class SimRoots : public TempRoots {
public:
    SimRoots() {
        WriteLog_reset_for_tests();
        SetLocation("");
    }
    ~SimRoots() {
        SetLocation("");
        WriteLog_reset_for_tests();
        ::unsetenv("KEZ_SIM_SCENARIO");
        ::unsetenv("KEZ_SIM_RECORD");
    }
    std::string mainLog() const { return readFile(tmp() + "brenik_vs.log"); }
    std::string commandLog() const { return readFile(tmp() + "brenik_driver_cmd.log"); }

    // Writes a scenario file and names it for the simulated scanner's
    // program; the program's record goes to record().
    void scenario(const std::string& text) const {
        std::ofstream(base() + "/scenario") << text;
        ::setenv("KEZ_SIM_SCENARIO", (base() + "/scenario").c_str(), 1);
        ::setenv("KEZ_SIM_RECORD", record().c_str(), 1);
    }
    std::string record() const { return base() + "/record"; }
};

// The roots over the test model, which goes back to its defaults with the
// name "Brenik" and again at the end.
class CoreRoots : public SimRoots {
public:
    CoreRoots() {
        KezTestModel::reset();
        setScannerName("Brenik");
    }
    ~CoreRoots() { KezTestModel::reset(); }
};

// A device that passes every call on to another.
using KezSim::ForwardingDevice;

// Command blocks.
struct Cdb {
    unsigned char b[10] = {};
};
inline Cdb testUnitReady() { return {}; }
inline Cdb requestSense() { return {{0x03, 0, 0, 0, 14, 0}}; }
inline Cdb inquiry(bool evpd = false) { return {{0x12, static_cast<unsigned char>(evpd), static_cast<unsigned char>(evpd ? 0xF0 : 0), 0, 64, 0}}; }
inline Cdb readOf(unsigned char type, unsigned long length, unsigned qualifier = 0) {
    return {{0x28, 0, type, 0, static_cast<unsigned char>(qualifier >> 8), static_cast<unsigned char>(qualifier),
             static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
             static_cast<unsigned char>(length), 0}};
}
inline Cdb setWindow() { return {{0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}}; }
inline Cdb scan(unsigned char ids) { return {{0x1B, 0, 0, 0, ids, 0}}; }

// A 52-byte window: identifier, resolution, width and length in 1/1200
// inch, image composition (2 gray, 5 colour).
inline std::vector<unsigned char> windowBlock(unsigned char id, int dpi, long width, long length, unsigned char composition) {
    std::vector<unsigned char> w(52, 0);
    w[7] = 44;
    w[8] = id;
    w[10] = static_cast<unsigned char>(dpi >> 8), w[11] = static_cast<unsigned char>(dpi);
    w[12] = w[10], w[13] = w[11];
    for (int i = 0; i < 4; ++i) {
        w[22 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        w[26 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    }
    w[33] = composition;
    w[34] = 8;
    return w;
}

// The sense fields the tests look at.
struct Sense {
    int key = 0, asc = 0, ascq = 0;
    bool ili = false;
    long information = 0;
    bool operator==(const Sense&) const = default;
};
inline Sense senseOf(const unsigned char* s) {
    Sense out;
    out.key = s[2] & 0x0F;
    out.ili = (s[2] & 0x20) != 0;
    out.information = static_cast<long>(static_cast<int>(static_cast<unsigned>(s[3]) << 24 | s[4] << 16 | s[5] << 8 | s[6]));
    out.asc = s[12];
    out.ascq = s[13];
    return out;
}

}  // namespace KezTest
