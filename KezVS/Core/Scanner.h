// The driver's connection to one scanner: the device it talks through (the
// host's own device object or the transport library), the scanner brought
// into a usable state after opening, and the emulation's two sense
// records, in which the driver, the processors and the pipeline file
// errors and end-of-page reports until the host collects them with
// REQUEST SENSE: the error sense, and the end-of-page sense (ILI and the
// residue), which is always delivered first.
//
// The records are written from the host's thread and the pipeline threads;
// a small lock keeps each copy whole (the last writer wins).
#pragma once

#include <memory>
#include <mutex>

#include "Command/SenseCmd.h"
#include "Core/Device.h"
#include "Core/ProbeInformation.h"

class CCommand;
class CKezDriver;

class CScanner {
public:
    explicit CScanner(CKezDriver* driver);
    ~CScanner();
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Connects (the record's pSti, else the transport library) and
    // initialises the scanner: 0, or the connect's 2, 6 or 7.
    long init(tagPROBE_INFORMATION* record);
    long Connect(IKezSti* sti);
    long Connect(tagPROBE_INFORMATION* record);
    // TEST UNIT READY until good, at most 10 tries while the scanner
    // reports a power-on reset; then, for the newer command set, the date
    // and time page. Always 0.
    long initialize_device();
    void uninit() {}
    void uninitialize_device() {}

    // The active device, null until connected.
    IKezSti* device() const { return m_device; }
    // The device layer's own object (for kept senses), null until connected.
    CDeviceBase* device_base() const;

    // Straight to the active device; without one out of memory, 5.
    long exec_write(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long exec_read(unsigned char* cdb, long cdb_length, unsigned char* data, unsigned long length);
    long exec_none(unsigned char* cdb, long cdb_length);
    long exec_write(CCommand& command);
    long exec_read(CCommand& command);
    long exec_none(CCommand& command);

    // Error setters on the error sense, each returning 5.
    long nomemory();
    long nopaper();
    long bad_sequence();
    long invalid_param();
    long set_error(const CSenseCmd& sense);
    // The end-of-page report: ILI and the residue, 5.
    long information_bytes(long residue);
    // The end-of-page report when one waits, else the error sense; the
    // record copied out is cleared.
    void get_error(CSenseCmd& out);
    void error_clear();

    bool has_error() const;
    bool ILI() const;
    bool is_double_feed_error() const;
    bool is_no_paper_error() const;
    bool is_power_on_reset_error() const;

private:
    long noDevice();

    IKezSti* m_device = nullptr;
    std::unique_ptr<CDevice> m_usb;
    std::unique_ptr<CDeviceEx> m_host;
    CKezDriver* m_driver;
    mutable std::mutex m_senseLock;
    CSenseCmd m_error;
    CSenseCmd m_endOfPage;
};
