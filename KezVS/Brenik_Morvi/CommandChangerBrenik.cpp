/*
 * Rewrites the host's windows, scan mode pages and inquiry answers for this model. The public
 * change calls look at the connection and hand over to a USB or a wireless variant; the USB one
 * leans on the settings' application copy, because the page alone does not tell what the software
 * will have to do later. The steps of the USB window rewrite build on each other's values, so
 * their order matters.
 */
#include "Brenik_Morvi/CommandChangerBrenik.h"

#include "Brenik_Morvi/Transport.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"

namespace {

constexpr long kMargin = 472;      // the scanner's margin before and after the page
constexpr long kJpeg = 128;
constexpr long kReportedWidth = 10208;  // machine units the model reports to the host

bool usb(const CKezDriver* driver) { return !brenik_wireless(driver); }

}  // namespace

void CSetWindowBrenik::change(CWindow& window) {
    if (brenik_wireless(m_parent)) change_net(window);
    else change_usb(window);
}

void CSetWindowBrenik::change_usb(CWindow& window) {
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    if (s == nullptr) return;
    if (window.spp() == 1 && window.bps() == 1) {
        window.spp(1);
        window.bps(8);
    }
    bool colour = false;
    // Both sides are looked at whichever window is being rewritten, so a wish for one side gives
    // the front and back windows the same depth.
    for (const auto side : {CSettings::FRONT, CSettings::BACK})
        colour = colour || s->dropout_from_application(side) != 0 || s->coloremphasis_from_application(side) != 0 ||
                 s->erase_bleedthrough_from_application(side);
    if (colour) {
        window.spp(3);
        window.bps(8);
    }
    window.xoffset(0);
    const bool margins =
        s->autosize_from_application() || s->skew_correction_from_application() || s->shadow_erasure_from_application();
    if (margins) window.yoffset(-kMargin);
    else if (window.yoffset() > 0) window.yoffset(0);
    window.width(s->max_width_of_scanner_from_scanner(true));
    // In machine units, a host offset of -100 gives longest + 100 + 472, while an offset of 0 or a
    // software margin gives longest + 944.
    const long longest = s->max_length_of_scanner_from_scanner(true);
    if (margins || window.yoffset() >= 0) window.length(longest + 2 * kMargin);
    else window.length(longest - window.yoffset() + kMargin);
    if (s->moire_reduction_from_application(CSettings::FRONT)) {
        if (!s->high_speed_from_application(CSettings::FRONT)) {
            window.xdpi(600);
            window.ydpi(600);
        } else if (window.xdpi() < 300) {
            window.xdpi(300);
            window.ydpi(300);
        }
    }
    // Has to follow the moire step, which may have raised the resolution. Only x is forced to 300
    // or 600: a 200 x 200 window leaves as 300 x 200, a 400 x 400 one as 600 x 400.
    window.xdpi(window.xdpi() > 300 ? 600 : 300);
    if (window.ydpi() == 240) window.ydpi(300);
    window.rotation(0);
    window.through_grc(false);
    window.compression_type(0);
}

void CSetWindowBrenik::change_net(CWindow& window) {
    if (window.spp() == 1 && window.bps() == 1) {
        window.spp(1);
        window.bps(8);
    }
    window.rotation(0);
    window.through_grc(false);
    // Gray 1-bit windows are 8 bits deep by now, so a depth of 1 is left only where the samples
    // per pixel are not 1.
    window.compression_type(window.bps() == 1 ? 0 : kJpeg);
}

void CInquiryBrenik::change(CInquiryCmd& answer) {
    // The core's change runs first, so the width set below is the one that stays in the answer.
    CInquiry::change(answer);
    if (!answer.evpd()) return;
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    const long units = s != nullptr ? s->mud() : 0;
    // Without settings or with no units the core's width stands, which also keeps the division
    // below from a zero divisor.
    if (units <= 0) return;
    answer.window_width(answer.basic_xdpi() * kReportedWidth / units);
    answer.real_window_width(answer.window_width());
}

void CDefineScanModeBrenik::change_scanmode(CScanMode& page) {
    if (usb(m_parent)) change_scanmode_usb(page);
}
void CDefineScanModeBrenik::change_filtermode(CScanMode& page) {
    if (usb(m_parent)) change_filtermode_usb(page);
}
void CDefineScanModeBrenik::change_optionmode(CScanMode& page) {
    if (usb(m_parent)) change_optionmode_usb(page);
}
void CDefineScanModeBrenik::change_micrmode(CScanMode& page) {
    if (usb(m_parent)) change_micrmode_usb(page);
}
void CDefineScanModeBrenik::change_ocrmode(CScanMode& page) {
    if (usb(m_parent)) change_ocrmode_usb(page);
}

void CDefineScanModeBrenik::change_scanmode_usb(CScanMode& page) {
    // Duplex is only switched on here, never off, so a page that already asks for it keeps it.
    if (page.autosize()) page.duplex(true);
    page.feeding_direction(false);
    page.autosize_option(0);
    page.bothscanmode(1);
    const CSettings* s = m_parent != nullptr ? m_parent->settings() : nullptr;
    if (s != nullptr && s->skew_correction_from_application()) page.duplex(true);
}

void CDefineScanModeBrenik::change_filtermode_usb(CScanMode& page) {
    for (const auto side : {CScanMode::SIDE_FRONT, CScanMode::SIDE_BACK}) {
        page.drop_out(side, CScanMode::COLOR_NONE);
        page.emphasis(side, CScanMode::COLOR_NONE);
    }
}

void CDefineScanModeBrenik::change_optionmode_usb(CScanMode& page) { page.deskew(false); }

void CScanStartBrenik::change(CScanCmd&) { WriteLog("CScanStartBrenik::change() -> do nothing."); }

long change_setwindow(CKezDriver* driver, CWindow& window) {
    CSetWindowBrenik changer(driver);
    changer.change(window);
    return 0;
}

void change_scanmode_scan(CKezDriver* driver) {
    // The connection is tested here because change_scanmode_usb is called directly below, past the
    // test in change_scanmode.
    if (driver == nullptr || driver->settings() == nullptr || brenik_wireless(driver)) return;
    CSettings& s = *driver->settings();
    CScanMode mode;
    // The page is rewritten in a local copy and reaches the settings only through store, so
    // without that call the change would be lost.
    s.scan_mode_copy(CScanMode::SCAN_MODE, CSettings::SCANNER, mode);
    CDefineScanModeBrenik(driver).change_scanmode_usb(mode);
    s.store(mode, CSettings::SCANNER);
}
