// The settings of the virtual scanner's scans, as command objects: for
// every settings command a host can send, the application copy (as the
// host sent it or is answered; a 1-bit window keeps no JPEG) and the
// scanner copy (as it went to or came from the scanner). init fills both
// from the scanner at probe time; the processors file commands through
// store; everything else reads values through the accessors
// (SettingsAccessors.cpp), named after the copy they read.
//
// The host's thread files commands while pipeline threads read: a
// shared/exclusive lock is taken by the public entries only (readers
// shared, init, store, arrange_cmd, deserialize and the setters
// exclusive), which work through unlocked internals; the slot getters that
// hand out a reference are for the host's thread, and the pipeline takes
// copies through the copy-out forms instead.
//
// The settings file (the tmp root's "settings.serialized") holds the 56
// entries of the serialization list as command records. It is read only
// as a regular file of the user's or root's own, never through a link; a
// SCAN entry with more than two identifiers refuses the file; gamma and
// user-data entries keep the length their record gives. Other entries are
// read with their slot's construction length.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/ScanParam.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"

class CKezDriver;

class CSettings {
public:
    enum tagDIRECTION_TYPE : long { SCANNER = 0, APPLICATION = 1 };
    enum tagSIDE_TYPE : long { FRONT = 0, BACK = 1 };
    static constexpr int kListLength = 56;
    // The most tries of a command while the scanner reports a power-on reset.
    static constexpr int kPowerOnResetTries = 10;

    explicit CSettings(CKezDriver* driver);
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Fills both copies from the scanner: 0, or 9 when a command failed.
    long init();
    // Files a copy of the command into its slot.
    void store(CCommand& command, tagDIRECTION_TYPE direction);
    // Adjusts the scanner-side windows before a calibration; 0.
    long arrange_cmd();
    // Answers a READ of gamma data for the host.
    void gamma(CStreamCmd& command);
    void builtin_gamma(CStreamCmd& command);
    void download_gamma(CStreamCmd& command);
    long deserialize();
    long serialize();
    void clear_serialization_file();
    char* scanner_name(char* out);
    void uninit() {}
    // The settings file.
    static std::string serialization_path();

    // Slot getters (host's thread).
    CScanCmd& scan_cmd() { return m_scan[SCANNER]; }
    CInquiryCmd& inquiry() { return m_inquiry[SCANNER]; }
    CInquiryCmd& inquiry_ex() { return m_inquiry_ex[SCANNER]; }
    CStreamCmd& user_data_cmd(tagDIRECTION_TYPE d) { return m_user_data[d]; }
    CScanParam& scan_both_cmd(tagDIRECTION_TYPE d) { return m_scan_both[d]; }
    CScanParam& scan_bothr_cmd(tagDIRECTION_TYPE d) { return m_scan_bothr[d]; }
    CScanParam& scan_option_cmd(tagDIRECTION_TYPE d) { return m_scan_option[d]; }
    CScanParam& scan_original_both_cmd(tagDIRECTION_TYPE d) { return m_scan_original_both[d]; }
    CScanParam& scan_sep_cmd(tagDIRECTION_TYPE d, tagSIDE_TYPE s) { return m_scan_sep[d][s]; }
    CScanParam& scan_sepr_cmd(tagDIRECTION_TYPE d, tagSIDE_TYPE s) { return m_scan_sepr[d][s]; }
    CScanParam& scan_original_sep_cmd(tagDIRECTION_TYPE d, tagSIDE_TYPE s) { return m_scan_original_sep[d][s]; }
    CScanMode& option_mode_cmd(tagDIRECTION_TYPE d) { return m_option_mode[d]; }
    CScanMode& filter_mode_cmd(tagDIRECTION_TYPE d) { return m_filter_mode[d]; }
    CScanMode& filter_mode_cmd2(tagDIRECTION_TYPE d) { return m_filter_mode2[d]; }
    CScanMode& scan_mode_cmd(tagDIRECTION_TYPE d) { return m_scan_mode[d]; }
    CScanMode& scan_mode_cmd2(tagDIRECTION_TYPE d) { return m_scan_mode2[d]; }
    CScanMode& ocr_mode_cmd(tagDIRECTION_TYPE d) { return m_ocr_mode[d]; }
    CScanMode& micr_mode_cmd(tagDIRECTION_TYPE d) { return m_micr_mode[d]; }
    CWindow& window_cmd_front(tagDIRECTION_TYPE d) { return m_window[d][FRONT]; }
    CWindow& window_cmd_back(tagDIRECTION_TYPE d) { return m_window[d][BACK]; }

    // Copy-out forms of the getters, for the pipeline threads.
    void scan_cmd_copy(CScanCmd& out) const;
    void inquiry_copy(CInquiryCmd& out) const;
    void inquiry_ex_copy(CInquiryCmd& out) const;
    void user_data_copy(tagDIRECTION_TYPE d, CStreamCmd& out) const;
    void window_copy(tagDIRECTION_TYPE d, tagSIDE_TYPE s, CWindow& out) const;
    // The scan-mode page of that code, the scan-parameter page of that code
    // (and side for 04h, 06h and FFh); false for a page without a slot.
    bool scan_mode_copy(unsigned char page, tagDIRECTION_TYPE d, CScanMode& out) const;
    bool scan_param_copy(unsigned char page, tagDIRECTION_TYPE d, tagSIDE_TYPE s, CScanParam& out) const;

    // ---- Accessors (SettingsAccessors.cpp) ----
    long width_from_scanner(bool units) const;
    long length_from_scanner(bool units) const;
    long xoffset_from_scanner(bool units) const;
    long yoffset_from_scanner(bool units) const;
    long width_from_application(bool units) const;
    long length_from_application(bool units) const;
    long xoffset_from_application(bool units) const;
    long yoffset_from_application(bool units) const;
    long width(tagDIRECTION_TYPE d, tagSIDE_TYPE s, bool units) const;
    long length(tagDIRECTION_TYPE d, tagSIDE_TYPE s, bool units) const;
    long xoffset(tagDIRECTION_TYPE d, tagSIDE_TYPE s, bool units) const;
    long yoffset(tagDIRECTION_TYPE d, tagSIDE_TYPE s, bool units) const;

    long max_width_of_scanner_from_scanner(bool units) const;
    long max_length_of_scanner_from_scanner(bool units) const;
    long max_width_of_scanner_from_application(bool units) const;
    long max_length_of_scanner_from_application(bool units) const;
    long max_width_of_scanner(tagDIRECTION_TYPE d, bool units) const;
    long max_length_of_scanner(tagDIRECTION_TYPE d, bool units) const;
    long mud() const;

    bool duplex_from_scanner() const;
    bool duplex_from_application() const;
    long spp_from_scanner() const;
    long bps_from_scanner() const;
    long xdpi_from_scanner() const;
    long ydpi_from_scanner() const;
    long compression_type_from_scanner() const;
    long sync_from_scanner() const;
    long spp_from_application() const;
    long bps_from_application() const;
    long xdpi_from_application() const;
    long ydpi_from_application() const;
    long compression_type_from_application() const;
    long jpeg_quality_from_application() const;
    bool textmode_2_from_application() const;
    bool dither_from_application() const;
    long brightness_from_application(tagSIDE_TYPE s) const;
    long contrast_from_application(tagSIDE_TYPE s) const;
    long rotation_from_application(tagSIDE_TYPE s) const;
    bool high_speed_from_application(tagSIDE_TYPE s) const;
    long spp(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    long bps(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    long xdpi(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    long ydpi(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    void spp_from_application(long value);
    void bps_from_application(long value);

    long feeding_direction_from_application() const;
    long autosize_from_scanner() const;
    bool moire_reduction_from_application(tagSIDE_TYPE s) const;
    bool shadow_erasure_from_application() const;
    bool through_grc_from_application() const;
    long ocr_from_application() const { return 0; }

    long max_ahead_pages_from_application() const;
    bool patch_from_application() const;
    long patch_orientation_from_application() const;
    long micr_from_application() const;
    long micr_from_scanner() const;
    bool A4_carriersheet_from_application() const;
    long auto_rotation_from_application() const;
    bool auto_colormode_from_application() const;
    long auto_colormode_type_from_application() const;
    long auto_colormode_binary_type_from_application() const;
    long auto_colormode_proportion_of_color_from_application() const;
    long auto_colormode_saturation_of_color_from_application() const;
    long auto_colormode_proportion_of_gray_from_application() const;
    long auto_colormode_saturation_of_gray_from_application() const;
    bool rapid_recovery_from_application() const;
    long dropout_from_application(tagSIDE_TYPE s) const;
    long coloremphasis_from_application(tagSIDE_TYPE s) const;
    long dropout(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    long emphasis(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    bool erase_bleedthrough_from_application(tagSIDE_TYPE s) const;
    long erase_bleedthrough_level_from_application(tagSIDE_TYPE s) const;
    bool auto_resolution_from_application() const;
    bool flatbed_from_application() const;
    bool flatbed_from_scanner() const;
    bool skew_correction_from_application() const;
    bool do_process_from_application() const;
    bool notch_erasure_from_application() const;
    bool dot_erasure_from_application() const;
    bool background_color_equalization_from_application() const;
    bool detect_slant_option_from_application() const;
    long skew_correction_option_from_application() const;
    bool autosize_from_application() const;
    long edge_emphasis_from_application() const;
    bool custom_grc_from_application() const;
    bool folio_from_application() const;
    long blank_page_param_from_application() const;
    bool skip_blank_page_from_application() const;
    bool detect_blank_page_from_application() const;
    bool scanahead_off_from_application() const;
    bool scanahead_off_from_scanner() const;
    long ftf_from_application() const;

    // 256 bytes of a stored gamma table; a table shorter than 256 bytes is
    // completed with the identity.
    void custom_gamma_gray_front_from_application(unsigned char* out) const;
    void custom_gamma_red_front_from_application(unsigned char* out) const;
    void custom_gamma_blue_front_from_application(unsigned char* out) const;
    void custom_gamma_green_front_from_application(unsigned char* out) const;
    void custom_gamma_gray_back_from_application(unsigned char* out) const;
    void custom_gamma_red_back_from_application(unsigned char* out) const;
    void custom_gamma_blue_back_from_application(unsigned char* out) const;
    void custom_gamma_green_back_from_application(unsigned char* out) const;

    // The scan-mode colour value as drop-out and emphasis give it: 1 to 3, else 0.
    static long convertCScanModeColorType2Long(long colour) { return colour >= 1 && colour <= 3 ? colour : 0; }

private:
    enum Colour { GRAY, RED, BLUE, GREEN, kColours };
    static int colourIndex(long code);  // -1 for a code without a slot

    // Runs `f` under the shared lock.
    template <class F>
    auto locked(F f) const {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        return f();
    }
    long mudUnlocked() const { return m_mode[SCANNER].mud(); }
    long cmdversion() const;
    bool newCommandSet() const { return cmdversion() != 0; }
    // Geometry of a window: the field in units, or converted to pixels.
    long geometry(const CWindow& w, long field, bool vertical, bool units) const;
    long maxOf(const CWindow& w, bool width, bool units) const;
    long dropoutUnlocked(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    long emphasisUnlocked(tagDIRECTION_TYPE d, tagSIDE_TYPE s) const;
    void gammaOf(Colour colour, tagSIDE_TYPE side, unsigned char* out) const;
    CScanMode* scanModeSlot(unsigned char page, tagDIRECTION_TYPE d);
    CScanParam* scanParamSlot(unsigned char page, tagDIRECTION_TYPE d, tagSIDE_TYPE s);

    // Unlocked internals.
    long sendRead(CCommand& command);
    long sendWithResets(CCommand& command);
    long failStep(int line);
    long init_options();
    void storeLocked(CCommand& command, tagDIRECTION_TYPE direction);
    void windowCopies(tagSIDE_TYPE side);
    // A JPEG holds no 1-bit page: an application window at 1 bit asks no
    // compression, whatever the host sent, so that the GET WINDOW answer
    // and the stages reading the window agree on how its pages come.
    static void withoutJpegAtOneBit(CWindow& application);
    static void keepSent(const CCommand& command, CStreamCmd& slot);

    CKezDriver* m_driver;
    mutable std::shared_mutex m_lock;
    CScanCmd m_scan[2];
    CInquiryCmd m_inquiry[2];
    CInquiryCmd m_inquiry_ex[2];
    CMode m_mode[2];
    CWindow m_window[2][2];
    CScanMode m_option_mode[2]{CScanMode(CScanMode::OPTION_MODE), CScanMode(CScanMode::OPTION_MODE)};
    CScanMode m_filter_mode[2]{CScanMode(CScanMode::FILTER_MODE), CScanMode(CScanMode::FILTER_MODE)};
    CScanMode m_filter_mode2[2]{CScanMode(CScanMode::FILTER_MODE2), CScanMode(CScanMode::FILTER_MODE2)};
    CScanMode m_scan_mode[2]{CScanMode(CScanMode::SCAN_MODE), CScanMode(CScanMode::SCAN_MODE)};
    CScanMode m_scan_mode2[2]{CScanMode(CScanMode::SCAN_MODE2), CScanMode(CScanMode::SCAN_MODE2)};
    CScanMode m_ocr_mode[2]{CScanMode(CScanMode::OCR_MODE), CScanMode(CScanMode::OCR_MODE)};
    CScanMode m_micr_mode[2]{CScanMode(CScanMode::MICR_MODE), CScanMode(CScanMode::MICR_MODE)};
    CStreamCmd m_gamma[kColours][2];
    CScanParam m_scan_option[2]{{CScanParam::OPTION, 0}, {CScanParam::OPTION, 0}};
    CScanParam m_scan_both[2]{{CScanParam::SCAN_BOTH, 0}, {CScanParam::SCAN_BOTH, 0}};
    CScanParam m_scan_bothr[2]{{CScanParam::SCAN_BOTH_RESCAN, 0}, {CScanParam::SCAN_BOTH_RESCAN, 0}};
    CScanParam m_scan_sep[2][2]{{{CScanParam::SCAN_SEPARATE, 0}, {CScanParam::SCAN_SEPARATE, 1}},
                                {{CScanParam::SCAN_SEPARATE, 0}, {CScanParam::SCAN_SEPARATE, 1}}};
    CScanParam m_scan_sepr[2][2]{{{CScanParam::SCAN_SEPARATE_RESCAN, 0}, {CScanParam::SCAN_SEPARATE_RESCAN, 1}},
                                 {{CScanParam::SCAN_SEPARATE_RESCAN, 0}, {CScanParam::SCAN_SEPARATE_RESCAN, 1}}};
    // Pages FEh and FFh keep a new page's default code until one is stored.
    CScanParam m_scan_original_sep[2][2];
    CScanParam m_scan_original_both[2];
    CStreamCmd m_user_data[2];
    std::vector<CCommand*> m_list;
};
