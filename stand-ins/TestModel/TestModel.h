// A model layer for the virtual-scanner core's tests: model information
// whose command-set version, mixed images, scan-ahead count, calibration
// (succeeding or failing), white scan and page layout the tests choose,
// and the model's free functions with a scanner name the tests set.
//
// As the simulated scanner sends raw data over USB and a JPEG per side
// over the wireless connection, a window goes to the scanner asking for
// compression only over the wireless connection (the vendor INQUIRY's
// wireless bit); over USB the compression stage makes the JPEG the host
// asks for.
//
// Its image-processing control passes pages through: band calls gather the
// bands of each side (a mixed band's left half is the front, its right
// half the back) and the last call joins them into the side's page; page
// calls hand the input page to the output. A test can make the n-th
// first-band call fail (answer false or throw std::bad_alloc) or the
// factory give no control, and give the MICR text it reads. The model's
// simulated page (CreatePageForSimulation) is a blank page of the object's
// values.
#pragma once

#include <string>

#include "Core/ScannerInformation.h"

namespace KezTestModel {

struct Options {
    long cmdversion = 0;  // 0 the scan-mode command set, 1 the scan-parameter one
    bool mixedImage = true;
    long scanAhead = -1;  // -1: the core's own rule
    enum class Calibration { None, Succeeds, Fails } calibration = Calibration::None;
    long calibrationResult = 5;  // what a failing calibration answers
    bool whiteScan = false;      // the model offers a white scan (no job exists yet)
    bool planes = false;         // raw bands as planes (line order) instead of pixel order
    std::string micrText;        // the MICR text the control reads on every page
    long bandLines = 0;          // lines of a raw band; 0: the core's

    enum class Fault { None, False, Throws };
    bool noMorviCtrl = false;  // MorviCtrl answers null
    Fault morviFault = Fault::None;
    long morviFaultAt = 0;  // the first-band call (1, 2, ... counted over all controls) that fails
};

// Calls of the control's operations since reset().
struct MorviCalls {
    long initDecmp = 0;
    long firsts = 0;
    long lockSheet = 0;
    long unlockSheet = 0;
};
MorviCalls morviCalls();

// The options the next model information object takes (each test sets
// what it needs; reset() restores the defaults and the name "TestModel").
Options& options();
void reset();
void setScannerName(const char* name);  // null: no name
const char* scannerName();
// Calls of the calibration so far.
long calibrations();

class CTestScannerInformation : public CScannerInformation {
public:
    CTestScannerInformation(CKezDriver* driver, const Options& options) : CScannerInformation(driver), m_options(options) {}
    IAdjust* Adjust(CKezDriver* driver) override;
    IScan* WhiteScan(CKezDriver* driver) override { return nullptr; }
    CCmdProc* CreateSetWindow(CKezDriver* driver) override;
    bool mixed_image() override { return m_options.mixedImage; }
    void makeinfo(void* info) override;
    const char* scannername() override;
    const char* scannername2() override;
    long cmdversion() override { return m_options.cmdversion; }
    long get_max_scanahead_count() override;

private:
    Options m_options;
};

}  // namespace KezTestModel
