/*
 * Calibrates a scanner's light before a page scan and keeps the outcome for later use. adjust()
 * arranges the settings, then readies the scanner, runs calibrate() and sends the page's scan mode
 * and windows again. calibrate() alternates register writes with short test scans until the light
 * adjuster is finished, then takes a white and a black reference scan and turns them into shading
 * images. These end in m_results, from which send_shading_data() later feeds the scanner and which
 * serialize() and deserialize() carry through a file. The free functions return 0 on success and
 * an error code otherwise, and each step relies on the ones before it having succeeded.
 */
#include "Brenik_Morvi/AdjustBrenik.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include "Brenik_Morvi/CommandChangerBrenik.h"
#include "Brenik_Morvi/Transport.h"
#include "Command/BasicCommands.h"
#include "Command/CalibrationCmds.h"
#include "Command/ScanMode.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/ScanSequence.h"
#include "Core/Settings.h"
#include "Kez/KezPaths.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/Morvi.h"

namespace {

using Kez::Morvi::CImg;
using Kez::Morvi::Brenik::SAdjustInfo;
using Kez::Morvi::Brenik::tagADJUSTINFO;

constexpr const char* kFile = "AdjustBrenik";
constexpr long kAdjustLines = 32;
// Line counts are turned into window lengths by send_windows: the register passes use the short
// scan, the white and black references the longer one.
constexpr long kShadingLines = 100;
constexpr std::uint64_t kLargestScan = 4194304;  // bytes of one calibration image
// These two go into the scan command as both main and sub window in place of a real window number;
// they alone tell a white reference scan from a black one.
constexpr unsigned char kWhiteWindow = 254;
constexpr unsigned char kBlackWindow = 255;

// A side's light source: drop-out 1-3 gives 1-3, else emphasis 1-3 gives 4-6.
long light_source(const CSettings& s, CSettings::tagSIDE_TYPE side) {
    // Drop-out wins when both are set: drop-out 2 with emphasis 1 gives 2, while drop-out 0 with
    // emphasis 1 gives 4. Values outside 1-3 count as not set.
    const long dropout = s.dropout(CSettings::SCANNER, side);
    if (dropout >= 1 && dropout <= 3) return dropout;
    const long emphasis = s.emphasis(CSettings::SCANNER, side);
    if (emphasis >= 1 && emphasis <= 3) return emphasis + 3;
    return 0;
}

// READ of the whole image; a failure without ILI is the driver's error for
// the sense (the caller aborts first), a short one shrinks the image.
long read_scan(CKezDriver* driver, CImg& image, bool& failed) {
    // The caller must go by `failed` and not by the return value: a short read also returns 0, but
    // with the image already cut down to the lines that came.
    failed = false;
    auto* buffer = static_cast<unsigned char*>(image.info().lpImage);
    CStreamCmd read(buffer, static_cast<long>(image.info().tImageSize));
    if (driver->exec_read(read) == 0) return 0;
    CSenseCmd sense;
    driver->exec_read(sense);
    if (!sense.ILI()) {
        WriteErrorLog("pdrv->exec_read(rd); error %d, %s", __LINE__, kFile);
        failed = true;
        return driver->set_error(sense);
    }
    truncate_cimg(image, sense);
    return 0;
}

// ABORT of a calibration scan.
long abort_scan(CKezDriver* driver) {
    CAbortCmd abort;
    const long r = driver->exec_none(abort);
    if (r != 0) WriteErrorLog("pdrv->exec_none(abort); error %d, %s", __LINE__, kFile);
    return r;
}

// The stored front window as a calibration window of `lines` lines, 12-bit
// samples, and (duplex) its twin for the back: each sent; 0 or an error.
long send_windows(CKezDriver* driver, CWindow& window, long lines, bool colour8) {
    CSettings& s = *driver->settings();
    s.window_copy(CSettings::SCANNER, CSettings::FRONT, window);
    if (window.ydpi() <= 0 || s.mud() <= 0) return driver->invalid_param();
    // The length is in the window's units, and make_data_for_adjustdata turns it back into lines.
    // With 1200 units per inch and 300 dpi, 32 lines give 128 units and 32 lines again; at 500 dpi
    // the division gives 76 units, which come back as 31 lines.
    window.length(s.mud() * lines / window.ydpi());
    window.window_identifier(0);
    if (colour8) {
        window.spp(3);
        window.bps(8);
    }
    window.bpp(12);
    if (const long r = driver->exec_write(window); r != 0) {
        WriteErrorLog("pdrv->exec_write(window) error");
        return r;
    }
    if (!s.duplex_from_scanner()) return 0;
    CWindow back;
    // Copied only after the front window has been changed, so the back gets the same length and
    // sample format and differs just in its identifier. Both are local copies; the page's windows
    // in the settings stay as they were, which is what lets post_adjust_scanner send them again.
    back.copy(window);
    back.window_identifier(1);
    if (const long r = driver->exec_write(back); r != 0) {
        WriteErrorLog("pdrv->exec_write(window) error(back)");
        return r;
    }
    return 0;
}

void log_image(const char* name, const CImg& image) {
    WriteLog("%s", name);
    WriteImageInfoLog(image.info());
}

}  // namespace

// ---- The steps ----

long get_colormode(long spp, long bps) { return bps == 1 ? 0 : spp == 3 ? 2 : 1; }

long dropout_emphasis_front(const CKezDriver* driver) {
    return driver != nullptr && driver->settings() != nullptr ? light_source(*driver->settings(), CSettings::FRONT) : 0;
}
long dropout_emphasis_back(const CKezDriver* driver) {
    return driver != nullptr && driver->settings() != nullptr ? light_source(*driver->settings(), CSettings::BACK) : 0;
}

// Keeps whole lines only. For a three-sample LINE_ORDER image with lSync 1000, a line takes 3000
// bytes; if 4000 of 96000 bytes are missing, 92000 arrived, so the height becomes 30 and the size
// 90000, and the last 2000 bytes are dropped. The buffer itself is not reallocated.
void truncate_cimg(CImg& image, const CSenseCmd& sense) {
    Kez::tagIMAGEINFO& info = *static_cast<Kez::tagIMAGEINFO*>(image);
    const long size = static_cast<long>(info.tImageSize);
    // In LINE_ORDER lSync spans one colour plane of a line, so a full line is lSync times the
    // samples; in the other orders lSync already spans the full line.
    const std::int64_t planes = info.ulRGBOrder == Kez::LINE_ORDER ? std::max<std::int64_t>(info.lSpp, 1) : 1;
    const std::int64_t line = info.lSync * planes;
    // An image without a usable line size is left unchanged, which also avoids a division by zero
    // below.
    if (line <= 0) return;
    const long received = size - clamped_residue(sense, size);
    info.lHeight = received / line;
    info.tImageSize = static_cast<std::uint64_t>(info.lHeight * line);
}

// Sends one side's white or black reference as three writes, one for each colour, using only the
// first line of the image. The samples must be 8 or 16 bits wide, so a raw 12-bit calibration scan
// is refused here; the images have to come from the adjuster. A failed write ends the loop, with
// the earlier colours already sent.
long send_shading_data(CKezDriver* driver, const CImg& image, Kez::Morvi::tagSIDE side, bool black) {
    // Without a driver there is nowhere to record an error, so a fixed code is returned.
    if (driver == nullptr) return 5;
    const Kez::tagIMAGEINFO& d = image.info();
    const std::int64_t bytes = d.lBps / 8;
    const bool planar = d.ulRGBOrder == Kez::LINE_ORDER;
    if (image.isNull() || (d.lBps != 8 && d.lBps != 16) || (d.lSpp != 1 && d.lSpp != 3) || d.lWidth <= 0 ||
        d.lHeight <= 0 || (d.ulRGBOrder != Kez::PIXEL_ORDER && !planar)) {
        WriteErrorLog("send_shading_data: no shading image %d %s", __LINE__, kFile);
        return driver->invalid_param();
    }
    // Counts bytes, not samples: 2000 pixels of 16 bits give 4000 before the limit is applied.
    // Pixels beyond the limit are not sent.
    const std::int64_t values = std::min<std::int64_t>(d.lWidth * bytes, CStreamCmd::kShadingValues);
    const std::int64_t line = planar ? d.lSync * d.lSpp : d.lSync;
    // Guards the copies below: lSync must hold the full width, for all samples when they are
    // interleaved, and the image must hold at least one whole line.
    if (d.lSync < d.lWidth * bytes * (planar ? 1 : d.lSpp) || static_cast<std::uint64_t>(line) > d.tImageSize) {
        WriteErrorLog("send_shading_data: no shading image %d %s", __LINE__, kFile);
        return driver->invalid_param();
    }
    const auto* first = static_cast<const unsigned char*>(d.lpImage);
    std::vector<unsigned char> plane(static_cast<std::size_t>(values));
    for (long p = 0; p < 3; ++p) {
        // A one-sample image has a single plane, so the same data is sent for all three colours.
        const long source = d.lSpp == 3 ? p : 0;
        if (planar || d.lSpp == 1) {
            std::memcpy(plane.data(), first + source * d.lSync, plane.size());
        } else {
            // Picks one colour out of interleaved pixels. With 16-bit samples, pixel 2 of colour 1
            // lies at (2 * 3 + 1) * 2 = byte 14 and goes to byte 4 of the plane.
            for (std::int64_t i = 0; i < values / bytes; ++i)
                std::memcpy(&plane[static_cast<std::size_t>(i * bytes)], first + (i * 3 + source) * bytes,
                            static_cast<std::size_t>(bytes));
        }
        CStreamCmd send(0x90, 0);
        send.I_am_in(CCommand::EXEC_WRITE);
        send.side(side == Kez::Morvi::SIDE_FRONT);
        send.rgb(static_cast<CStreamCmd::enumRGB_TYPE>(p));
        send.black_or_white(black);
        send.shading(plane.data(), values);
        if (const long r = driver->exec_write(send); r != 0) {
            WriteErrorLog("pdrv->exec_write(shading) error %d %s", __LINE__, kFile);
            return r;
        }
    }
    return 0;
}

// White goes first, and black is not sent if white failed.
long send_shading_data(CKezDriver* driver, const CImg& white, const CImg& black, Kez::Morvi::tagSIDE side) {
    if (const long r = send_shading_data(driver, white, side, false); r != 0) return r;
    return send_shading_data(driver, black, side, true);
}

// Sends what the last calibration or deserialize() left in the driver's adjuster. An adjuster of
// another type, or none, fails the cast and is reported as an invalid parameter. The back is sent
// for a duplex scan only.
long send_shading_data(CKezDriver* driver) {
    if (driver == nullptr) return 5;
    const auto* adjust = dynamic_cast<const CAdjustBrenik*>(driver->adjuster());
    if (adjust == nullptr || driver->settings() == nullptr) return driver->invalid_param();
    const BrenikAdjustResults& r = adjust->results();
    if (const long e = send_shading_data(driver, r.white[0], r.black[0], Kez::Morvi::SIDE_FRONT); e != 0) return e;
    if (!driver->settings()->duplex_from_scanner()) return 0;
    return send_shading_data(driver, r.white[1], r.black[1], Kez::Morvi::SIDE_BACK);
}

// Copies the registers of both sides into the command, whatever the duplex setting. The casts
// narrow each value to its field: gains and offsets keep 8 bits, LED times 16.
void set(const tagADJUSTINFO& info, CAdjustCmd& cmd) {
    const SAdjustInfo& f = info.FrontAdjustInfo;
    const SAdjustInfo& b = info.BackAdjustInfo;
    cmd.gain1_f(static_cast<char>(f.Gain1));
    cmd.gain2_f(static_cast<char>(f.Gain2));
    cmd.gain3_f(static_cast<char>(f.Gain3));
    cmd.offset1_f(static_cast<char>(f.Offset1));
    cmd.offset2_f(static_cast<char>(f.Offset2));
    cmd.offset3_f(static_cast<char>(f.Offset3));
    cmd.red_led_f(static_cast<short>(f.RedLED));
    cmd.green_led_f(static_cast<short>(f.GreenLED));
    cmd.blue_led_f(static_cast<short>(f.BlueLED));
    cmd.gain1_b(static_cast<char>(b.Gain1));
    cmd.gain2_b(static_cast<char>(b.Gain2));
    cmd.gain3_b(static_cast<char>(b.Gain3));
    cmd.offset1_b(static_cast<char>(b.Offset1));
    cmd.offset2_b(static_cast<char>(b.Offset2));
    cmd.offset3_b(static_cast<char>(b.Offset3));
    cmd.red_led_b(static_cast<short>(b.RedLED));
    cmd.green_led_b(static_cast<short>(b.GreenLED));
    cmd.blue_led_b(static_cast<short>(b.BlueLED));
}

// Makes the back window agree with the front in resolution, composition and depth, since
// calibration derives both sides' windows and one common image from the front alone. The adapted
// windows are stored in the settings, so they are also the ones post_adjust_scanner sends for the
// page.
long pre_adjust_scanner(CKezDriver* driver) {
    CSettings& s = *driver->settings();
    CWindow front, back;
    s.window_copy(CSettings::SCANNER, CSettings::FRONT, front);
    s.window_copy(CSettings::SCANNER, CSettings::BACK, back);
    if (back.xdpi() != front.xdpi()) back.xdpi(front.xdpi());
    if (back.ydpi() != front.ydpi()) back.ydpi(front.ydpi());
    if (back.image_composition() != front.image_composition()) back.image_composition(static_cast<char>(front.image_composition()));
    if (back.bpp() != front.bpp()) back.bpp(static_cast<char>(front.bpp()));
    change_setwindow(driver, front);
    change_setwindow(driver, back);
    s.store(front, CSettings::SCANNER);
    s.store(back, CSettings::SCANNER);

    // The mode is changed in a local copy and not stored, so switching autosize off here does not
    // alter the settings for the page.
    CScanMode mode;
    s.scan_mode_copy(CScanMode::SCAN_MODE, CSettings::SCANNER, mode);
    mode.autosize(false);
    mode.duplex(s.duplex_from_scanner());
    if (driver->exec_write(mode) != 0) {
        WriteErrorLog("%d %s", __LINE__, kFile);
        return 5;
    }
    return 0;
}

// Allocates the image that a calibration scan is read into, sized from the window just sent. A
// width of 10200 units at 1200 units per inch and 300 dpi gives 2550 pixels, or 5100 in duplex,
// where one image holds both sides.
long make_data_for_adjustdata(CKezDriver* driver, CImg& image, CWindow& window) {
    const CSettings& s = *driver->settings();
    const long units = s.mud();
    Kez::tagIMAGEINFO info{};
    info.ulSize = sizeof info;
    info.lWidth = units > 0 ? window.width() * window.xdpi() / units : 0;
    if (s.duplex_from_scanner()) info.lWidth *= 2;
    info.lHeight = units > 0 ? window.length() * window.ydpi() / units : 0;
    info.lBps = 12;
    info.lSpp = window.spp();
    info.ulRGBOrder = Kez::LINE_ORDER;
    info.lXResolution = window.xdpi();
    info.lYResolution = window.ydpi();
    if (info.lWidth > 0 && info.lHeight > 0) {
        info.lSync = CImg::calcMinSync(info.lWidth, 12, info.lSpp, Kez::LINE_ORDER);
        // The largest height that fits into 4 MiB.
        const auto line = static_cast<std::uint64_t>(info.lSync * info.lSpp);
        // With 60000 bytes a line, 4194304 / 60000 allows 69 lines, so a reference scan of 100
        // lines is cut to 69, while a register pass of 32 keeps its height.
        if (line > 0) info.lHeight = std::min<std::int64_t>(info.lHeight, static_cast<std::int64_t>(kLargestScan / line));
        info.tImageSize = CImg::calcSize(info.lSync, info.lHeight, info.lSpp, Kez::LINE_ORDER);
    }
    // Zero or negative dimensions or units leave tImageSize at 0 and so end here too, reported as
    // lack of memory.
    if (info.tImageSize == 0 || !image.createImg(info) || image.isNull()) {
        WriteErrorLog("no memory %d %s", __LINE__, kFile);
        return driver->nomemory();
    }
    return 0;
}

// Makes one test scan for the register loop; `count` is the pass, starting at 1. The order
// matters: filter, windows, an image sized from the window, the scan command, the read, and ABORT
// at the end even after a good read.
long scan_adjust_data(CKezDriver* driver, tagADJUSTINFO& info, CImg& image, long count) {
    CSettings& s = *driver->settings();
    // Passes 2 to 5 scan three 8-bit samples with drop-out and emphasis off on both sides. The
    // filter is a fresh copy of the settings each time and is sent on every pass, so pass 6 gets
    // the configured filter back.
    const bool colour8 = count >= 2 && count <= 5;
    CScanMode filter;
    s.scan_mode_copy(CScanMode::FILTER_MODE, CSettings::SCANNER, filter);
    if (colour8) {
        for (const auto side : {CScanMode::SIDE_FRONT, CScanMode::SIDE_BACK}) {
            filter.drop_out(side, CScanMode::COLOR_NONE);
            filter.emphasis(side, CScanMode::COLOR_NONE);
        }
    }
    if (driver->exec_write(filter) != 0) {
        WriteErrorLog("%d %s", __LINE__, kFile);
        return 5;
    }
    CWindow window;
    if (const long r = send_windows(driver, window, kAdjustLines, colour8); r != 0) return r;
    if (const long r = make_data_for_adjustdata(driver, image, window); r != 0) {
        WriteErrorLog("make_data_for_adjustdata() error %d %s", __LINE__, kFile);
        return r;
    }
    CScanCmd scan;
    s.scan_cmd_copy(scan);
    // The adjuster chooses the windows to scan through ScanInfo: the low byte is the main window
    // and the next byte the sub window, so 0x0100 gives main 0 and sub 1.
    scan.main_window(static_cast<char>(info.ScanInfo & 0xFF));
    scan.sub_window(static_cast<char>(info.ScanInfo >> 8));
    if (const long r = driver->exec_write(scan); r != 0) {
        WriteErrorLog("pdrv->exec_write(scm); error %d %s", __LINE__, kFile);
        return r;
    }
    bool failed = false;
    const long read = read_scan(driver, image, failed);
    if (failed) {
        // The scanner is still scanning and refuses windows until ABORT.
        abort_scan(driver);
        // The read's error is returned, not the result of the abort, so the first cause reaches
        // the caller.
        return read;
    }
    return abort_scan(driver);
}

// Scans one reference, white or black, with the registers last written to the scanner; calibrate()
// therefore sends the final ones before calling it. It sends no filter of its own.
long scan_shading_data(CKezDriver* driver, CImg& image, bool black) {
    CSettings& s = *driver->settings();
    CScanCmd scan;
    s.scan_cmd_copy(scan);
    const unsigned char id = black ? kBlackWindow : kWhiteWindow;
    scan.main_window(static_cast<char>(id));
    scan.sub_window(static_cast<char>(id));
    CWindow window;
    if (const long r = send_windows(driver, window, kShadingLines, false); r != 0) return r;
    if (const long r = make_data_for_adjustdata(driver, image, window); r != 0) {
        WriteErrorLog("make_data_for_adjustdata() error %d %s", __LINE__, kFile);
        return r;
    }
    if (const long r = driver->exec_write(scan); r != 0) {
        WriteErrorLog("pdrv->exec_write(sm); error");
        return r;
    }
    bool failed = false;
    const long read = read_scan(driver, image, failed);
    if (failed) {
        // No references from a scan that failed: abort it and end here.
        abort_scan(driver);
        return read;
    }
    return abort_scan(driver);
}

// Replaces the calibration's scan mode and windows in the scanner with those held in the settings.
// adjust() also calls it when calibration is skipped, so the page's mode and windows are sent on
// that path as well.
long post_adjust_scanner(CKezDriver* driver) {
    CSettings& s = *driver->settings();
    change_scanmode_scan(driver);
    CScanMode mode;
    s.scan_mode_copy(CScanMode::SCAN_MODE, CSettings::SCANNER, mode);
    if (driver->exec_write(mode) != 0) {
        WriteErrorLog("%d %s", __LINE__, kFile);
        return 5;
    }
    CWindow window;
    s.window_copy(CSettings::SCANNER, CSettings::FRONT, window);
    if (driver->exec_write(window) != 0) return 5;
    if (s.duplex_from_scanner()) {
        s.window_copy(CSettings::SCANNER, CSettings::BACK, window);
        if (driver->exec_write(window) != 0) {
            WriteErrorLog("%d %s", __LINE__, kFile);
            return 5;
        }
    }
    return 0;
}

// ---- The calibration ----

CAdjustBrenik::CAdjustBrenik(CKezDriver* driver, std::unique_ptr<IBrenikLightAdjuster> adjuster)
    : IAdjust(driver), m_adjuster(std::move(adjuster)) {}

// arrange_cmd() comes first because everything after it reads the settings. adjustment_done() is
// reached only when adjust_scanner() returned 0, so a failed calibration is not marked as done.
long CAdjustBrenik::adjust() {
    WriteLog("CAdjustBrenik::adjust() start");
    CSettings& s = *m_driver->settings();
    if (const long r = s.arrange_cmd(); r != 0) {
        WriteErrorLog("psettings->arrange_cmd() error");
        return r;
    }
    if (skip_adjustment()) {
        post_adjust_scanner(m_driver);
        return 0;
    }
    if (const long r = adjust_scanner(); r != 0) {
        WriteErrorLog("adjust_scanner() error %ld", r);
        WriteErrorLog("adjust_scanner() error");
        return r;
    }
    adjustment_done();
    WriteLog("CAdjustBrenik::adjust() end");
    return 0;
}

long CAdjustBrenik::adjust_scanner() {
    // Counts as success without a command to the scanner: m_results keeps what it had, and
    // adjust() still calls adjustment_done().
    if (brenik_wireless(m_driver)) {
        WriteLog("skip adjustment because of wiressless.");
        return 0;
    }
    CSettings& s = *m_driver->settings();
    CWindow front;
    s.window_copy(CSettings::SCANNER, CSettings::FRONT, front);
    // Checked before anything is sent: both values are divisors in the window arithmetic, and a
    // failure here leaves the scanner's mode and windows untouched.
    if (front.ydpi() <= 0 || s.mud() <= 0 || m_adjuster == nullptr) {
        WriteErrorLog("no y resolution or units for the calibration windows %d %s", __LINE__, kFile);
        return m_driver->invalid_param();
    }
    if (const long r = pre_adjust_scanner(m_driver); r != 0) {
        WriteErrorLog("pre_adjust_scanner() error");
        return r;
    }
    const long r = calibrate();
    // The calibration windows must not outlive the calibration: the page's
    // scan mode and windows go again whatever happened.
    const long post = post_adjust_scanner(m_driver);
    // An error from the calibration takes precedence over one from restoring the page's windows.
    if (r != 0) return r;
    if (post != 0) WriteErrorLog("post_adjust_scanner() error");
    return post;
}

// Works in a fixed order: register passes, final registers, white and black scans, shading images,
// the curve read from the scanner, then the correction with that curve. Results are gathered in a
// local object and moved to m_results at the very end, so an error at any step leaves the earlier
// results in place.
long CAdjustBrenik::calibrate() {
    CSettings& s = *m_driver->settings();
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = s.duplex_from_scanner() ? 1 : 0;
    info.lXResolution = s.xdpi_from_scanner();
    info.ScanMode = static_cast<std::int32_t>(get_colormode(s.spp_from_scanner(), s.bps_from_scanner()));
    info.FrontLightSorce = static_cast<std::int32_t>(light_source(s, CSettings::FRONT));
    if (info.bDuplex) info.BackLightSorce = static_cast<std::int32_t>(light_source(s, CSettings::BACK));

    Kez::Morvi::Brenik::SpecialFilterHold hold;
    m_adjuster->first(&info, 0);
    CAdjustCmd command(40, 3);
    // The registers are copied from `info` at each call, because the adjuster changes them there
    // between passes.
    auto send_registers = [&] {
        set(info, command);
        const long r = m_driver->exec_write(command);
        if (r != 0) WriteErrorLog("m_parent->exec_write(adjcmd) error");
        return r;
    };
    // Each pass writes the registers before scanning, so the adjuster judges the light its
    // previous values produced. The end depends on the adjuster setting bFinished; if first()
    // already sets it, no test scan is made.
    for (long count = 1; info.bFinished == 0; ++count) {
        if (const long r = send_registers(); r != 0) return r;
        CImg scan;
        if (const long r = scan_adjust_data(m_driver, info, scan, count); r != 0) {
            WriteErrorLog("scan_adjust_data error %d %s", __LINE__, kFile);
            return r;
        }
        if (const int r = m_adjuster->next(scan, &info); r != 0) {
            WriteErrorLog("AdjustLightNext() error %d", r);
            return m_driver->nomemory();
        }
    }
    // The last next() may have changed the registers after they were sent; the reference scans
    // must use the final values.
    if (const long r = send_registers(); r != 0) return r;

    CImg white, black;
    if (const long r = scan_shading_data(m_driver, white, false); r != 0) {
        WriteErrorLog("scan_shading_data(white) error");
        return r;
    }
    if (const long r = scan_shading_data(m_driver, black, true); r != 0) {
        WriteErrorLog("scan_shading_data(black) error");
        return r;
    }
    BrenikAdjustResults made;
    made.srcWhite = white;
    made.srcBlack = black;
    // Turns each reference scan into shading images, index 0 for the front and index 1 for the
    // back, matching the sides given to fix() below and to send_shading_data().
    for (auto [out, scan] : {std::pair{made.white, &white}, std::pair{made.black, &black}}) {
        if (const int r = m_adjuster->last(out[0], out[1], *scan, &info); r != 0) {
            WriteErrorLog("AdjustLightLast() error %d", r);
            return m_driver->nomemory();
        }
    }

    auto* block = new unsigned char[kLightCurveSize];
    CBufferCmd2 read(block, kLightCurveSize);
    // The loop runs as long as end() returns true, so true here means that there is more to read;
    // next() moves on to the following piece.
    while (read.end()) {
        if (m_driver->exec_read(read) != 0) {
            WriteErrorLog("read buffer error");
            return 5;
        }
        read.next();
    }
    made.info = info;
    made.curve.assign(block, block + kLightCurveSize);
    // Needs the complete curve and the shading images from last(), so it can only come after both.
    // The back is corrected in duplex only.
    if (m_adjuster->fix(made.white[0], made.black[0], &info, Kez::Morvi::SIDE_FRONT, made.curve.data(),
                        kLightCurveSize) != 0)
        return m_driver->nomemory();
    if (info.bDuplex && m_adjuster->fix(made.white[1], made.black[1], &info, Kez::Morvi::SIDE_BACK, made.curve.data(),
                                        kLightCurveSize) != 0)
        return m_driver->nomemory();
    m_results = std::move(made);
    return 0;
}

// ---- The calibration file ----

std::string CAdjustBrenik::serialization_path() { return Kez::KezPaths::tmpRoot() + "adjust.serialized"; }

namespace {

// Feeds the calibration file to read_adjust_results and knows how many bytes remain, so a length
// read from a damaged file can be checked against what is there. It does not own the file;
// deserialize() closes it.
class FileSource final : public AdjustByteSource {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {
        struct stat st;
        // If the size cannot be had it counts as 0, and any read of one byte or more then fails.
        m_size = ::fstat(::fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    std::uint64_t left() const override { return m_size - m_at; }
    bool read(void* out, std::uint64_t n) override {
        // A request beyond the end is refused before the file is touched: with 4 bytes left,
        // asking for 8 returns false. m_at advances after a full read only, so it never passes
        // m_size and left() cannot wrap around.
        if (n > left() || std::fread(out, 1, n, m_file) != n) return false;
        m_at += n;
        return true;
    }

private:
    std::FILE* m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_at = 0;
};

}  // namespace

// Writes m_results to the file, replacing its former content. Failures are only logged; the caller
// gets no sign of them.
void CAdjustBrenik::serialize() {
    const std::string path = serialization_path();
    WriteLog("CAdjustBrenik::serialize(%s) start", path.c_str());
    std::FILE* file = Kez::KezPaths::openForWriting(path.c_str(), Kez::KezPaths::OpenMode::Truncate);
    if (file == nullptr) {
        WriteSystemErrorLog("CAdjustBrenik::serialize(%s) error %s", path.c_str(), std::strerror(errno));
        return;
    }
    for_each_adjust_image(m_results, [](const CImg& image, const char* name) {
        if (image.isNull()) WriteLog("%s is null", name);
        else log_image(name, image);
    });
    const std::vector<unsigned char> bytes = adjust_results_bytes(m_results);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the condition so that the file is closed even after a short write; it
    // also flushes buffered bytes, so its result can reveal a write error that fwrite did not.
    if (std::fclose(file) != 0 || !written)
        WriteSystemErrorLog("CAdjustBrenik::serialize(%s) error %s", path.c_str(), std::strerror(errno));
    WriteLog("CAdjustBrenik::serialize(%s) end", path.c_str());
}

// Reads into a local object and takes it over only when the whole file could be read. A missing or
// damaged file leaves m_results and m_loaded as they were.
void CAdjustBrenik::deserialize() {
    const std::string path = serialization_path();
    WriteLog("CAdjustBrenik::deserialize(%s) start", path.c_str());
    std::FILE* file = Kez::KezPaths::openForReading(path.c_str());
    if (file == nullptr) {
        WriteSystemErrorLog("CAdjustBrenik::deserialize(%s) error %s", path.c_str(), std::strerror(errno));
        return;
    }
    FileSource source(file);
    BrenikAdjustResults read;
    const bool whole = read_adjust_results(source, read);
    std::fclose(file);
    if (!whole) {
        WriteErrorLog("CAdjustBrenik::deserialize(%s): the file is cut short or holds an image that cannot be made",
                      path.c_str());
        return;
    }
    for_each_adjust_image(read, [](const CImg& image, const char* name) {
        if (!image.isNull()) log_image(name, image);
    });
    m_results = std::move(read);
    m_loaded = true;
    WriteLog("CAdjustBrenik::deserialize(%s) end", path.c_str());
}

void CAdjustBrenik::clear_serialization_file() { Kez::KezPaths::removeOwnFile(serialization_path().c_str()); }
