/*
 * Rewrites commands bound for the scanner by overwriting fields of the window or page object
 * passed in. Two of the page methods also look at the parent's settings, where a missing parent or
 * missing settings count as no. Nothing is kept between calls.
 */
#include "Pavik_Morvi/CommandChangerPavik.h"

#include "Command/ScanParam.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"

namespace {
constexpr long kJpeg = 128;
constexpr long kEdgeIntensity = 3;
}  // namespace

void CSetWindowPavik::change(CWindow& window) {
    window.rotation(0);
    window.through_grc(false);
    // Agrees with scanner_image() in the image control, which expects plain pixels for 1 bit and a
    // JPEG stream otherwise; a change here needs the same change there.
    window.compression_type(window.bps() == 1 ? 0 : kJpeg);
}

void CSetScanParameterPavik::change_option(CScanParam& page) {
    page.skip_blank_page(false);
    page.detect_blank_page(false);
    page.blank_page_param(0);
    page.error_recovery_ex(false);
}

void CSetScanParameterPavik::change_scanboth(CScanParam& page) {
    page.deskew_option(0);
    page.folio(false);
}

void CSetScanParameterPavik::change_scanbothr(CScanParam& page) {
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    if (s != nullptr && s->flatbed_from_scanner()) {
        page.autosize(0);
        page.deskew(false);
    }
    page.auto_rotation(false);
    page.auto_resolution(0);
    page.carrier_sheet(0);
}

void CSetScanParameterPavik::change_scansep(CScanParam& page) {
    page.autocolor(0);
    page.autocolor_type(0);
    page.autocolor_binary_type(0);
    page.sensitivity_of_colorbinary(0);
    page.intensity_of_colorbinary(0);
    page.sensitivity_of_colorgray(0);
    page.intensity_of_colorgray(0);
}

void CSetScanParameterPavik::change_scansepr(CScanParam& page) {
    page.erase_bleedthrough(0);
    page.drop_out(0);
    page.emphasis(0);
    page.edgeemphasis(true);
    page.intensity_of_edgeemphasis(kEdgeIntensity);
    page.moire_reduction(false);
    page.background_color_equalization(false);
    page.white_dot_erasure(false);
    page.black_dot_erasure(false);
    page.notch_erasure(false);
    page.shadow_erasure(false);
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    // Asked of the application settings, because change_option() clears the skip request in the
    // scanner's pages.
    page.detect_blank_paper(s != nullptr && s->skip_blank_page_from_application());
}

void CScanStartPavik::change(CScanCmd&) { WriteLog("CScanStartPavik::change()"); }
