// READ and SEND: sorted by data type (CDB byte 2) and qualifier (bytes
// 4-5); the emulation, the running job or the scanner answers each kind.
//
// Page delivery: the READ processor holds the page it is delivering, where
// the next byte is and how many remain. The page belongs to its job, so
// the driver makes the processor forget it before every new job and
// whenever it destroys a job; a page handed out as "no page" (a batch that
// ended without an error and without a sheet) is answered as no paper.
#include <algorithm>
#include <cstring>

#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Processors.h"

namespace {

// A gamma colour type that the scanner itself answers.
bool scannerGamma(long colour) { return colour == 0x1C || colour == 0x1D || colour == 0x3C; }

// A double feed held while the application asked for rapid recovery.
bool doubleFeedUnderRecovery(CKezDriver* driver) {
    // Missing settings or a missing scanner object count as no recovery, so callers need no null
    // checks of their own.
    const CSettings* s = driver->settings();
    const CScanner* scanner = driver->scanner();
    return s != nullptr && scanner != nullptr && scanner->is_double_feed_error() && s->rapid_recovery_from_application();
}

}  // namespace

// The three fields change together: OnImage takes a null page as the sign to fetch the next one,
// and a position left behind would point into a page that may be gone.
void CRead::refresh() {
    m_page = nullptr;
    m_position = nullptr;
    m_remaining = 0;
}

// The length needs no check here because Command has already raised a negative one to 0 when it
// built the wrapper.
long CRead::pass(CStreamCmd& command) {
    return m_parent->exec_read(command.cdb(), command.cdb_length(), command.data(),
                               static_cast<unsigned long>(command.data_length()));
}

long CRead::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    // The wrapper gets a length of at least 0, but OnImage also receives the raw one so that it
    // can refuse a negative value.
    CStreamCmd command(cdb, cdb_length, data, std::max(data_length, 0L));
    switch (command.transfer_data_type()) {
    case 0x00: return OnImage(command, data_length);
    case 0x03: return OnGamma(command);
    case 0x80: return OnAreaInfo(command);
    case 0x84: return OnPanel(command);
    case 0x85: return m_parent->image_information(command);
    case 0x8B: return pass(command);
    case 0x8C: return OnUserData_ServiceData(command);
    case 0xA1: return OnEject(command);
    // Answered with success, without touching the buffer or asking the scanner.
    case 0xA7: return 0;
    case 0xA8: return OnCompleteImageInfo(command);
    case 0xB0: return OnNetwork(command);
    case 0xB1: return OnNetworkEx(command);
    default:
        if (m_parent->scanning()) {
            // During a job an unlisted data type is offered to the job and its result is dropped,
            // so the host sees 0 either way; the scanner is asked only when no job runs.
            m_parent->image_information(command);
            return 0;
        }
        return pass(command);
    }
}

// Delivers one page over as many READs as the host needs. With a page of 100000 bytes and reads of
// 65536, the first copies 65536, leaves 34464 and returns 0. The second copies 34464, lets the
// page go and reports the unused 65536 - 34464 = 31072 bytes through information_bytes. The READ
// after that fetches a new page.
long CRead::OnImage(CStreamCmd& command, long data_length) {
    if (m_page == nullptr) {
        IPage* page = nullptr;
        if (const long r = m_parent->get_image(&page); r != 0) {
            WriteErrorLog("m_parent->get_image() error %ld", r);
            return r;
        }
        if (page == nullptr) {
            // The batch ended without a sheet and without an error.
            WriteErrorLog("m_parent->get_image() gave no page");
            return m_parent->nopaper();
        }
        m_page = page;
        m_position = page->img();
        // A page without image data, or with a negative size, counts as empty: it is finished by
        // this same READ, which reports the whole requested length as unused.
        m_remaining = m_position != nullptr ? std::max(page->size(), 0L) : 0;
    }
    // Tested after the page has been fetched, so a refused READ loses nothing: the page stays held
    // for the next one. It also keeps n from going below 0.
    if (data_length < 0) return m_parent->invalid_param();
    const long n = std::min(m_remaining, data_length);
    if (n > 0) {
        std::memcpy(command.data(), m_position, static_cast<std::size_t>(n));
        m_position += n;
        m_remaining -= n;
    }
    // While bytes remain, the page and position are kept for the next READ. A READ of length 0
    // ends here too, without moving on.
    if (m_remaining > 0) return 0;
    // The pointers are dropped before the driver is told to release the image, so none of them
    // outlives the page.
    refresh();
    m_parent->release_image();
    return m_parent->information_bytes(data_length - n);
}

// A download-type table comes from the settings; of the others, only the colour types the scanner
// answers are passed on. The rest succeed with the buffer unchanged.
long CRead::OnGamma(CStreamCmd& command) {
    if (command.gamma_download()) {
        if (CSettings* s = m_parent->settings(); s != nullptr) s->gamma(command);
        return 0;
    }
    return scannerGamma(command.gamma_colortype()) ? pass(command) : 0;
}

long CRead::askWithFallback(CStreamCmd& command, long fallback) {
    if (const long r = m_parent->image_information(command); r == 0) return 0;
    // The new qualifier is written into the command itself, which wraps the host's block, so the
    // original value is gone after the first failure. The result of the second attempt is final.
    command.transfer_identification(static_cast<CStreamCmd::enumTransferIdentification>(fallback));
    return m_parent->image_information(command);
}

// Qualifiers 16 to 19, 21 and 23 are tried as asked and then replaced by an older-numbered one: 18
// fails over to 0, 19 to 1, 23 to 5. Qualifier 7 is replaced at once, without a first try.
// Unlisted ones go to the scanner.
long CRead::OnAreaInfo(CStreamCmd& command) {
    switch (command.transfer_identification()) {
    case 0:
    case 1:
    case 4:
    case 5: return m_parent->image_information(command);
    case 7:
        command.transfer_identification(CStreamCmd::FOUR_POINTS);
        return m_parent->image_information(command);
    case 16:
    case 18: return askWithFallback(command, 0);
    case 17:
    case 19: return askWithFallback(command, 1);
    case 21:
    case 23: return askWithFallback(command, 5);
    case 20: return OnAreaInfo_PaperInfo2_After(command);
    case 22: return OnAreaInfo_PaperInfo2_Before(command);
    default: return pass(command);
    }
}

long CRead::OnAreaInfo_PaperInfo2_After(CStreamCmd& command) {
    // Only under a recovered double feed is qualifier 20 itself put to the job, with 0 as the
    // fallback; otherwise it is swapped for PAPER_INFORMATION before the job is asked.
    if (doubleFeedUnderRecovery(m_parent)) {
        WriteLog("1:CRead::OnAreaInfo_PaperInfo2_After()");
        return askWithFallback(command, 0);
    }
    WriteLog("2:CRead::OnAreaInfo_PaperInfo2_After()");
    command.transfer_identification(CStreamCmd::PAPER_INFORMATION);
    return m_parent->image_information(command);
}

long CRead::OnAreaInfo_PaperInfo2_Before(CStreamCmd& command) {
    // The same choice for qualifier 22, again with 0 as the fallback.
    if (doubleFeedUnderRecovery(m_parent)) return askWithFallback(command, 0);
    command.transfer_identification(CStreamCmd::PAPER_INFORMATION);
    return m_parent->image_information(command);
}

long CRead::OnPanel(CStreamCmd& command) {
    if (!m_parent->scanning()) return pass(command);
    WriteLog("CRead::OnPanel_scanning() start");
    // The driver fills the answer during a job, so the scanner is not sent a panel command from
    // here; the host gets 0 in either case.
    m_parent->read_panel(command);
    WriteLog("CRead::OnPanel_scanning() end");
    return 0;
}

long CRead::OnUserData_ServiceData(CStreamCmd& command) {
    switch (command.transfer_identification()) {
    case 1:
        // Gives the host the user data as CSend::OnUserData filed it before its hook ran. Without
        // settings the buffer is left alone.
        if (const CSettings* s = m_parent->settings(); s != nullptr) s->user_data_copy(CSettings::APPLICATION, command);
        return 0;
    case 0x97:
    case 0x98:
    case 0x99: return m_parent->image_information(command);
    default: return pass(command);
    }
}

long CRead::OnEject(CStreamCmd& command) {
    WriteLog("CRead::OnEject() start");
    if (!m_parent->has_error()) {
        const long r = m_parent->image_information(command);
        WriteLog("CRead::OnEject() end(2)");
        return r;
    }
    const CSettings* s = m_parent->settings();
    if (s != nullptr && s->rapid_recovery_from_application()) {
        // A held error normally makes this READ return 5. The exception is a double feed under
        // rapid recovery, which is reported as a flag in the answer with result 0, so the host can
        // carry on.
        if (m_parent->scanner() != nullptr && m_parent->scanner()->is_double_feed_error()) {
            command.doublefeed(true);
            WriteErrorLog("CRead::OnEject() end(1)");
            return 0;
        }
        WriteErrorLog("CRead::OnEject() end(2)");
        return 5;
    }
    WriteErrorLog("CRead::OnEject() end(3)");
    return 5;
}

long CRead::OnCompleteImageInfo(CStreamCmd& command) {
    WriteLog("CRead::OnCompleteImageInfo() start");
    if (!m_parent->scanning()) {
        // With no job there is nothing left to wait for, so the information counts as complete.
        command.complete_image_info(true);
        WriteLog("CRead::OnCompleteImageInfo end(2)");
        return 0;
    }
    long infos = 0;
    if (const long r = m_parent->get_imageinfo_status(infos); r != 0) {
        WriteErrorLog("m_parent->get_imageinfo_status() error");
        return r;
    }
    WriteLog("m_parent->get_imageinfo_status() return %ld", infos);
    command.complete_image_info(infos != 0);
    return 0;
}

long CRead::OnNetwork(CStreamCmd& command) {
    WriteLog("CRead::OnNetwork()");
    return pass(command);
}

long CRead::OnNetworkEx(CStreamCmd& command) {
    WriteLog("CRead::OnSeOnNetwork()");
    return pass(command);
}

// User data with qualifier 0 is service data, and every other qualifier is user data. Types not
// listed go out unchanged through the base class.
long CSend::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CStreamCmd command(cdb, cdb_length, data, std::max(data_length, 0L));
    switch (command.transfer_data_type()) {
    case 0x03: return OnGamma(command);
    case 0x8C: return command.transfer_identification() == 0 ? OnServiceData(command) : OnUserData(command);
    default: return CWriteProc::Command(cdb, cdb_length, data, data_length);
    }
}

// Tables of the scanner's own colour types are sent and not filed here. Others stay on the host: a
// download table is stored through the driver, where OnGamma of READ can find it in the settings,
// and the rest are accepted and dropped.
long CSend::OnGamma(CStreamCmd& command) {
    if (scannerGamma(command.gamma_colortype())) return m_parent->exec_write(command);
    if (command.gamma_download()) m_parent->store(command);
    return 0;
}

long CSend::OnServiceData(CStreamCmd& command) { return m_parent->exec_write(command); }

long CSend::OnUserData(CStreamCmd& command) {
    CSettings* s = m_parent->settings();
    if (s == nullptr) return m_parent->exec_write(command);
    const CStreamCmd& stored = s->user_data_cmd(CSettings::SCANNER);
    s->store(command, CSettings::APPLICATION);
    change_userdata(command);
    // Compared before the scanner copy is filed again, since `stored` may refer to that very
    // record and would then match. The hook has already run, so the test is on what the scanner
    // would receive: sending the same data twice writes it once and answers 0 the second time.
    const bool differs = command != stored;
    s->store(command, CSettings::SCANNER);
    return differs ? m_parent->exec_write(command) : 0;
}
