// MODE SENSE / MODE SELECT page 3 (CMode): the machine unit of every
// coordinate and length of the command set; and DEFINE SCAN MODE (D6h) /
// GET SCAN MODE (D5h) (CScanMode): the scan option pages.
//
// Scan-mode data: bytes 0-3 a zero header; byte 4 bits 0-5 the page code
// (bits 6-7 belong to the page); byte 5 the page length byte (the whole
// parameter list length: 24 for pages 10h, 11h and 3Ah, 20 for every other
// page; bit 0 of it is page 11h's automatic colour flag); from byte 6 the
// page's fields. DEFINE SCAN MODE carries the length in CDB byte 4 once it
// is executed (I_am_in); GET SCAN MODE carries the page code in CDB byte 2.
#pragma once

#include "Command/Command.h"

class CMode : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kModeLength = 12;

    // MODE SENSE of page 3 over a zeroed block.
    CMode();
    void dump_title() const override;
    void I_am_in(tagEXEC_TYPE type) override;

    // Machine units per inch: bytes 8-9, or 1200 when they are 0.
    long mud() const;
    void mud(long units) { set_data_field(8, 2, static_cast<unsigned long>(units)); }

private:
    InlineBlock<kModeLength> m_block;
};

class CScanMode : public CCommand {
public:
    using CCommand::operator=;
    enum tagPAGE_CODE_TYPE : unsigned char {
        OCR_MODE = 0x10,
        FILTER_MODE2 = 0x11,
        SCAN_MODE2 = 0x12,
        OPTION_MODE = 0x30,
        SCAN_MODE = 0x32,
        FILTER_MODE = 0x36,
        MICR_MODE = 0x3A,
    };
    // 1 selects the back, anything else the front.
    enum tagSIDE_TYPE : long { SIDE_FRONT = 0, SIDE_BACK = 1 };
    // 0 none, 1 to 3 one of the three colours.
    enum tagCOLOR_TYPE : long { COLOR_NONE = 0, COLOR_1 = 1, COLOR_2 = 2, COLOR_3 = 3 };

    static constexpr long kBlockLength = 128;

    // DEFINE SCAN MODE of page 30h.
    CScanMode();
    // DEFINE SCAN MODE of `page`.
    explicit CScanMode(tagPAGE_CODE_TYPE page);
    // Wraps a received command and the host's buffer.
    CScanMode(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    const char* name() const override { return "CScanMode"; }
    void dump_title() const override;
    void I_am_in(tagEXEC_TYPE type) override;

    // The page's parameter list length: 24 for 10h, 11h and 3Ah, else 20.
    static long length(unsigned char page);
    // Sets the page code (bits 0-5; bits 6-7 kept) and the length: in the
    // CDB for GET SCAN MODE, in the data otherwise. Returns the length.
    long page_code(unsigned char page);
    long page_code() const;

    // Page 30h, option mode.
    bool imprinter() const { return data_flag(6, 0x01); }
    void imprinter(bool on) { set_data_bits(6, 0x01, on); }
    bool dfd_length() const { return data_flag(7, 0x01); }
    void dfd_length(bool on) { set_data_bits(7, 0x01, on); }
    bool dfd_uss() const { return data_flag(7, 0x04); }
    void dfd_uss(bool on) { set_data_bits(7, 0x04, on); }
    bool deskew() const { return data_flag(7, 0x20); }
    void deskew(bool on) { set_data_bits(7, 0x20, on); }
    bool micr() const { return data_flag(8, 0x04); }
    void micr(bool on) { set_data_bits(8, 0x04, on); }
    long deskew_option() const { return data_bits(8, 0xF0); }
    void deskew_option(char v) { set_data_bits(8, 0xF0, static_cast<unsigned char>(v)); }

    // Page 32h, scan mode.
    bool duplex() const { return data_byte(6) == 2; }
    void duplex(bool on) { set_data_byte(6, on ? 2 : 0); }
    long bothscanmode() const { return data_byte(7); }
    void bothscanmode(unsigned char v) { set_data_byte(7, v); }
    bool platen() const { return data_flag(10, 0x10); }
    void platen(bool on) { set_data_bits(10, 0x10, on); }
    bool autosize() const { return data_flag(10, 0x20); }
    void autosize(bool on) { set_data_bits(10, 0x20, on); }
    bool batch() const { return data_flag(10, 0x40); }
    void batch(bool on) { set_data_bits(10, 0x40, on); }
    long autosize_option() const { return data_bits(11, 0xF0); }
    void autosize_option(char v) { set_data_bits(11, 0xF0, static_cast<unsigned char>(v)); }
    long detect_slant_option() const { return data_bits(11, 0x0F); }
    void detect_slant_option(char v) { set_data_bits(11, 0x0F, static_cast<unsigned char>(v)); }
    long maxdocument() const { return static_cast<long>(data_field(12, 2)); }
    void maxdocument(long n) { set_data_field(12, 2, static_cast<unsigned long>(n)); }
    bool feeding_direction() const { return data_flag(14, 0x01); }
    void feeding_direction(bool on) { set_data_bits(14, 0x01, on); }
    bool folio() const { return data_flag(14, 0x02); }
    void folio(bool on) { set_data_bits(14, 0x02, on); }
    bool skip_blank_page() const { return data_flag(14, 0x04); }
    void skip_blank_page(bool on) { set_data_bits(14, 0x04, on); }
    long blank_page_param() const { return data_byte(19); }
    void blank_page_param(long v) { set_data_byte(19, static_cast<unsigned char>(v)); }

    // Page 36h, filter mode.
    bool edgeemphasis() const { return data_flag(4, 0x40); }
    void edgeemphasis(bool on) { set_data_bits(4, 0x40, on); }
    long intensity_of_edgeemphasis() const { return data_byte(7); }
    void intensity_of_edgeemphasis(long v) { set_data_byte(7, static_cast<unsigned char>(v)); }
    long drop_out(tagSIDE_TYPE side) const { return data_byte(side == SIDE_BACK ? 12 : 11); }
    void drop_out(tagSIDE_TYPE side, tagCOLOR_TYPE colour);
    long emphasis(tagSIDE_TYPE side) const { return data_byte(side == SIDE_BACK ? 14 : 13); }
    void emphasis(tagSIDE_TYPE side, tagCOLOR_TYPE colour);
    bool notch_erasure() const { return data_flag(17, 0x04); }
    void notch_erasure(bool on) { set_data_bits(17, 0x04, on); }
    bool dot_erasure() const { return data_flag(17, 0x20); }
    void dot_erasure(bool on) { set_data_bits(17, 0x20, on); }

    // Page 11h, filter mode 2.
    long autocolor() const { return data_bits(5, 0x01); }
    void autocolor(char v) { set_data_bits(5, 0x01, v != 0); }
    long sensitivity_of_colorbinary() const { return data_signed(6, 1); }
    void sensitivity_of_colorbinary(char v) { set_data_byte(6, static_cast<unsigned char>(v)); }
    long intensity_of_colorbinary() const { return data_signed(7, 1); }
    void intensity_of_colorbinary(char v) { set_data_byte(7, static_cast<unsigned char>(v)); }
    bool patch() const { return data_flag(8, 0x01); }
    void patch(bool on) { set_data_bits(8, 0x01, on); }
    long patch_orientation() const { return data_bits(8, 0x06); }
    void patch_orientation(long v) { set_data_bits(8, 0x06, static_cast<unsigned long>(v)); }
    long erase_bleedthrough() const { return data_bits(8, 0x08); }
    void erase_bleedthrough(char v) { set_data_bits(8, 0x08, static_cast<unsigned char>(v)); }
    long erase_bleedthrough_level() const { return data_bits(8, 0xF0); }
    void erase_bleedthrough_level(char v) { set_data_bits(8, 0xF0, static_cast<unsigned char>(v)); }
    bool background_color_equalization() const { return data_flag(9, 0x01); }
    void background_color_equalization(bool on) { set_data_bits(9, 0x01, on); }
    bool auto_rotation() const { return data_flag(9, 0x02); }
    void auto_rotation(bool on) { set_data_bits(9, 0x02, on); }
    long autocolor_type() const { return data_signed(16, 1); }
    void autocolor_type(char v) { set_data_byte(16, static_cast<unsigned char>(v)); }
    long autocolor_binary_type() const { return data_signed(17, 1); }
    void autocolor_binary_type(char v) { set_data_byte(17, static_cast<unsigned char>(v)); }
    long sensitivity_of_colorgray() const { return data_signed(18, 1); }
    void sensitivity_of_colorgray(char v) { set_data_byte(18, static_cast<unsigned char>(v)); }
    long intensity_of_colorgray() const { return data_signed(19, 1); }
    void intensity_of_colorgray(char v) { set_data_byte(19, static_cast<unsigned char>(v)); }
    long ftf() const { return data_byte(20); }
    void ftf(long v) { set_data_byte(20, static_cast<unsigned char>(v)); }

    // Page 12h, scan mode 2.
    long max_ahead_pages() const { return data_byte(6); }
    void max_ahead_pages(long n) { set_data_byte(6, static_cast<unsigned char>(n)); }
    bool disable_error_recovery_ex() const { return data_flag(7, 0x80); }
    void disable_error_recovery_ex(bool on) { set_data_bits(7, 0x80, on); }

    // Page 10h, OCR mode; the same bit read as MICR wave.
    bool ocr() const { return data_flag(6, 0x01); }
    void ocr(bool on) { set_data_bits(6, 0x01, on); }
    bool micr_wave() const { return ocr(); }
    void micr_wave(bool on) { ocr(on); }

private:
    bool is_get() const;

    InlineBlock<kBlockLength> m_block;
};
