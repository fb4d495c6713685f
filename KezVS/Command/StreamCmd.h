// READ (28h) and SEND (2Ah): every kind of data that moves between host,
// virtual scanner and scanner, selected by a data type (CDB byte 2) and a
// 16-bit qualifier (CDB bytes 4-5); CDB bytes 6-8 the transfer length. One
// object serves both directions: its operation code follows the direction
// it is executed in.
//
// The data block is owned by the command (allocated by a constructor or an
// initialiser, or handed over with attach_buffer) or a caller's buffer.
// Every field accessor is bounded by the block, so an answer shorter than
// its layout (a scanner that answers one eject byte, say) reads 0 past its
// end and is never written past it.
//
// Layouts (32-bit fields signed, big-endian, machine units):
//   80h area information, 16 bytes: qualifier 0 (and 16, 18, 40h, 41h)
//       upper-left x, y, width, length; 1 (17, 19) margins left, top,
//       right, bottom; 4 (20, 22) as 0 with the paper length in 12-15, -1
//       while unknown; 5 and 7 (21, 23) four points, 32 bytes: upper-left,
//       upper-right, lower-left, lower-right, x before y.
//   84h operation panel: qualifier 0, 8 bytes: byte 0 keys (7 start,
//       6 stop, 3 up, 2 down, 1 left, 0 right; bit 0 also set-or-clear
//       when the host writes), byte 1 mode, byte 2 bit 1 stop key enabled;
//       102 (128 bytes) and 104-106 (1024 bytes) panel texts, 16-bit units
//       low byte first.
//   85h patch code, 2 bytes: byte 0 bit 7 found, bits 0-3 the type.
//   86h MICR information: as reported, handed on unread.
//   8Ch 128 bytes: qualifier 0 counters (4-7 paper, 68-71 paper count at
//       the last roller change, 108-123 serial number); 1 user data (16-19
//       maximum paper length in micrometres, 44-45 vertical scaling,
//       8000h = 100 %); 97h MICR text, zero-terminated; 98h image
//       information (byte 0: bit 0 front blank, bit 1 back blank, bit 2
//       the side, bits 4-7 rotation in quarter turns); 99h batch status
//       (0-3 skipped pages, 4-7 pages, 8 status, 9 bit 0 scan done).
//   90h shading data, 10244 bytes: byte 0 bit 0 side (0 front), bits 2-3
//       colour plane, bit 6 black reference; from byte 4 the values.
//   9Bh edge information, 16 bytes: change points x and y, front then back.
//   A1h eject information, 2 bytes: byte 0 bit 0 ejected, bit 7 double feed.
//   A8h complete image information: byte 0 bit 7.
//   03h gamma table, 256 bytes, input level i to output byte i; the
//       qualifier (CDB byte 4) bit 7 downloaded, bit 6 back, bits 0-5 the
//       colour (2 gray, 4 blue, 8 green, 16 red).
#pragma once

#include <memory>

#include "Command/Command.h"

class CStreamCmd : public CCommand {
public:
    using CCommand::operator=;

    enum enumTransferDataType : long {
        IMAGE = 0x00,
        GAMMA = 0x03,
        AREA_INFORMATION = 0x80,
        OPERATION_PANEL = 0x84,
        PATCH_CODE = 0x85,
        MICR_INFORMATION = 0x86,
        USER_DATA = 0x8C,
        SHADING_DATA = 0x90,
        EDGE_INFORMATION = 0x9B,
        EJECT_INFORMATION = 0xA1,
        COMPLETE_IMAGE_INFORMATION = 0xA8,
    };
    // Qualifiers; their meaning depends on the data type.
    enum enumTransferIdentification : long {
        IMAGE_AREA = 0x00,
        MARGIN = 0x01,
        PAPER_INFORMATION = 0x04,
        FOUR_POINTS = 0x05,
        FOUR_POINTS_BEFORE = 0x07,
        PANEL = 0x00,
        PANEL_TITLE = 102,
        PANEL_TEXT = 104,
        COUNTERS = 0x00,
        USER_SETTINGS = 0x01,
        MICR_TEXT = 0x97,
        IMAGE_INFORMATION = 0x98,
        BATCH_STATUS = 0x99,
        GAMMA_GRAY = 2,
        GAMMA_BLUE = 4,
        GAMMA_GREEN = 8,
        GAMMA_RED = 16,
    };
    enum enumSIDE_TYPE : long { SIDE_FRONT = 0, SIDE_BACK = 1 };
    enum enumRGB_TYPE : long { RGB_PLANE1 = 0, RGB_PLANE2 = 1, RGB_PLANE3 = 2 };

    static constexpr long kShadingLength = 10244;
    static constexpr long kShadingValues = 10240;
    static constexpr long kGammaLength = 256;
    // Bytes serial_number writes: 16 characters and a zero.
    static constexpr long kSerialNumberSize = 17;

    // READ of data type 0, qualifier 0, transfer length 0, no buffer.
    CStreamCmd();
    // Wraps a received command and the caller's buffer (capacity its length).
    CStreamCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    // READ of image data over the caller's buffer.
    CStreamCmd(unsigned char* buffer, long length);
    // A 10-byte CDB and an owned zeroed buffer of its transfer length.
    explicit CStreamCmd(const unsigned char* cdb);
    // READ of a data type with an owned zeroed buffer of the type's answer
    // size (none for a type without one), its size in the CDB.
    CStreamCmd(long type, long qualifier);
    // As above by the table that clone uses: a gamma table works on the
    // caller's buffer (not owned), MICR information owns `length` bytes,
    // every operation-panel answer gets 8 bytes and edge information none.
    CStreamCmd(long type, long qualifier, unsigned char* buffer, long length);
    ~CStreamCmd() override = default;

    const char* name() const override { return "CStreamCmd"; }
    // 28h for a read execution, 2Ah for any other; nothing else changes.
    void I_am_in(tagEXEC_TYPE type) override;
    // A command built by the clone table with this CDB and as many data
    // bytes as it takes; null when that table gives the type no data. A
    // clone of a gamma table shares this command's buffer.
    CCommand* clone() const override;
    // Reads the CDB, then as many data bytes as its transfer length into a
    // new owned buffer; nothing changes when the record is short.
    bool deserialize(std::FILE* file) override;

    // READ of user data (8Ch, qualifier 1) into a new owned 128-byte buffer.
    void userdata_init();
    // READ of a gamma table for `side` and `colour` into a new owned
    // identity table; returns 0.
    long gamma_init(enumSIDE_TYPE side, enumTransferIdentification colour);
    // Takes ownership of `buffer` (from array new): it becomes the block,
    // its length the data length, capacity and transfer length.
    void attach_buffer(unsigned char* buffer, long length);
    // Replaces the block by an owned copy of `text` with its terminator
    // and one spare zero; the block's size is the data length. The CDB
    // stays.
    void micr_text(const char* text);
    // The MICR text (the data pointer).
    char* micr_text() { return reinterpret_cast<char*>(m_data); }

    // The data blocks differ: true when either is missing or empty, when
    // their lengths differ (each logged with a source line), or when their
    // bytes differ.
    bool operator!=(const CCommand& other) const;

    long transfer_data_type() const { return m_cdb[2]; }
    void transfer_data_type(enumTransferDataType type) { m_cdb[2] = static_cast<unsigned char>(type); }
    long transfer_identification() const { return m_cdb[4] << 8 | m_cdb[5]; }
    void transfer_identification(enumTransferIdentification id);

    // Gamma qualifier.
    bool gamma_download() const { return (m_cdb[4] & 0x80) != 0; }
    bool gamma_back() const { return (m_cdb[4] & 0x40) != 0; }
    long gamma_colortype() const { return m_cdb[4] & 0x3F; }

    // 80h area information; the autosize_ names address the same bytes.
    long areainfo_upperleftx() const { return data_signed(0, 4); }
    void areainfo_upperleftx(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long areainfo_upperlefty() const { return data_signed(4, 4); }
    void areainfo_upperlefty(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long areainfo_width() const { return data_signed(8, 4); }
    void areainfo_width(long v) { set_data_field(8, 4, static_cast<unsigned long>(v)); }
    long areainfo_length() const { return data_signed(12, 4); }
    void areainfo_length(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }
    long autosize_upperleftx() const { return areainfo_upperleftx(); }
    void autosize_upperleftx(long v) { areainfo_upperleftx(v); }
    long autosize_upperlefty() const { return areainfo_upperlefty(); }
    void autosize_upperlefty(long v) { areainfo_upperlefty(v); }
    long autosize_width() const { return areainfo_width(); }
    void autosize_width(long v) { areainfo_width(v); }
    long autosize_length() const { return areainfo_length(); }
    void autosize_length(long v) { areainfo_length(v); }
    long margin_left() const { return data_signed(0, 4); }
    void margin_left(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long margin_top() const { return data_signed(4, 4); }
    void margin_top(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long margin_right() const { return data_signed(8, 4); }
    void margin_right(long v) { set_data_field(8, 4, static_cast<unsigned long>(v)); }
    long margin_bottom() const { return data_signed(12, 4); }
    void margin_bottom(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }
    // Negative while the scanner does not know the length yet.
    long paper_length() const { return data_signed(12, 4); }
    void paper_length(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }
    long p4_upperleftx() const { return data_signed(0, 4); }
    void p4_upperleftx(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long p4_upperlefty() const { return data_signed(4, 4); }
    void p4_upperlefty(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long p4_upperrightx() const { return data_signed(8, 4); }
    void p4_upperrightx(long v) { set_data_field(8, 4, static_cast<unsigned long>(v)); }
    long p4_upperrighty() const { return data_signed(12, 4); }
    void p4_upperrighty(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }
    long p4_lowerleftx() const { return data_signed(16, 4); }
    void p4_lowerleftx(long v) { set_data_field(16, 4, static_cast<unsigned long>(v)); }
    long p4_lowerlefty() const { return data_signed(20, 4); }
    void p4_lowerlefty(long v) { set_data_field(20, 4, static_cast<unsigned long>(v)); }
    long p4_lowerrightx() const { return data_signed(24, 4); }
    void p4_lowerrightx(long v) { set_data_field(24, 4, static_cast<unsigned long>(v)); }
    long p4_lowerrighty() const { return data_signed(28, 4); }
    void p4_lowerrighty(long v) { set_data_field(28, 4, static_cast<unsigned long>(v)); }

    // 84h operation panel.
    bool start_key() const { return data_flag(0, 0x80); }
    bool stop_key() const { return data_flag(0, 0x40); }
    bool up_key() const { return data_flag(0, 0x08); }
    bool down_key() const { return data_flag(0, 0x04); }
    bool left_key() const { return data_flag(0, 0x02); }
    bool right_key() const { return data_flag(0, 0x01); }
    bool set_or_clear() const { return data_flag(0, 0x01); }
    void set_or_clear(bool on) { set_data_bits(0, 0x01, on); }
    long mode() const { return data_signed(1, 1); }
    void mode(char v) { set_data_byte(1, static_cast<unsigned char>(v)); }
    bool enalbe_stop_key() const { return data_flag(2, 0x02); }
    void enable_stop_key(bool on) { set_data_bits(2, 0x02, on); }
    // Writes the text as 16-bit units (the low 16 bits of each character,
    // low byte first, no terminator) from byte 4 (title) or byte 2
    // (panel_json); stops at the end of the block with whole units.
    void title(const wchar_t* text) { write_units(4, text); }
    void panel_json(const wchar_t* text) { write_units(2, text); }

    // 85h patch code.
    bool patchcode() const { return data_flag(0, 0x80); }
    void patchcode(bool on) { set_data_bits(0, 0x80, on); }
    long patchcode_type() const { return data_bits(0, 0x0F); }
    void patchcode_type(long v) { set_data_bits(0, 0x0F, static_cast<unsigned long>(v)); }

    // 8Ch qualifier 0, counters.
    long paper_counter() const { return data_signed(4, 4); }
    void paper_counter(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long part1_counter() const { return data_signed(68, 4); }
    void part1_counter(long v) { set_data_field(68, 4, static_cast<unsigned long>(v)); }
    // Copies the 16 characters and a zero into `out` (kSerialNumberSize
    // bytes) and returns it.
    char* serial_number(char* out) const;
    // 8Ch qualifier 1, user data.
    long maximum_paper_length() const { return data_signed(16, 4); }
    void maximum_paper_length(long v) { set_data_field(16, 4, static_cast<unsigned long>(v)); }
    long vertical_scaling() const { return static_cast<long>(data_field(44, 2)); }
    void vertical_scaling(long v) { set_data_field(44, 2, static_cast<unsigned long>(v)); }
    // 8Ch qualifier 98h, image information of the last page.
    bool image_is_blankpage_front() const { return data_flag(0, 0x01); }
    void image_is_blankpage_front(long v) { set_data_bits(0, 0x01, v != 0); }
    bool image_is_blankpage_back() const { return data_flag(0, 0x02); }
    void image_is_blankpage_back(long v) { set_data_bits(0, 0x02, v != 0); }
    long image_is() const { return data_bits(0, 0x04); }
    void image_is(long side) { set_data_bits(0, 0x04, static_cast<unsigned long>(side)); }
    long angle_of_rotation_is() const { return data_bits(0, 0xF0); }
    void angle_of_rotation_is(long v) { set_data_bits(0, 0xF0, static_cast<unsigned long>(v)); }
    // 8Ch qualifier 99h, batch status.
    long skipped_paper_counter() const { return data_signed(0, 4); }
    void skipped_paper_counter(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long paper_counter2() const { return data_signed(4, 4); }
    void paper_counter2(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long status_is() const { return data_byte(8); }
    void status_is(long v) { set_data_byte(8, static_cast<unsigned char>(v)); }
    bool is_scan_done() const { return data_flag(9, 0x01); }
    void is_scan_done(bool on) { set_data_bits(9, 0x01, on); }

    // 90h shading data. side(true) is the front (bit 0 clear).
    bool side() const { return !data_flag(0, 0x01); }
    void side(bool front) { set_data_bits(0, 0x01, !front); }
    long rgb() const { return data_bits(0, 0x0C); }
    void rgb(enumRGB_TYPE plane) { set_data_bits(0, 0x0C, static_cast<unsigned long>(plane) & 3); }
    void black_or_white(bool black) { set_data_bits(0, 0x40, black); }
    bool black() const { return data_flag(0, 0x40); }
    bool white() const { return !black(); }
    // Copies min(length, 10240) values from byte 4 on (and no further
    // than the block).
    void shading(const unsigned char* values, long length);

    // 9Bh edge information.
    long number_of_change_points_x_front() const { return data_signed(0, 4); }
    void number_of_change_points_x_front(long v) { set_data_field(0, 4, static_cast<unsigned long>(v)); }
    long number_of_change_points_y_front() const { return data_signed(4, 4); }
    void number_of_change_points_y_front(long v) { set_data_field(4, 4, static_cast<unsigned long>(v)); }
    long number_of_change_points_x_back() const { return data_signed(8, 4); }
    void number_of_change_points_x_back(long v) { set_data_field(8, 4, static_cast<unsigned long>(v)); }
    long number_of_change_points_y_back() const { return data_signed(12, 4); }
    void number_of_change_points_y_back(long v) { set_data_field(12, 4, static_cast<unsigned long>(v)); }

    // A1h eject information.
    bool eject() const { return data_flag(0, 0x01); }
    void eject(bool on) { set_data_bits(0, 0x01, on); }
    void paper_is(bool on) { eject(on); }
    bool doublefeed() const { return data_flag(0, 0x80); }
    void doublefeed(bool on) { set_data_bits(0, 0x80, on); }

    // A8h complete image information.
    bool complete_image_info() const { return data_flag(0, 0x80); }
    void complete_image_info(bool on) { set_data_bits(0, 0x80, on); }

private:
    // Takes `buffer` (owned, may be null) as the block of `size` bytes,
    // with that size as data length, capacity and transfer length.
    void own(unsigned char* buffer, long size);
    // Builds READ of `type` and `qualifier` with transfer length 0.
    void build_read(long type, long qualifier);
    void write_units(long pos, const wchar_t* text);

    std::unique_ptr<unsigned char[]> m_buffer;
};
