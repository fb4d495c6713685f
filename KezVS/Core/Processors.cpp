// The pass-through bases, the sense repair, REQUEST SENSE, INQUIRY, SCAN,
// SET and GET WINDOW, OBJECT POSITION, STOP BATCH, GET SCANNER STATUS and
// the model information's default processor factories.
#include "Core/Processors.h"

#include <algorithm>

#include "Core/Driver.h"
#include "Core/Log.h"

namespace {

// A plain cast would turn a negative length into a huge count (-1 becomes 4294967295 where long
// has 32 bits), so zero and negative lengths both become 0 before they reach the driver's raw
// entries.
unsigned long unsignedLength(long n) { return n > 0 ? static_cast<unsigned long>(n) : 0; }

// The rows of the sense table, searched in this order.
struct SenseRow {
    unsigned char key, asc, ascq;
};
// Order matters where an ASC/ASCQ pair appears under two keys, because the first match wins:
// 80h/00h stands under 3 and Bh and yields 3, and 80h/01h stands under 3 and 4 and also yields 3.
// Moving a row can therefore change the key reported to the host.
constexpr SenseRow kSenseRows[] = {
    {0x1, 0x37, 0x00}, {0x2, 0x04, 0x01}, {0x3, 0x3A, 0x00}, {0x3, 0x80, 0x00}, {0x3, 0x80, 0x01}, {0x3, 0x81, 0x01},
    {0x3, 0x60, 0x00}, {0x4, 0x80, 0x01}, {0x4, 0x80, 0x02}, {0x4, 0x80, 0x03}, {0x4, 0x80, 0x04}, {0x5, 0x1A, 0x00},
    {0x5, 0x20, 0x00}, {0x5, 0x24, 0x00}, {0x5, 0x25, 0x00}, {0x5, 0x26, 0x00}, {0x5, 0x2C, 0x00}, {0x5, 0x2C, 0x01},
    {0x5, 0x3A, 0x00}, {0x5, 0x3D, 0x00}, {0x5, 0x55, 0x00}, {0x6, 0x29, 0x00}, {0x6, 0x2A, 0x00}, {0xB, 0x00, 0x00},
    {0xB, 0x45, 0x00}, {0xB, 0x47, 0x00}, {0xB, 0x48, 0x00}, {0xB, 0x49, 0x00}, {0xB, 0x80, 0x00},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kSenseRows) == 29);

}  // namespace

long CWriteProc::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    return m_parent->exec_write(cdb, cdb_length, data, unsignedLength(data_length));
}

long CReadProc::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    return m_parent->exec_read(cdb, cdb_length, data, unsignedLength(data_length));
}

// The data arguments are ignored, since exec_none takes the command block alone.
long CNoneProc::Command(unsigned char* cdb, long cdb_length, unsigned char*, long) {
    return m_parent->exec_none(cdb, cdb_length);
}

// The rewrite must change the very object passed as `command`, because the second store files that
// object again. Without settings nothing is filed, but the rewrite still runs, so what goes to the
// scanner does not depend on the filing.
void file_rewritten(CKezDriver* driver, CCommand& command, const std::function<void()>& rewrite) {
    CSettings* settings = driver->settings();
    if (settings != nullptr) settings->store(command, CSettings::APPLICATION);
    rewrite();
    if (settings != nullptr) settings->store(command, CSettings::SCANNER);
}

char sense_key_from(char asc, char ascq) {
    WriteLog("sense_key_from(0x%x, 0x%x)", static_cast<unsigned char>(asc), static_cast<unsigned char>(ascq));
    for (const SenseRow& row : kSenseRows) {
        // Where char is signed, 80h arrives as -128 and would not equal the row's 128; the casts
        // make both sides unsigned.
        if (row.asc == static_cast<unsigned char>(asc) && row.ascq == static_cast<unsigned char>(ascq)) {
            WriteLog("new key is 0x%x", row.key);
            return static_cast<char>(row.key);
        }
    }
    return 6;
}

// Each field is filled in only where it is 0, so whatever the scanner did supply stays. For
// example, 3Ah/00h with key 0 gets key 3 from the table, while the same pair with key 2 keeps 2. A
// record with neither ASC nor ASCQ is left as it is, even if its other fields are 0.
void check_value(CSenseCmd& sense) {
    const auto asc = static_cast<char>(sense.additional_sense_code());
    const auto ascq = static_cast<char>(sense.additional_sense_code_qualifier());
    if (asc == 0 && ascq == 0) return;
    if (sense.sense_key() == 0) {
        WriteErrorLog("sense.sense_key() is 0");
        sense.sense_key(sense_key_from(asc, ascq));
    }
    if (sense.valid() == 0) {
        WriteErrorLog("sense.valid() is 0");
        sense.valid(1);
    }
    if (sense.error_code() == 0) {
        WriteErrorLog("sense.error_code() is 0");
        sense.error_code(0x70);
    }
    if (sense.additional_sense_length() == 0) {
        WriteErrorLog("sense.additional_sense_length() is 0");
        sense.additional_sense_length(6);
    }
}

// An error held by the driver is answered locally and the scanner is not asked; otherwise the
// scanner's own sense is read into the host's buffer and repaired there.
long CRequestSense::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CSenseCmd host(cdb, cdb_length, data, data_length);
    if (m_parent->has_error()) {
        CSenseCmd sense;
        m_parent->get_error(sense);
        // A record with ILI set leaves the driver's error in place and the job running. Any other
        // record is handed out once: the error is cleared, and an abortable job that is not a
        // prescan is aborted. The sense was fetched before this, so clearing does not lose it.
        if (!sense.ILI()) {
            m_parent->error_clear();
            if (m_parent->abortable() && !m_parent->is_prescan()) {
                WriteLog("m_parent->abort() in Request Sense Command");
                m_parent->abort();
            }
        }
        host.copy(sense);
        WriteLog("Sense Error from vs");
        host.dump();
        return 0;
    }
    const long r = m_parent->exec_read(cdb, cdb_length, data, unsignedLength(data_length));
    WriteLog("Sense Error from scanner");
    check_value(host);
    host.dump();
    return r;
}

long CInquiry::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    // This wrapper has no data buffer because only the CDB fields are needed before the read.
    const CInquiryCmd asked(cdb, cdb_length, nullptr, 0);
    CScannerInformation* info = m_parent->scanner_information();
    long length = asked.allocation_length();
    if (info != nullptr)
        length = asked.evpd() ? info->inquiryex_command_allocation_length(length)
                              : info->inquiry_command_allocation_length(length);
    // Never more than the host's buffer holds, whatever the CDB or the
    // model asks for.
    length = std::clamp(length, 0L, std::max(data_length, 0L));
    // Only the transfer length is limited; the CDB goes out as the host wrote it. A failed read
    // returns here, so no incomplete answer is filed in the settings.
    if (const long r = m_parent->exec_read(cdb, cdb_length, data, unsignedLength(length)); r != 0) return r;
    CInquiryCmd answer(cdb, cdb_length, data, length);
    CSettings* settings = m_parent->settings();
    // The filing order is the reverse of file_rewritten, because the data travels from scanner to
    // host: the raw answer is the scanner copy, and the changed one is the application copy.
    if (settings != nullptr) settings->store(answer, CSettings::SCANNER);
    change(answer);
    if (settings != nullptr) settings->store(answer, CSettings::APPLICATION);
    return 0;
}

void CInquiry::change(CInquiryCmd& answer) {
    if (answer.evpd()) answer.wireless(true);
}

void CScanStart::change(CScanCmd& scan, CKezDriver* driver) {
    const CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    // Without a driver or settings there is nothing to decide from, and the SCAN stays as the host
    // sent it.
    if (s == nullptr || s->flatbed_from_scanner()) return;
    if (s->autosize_from_application() || s->skew_correction_from_application() || s->folio_from_application()) {
        scan.duplex(true);
        scan.sub_window(1);
    }
}

long CScanStart::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CScanCmd host(cdb, cdb_length, data, data_length);
    // The hook works on a copy, so the host's own block keeps its values and the window test below
    // reads what the host asked for, not what the hook made of it.
    CScanCmd copy;
    copy = host;
    file_rewritten(m_parent, copy, [&] { change(copy); });
    // The first window identifier picks the route: F3h, FDh and FEh run the driver's white scan,
    // FFh sends the rewritten SCAN straight to the scanner, and the rest start a job. Only the FFh
    // route passes `copy` on directly; on the others the rewritten command is just filed in the
    // settings. The cast keeps these comparisons right should the value come as a signed char.
    const unsigned char first = static_cast<unsigned char>(host.main_window());
    if (first == 0xF3 || first == 0xFD || first == 0xFE) {
        const long r = m_parent->white_scan();
        if (r != 0) WriteErrorLog("m_parent->white_scan() error");
        return r;
    }
    if (first == 0xFF) return m_parent->exec_write(copy);
    const long r = m_parent->start_scan();
    if (r != 0) WriteErrorLog("m_parent->start_scan() error");
    return r;
}

long CSetWindow::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CWindow host(cdb, cdb_length, data, data_length);
    // As in SCAN, the hook changes a copy, so the host's window block is not altered by what the
    // scanner is to see.
    CWindow copy;
    copy = host;
    file_rewritten(m_parent, copy, [&] { change(copy); });
    return m_parent->exec_write(copy);
}

// The scanner is not asked: the host gets back the application copy, without the changes a hook
// made for the scanner. The window the host names selects front or back. Without settings the
// buffer is left untouched and the result is still 0.
long CGetWindow::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CWindow host(cdb, cdb_length, data, data_length);
    if (const CSettings* settings = m_parent->settings(); settings != nullptr)
        settings->window_copy(CSettings::APPLICATION, host.I_am_front_window() ? CSettings::FRONT : CSettings::BACK,
                              host);
    return 0;
}

long CObjectPosition::Command(unsigned char* cdb, long cdb_length, unsigned char*, long) {
    const CObjectPositionCmd position(cdb, cdb_length);
    switch (position.position_type()) {
    case 0: return OnAbort(cdb, cdb_length);
    case 1: return OnMediumPosition(cdb, cdb_length);
    case 4: return OnReject(cdb, cdb_length);
    default:
        // Position types not handled above would reach the scanner in the middle of a job, so they
        // are refused while one runs.
        if (m_parent->scanning()) return m_parent->bad_sequence();
        return m_parent->exec_none(cdb, cdb_length);
    }
}

long CObjectPosition::OnAbort(unsigned char* cdb, long cdb_length) {
    // During a job the driver's abort replaces the command, which is not forwarded from here;
    // compare OnReject, which does both.
    if (m_parent->scanning()) {
        m_parent->abort();
        return 0;
    }
    return m_parent->exec_none(cdb, cdb_length);
}

// During a job the driver tells whether another sheet is there: 0 if so, the no-paper error if
// not. Outside a job the scanner answers the command itself.
long CObjectPosition::OnMediumPosition(unsigned char* cdb, long cdb_length) {
    WriteLog("CObjectPosition::OnMediumPosition() start");
    if (!m_parent->scanning()) {
        WriteLog("m_parent->scanning() false");
        const long r = m_parent->exec_none(cdb, cdb_length);
        WriteLog("CObjectPosition::OnMediumPosition() end(2)");
        return r;
    }
    WriteLog("m_parent->scanning() true");
    bool paper = false;
    if (const long r = m_parent->has_paper(paper); r != 0) {
        const CSettings* s = m_parent->settings();
        const CScanner* scanner = m_parent->scanner();
        // Under rapid recovery a double feed is not reported at once; what follows it decides. No
        // error next gives 0, a further double feed is set as the driver's error and returned, and
        // any other next error also gives 0 here.
        if (s != nullptr && s->rapid_recovery_from_application() && scanner != nullptr &&
            scanner->is_double_feed_error()) {
            CSenseCmd next;
            next.clear();
            m_parent->next_is(next);
            if (!next.has_error()) {
                WriteLog("dobule feed error-->vs does not tell application of this error.");
                return 0;
            }
            if (next.is_double_feed_error()) return m_parent->set_error(next);
            return 0;
        }
        WriteErrorLog("scanner error");
        return r;
    }
    if (paper) {
        WriteLog("CObjectPosition::OnMediumPosition() end(2)");
        return 0;
    }
    WriteLog("no paper error");
    WriteLog("CObjectPosition::OnMediumPosition() end(3)");
    return m_parent->nopaper();
}

long CObjectPosition::OnReject(unsigned char* cdb, long cdb_length) {
    // The job is ended first, so the scanner gets the command after the abort; with no job it is
    // simply forwarded.
    if (m_parent->scanning()) m_parent->abort();
    return m_parent->exec_none(cdb, cdb_length);
}

long CStopBatch::Command(unsigned char* cdb, long cdb_length, unsigned char*, long) {
    if (m_parent->scanning()) {
        m_parent->stopbatch();
        WriteLog("CStopBatch::Command() end(1)");
        return 0;
    }
    return m_parent->exec_none(cdb, cdb_length);
}

long CGetScannerStatus::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CGetScannerStatusCmd host(cdb, cdb_length, data, data_length);
    if (!m_parent->scanning()) {
        // With no job the error flag is the answer, the image count is not written, and the
        // command itself succeeds.
        host.error(true);
        return 0;
    }
    long images = 0, status = 0;
    if (const long r = m_parent->get_image_status(images, status); r != 0) {
        WriteErrorLog("m_parent->get_image_status() error");
        return r;
    }
    host.bufferred_image_count(images);
    // A nonzero job status shows up as the flag in the answer, while the command returns 0; only a
    // failing status query fails the command.
    host.error(status != 0);
    return 0;
}

// The model information's default processor factories.
CCmdProc* CScannerInformation::CreateDefineScanMode(CKezDriver* driver) { return new CDefineScanMode(driver); }
// As with the other factories here, each call makes a new processor bound to the given driver and
// keeps no pointer to it, so ownership passes to the caller.
CCmdProc* CScannerInformation::CreateSetWindow(CKezDriver* driver) { return new CSetWindow(driver); }
CCmdProc* CScannerInformation::CreateSetScanParameter(CKezDriver* driver) { return new CSetScanParameter(driver); }
CCmdProc* CScannerInformation::CreateSend(CKezDriver* driver) { return new CSend(driver); }
CCmdProc* CScannerInformation::CreateInquiry(CKezDriver* driver) { return new CInquiry(driver); }
CCmdProc* CScannerInformation::CreateScanStart(CKezDriver* driver) { return new CScanStart(driver); }
