#include "TestModel/TestModel.h"

#include <algorithm>

#include "Core/Log.h"
#include "Core/ModelLinks.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/GRC.h"

namespace KezTestModel {
namespace {

Options g_options;
std::string g_name = "TestModel";
bool g_noName = false;
long g_calibrations = 0;

class CTestAdjust : public IAdjust {
public:
    CTestAdjust(CKezDriver* driver, Options::Calibration calibration, long result)
        : IAdjust(driver), m_calibration(calibration), m_result(result) {}
    long adjust() override {
        ++g_calibrations;
        if (m_calibration == Options::Calibration::Fails) return m_result;
        adjustment_done();
        return 0;
    }
    void serialize() override {}
    void deserialize() override {}
    void clear_serialization_file() override {}

private:
    Options::Calibration m_calibration;
    long m_result;
};

}  // namespace

Options& options() { return g_options; }

void reset() {
    g_options = Options{};
    g_name = "TestModel";
    g_noName = false;
    g_calibrations = 0;
}

void setScannerName(const char* name) {
    g_noName = name == nullptr;
    g_name = name != nullptr ? name : "";
}

long calibrations() { return g_calibrations; }

const char* scannerName() { return g_noName ? nullptr : g_name.c_str(); }

IAdjust* CTestScannerInformation::Adjust(CKezDriver* driver) {
    if (m_options.calibration == Options::Calibration::None) return CScannerInformation::Adjust(driver);
    return new CTestAdjust(driver, m_options.calibration, m_options.calibrationResult);
}

void CTestScannerInformation::makeinfo(void* info) {
    CScannerInformation::makeinfo(info);
    auto* d = static_cast<Kez::tagIMAGEINFO*>(info);
    if (d != nullptr && m_options.planes && d->ulRGBOrder == 0 && d->lSpp == 3) d->ulRGBOrder = 1;
}

const char* CTestScannerInformation::scannername() { return g_noName ? "" : g_name.c_str(); }
const char* CTestScannerInformation::scannername2() { return scannername(); }

long CTestScannerInformation::get_max_scanahead_count() {
    return m_options.scanAhead >= 0 ? m_options.scanAhead : CScannerInformation::get_max_scanahead_count();
}

}  // namespace KezTestModel

const char* ScannerName() { return KezTestModel::scannerName(); }

CScannerInformation* CreateScannerInformation(CKezDriver* driver) {
    return new KezTestModel::CTestScannerInformation(driver, KezTestModel::options());
}

// A plain tone curve: every table is the identity moved by the brightness.
Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg&, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode, bool) {
    if (info == nullptr) return Kez::Morvi::RTN_PAR;
    const int shift = info->ucBrightness == 0 ? 0 : info->ucBrightness - 128;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(std::clamp(i + shift, 0, 255));
        info->ucGrayTable[i] = info->ucRedTable[i] = info->ucGreenTable[i] = info->ucBlueTable[i] = v;
    }
    return Kez::Morvi::RTN_OK;
}
