// The settings accessors: one value of one stored command each, read under
// the settings' shared lock. Values that live in different pages by
// command-set version read the scan-mode pages for version 0 and the
// scan-parameter pages otherwise.
#include <mutex>

#include "Core/Log.h"
#include "Core/Settings.h"

namespace {

using D = CSettings::tagDIRECTION_TYPE;
using S = CSettings::tagSIDE_TYPE;
constexpr D kScanner = CSettings::SCANNER;
constexpr D kApp = CSettings::APPLICATION;
constexpr S kFront = CSettings::FRONT;
constexpr S kBack = CSettings::BACK;

}  // namespace

// ---- Geometry ----

long CSettings::geometry(const CWindow& w, long field, bool vertical, bool units) const {
    if (units) return field;
    const long dpi = vertical ? w.ydpi() : w.xdpi();
    return static_cast<long>(static_cast<long long>(field) * dpi / mudUnlocked());
}

long CSettings::width(D d, S s, bool units) const {
    return locked([&] { return geometry(m_window[d][s], m_window[d][s].width(), false, units); });
}
long CSettings::length(D d, S s, bool units) const {
    return locked([&] { return geometry(m_window[d][s], m_window[d][s].length(), true, units); });
}
long CSettings::xoffset(D d, S s, bool units) const {
    return locked([&] { return geometry(m_window[d][s], m_window[d][s].xoffset(), false, units); });
}
long CSettings::yoffset(D d, S s, bool units) const {
    return locked([&] { return geometry(m_window[d][s], m_window[d][s].yoffset(), true, units); });
}
long CSettings::width_from_scanner(bool units) const { return width(kScanner, kFront, units); }
long CSettings::length_from_scanner(bool units) const { return length(kScanner, kFront, units); }
long CSettings::xoffset_from_scanner(bool units) const { return xoffset(kScanner, kFront, units); }
long CSettings::yoffset_from_scanner(bool units) const { return yoffset(kScanner, kFront, units); }
long CSettings::width_from_application(bool units) const { return width(kApp, kFront, units); }
long CSettings::length_from_application(bool units) const { return length(kApp, kFront, units); }
long CSettings::xoffset_from_application(bool units) const { return xoffset(kApp, kFront, units); }
long CSettings::yoffset_from_application(bool units) const { return yoffset(kApp, kFront, units); }

// ---- Scanner limits ----

// The vendor page's largest window in units or in pixels of the window's
// resolution; 0, with an error line, while the page gives no basic
// resolution.
long CSettings::maxOf(const CWindow& w, bool wide, bool units) const {
    const CInquiryCmd& page = m_inquiry_ex[SCANNER];
    const long basic = wide ? page.basic_xdpi() : page.basic_ydpi();
    if (basic == 0) {
        WriteErrorLog("basic resolution is 0 %d %s", __LINE__, "Driver");
        return 0;
    }
    const long scale = units ? mudUnlocked() : (wide ? w.xdpi() : w.ydpi());
    const long size = wide ? page.window_width() : page.window_length();
    return static_cast<long>(static_cast<long long>(size) * scale / basic);
}

long CSettings::max_width_of_scanner(D d, bool units) const { return locked([&] { return maxOf(m_window[d][FRONT], true, units); }); }
long CSettings::max_length_of_scanner(D d, bool units) const { return locked([&] { return maxOf(m_window[d][FRONT], false, units); }); }
long CSettings::max_width_of_scanner_from_scanner(bool units) const { return max_width_of_scanner(kScanner, units); }
long CSettings::max_length_of_scanner_from_scanner(bool units) const { return max_length_of_scanner(kScanner, units); }
long CSettings::max_width_of_scanner_from_application(bool units) const { return max_width_of_scanner(kApp, units); }
long CSettings::max_length_of_scanner_from_application(bool units) const { return max_length_of_scanner(kApp, units); }
long CSettings::mud() const { return locked([&] { return mudUnlocked(); }); }

// ---- Windows and SCAN ----

bool CSettings::duplex_from_scanner() const { return locked([&] { return m_scan[SCANNER].duplex(); }); }
bool CSettings::duplex_from_application() const { return locked([&] { return m_scan[APPLICATION].duplex(); }); }
long CSettings::spp(D d, S s) const { return locked([&] { return m_window[d][s].spp(); }); }
long CSettings::bps(D d, S s) const { return locked([&] { return m_window[d][s].bps(); }); }
long CSettings::xdpi(D d, S s) const { return locked([&] { return static_cast<long>(m_window[d][s].xdpi()); }); }
long CSettings::ydpi(D d, S s) const { return locked([&] { return static_cast<long>(m_window[d][s].ydpi()); }); }
long CSettings::spp_from_scanner() const { return spp(kScanner, kFront); }
long CSettings::bps_from_scanner() const { return bps(kScanner, kFront); }
long CSettings::xdpi_from_scanner() const { return xdpi(kScanner, kFront); }
long CSettings::ydpi_from_scanner() const { return ydpi(kScanner, kFront); }
long CSettings::compression_type_from_scanner() const { return locked([&] { return m_window[SCANNER][FRONT].compression_type(); }); }
long CSettings::sync_from_scanner() const {
    return locked([&] {
        const CWindow& w = m_window[SCANNER][FRONT];
        return geometry(w, w.width(), false, false) * w.spp();
    });
}
long CSettings::spp_from_application() const { return spp(kApp, kFront); }
long CSettings::bps_from_application() const { return bps(kApp, kFront); }
long CSettings::xdpi_from_application() const { return xdpi(kApp, kFront); }
long CSettings::ydpi_from_application() const { return ydpi(kApp, kFront); }
long CSettings::compression_type_from_application() const { return locked([&] { return m_window[APPLICATION][FRONT].compression_type(); }); }
long CSettings::jpeg_quality_from_application() const { return locked([&] { return m_window[APPLICATION][FRONT].compression_argument(); }); }
bool CSettings::textmode_2_from_application() const { return locked([&] { return m_window[APPLICATION][FRONT].pramix(); }); }
bool CSettings::dither_from_application() const { return locked([&] { return m_window[APPLICATION][FRONT].error_diffusion(); }); }
long CSettings::brightness_from_application(S s) const { return locked([&] { return m_window[APPLICATION][s].brightness(); }); }
long CSettings::contrast_from_application(S s) const { return locked([&] { return m_window[APPLICATION][s].contrast(); }); }
long CSettings::rotation_from_application(S s) const { return locked([&] { return m_window[APPLICATION][s].rotation(); }); }
bool CSettings::high_speed_from_application(S s) const { return locked([&] { return m_window[APPLICATION][s].high_speed(); }); }

void CSettings::spp_from_application(long value) {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    for (CWindow& w : m_window[APPLICATION]) w.spp(static_cast<char>(value));
}

void CSettings::bps_from_application(long value) {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    for (CWindow& w : m_window[APPLICATION]) {
        w.bps(static_cast<char>(value));
        withoutJpegAtOneBit(w);
    }
}

// ---- Values of either command set ----

long CSettings::feeding_direction_from_application() const { return locked([&] { return static_cast<long>(m_scan_mode[APPLICATION].feeding_direction()); }); }
long CSettings::autosize_from_scanner() const { return locked([&] { return static_cast<long>(m_scan_mode[SCANNER].autosize()); }); }
bool CSettings::moire_reduction_from_application(S s) const { return locked([&] { return m_scan_sepr[APPLICATION][s].moire_reduction(); }); }
bool CSettings::shadow_erasure_from_application() const { return locked([&] { return m_scan_sepr[APPLICATION][FRONT].shadow_erasure(); }); }
bool CSettings::through_grc_from_application() const {
    return locked([&] { return m_window[APPLICATION][FRONT].through_grc() || m_scan_sepr[APPLICATION][FRONT].gamma_mode() == 9; });
}

// ---- Values by command-set version ----

long CSettings::max_ahead_pages_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_original_both[APPLICATION].max_ahead_pages() : m_scan_mode2[APPLICATION].max_ahead_pages(); });
}
bool CSettings::patch_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_option[APPLICATION].patch() : m_filter_mode2[APPLICATION].patch(); });
}
long CSettings::patch_orientation_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_option[APPLICATION].patch_orientation() : m_filter_mode2[APPLICATION].patch_orientation(); });
}
long CSettings::micr_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return static_cast<long>(v ? m_scan_original_both[APPLICATION].micr() : m_option_mode[APPLICATION].micr()); });
}
long CSettings::micr_from_scanner() const {
    const bool v = newCommandSet();
    return locked([&] { return static_cast<long>(v ? m_scan_original_both[SCANNER].micr() : m_option_mode[SCANNER].micr()); });
}
bool CSettings::A4_carriersheet_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v && m_scan_bothr[APPLICATION].carrier_sheet() == 1; });
}
long CSettings::auto_rotation_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return static_cast<long>(v ? m_scan_bothr[APPLICATION].auto_rotation() : m_filter_mode2[APPLICATION].auto_rotation()); });
}
bool CSettings::auto_colormode_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return static_cast<signed char>(v ? m_scan_sep[APPLICATION][FRONT].autocolor() : m_filter_mode2[APPLICATION].autocolor()) > 0; });
}
long CSettings::auto_colormode_type_from_application() const {
    const bool v = newCommandSet();
    return locked([&] {
        return v ? m_scan_sep[APPLICATION][FRONT].autocolor_type() : (static_cast<signed char>(m_filter_mode2[APPLICATION].autocolor()) > 0 ? 1L : 0L);
    });
}
long CSettings::auto_colormode_binary_type_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sep[APPLICATION][FRONT].autocolor_binary_type() : m_filter_mode2[APPLICATION].autocolor_binary_type(); });
}
long CSettings::auto_colormode_proportion_of_color_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sep[APPLICATION][FRONT].intensity_of_colorbinary() : m_filter_mode2[APPLICATION].intensity_of_colorbinary(); });
}
long CSettings::auto_colormode_saturation_of_color_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sep[APPLICATION][FRONT].sensitivity_of_colorbinary() : m_filter_mode2[APPLICATION].sensitivity_of_colorbinary(); });
}
long CSettings::auto_colormode_proportion_of_gray_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sep[APPLICATION][FRONT].intensity_of_colorgray() : m_filter_mode2[APPLICATION].intensity_of_colorgray(); });
}
long CSettings::auto_colormode_saturation_of_gray_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sep[APPLICATION][FRONT].sensitivity_of_colorgray() : m_filter_mode2[APPLICATION].sensitivity_of_colorgray(); });
}
bool CSettings::rapid_recovery_from_application() const {
    const bool v = newCommandSet();
    return locked([&] {
        if (!v) return !m_scan_mode2[APPLICATION].disable_error_recovery_ex();
        const CScanParam& p = m_scan_option[APPLICATION];
        return p.error_recovery_ex() || p.error_recovery() ? true : p.continue_scan();
    });
}

long CSettings::dropoutUnlocked(D d, S s) const {
    if (newCommandSet()) return m_scan_sepr[d][s].drop_out();
    return convertCScanModeColorType2Long(m_filter_mode[d].drop_out(s == BACK ? CScanMode::SIDE_BACK : CScanMode::SIDE_FRONT));
}
long CSettings::emphasisUnlocked(D d, S s) const {
    if (newCommandSet()) return m_scan_sepr[d][s].emphasis();
    return convertCScanModeColorType2Long(m_filter_mode[d].emphasis(s == BACK ? CScanMode::SIDE_BACK : CScanMode::SIDE_FRONT));
}
long CSettings::dropout(D d, S s) const { return locked([&] { return dropoutUnlocked(d, s); }); }
long CSettings::emphasis(D d, S s) const { return locked([&] { return emphasisUnlocked(d, s); }); }
long CSettings::dropout_from_application(S s) const { return dropout(kApp, s); }
long CSettings::coloremphasis_from_application(S s) const { return emphasis(kApp, s); }

bool CSettings::erase_bleedthrough_from_application(S s) const {
    const bool v = newCommandSet();
    return locked([&] { return static_cast<signed char>(v ? m_scan_sepr[APPLICATION][s].erase_bleedthrough() : m_filter_mode2[APPLICATION].erase_bleedthrough()) > 0; });
}
long CSettings::erase_bleedthrough_level_from_application(S s) const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sepr[APPLICATION][s].erase_bleedthrough_level() : m_filter_mode2[APPLICATION].erase_bleedthrough_level(); });
}
bool CSettings::auto_resolution_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v && static_cast<signed char>(m_scan_bothr[APPLICATION].auto_resolution()) > 0; });
}
bool CSettings::flatbed_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_both[APPLICATION].platen() : m_scan_mode[APPLICATION].platen(); });
}
bool CSettings::flatbed_from_scanner() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_both[SCANNER].platen() : m_scan_mode[SCANNER].platen(); });
}
bool CSettings::skew_correction_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_bothr[APPLICATION].deskew() : m_option_mode[APPLICATION].deskew(); });
}
bool CSettings::do_process_from_application() const {
    const bool v = newCommandSet();
    return locked([&] {
        if (!v) return m_scan_mode[APPLICATION].autosize_option() != 0;
        const CScanParam& p = m_scan_bothr[APPLICATION];
        return static_cast<unsigned long>(p.autosize()) > 1 ? true : p.deskew();
    });
}
bool CSettings::notch_erasure_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sepr[APPLICATION][FRONT].notch_erasure() : m_filter_mode[APPLICATION].notch_erasure(); });
}
bool CSettings::dot_erasure_from_application() const {
    const bool v = newCommandSet();
    return locked([&] {
        if (!v) return m_filter_mode[APPLICATION].dot_erasure();
        const CScanParam& p = m_scan_sepr[APPLICATION][FRONT];
        return p.white_dot_erasure() ? true : p.black_dot_erasure();
    });
}
bool CSettings::background_color_equalization_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sepr[APPLICATION][FRONT].background_color_equalization() : m_filter_mode2[APPLICATION].background_color_equalization(); });
}
bool CSettings::detect_slant_option_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_bothr[APPLICATION].deskew() : m_scan_mode[APPLICATION].detect_slant_option() != 0; });
}
long CSettings::skew_correction_option_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_bothr[APPLICATION].deskew_option() : m_option_mode[APPLICATION].deskew_option(); });
}
bool CSettings::autosize_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_bothr[APPLICATION].autosize() != 0 : m_scan_mode[APPLICATION].autosize(); });
}
long CSettings::edge_emphasis_from_application() const {
    const bool v = newCommandSet();
    const long value = locked([&] {
        if (v) {
            const CScanParam& p = m_scan_sepr[APPLICATION][FRONT];
            return p.edgeemphasis() ? p.intensity_of_edgeemphasis() : -1L;
        }
        const CScanMode& p = m_filter_mode[APPLICATION];
        return p.edgeemphasis() ? p.intensity_of_edgeemphasis() : -1L;
    });
    if (value >= 0) return value;
    WriteLog("Edgeemphasis is disabled.%d", __LINE__);
    return 0;
}
bool CSettings::custom_grc_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_sepr[APPLICATION][FRONT].gamma_mode() == 8 : m_window[APPLICATION][FRONT].grc(); });
}
bool CSettings::folio_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_both[APPLICATION].folio() : m_scan_mode[APPLICATION].folio(); });
}
long CSettings::blank_page_param_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_option[APPLICATION].blank_page_param() : m_scan_mode[APPLICATION].blank_page_param(); });
}
bool CSettings::skip_blank_page_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_option[APPLICATION].skip_blank_page() : m_scan_mode[APPLICATION].skip_blank_page(); });
}
bool CSettings::detect_blank_page_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v && m_scan_option[APPLICATION].detect_blank_page(); });
}
bool CSettings::scanahead_off_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return !(v ? m_scan_both[APPLICATION].batch() : m_scan_mode[APPLICATION].batch()); });
}
bool CSettings::scanahead_off_from_scanner() const {
    const bool v = newCommandSet();
    return locked([&] { return !(v ? m_scan_both[SCANNER].batch() : m_scan_mode[SCANNER].batch()); });
}
long CSettings::ftf_from_application() const {
    const bool v = newCommandSet();
    return locked([&] { return v ? m_scan_original_sep[APPLICATION][FRONT].ftf() : m_filter_mode2[APPLICATION].ftf(); });
}

// ---- Gamma tables ----

void CSettings::custom_gamma_gray_front_from_application(unsigned char* out) const { locked([&] { gammaOf(GRAY, kFront, out); return 0; }); }
void CSettings::custom_gamma_red_front_from_application(unsigned char* out) const { locked([&] { gammaOf(RED, kFront, out); return 0; }); }
void CSettings::custom_gamma_blue_front_from_application(unsigned char* out) const { locked([&] { gammaOf(BLUE, kFront, out); return 0; }); }
void CSettings::custom_gamma_green_front_from_application(unsigned char* out) const { locked([&] { gammaOf(GREEN, kFront, out); return 0; }); }
void CSettings::custom_gamma_gray_back_from_application(unsigned char* out) const { locked([&] { gammaOf(GRAY, kBack, out); return 0; }); }
void CSettings::custom_gamma_red_back_from_application(unsigned char* out) const { locked([&] { gammaOf(RED, kBack, out); return 0; }); }
void CSettings::custom_gamma_blue_back_from_application(unsigned char* out) const { locked([&] { gammaOf(BLUE, kBack, out); return 0; }); }
void CSettings::custom_gamma_green_back_from_application(unsigned char* out) const { locked([&] { gammaOf(GREEN, kBack, out); return 0; }); }
