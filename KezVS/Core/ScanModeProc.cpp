// DEFINE and GET SCAN MODE, SET and GET SCAN PARAMETER: every known page
// is filed in the settings as application copy and, after the model's
// hook, as scanner copy; some pages stay inside the emulation; the GET
// commands are answered from the application copies.
//
// A DEFINE SCAN MODE block must hold the page code and length bytes (6
// bytes) and, for a page that is filed, its whole parameter list as its
// page length says; a filed SET SCAN PARAMETER page must hold its 16
// bytes. Anything shorter is refused with invalid parameter before it is
// filed, rewritten or sent.
#include <optional>

#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Processors.h"

namespace {

constexpr long kScanModeHead = 6;  // the header and the page code and length bytes

bool filedScanMode(unsigned char page) {
    switch (page) {
    case CScanMode::OCR_MODE:
    case CScanMode::FILTER_MODE2:
    case CScanMode::SCAN_MODE2:
    case CScanMode::OPTION_MODE:
    case CScanMode::SCAN_MODE:
    case CScanMode::FILTER_MODE:
    case CScanMode::MICR_MODE: return true;
    default: return false;
    }
}

bool filedScanParam(long page) {
    switch (page) {
    case CScanParam::OPTION:
    case CScanParam::SCAN_BOTH:
    case CScanParam::SCAN_BOTH_RESCAN:
    case CScanParam::SCAN_SEPARATE:
    case CScanParam::SCAN_SEPARATE_RESCAN:
    case CScanParam::ORIGINAL_SCAN_BOTH:
    case CScanParam::ORIGINAL_SCAN_SEPARATE: return true;
    default: return false;
    }
}

// The scan-parameter processor's handler of the page; none for a page
// without one.
template <typename Proc>
std::optional<long> onPage(Proc& proc, CScanParam& page) {
    switch (page.page_code()) {
    case CScanParam::OPTION: return proc.OnOption(page);
    case CScanParam::SCAN_BOTH: return proc.OnScanBoth(page);
    case CScanParam::SCAN_BOTH_RESCAN: return proc.OnScanBothRescan(page);
    case CScanParam::SCAN_SEPARATE: return proc.OnScanSep(page);
    case CScanParam::SCAN_SEPARATE_RESCAN: return proc.OnScanSepRescan(page);
    case CScanParam::ORIGINAL_SCAN_BOTH: return proc.OnOriginalScanBoth(page);
    case CScanParam::ORIGINAL_SCAN_SEPARATE: return proc.OnOriginalScanSep(page);
    case CScanParam::IMPRINTER_HEAD: return proc.OnImprinterHead(page);
    case CScanParam::IMPRINTER_TEXT: return proc.OnImptinterText(page);
    default: return std::nullopt;
    }
}

// The page as rewritten, under the host's CDB.
long sendAsRewritten(CKezDriver* driver, CCommand& page) {
    return driver->exec_write(page.cdb(), page.cdb_length(), page.data(), static_cast<unsigned long>(page.data_length()));
}

}  // namespace

long CDefineScanMode::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    if (data == nullptr || data_length < kScanModeHead) return m_parent->invalid_param();
    CScanMode page(cdb, cdb_length, data, data_length);
    const auto code = static_cast<unsigned char>(page.page_code());
    if (!filedScanMode(code)) return CWriteProc::Command(cdb, cdb_length, data, data_length);
    if (data_length < CScanMode::length(code)) return m_parent->invalid_param();
    switch (code) {
    case CScanMode::OCR_MODE: return OnOcrMode(page);
    case CScanMode::FILTER_MODE2: return OnFilterMode2(page);
    case CScanMode::SCAN_MODE2: return OnScanMode2(page);
    case CScanMode::OPTION_MODE: return OnOptionMode(page);
    case CScanMode::SCAN_MODE: return OnScanMode(page);
    case CScanMode::FILTER_MODE: return OnFilterMode(page);
    default: return OnMicrMode(page);
    }
}

long CDefineScanMode::OnPage(CScanMode& page, void (CDefineScanMode::*hook)(CScanMode&), bool send) {
    file_rewritten(m_parent, page, [&] { (this->*hook)(page); });
    return send ? sendAsRewritten(m_parent, page) : 0;
}

void CDefineScanMode::change_scanmode(CScanMode& page) {
    page.feeding_direction(false);
    page.autosize_option(0);
    page.bothscanmode(1);
}

void CDefineScanMode::change_optionmode(CScanMode& page) { page.deskew(false); }

long CGetScanMode::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CScanMode host(cdb, cdb_length, data, data_length);
    const auto code = static_cast<unsigned char>(host.page_code());
    const CSettings* s = m_parent->settings();
    if (!filedScanMode(code) || s == nullptr) return CReadProc::Command(cdb, cdb_length, data, data_length);
    s->scan_mode_copy(code, CSettings::APPLICATION, host);
    return 0;
}

long CSetScanParameter::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CScanParam page(cdb, cdb_length, data, data_length);
    const long code = page.page_code();
    if (filedScanParam(code) && (data == nullptr || data_length < CScanParam::kPageLength))
        return m_parent->invalid_param();
    if (const std::optional<long> r = onPage(*this, page)) return *r;
    return CWriteProc::Command(cdb, cdb_length, data, data_length);
}

long CSetScanParameter::OnPage(CScanParam& page, void (CSetScanParameter::*hook)(CScanParam&), bool send) {
    file_rewritten(m_parent, page, [&] { (this->*hook)(page); });
    return send ? sendAsRewritten(m_parent, page) : 0;
}

long CGetScanParameter::Command(unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    CScanParam page(cdb, cdb_length, data, data_length);
    if (const std::optional<long> r = onPage(*this, page)) return *r;
    return CReadProc::Command(cdb, cdb_length, data, data_length);
}

long CGetScanParameter::answer(CScanParam& page) {
    const CSettings* s = m_parent->settings();
    if (s == nullptr) return 0;
    const auto code = static_cast<unsigned char>(page.page_code());
    // Pages 04h and 06h by their identification; page FFh is always the front's.
    const bool perSide = code == CScanParam::SCAN_SEPARATE || code == CScanParam::SCAN_SEPARATE_RESCAN;
    const CSettings::tagSIDE_TYPE side = perSide && page.identification() != 0 ? CSettings::BACK : CSettings::FRONT;
    s->scan_param_copy(code, CSettings::APPLICATION, side, page);
    return 0;
}
