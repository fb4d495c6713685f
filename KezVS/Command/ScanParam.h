// SET SCAN PARAMETER (E5h) and GET SCAN PARAMETER (E4h): the scan options
// of the later command generation, one page per command (CScanParam), and
// the imprinter parameter page 35h (CImprintParam).
//
// CDB: byte 2 the page code, bytes 4-5 the identification (byte 5 bit 0
// the side of a per-side page, byte 4 bits 0-3 the imprinter head), bytes
// 6-8 the transfer length: 16 for every page of CScanParam but 142 for
// page 34h, 320 for page 35h.
//
// Pages (per side: 04h, 06h, FFh):
//   00h option: 2.0 imprinter; 3.0 double-feed by length, 3.2 by
//       ultrasonic sensor, 3.3 retry; 4.1 patch code, 4.4-7 its
//       orientation; 5.4 continue scan, 5.5 error recovery, 5.6 extended;
//       10.2 skip blank page; 14 blank-page parameter; 15.0 detect blank.
//   01h double-feed detection area: 7-8 start, 9-10 end of the stretch
//       where double feeds are not detected.
//   02h scan both: 6.1 thick, 6.2 thin paper, 6.4 platen, 6.6 batch,
//       6.7 nsf; 7.2 folio; 8-9 documents in batch mode; 12-15 bits 0-30
//       maximum paper length in micrometres (bit 31 kept).
//   03h scan both rescan: 6.3 deskew, 6.4-5 automatic size; 7.7 deskew
//       option; 14.0-3 carrier sheet; 15.4 automatic rotation, 15.5
//       automatic resolution.
//   04h scan separate: 1.0 automatic colour; 2, 3 colour-detection values;
//       12 detection type, 13 its black-and-white type; 14, 15 gray values.
//   06h scan separate rescan: 1.0 erase bleed-through, 2 its level; 3.0
//       edge emphasis, 4 its intensity; 5.0 moire reduction; 9 drop-out,
//       10 emphasis colour; 11 gamma mode, 12 colour gamma mode; 13.0-2
//       black dot, white dot, notch erasure; 15.0 background equalisation,
//       15.1 shadow erasure.
//   07h date and time: 2-3 year, 4 month, 5 day, 6 hour, 7 minutes, 8 second.
//   33h imprinter head: 0.0 enabled.
//   34h imprinter text: 0.0 enabled; 1-2, 3-4 resolution; 9.0-3 print
//       timing, 9.4-5 format; 10 font size; 12 counter 1 count-up timing,
//       13-16 amount; 17 reset timing, 18-21 reset value; 28 counter 2
//       reset timing; 45-139 the text, 95 characters, zero-padded.
//   FEh original scan both: 0 pages scanned ahead; 1.7 MICR, 1.6 OCR.
//   FFh original scan separate: 0.0-3 ftf.
//   35h imprinter parameters (CImprintParam, 320 bytes): 0.0 layer; 1-2,
//       3-4 resolution, 5-6, 7-8 offset; 9.6 start point; 10 font size;
//       12 count-up timing; 13-44 count-up amount as text; 45 reset timing;
//       46-77 reset value as text; 223-318 the imprint string; the texts
//       zero-padded.
// The accessors do not check the page: each field belongs to its page.
#pragma once

#include <memory>

#include "Command/Command.h"

// The CDB both page classes share.
class CScanParamCdb : public CCommand {
public:
    using CCommand::operator=;
    // E4h for a read execution, E5h otherwise; only byte 0 changes.
    void I_am_in(tagEXEC_TYPE type) override;

    long page_code() const { return m_cdb[2]; }
    void page_code(unsigned char page) { m_cdb[2] = page; }
    unsigned short identification() const { return static_cast<unsigned short>(m_cdb[4] << 8 | m_cdb[5]); }
    void identification(unsigned short id);
    long side() const { return m_cdb[5] & 1; }
    void side(bool back) { m_cdb[5] = static_cast<unsigned char>((m_cdb[5] & ~1u) | (back ? 1u : 0u)); }
    long headid() const { return m_cdb[4] & 0x0F; }
    void headid(char head) { m_cdb[4] = static_cast<unsigned char>((m_cdb[4] & 0xF0u) | (head & 0x0F)); }
};

class CScanParam : public CScanParamCdb {
public:
    using CCommand::operator=;
    enum tagPAGE_CODE_TYPE : unsigned char {
        OPTION = 0x00,
        DFD_AREA = 0x01,
        SCAN_BOTH = 0x02,
        SCAN_BOTH_RESCAN = 0x03,
        SCAN_SEPARATE = 0x04,
        SCAN_SEPARATE_RESCAN = 0x06,
        DATE_TIME = 0x07,
        IMPRINTER_HEAD = 0x33,
        IMPRINTER_TEXT = 0x34,
        IMPRINTER_PARAMETER = 0x35,
        ORIGINAL_SCAN_BOTH = 0xFE,
        ORIGINAL_SCAN_SEPARATE = 0xFF,
    };
    static constexpr long kBlockLength = 256;
    static constexpr long kPageLength = 16;
    static constexpr long kTextPageLength = 142;
    static constexpr long kTextLength = 95;

    // SET SCAN PARAMETER of page 02h, identification 0.
    CScanParam();
    // SET SCAN PARAMETER of `page` for `identification` over the zeroed block.
    CScanParam(tagPAGE_CODE_TYPE page, unsigned short identification);
    // Wraps a received command and the host's buffer.
    CScanParam(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    const char* name() const override { return "CScanParam"; }
    void dump_title() const override;

    // Page 00h, option.
    bool imprinter() const { return data_flag(2, 0x01); }
    void imprinter(bool on) { set_data_bits(2, 0x01, on); }
    bool double_feed_detection_length() const { return data_flag(3, 0x01); }
    void double_feed_detection_length(bool on) { set_data_bits(3, 0x01, on); }
    bool double_feed_detection_ultrasonic() const { return data_flag(3, 0x04); }
    void double_feed_detection_ultrasonic(bool on) { set_data_bits(3, 0x04, on); }
    long dfd_retry() const { return data_bits(3, 0x08); }
    void dfd_retry(long v) { set_data_bits(3, 0x08, v != 0); }
    bool patch() const { return data_flag(4, 0x02); }
    void patch(bool on) { set_data_bits(4, 0x02, on); }
    long patch_orientation() const { return data_bits(4, 0xF0); }
    void patch_orientation(long v) { set_data_bits(4, 0xF0, static_cast<unsigned long>(v)); }
    bool continue_scan() const { return data_flag(5, 0x10); }
    void continue_scan(bool on) { set_data_bits(5, 0x10, on); }
    bool error_recovery() const { return data_flag(5, 0x20); }
    void error_recovery(bool on) { set_data_bits(5, 0x20, on); }
    bool error_recovery_ex() const { return data_flag(5, 0x40); }
    void error_recovery_ex(bool on) { set_data_bits(5, 0x40, on); }
    bool skip_blank_page() const { return data_flag(10, 0x04); }
    void skip_blank_page(bool on) { set_data_bits(10, 0x04, on); }
    long blank_page_param() const { return data_byte(14); }
    void blank_page_param(long v) { set_data_byte(14, static_cast<unsigned char>(v)); }
    bool detect_blank_page() const { return data_flag(15, 0x01); }
    void detect_blank_page(bool on) { set_data_bits(15, 0x01, on); }

    // Page 01h, double-feed detection area.
    long disable_dfd_starty() const { return static_cast<long>(data_field(7, 2)); }
    void disable_dfd_starty(long v) { set_data_field(7, 2, static_cast<unsigned long>(v)); }
    long disable_dfd_endy() const { return static_cast<long>(data_field(9, 2)); }
    void disable_dfd_endy(long v) { set_data_field(9, 2, static_cast<unsigned long>(v)); }

    // Page 02h, scan both.
    bool thickpaper() const { return data_flag(6, 0x02); }
    void thickpaper(bool on) { set_data_bits(6, 0x02, on); }
    bool thinpaper() const { return data_flag(6, 0x04); }
    void thinpaper(bool on) { set_data_bits(6, 0x04, on); }
    bool platen() const { return data_flag(6, 0x10); }
    void platen(bool on) { set_data_bits(6, 0x10, on); }
    bool batch() const { return data_flag(6, 0x40); }
    void batch(bool on) { set_data_bits(6, 0x40, on); }
    bool nsf() const { return data_flag(6, 0x80); }
    void nsf(bool on) { set_data_bits(6, 0x80, on); }
    bool folio() const { return data_flag(7, 0x04); }
    void folio(bool on) { set_data_bits(7, 0x04, on); }
    long maximum_number_of_documents_in_batch_mode() const { return static_cast<long>(data_field(8, 2)); }
    void maximum_number_of_documents_in_batch_mode(long n) { set_data_field(8, 2, static_cast<unsigned long>(n)); }
    long maximum_paper_length() const { return static_cast<long>(data_field(12, 4) & 0x7FFFFFFF); }
    void maximum_paper_length(long micrometres);

    // Page 03h, scan both rescan.
    bool deskew() const { return data_flag(6, 0x08); }
    void deskew(bool on) { set_data_bits(6, 0x08, on); }
    long autosize() const { return data_bits(6, 0x30); }
    void autosize(unsigned char mode) { set_data_bits(6, 0x30, mode); }
    long deskew_option() const { return data_bits(7, 0x80); }
    void deskew_option(char v) { set_data_bits(7, 0x80, v != 0); }
    long carrier_sheet() const { return data_bits(14, 0x0F); }
    void carrier_sheet(long v) { set_data_bits(14, 0x0F, static_cast<unsigned long>(v)); }
    bool auto_rotation() const { return data_flag(15, 0x10); }
    void auto_rotation(bool on) { set_data_bits(15, 0x10, on); }
    long auto_resolution() const { return data_bits(15, 0x20); }
    void auto_resolution(char v) { set_data_bits(15, 0x20, v != 0); }

    // Page 04h, scan separate.
    long autocolor() const { return data_bits(1, 0x01); }
    void autocolor(char v) { set_data_bits(1, 0x01, v != 0); }
    long sensitivity_of_colorbinary() const { return data_signed(2, 1); }
    void sensitivity_of_colorbinary(char v) { set_data_byte(2, static_cast<unsigned char>(v)); }
    long intensity_of_colorbinary() const { return data_signed(3, 1); }
    void intensity_of_colorbinary(char v) { set_data_byte(3, static_cast<unsigned char>(v)); }
    long autocolor_type() const { return data_signed(12, 1); }
    void autocolor_type(char v) { set_data_byte(12, static_cast<unsigned char>(v)); }
    long autocolor_binary_type() const { return data_signed(13, 1); }
    void autocolor_binary_type(char v) { set_data_byte(13, static_cast<unsigned char>(v)); }
    long sensitivity_of_colorgray() const { return data_signed(14, 1); }
    void sensitivity_of_colorgray(char v) { set_data_byte(14, static_cast<unsigned char>(v)); }
    long intensity_of_colorgray() const { return data_signed(15, 1); }
    void intensity_of_colorgray(char v) { set_data_byte(15, static_cast<unsigned char>(v)); }

    // Page 06h, scan separate rescan.
    long erase_bleedthrough() const { return data_bits(1, 0x01); }
    void erase_bleedthrough(char v) { set_data_bits(1, 0x01, v != 0); }
    long erase_bleedthrough_level() const { return data_signed(2, 1); }
    void erase_bleedthrough_level(char v) { set_data_byte(2, static_cast<unsigned char>(v)); }
    long intensity_of_bleed_through() const { return erase_bleedthrough_level(); }
    void intensity_of_bleed_through(long v) { erase_bleedthrough_level(static_cast<char>(v)); }
    bool edgeemphasis() const { return data_flag(3, 0x01); }
    void edgeemphasis(bool on) { set_data_bits(3, 0x01, on); }
    long intensity_of_edgeemphasis() const { return data_byte(4); }
    void intensity_of_edgeemphasis(long v) { set_data_byte(4, static_cast<unsigned char>(v)); }
    bool moire_reduction() const { return data_flag(5, 0x01); }
    void moire_reduction(bool on) { set_data_bits(5, 0x01, on); }
    long drop_out() const { return data_signed(9, 1); }
    void drop_out(char v) { set_data_byte(9, static_cast<unsigned char>(v)); }
    long emphasis() const { return data_signed(10, 1); }
    void emphasis(char v) { set_data_byte(10, static_cast<unsigned char>(v)); }
    long gamma_mode() const { return data_signed(11, 1); }
    void gamma_mode(char v) { set_data_byte(11, static_cast<unsigned char>(v)); }
    long color_gamma_mode() const { return data_signed(12, 1); }
    void color_gamma_mode(char v) { set_data_byte(12, static_cast<unsigned char>(v)); }
    bool black_dot_erasure() const { return data_flag(13, 0x01); }
    void black_dot_erasure(bool on) { set_data_bits(13, 0x01, on); }
    bool white_dot_erasure() const { return data_flag(13, 0x02); }
    void white_dot_erasure(bool on) { set_data_bits(13, 0x02, on); }
    bool notch_erasure() const { return data_flag(13, 0x04); }
    void notch_erasure(bool on) { set_data_bits(13, 0x04, on); }
    bool background_color_equalization() const { return data_flag(15, 0x01); }
    void background_color_equalization(bool on) { set_data_bits(15, 0x01, on); }
    bool shadow_erasure() const { return data_flag(15, 0x02); }
    void shadow_erasure(bool on) { set_data_bits(15, 0x02, on); }

    // Page 07h, date and time.
    long year() const { return data_signed(2, 2); }
    void year(long v) { set_data_field(2, 2, static_cast<unsigned long>(v)); }
    long month() const { return data_signed(4, 1); }
    void month(long v) { set_data_byte(4, static_cast<unsigned char>(v)); }
    long day() const { return data_signed(5, 1); }
    void day(long v) { set_data_byte(5, static_cast<unsigned char>(v)); }
    long hour() const { return data_signed(6, 1); }
    void hour(long v) { set_data_byte(6, static_cast<unsigned char>(v)); }
    long minutes() const { return data_signed(7, 1); }
    void minutes(long v) { set_data_byte(7, static_cast<unsigned char>(v)); }
    long second() const { return data_signed(8, 1); }
    void second(long v) { set_data_byte(8, static_cast<unsigned char>(v)); }

    // Page FEh, original scan both; page FFh, original scan separate.
    long max_ahead_pages() const { return data_byte(0); }
    void max_ahead_pages(long n) { set_data_byte(0, static_cast<unsigned char>(n)); }
    bool micr() const { return data_flag(1, 0x80); }
    void micr(bool on) { set_data_bits(1, 0x80, on); }
    bool ocr() const { return data_flag(1, 0x40); }
    void ocr(bool on) { set_data_bits(1, 0x40, on); }
    long ftf() const { return data_bits(0, 0x0F); }
    void ftf(long v) { set_data_bits(0, 0x0F, static_cast<unsigned long>(v)); }

    // Pages 33h and 34h, imprinter head and text.
    bool imp_enable() const { return data_flag(0, 0x01); }
    void imp_enable(bool on) { set_data_bits(0, 0x01, on); }
    long xdpi() const { return static_cast<long>(data_field(1, 2)); }
    void xdpi(long v) { set_data_field(1, 2, static_cast<unsigned long>(v)); }
    long ydpi() const { return static_cast<long>(data_field(3, 2)); }
    void ydpi(long v) { set_data_field(3, 2, static_cast<unsigned long>(v)); }
    long print_timing() const { return data_bits(9, 0x0F); }
    void print_timing(char v) { set_data_bits(9, 0x0F, static_cast<unsigned char>(v)); }
    long format() const { return data_bits(9, 0x30); }
    void format(char v) { set_data_bits(9, 0x30, static_cast<unsigned char>(v)); }
    long fontsize() const { return data_signed(10, 1); }
    void fontsize(char v) { set_data_byte(10, static_cast<unsigned char>(v)); }
    long countup_timing1() const { return data_signed(12, 1); }
    void countup_timing1(char v) { set_data_byte(12, static_cast<unsigned char>(v)); }
    long countup_amount1() const { return data_signed(13, 4); }
    void countup_amount1(long v) { set_data_field(13, 4, static_cast<unsigned long>(v)); }
    long reset_timing1() const { return data_signed(17, 1); }
    void reset_timing1(char v) { set_data_byte(17, static_cast<unsigned char>(v)); }
    long reset_value1() const { return data_signed(18, 4); }
    void reset_value1(long v) { set_data_field(18, 4, static_cast<unsigned long>(v)); }
    long reset_timing2() const { return data_signed(28, 1); }
    void reset_timing2(char v) { set_data_byte(28, static_cast<unsigned char>(v)); }
    // Clears the text field and writes at most 95 characters of `text`.
    void strings(const char* text);
    // Copies the text into `buffer`, whose real size the caller gives in
    // `length`: the 95 text bytes and a zero when it holds 96 bytes or
    // more, else its first length - 1 bytes and a zero; nothing for 0.
    void strings(char* buffer, long length) const;

    // Fields no page of the system fixes.
    long ulx_of_paper() const { return data_signed(0, 4); }
    void ulx_of_paper(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long uly_of_paper() const { return data_signed(4, 4); }
    void uly_of_paper(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long width_of_paper() const { return data_signed(8, 4); }
    void width_of_paper(long v) { set_data_field(8, 4, static_cast<unsigned long>(v)); }
    long length_of_paper() const { return data_signed(12, 4); }
    void length_of_paper(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }
    bool duplex() const { return data_byte(2) == 2; }
    void duplex(bool on) { set_data_byte(2, on ? 2 : 0); }
    long bothscanmode() const { return data_byte(3); }
    void bothscanmode(unsigned char v) { set_data_byte(3, v); }
    bool detect_blank_paper() const { return data_flag(7, 0x01); }
    void detect_blank_paper(bool on) { set_data_bits(7, 0x01, on); }
    long autosize_option() const { return data_bits(7, 0xF0); }
    void autosize_option(char v) { set_data_bits(7, 0xF0, static_cast<unsigned char>(v)); }
    long detect_slant_option() const { return data_bits(7, 0x0F); }
    void detect_slant_option(char v) { set_data_bits(7, 0x0F, static_cast<unsigned char>(v)); }
    bool feeding_direction() const { return data_flag(10, 0x01); }
    void feeding_direction(bool on) { set_data_bits(10, 0x01, on); }

private:
    InlineBlock<kBlockLength> m_block;
};

class CImprintParam : public CScanParamCdb {
public:
    using CCommand::operator=;
    static constexpr long kBufferLength = 512;
    static constexpr long kPageLength = 320;
    static constexpr long kTextBufferLength = 256;

    // SET SCAN PARAMETER of page 35h over an owned zeroed buffer.
    CImprintParam();

    bool layer_enable() const { return data_flag(0, 0x01); }
    void layer_enable(bool on) { set_data_bits(0, 0x01, on); }
    long xdpi() const { return static_cast<long>(data_field(1, 2)); }
    void xdpi(long v) { set_data_field(1, 2, static_cast<unsigned long>(v)); }
    long ydpi() const { return static_cast<long>(data_field(3, 2)); }
    void ydpi(long v) { set_data_field(3, 2, static_cast<unsigned long>(v)); }
    long xoffset() const { return static_cast<long>(data_field(5, 2)); }
    void xoffset(long v) { set_data_field(5, 2, static_cast<unsigned long>(v)); }
    long yoffset() const { return static_cast<long>(data_field(7, 2)); }
    void yoffset(long v) { set_data_field(7, 2, static_cast<unsigned long>(v)); }
    long startpoint() const { return data_bits(9, 0x40); }
    void startpoint(long v) { set_data_bits(9, 0x40, v != 0); }
    long fontsize() const { return data_signed(10, 1); }
    void fontsize(char v) { set_data_byte(10, static_cast<unsigned char>(v)); }
    long countup_timing1() const { return data_signed(12, 1); }
    void countup_timing1(char v) { set_data_byte(12, static_cast<unsigned char>(v)); }
    long reset_timing1() const { return data_signed(45, 1); }
    void reset_timing1(char v) { set_data_byte(45, static_cast<unsigned char>(v)); }

    // Text fields: the setters clear the field and write at most its
    // length; the getters return the field, zero-terminated, in the
    // object's text buffer, valid until the next text getter.
    const char* countup_amount1() { return text(kCountupField, kCounterTextLength); }
    void countup_amount1(const char* v) { text(kCountupField, kCounterTextLength, v); }
    const char* reset_value1() { return text(kResetField, kCounterTextLength); }
    void reset_value1(const char* v) { text(kResetField, kCounterTextLength, v); }
    const char* string() { return text(kStringField, kStringLength); }
    void string(const char* v) { text(kStringField, kStringLength, v); }

private:
    static constexpr long kCountupField = 13;
    static constexpr long kResetField = 46;
    static constexpr long kCounterTextLength = 32;
    static constexpr long kStringField = 223;
    static constexpr long kStringLength = 96;

    const char* text(long pos, long length);
    void text(long pos, long length, const char* value);

    std::unique_ptr<unsigned char[]> m_buffer;
    char m_text[kTextBufferLength] = {};
};
