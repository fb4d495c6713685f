/*
 * Opens one scanner and passes commands to it. init() picks a Connect() overload, which builds and
 * initialises a device object and then stores it in its owning pointer and in m_device, through
 * which the exec functions reach the scanner. The second half files errors in m_error and
 * end-of-page reports in m_endOfPage, both under m_senseLock, and get_error() hands them out one
 * record at a time.
 */
#include "Core/Scanner.h"

#include <ctime>

#include "Command/BasicCommands.h"
#include "Command/ScanParam.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/ModelLinks.h"

CScanner::CScanner(CKezDriver* driver) : m_driver(driver) {}

CScanner::~CScanner() {
    // The host's wrapper first (the host's own object stays), then the
    // device over the transport library.
    m_device = nullptr;
    m_host.reset();
    m_usb.reset();
}

// m_device is held as the plain IKezSti interface, so comparing it with the two owners tells which
// object is active and gives back its CDeviceBase without a cast. A new kind of device needs its
// own branch here, or callers get null for it.
CDeviceBase* CScanner::device_base() const {
    if (m_host != nullptr && m_device == m_host.get()) return m_host.get();
    if (m_usb != nullptr && m_device == m_usb.get()) return m_usb.get();
    return nullptr;
}

long CScanner::init(tagPROBE_INFORMATION* record) {
    WriteLog("CScanner::init() start");
    // A null record is allowed and goes to the overload for records, which then opens the
    // transport library without a scanner name.
    const long r = record != nullptr && record->pSti != nullptr ? Connect(record->pSti) : Connect(record);
    if (r != 0) {
        WriteErrorLog("error %d %s", __LINE__, "Driver");
        return r;
    }
    initialize_device();
    WriteLog("CScanner::init() end");
    return 0;
}

long CScanner::Connect(IKezSti* sti) {
    WriteLog("CScanner::Connect(%s) start", sti != nullptr ? "sti" : "null");
    if (sti != nullptr) {
        auto host = std::make_unique<CDeviceEx>(sti);
        host->init();
        m_host = std::move(host);
        m_device = m_host.get();
    } else {
        const char* module = m_driver != nullptr && m_driver->scanner_information() != nullptr
                                 ? m_driver->scanner_information()->usbmodule_name()
                                 : nullptr;
        auto usb = std::make_unique<CDevice>(module);
        if (const long r = usb->init(nullptr); r != 0) {
            WriteErrorLog("dev->init() error L:%d", __LINE__);
            return r;
        }
        // Ownership moves only after init() has succeeded, so a failed connect destroys the new
        // object and leaves m_usb and m_device as they were.
        m_usb = std::move(usb);
        m_device = m_usb.get();
    }
    WriteLog("CScanner::Connect() end");
    return 0;
}

long CScanner::Connect(tagPROBE_INFORMATION* record) {
    WriteLog("CScanner::Connect() start");
    const char* module = m_driver != nullptr && m_driver->scanner_information() != nullptr
                             ? m_driver->scanner_information()->usbmodule_name()
                             : nullptr;
    auto usb = std::make_unique<CDevice>(module);
    char name[64] = "";
    // The name passed on is empty when there is a record but ScannerName() gives null, and
    // snprintf cuts a longer one to 63 characters plus the terminator.
    if (record != nullptr && ScannerName() != nullptr) std::snprintf(name, sizeof name, "%s", ScannerName());
    if (const long r = usb->init(record != nullptr ? name : nullptr); r != 0) {
        WriteErrorLog("dev->init() error");
        return r;
    }
    m_usb = std::move(usb);
    m_device = m_usb.get();
    WriteLog("CScanner::Connect() end");
    return 0;
}

long CScanner::initialize_device() {
    if (m_device == nullptr) return 0;
    // Only a power-on reset leads to another try; success or a different sense leaves the loop at
    // once. With two resets pending, tries 0 and 1 fail and fetch their sense, and try 2 gets
    // through.
    for (int attempt = 0; attempt < 10; ++attempt) {
        CTestUnitReadyCmd tur;
        if (m_device->ExecNone(tur.cdb(), static_cast<unsigned int>(tur.cdb_length())) == 0) break;
        CSenseCmd sense;
        // The direction is set by hand because this call goes straight to m_device, past the
        // exec_read() overload that would set it.
        sense.I_am_in(CCommand::EXEC_READ);
        m_device->ExecRead(sense.cdb(), sense.data(), static_cast<unsigned long>(sense.data_length()));
        if (!sense.is_power_on_reset_error()) break;
        WriteLog("power on reset error ---> retry Test Unit Ready Command.");
    }
    if (m_driver != nullptr && m_driver->cmdversion() != 0) {
        const std::time_t now = std::time(nullptr);
        struct tm local;
        if (::localtime_r(&now, &local) != nullptr) {
            CScanParam page(CScanParam::DATE_TIME, 0);
            // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 are
            // sent as 2024 and 1.
            page.year(local.tm_year + 1900);
            page.month(local.tm_mon + 1);
            page.day(local.tm_mday);
            page.hour(local.tm_hour);
            page.minutes(local.tm_min);
            page.second(local.tm_sec);
            page.I_am_in(CCommand::EXEC_WRITE);
            m_device->ExecWrite(page.cdb(), page.data(), static_cast<unsigned long>(page.data_length()));
        }
    }
    return 0;
}

// The failure is filed in m_error as well as returned, so the next get_error() can report why the
// command did not run.
long CScanner::noDevice() { return nomemory(); }

// The command length is accepted for a uniform signature but not used, since ExecWrite takes none;
// the same holds for exec_read(), and only exec_none() passes it on.
long CScanner::exec_write(unsigned char* cdb, long, unsigned char* data, unsigned long length) {
    return m_device != nullptr ? m_device->ExecWrite(cdb, data, length) : noDevice();
}

long CScanner::exec_read(unsigned char* cdb, long, unsigned char* data, unsigned long length) {
    return m_device != nullptr ? m_device->ExecRead(cdb, data, length) : noDevice();
}

long CScanner::exec_none(unsigned char* cdb, long cdb_length) {
    return m_device != nullptr ? m_device->ExecNone(cdb, static_cast<unsigned int>(cdb_length)) : noDevice();
}

long CScanner::exec_write(CCommand& command) {
    command.I_am_in(CCommand::EXEC_WRITE);
    return exec_write(command.cdb(), command.cdb_length(), command.data(), static_cast<unsigned long>(command.data_length()));
}

long CScanner::exec_read(CCommand& command) {
    command.I_am_in(CCommand::EXEC_READ);
    return exec_read(command.cdb(), command.cdb_length(), command.data(), static_cast<unsigned long>(command.data_length()));
}

long CScanner::exec_none(CCommand& command) {
    command.I_am_in(CCommand::EXEC_NONE);
    return exec_none(command.cdb(), command.cdb_length());
}

// m_senseLock is not recursive: code that holds it must work on the records directly and not call
// another locking method of this class, or the thread deadlocks.
long CScanner::nomemory() {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.nomemory();
}

long CScanner::nopaper() {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.nopaper();
}

long CScanner::bad_sequence() {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.bad_sequence();
}

long CScanner::invalid_param() {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.invalid_param();
}

// Replaces the whole error record, so an earlier error not yet collected is lost, and returns 5
// whatever `sense` holds.
long CScanner::set_error(const CSenseCmd& sense) {
    std::lock_guard<std::mutex> lock(m_senseLock);
    m_error.copy(sense);
    return 5;
}

// Goes into a record of its own, so an end-of-page report does not overwrite an error that is
// still waiting.
long CScanner::information_bytes(long residue) {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_endOfPage.information_bytes(residue);
}

// Choosing, copying and clearing happen under one lock, so a record filed by another thread
// meanwhile cannot be wiped unread. When both records wait, the first call returns the end-of-page
// report and the second the error.
void CScanner::get_error(CSenseCmd& out) {
    std::lock_guard<std::mutex> lock(m_senseLock);
    CSenseCmd& from = m_endOfPage.ILI() ? m_endOfPage : m_error;
    out.copy(from);
    from.clear();
}

void CScanner::error_clear() {
    std::lock_guard<std::mutex> lock(m_senseLock);
    m_error.clear();
    m_endOfPage.clear();
}

bool CScanner::has_error() const {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.has_error() || m_endOfPage.has_error();
}

bool CScanner::ILI() const {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_endOfPage.ILI();
}

// This query and the two after it look only at the error sense and leave it in place. They can
// therefore answer true while get_error() would still deliver an end-of-page report first.
bool CScanner::is_double_feed_error() const {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.is_double_feed_error();
}

bool CScanner::is_no_paper_error() const {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.IsNoPaper();
}

bool CScanner::is_power_on_reset_error() const {
    std::lock_guard<std::mutex> lock(m_senseLock);
    return m_error.is_power_on_reset_error();
}
