#include <dlfcn.h>

#include <cstdio>
#include <ctime>

#include "Command/CalibrationCmds.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Jobs.h"
#include "Core/Log.h"
#include "Kez/KezPaths.h"

namespace {

const char* dlerrorText() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "";
}

// The local time now, "%04d%02d%02d%02d%02d%02d", into a 32-byte field.
void stamp(char (&out)[32]) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

// The counters and service data (READ 8Ch/00h, 128 bytes), as a read
// through the driver; a failed READ leaves the buffer cleared.
void readCounters(CKezDriver* driver, CStreamCmd& counters) {
    if (driver != nullptr) driver->CommandRead(counters);
}

// One sense key's (ASC, ASCQ, code) table, ending with an all-zero entry.
struct SenseCode {
    unsigned char asc, ascq;
    long code;
};
constexpr long kOtherError = 17;
constexpr SenseCode kKey3[] = {{0x80, 0x00, 7},  {0x81, 0x01, 20}, {0x36, 0x00, 17}, {0x80, 0x01, 17},
                               {0x81, 0x02, 17}, {0x81, 0x04, 17}, {0x60, 0x00, 17}, {0x3A, 0x00, 1},
                               {0, 0, 0}};
constexpr SenseCode kKey4[] = {{0x80, 0x01, 17}, {0x80, 0x02, 17}, {0x80, 0x03, 17}, {0x80, 0x04, 17}, {0, 0, 0}};
constexpr SenseCode kKey5[] = {{0x1A, 0x00, 17}, {0x20, 0x00, 17}, {0x24, 0x00, 17}, {0x25, 0x00, 17},
                               {0x26, 0x00, 17}, {0x2C, 0x00, 17}, {0x2C, 0x01, 17}, {0x3A, 0x00, 17},
                               {0x3D, 0x00, 17}, {0x55, 0x00, 17}, {0, 0, 0}};
constexpr SenseCode kKey6[] = {{0x29, 0x00, 17}, {0x2A, 0x00, 17}, {0, 0, 0}};
constexpr SenseCode kKeyB[] = {{0x00, 0x00, 17}, {0x45, 0x00, 17}, {0x47, 0x00, 17}, {0x48, 0x00, 17},
                               {0x49, 0x00, 17}, {0x80, 0x00, 17}, {0, 0, 0}};
constexpr SenseCode kKeyE[] = {{0x3B, 0x0D, 17}, {0x3B, 0x0E, 17}, {0, 0, 0}};

const SenseCode* tableOf(long key) {
    switch (key) {
    case 0x3: return kKey3;
    case 0x4: return kKey4;
    case 0x5: return kKey5;
    case 0x6: return kKey6;
    case 0xB: return kKeyB;
    case 0xE: return kKeyE;
    default: return nullptr;
    }
}

}  // namespace

// ---- The library ----

char* CTallyo::CVeskarDll::path(char* buffer) {
    // The installed copy when it is a regular file, else the loader's
    // search for the bare name; never the working folder.
    const int n = std::snprintf(buffer, kPathSize, "%s%s", Kez::KezPaths::libRoot().c_str(), kFileName);
    if (n >= 0 && n < kPathSize && Kez::KezPaths::isRegularFile(buffer)) return buffer;
    std::snprintf(buffer, kPathSize, "%s", kFileName);
    return buffer;
}

long CTallyo::CVeskarDll::proc() {
    struct Binding {
        const char* name;
        void** slot;
    };
    const Binding bindings[] = {{"setSerialNumber", reinterpret_cast<void**>(&setSerialNumber)},
                                {"setFirmVersion", reinterpret_cast<void**>(&setFirmVersion)},
                                {"setNewScanHistoryTable", reinterpret_cast<void**>(&setNewScanHistoryTable)}};
    // Looked up together: one missing leaves all three unbound.
    for (const Binding& b : bindings) {
        ::dlerror();
        void* symbol = GetProcAddress(b.name);
        if (symbol == nullptr) {
            WriteErrorLog("dlsym error %s\r\n", dlerrorText());
            setSerialNumber = setFirmVersion = nullptr;
            setNewScanHistoryTable = nullptr;
            return -1;
        }
        *b.slot = symbol;
    }
    return 0;
}

// ---- The agent ----

CTallyo::~CTallyo() {
    uninit();
    m_dll.unload();
}

void CTallyo::init() {
    if (const long r = m_dll.load(); r != 0) {
        WriteErrorLog("libVeskar is not loaded. %ld", r);
        return;
    }
    WriteLog("CTallyo::init() start");
    CStreamCmd counters(CStreamCmd::USER_DATA, CStreamCmd::COUNTERS);
    readCounters(m_driver, counters);
    char serial[CStreamCmd::kSerialNumberSize];
    counters.serial_number(serial);
    WriteLog("SerialNumber is %s)", serial);
    if (m_dll.setSerialNumber != nullptr) m_dll.setSerialNumber(serial);

    char data[24] = {};
    CServiceCmd service(CServiceCmd::kFirmwareIdentification, 0, data, sizeof data);
    if (m_driver != nullptr) m_driver->CommandRead(service);
    char version[CServiceCmd::kFirmVersionSize];
    service.firm_version(version);
    WriteLog("firm version is %s", version);
    if (m_dll.setFirmVersion != nullptr) m_dll.setFirmVersion(version);
    WriteLog("CTallyo::init() end");
}

void CTallyo::start_batch() {
    if (!m_dll.loaded()) return;
    WriteLog("CTallyo::start_batch() start");
    stamp(m_info.ScanHistoryDate);
    WriteLog("CTallyo::start_batch() end");
}

void CTallyo::end_batch(long pages, CSenseCmd& sense) {
    if (!m_dll.loaded()) return;
    WriteLog("CTallyo::end_batch(%ld, sense) start", pages);
    stamp(m_info.InfoTimeStamp);
    CStreamCmd counters(CStreamCmd::USER_DATA, CStreamCmd::COUNTERS);
    readCounters(m_driver, counters);
    m_info.ScanHistoryResult = static_cast<std::int32_t>(sense2tallyoerror(sense));
    m_info.ScanHistoryPageCount = static_cast<std::int32_t>(pages);
    m_info.InfoScanCount = static_cast<std::int32_t>(counters.paper_counter());
    m_info.InfoRollerCount = static_cast<std::int32_t>(counters.paper_counter() - counters.part1_counter());
    WriteLog("scanTable.ScanHistoryDate %s", m_info.ScanHistoryDate);
    WriteLog("scanTable.ScanHistoryResult %d", m_info.ScanHistoryResult);
    WriteLog("scanTable.ScanHistoryPageCount %d", m_info.ScanHistoryPageCount);
    WriteLog("scanTable.InfoScanCount %d", m_info.InfoScanCount);
    WriteLog("scanTable.InfoRollerCount %d", m_info.InfoRollerCount);
    WriteLog("scanTable.InfoTimeStamp %s", m_info.InfoTimeStamp);

    std::memset(m_info.InfoFirmError, 0, sizeof m_info.InfoFirmError);
    CErrorHistoryCmd history(reinterpret_cast<char*>(m_info.InfoFirmError), sizeof m_info.InfoFirmError);
    if (m_driver != nullptr) m_driver->CommandRead(history);
    WriteLog("m_info.InfoFirmError(error history) start");
    history.dump_data();
    WriteLog("m_info.InfoFirmError(error history) end");
    if (m_dll.setNewScanHistoryTable != nullptr) m_dll.setNewScanHistoryTable(&m_info);
    WriteLog("CTallyo::end_batch() end");
}

void CTallyo::uninit() {
    if (!m_dll.loaded()) return;
    WriteLog("CTallyo::uninit() start");
    WriteLog("CTallyo::uninit() end");
}

long CTallyo::sense2tallyoerror(CSenseCmd& sense) {
    // No paper is how a batch ends normally.
    if (sense.IsNoPaper()) return 0;
    const SenseCode* table = tableOf(sense.sense_key());
    if (table == nullptr) return kOtherError;
    const auto asc = static_cast<unsigned char>(sense.additional_sense_code());
    const auto ascq = static_cast<unsigned char>(sense.additional_sense_code_qualifier());
    for (; table->asc != 0 || table->ascq != 0 || table->code != 0; ++table)
        if (table->asc == asc && table->ascq == ascq) return table->code;
    return kOtherError;
}
