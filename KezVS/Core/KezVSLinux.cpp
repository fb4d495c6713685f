/*
 * Routes a host's plain C calls to one shared CKezDriver and turns sense records into VS2 codes.
 * Apart from VSInit and VSUninit, a host entry either builds the driver, as VSProbeEx does, or
 * checks that it exists before using it. The command entries cap the command length and pass the
 * driver's result back unchanged. The classification path is separate from that driver:
 * sense2vserror picks a table by sense key, lookup searches it by ASC and ASCQ, and
 * ErrorCodetoString names the result. VSInit opens the log, so it belongs before the first probe.
 */
#include "Core/KezVSLinux.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "Command/InquiryCmd.h"
#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"

namespace {

// Equal to the fallback code of the sense tables, but here it means that no driver exists.
constexpr long kNotInitialized = 4;

// Destroyed at library unload like in VSUninit.
std::unique_ptr<CKezDriver> g_driver;

// The host's CDB length as the driver takes it: at most 10 bytes are read.
long cdbLength(unsigned long n) { return static_cast<long>(std::min(n, 10UL)); }

// Indexed directly by VS2 code, so the order is part of the contract: entry 1 is VS2_NOPAGE, entry
// 9 VS2_HARDERROR.
constexpr const char* kVs2Texts[] = {
    "VS2_OK",  "VS2_NOPAGE",     "VS2_JAM",  "VS2_COVEROPEN",      "VS2_INITERROR",       "VS2_NOMEM",
    "VS2_DOUBLEFEED", "VS2_DEVICE_NOT_FOUND", "VS2_CANNOT_OPEN_USB", "VS2_HARDERROR", "VS2_STAPLE", "VS2_SKEW",
};

// One row of a sense key: ASC, ASCQ, VS2 code.
struct Vs2Row {
    unsigned char asc, ascq;
    long code;
};

// N is deduced from the table, so a row can be added without changing a count elsewhere.
template <std::size_t N>
long lookup(const CSenseCmd& sense, const Vs2Row (&rows)[N]) {
    // The casts bring both codes to the table's unsigned byte type; a code of 0x80 or above would
    // not match if it were compared as a negative char.
    const auto asc = static_cast<unsigned char>(sense.additional_sense_code());
    const auto ascq = static_cast<unsigned char>(sense.additional_sense_code_qualifier());
    for (const Vs2Row& row : rows)
        if (row.asc == asc && row.ascq == ascq) return row.code;
    return 4;
}

constexpr Vs2Row kKey1[] = {{0x37, 0x00, 9}};
constexpr Vs2Row kKey2[] = {{0x04, 0x01, 9}};
// For example, 3Ah/00h under key 3 gives 1 (VS2_NOPAGE) and 80h/01h gives 3 (VS2_COVEROPEN).
constexpr Vs2Row kKey3[] = {{0x36, 0x00, 12}, {0x3A, 0x00, 1}, {0x80, 0x00, 2}, {0x80, 0x01, 3}, {0x81, 0x01, 6},
                            {0x81, 0x02, 11}, {0x81, 0x04, 10}, {0x60, 0x00, 9}};
constexpr Vs2Row kKey4[] = {{0x80, 0x01, 9}, {0x80, 0x02, 9}, {0x80, 0x03, 9}, {0x80, 0x04, 9}};
constexpr Vs2Row kKey5[] = {{0x1A, 0x00, 9}, {0x20, 0x00, 9}, {0x24, 0x00, 9}, {0x25, 0x00, 9}, {0x26, 0x00, 9},
                            {0x2C, 0x00, 9}, {0x2C, 0x01, 9}, {0x3A, 0x00, 1}, {0x3D, 0x00, 9}, {0x55, 0x00, 5}};
constexpr Vs2Row kKey6[] = {{0x29, 0x00, 9}, {0x2A, 0x00, 9}};
constexpr Vs2Row kKeyB[] = {{0x00, 0x00, 9}, {0x45, 0x00, 9}, {0x47, 0x00, 9}, {0x48, 0x00, 9}, {0x49, 0x00, 9},
                            {0x80, 0x00, 9}};
constexpr Vs2Row kKeyE[] = {{0x3B, 0x0D, 9}, {0x3B, 0x0E, 9}};

// The entry's line and 4 without a driver.
bool noDriver(const char* line) {
    // Returns true when the caller must stop; the entries below dereference g_driver right after
    // this check.
    if (g_driver != nullptr) return false;
    WriteErrorLog("%s", line);
    return true;
}

}  // namespace

CKezDriver* GlobalDriver() { return g_driver.get(); }

extern "C" {

const char* Version() { return "1.4.11806.05001"; }

long VSInit() {
    WriteLog_init();
    WriteLog("VS version is %s", Version());
    return 0;
}

void VSUninit() {
    // The driver goes before the log is closed, so whatever its destruction logs still has an open
    // log.
    g_driver.reset();
    WrietLog_uninit();
}

long VSProbeEx(tagPROBE_INFORMATION* record) {
    // The old driver is destroyed before the new one is built, so two never exist side by side.
    g_driver.reset();
    g_driver.reset(new (std::nothrow) CKezDriver);
    if (g_driver == nullptr) {
        WriteErrorLog("memory error %s %d", "KezVSLinux", __LINE__);
        return 3;
    }
    const long r = g_driver->Probe(record);
    if (r == 0) return 0;
    WriteErrorLog("g_driver->CsdProbe() error %ld", r);
    // Dropping the driver makes later entries answer 4 instead of working on a half-probed one.
    g_driver.reset();
    return r;
}

void VSTerminate() {
    if (g_driver == nullptr) {
        WriteErrorLog("g_driver.get() is NULL LINE:%d FILE:%s", __LINE__, "KezVSLinux");
        return;
    }
    // Ends the session but keeps the object, so noDriver() still lets later entries through.
    g_driver->Terminate();
}

long VSCommand(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) {
    if (noDriver("VSCommand() error VS_NOT_INITIALIZED")) return kNotInitialized;
    return g_driver->Command(cdb, cdbLength(cdb_length), data, length);
}

long VSExecWrite(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) {
    if (noDriver("VSExecWrite() error VS_NOT_INITIALIZED")) return kNotInitialized;
    return g_driver->CommandWrite(cdb, cdbLength(cdb_length), data, length);
}

long VSExecRead(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) {
    if (noDriver("VSExecRead() error VS_NOT_INITIALIZED")) return kNotInitialized;
    return g_driver->CommandRead(cdb, cdbLength(cdb_length), data, length);
}

long VSExecNone(unsigned char* cdb, unsigned long cdb_length) {
    if (noDriver("VSExecNone() error VS_NOT_INITIALIZED")) return kNotInitialized;
    return g_driver->CommandNone(cdb, cdbLength(cdb_length));
}

long VSIsScanning() {
    if (noDriver("VSIsScanning() error VS_NOT_INITIALIZED")) return kNotInitialized;
    // Gives 1 or 0, while the missing-driver answer is 4; a host must compare with 1, not test for
    // nonzero.
    return g_driver->scanning() ? 1 : 0;
}

const char* ErrorCodetoString(long code) {
    // The range is checked before indexing, so -1 and 12 both give "unknown". The strings are
    // literals and must not be freed.
    return code >= 0 && code < static_cast<long>(std::size(kVs2Texts)) ? kVs2Texts[code] : "unknown";
}

long sense2vserror_senskey1(CSenseCmd& sense) { return lookup(sense, kKey1); }
long sense2vserror_senskey2(CSenseCmd& sense) { return lookup(sense, kKey2); }
long sense2vserror_senskey3(CSenseCmd& sense) { return lookup(sense, kKey3); }
long sense2vserror_senskey4(CSenseCmd& sense) { return lookup(sense, kKey4); }
long sense2vserror_senskey5(CSenseCmd& sense) { return lookup(sense, kKey5); }
long sense2vserror_senskey6(CSenseCmd& sense) { return lookup(sense, kKey6); }
long sense2vserror_senskeyb(CSenseCmd& sense) { return lookup(sense, kKeyB); }
long sense2vserror_senskeye(CSenseCmd& sense) { return lookup(sense, kKeyE); }

long sense2vserror(CSenseCmd& sense) {
    long code = 4;
    // A key without a case keeps the initial 4, the same answer as a pair without a row.
    switch (sense.sense_key()) {
    case 0x1: code = sense2vserror_senskey1(sense); break;
    case 0x2: code = sense2vserror_senskey2(sense); break;
    case 0x3: code = sense2vserror_senskey3(sense); break;
    case 0x4: code = sense2vserror_senskey4(sense); break;
    case 0x5: code = sense2vserror_senskey5(sense); break;
    case 0x6: code = sense2vserror_senskey6(sense); break;
    case 0xB: code = sense2vserror_senskeyb(sense); break;
    case 0xE: code = sense2vserror_senskeye(sense); break;
    default: break;
    }
    WriteLog("VS ERROR:%s", ErrorCodetoString(code));
    return code;
}

bool has_flatbed(CKezDriver* driver) {
    if (driver == nullptr) return false;
    CInquiryCmd inquiry;
    // The flag is read from the vendor page, so evpd must be set before the command is sent.
    inquiry.evpd(true);
    driver->CommandRead(inquiry);
    return inquiry.has_flatbed();
}

bool no_feeder(CKezDriver* driver) {
    if (driver == nullptr) return false;
    CInquiryCmd inquiry;
    driver->CommandRead(inquiry);
    char name[CInquiryCmd::kScannerNameSize];
    inquiry.scanner_name(name);
    // Compares the first three characters only; "PLQ" further along in the name does not count.
    return std::strncmp(name, "PLQ", 3) == 0;
}

}  // extern "C"
