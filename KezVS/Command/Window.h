// SET WINDOW (24h) and GET WINDOW (25h): one side's resolution, area, tone,
// image composition, compression and vendor flags.
//
// Window block, 52 bytes: an 8-byte header (bytes 6-7 the descriptor
// length, as the host sends it) and one descriptor. Positions and lengths
// are machine units (1/mud inch), signed 32-bit.
//
//   8 window identifier (bit 0 side, bit 1 side / resampling, bit 2
//     resampling after scan, bits 4-7 the new identifier)
//   10-11 x dpi, 12-13 y dpi (signed 16-bit), 14-17 x offset, 18-21 y offset,
//   22-25 width, 26-29 length, 30 brightness, 31 threshold, 32 contrast,
//   33 image composition (0 line art, 1 dithered, 2 gray, 5 colour),
//   34 bits per pixel, 37 bit 7 RIF, 40 compression type (80h JPEG),
//   41 compression argument (JPEG quality), 42-45 processing progress,
//   48-49 rotation, 50 bit 7 high speed, bit 3 GRC, bit 2 through GRC,
//   bits 0-1 AE mode.
//
// The window identifier travels in data byte 8 for SET WINDOW and in CDB
// byte 5 for GET WINDOW; I_am_in rebuilds the CDB for the direction and
// moves it.
#pragma once

#include "Command/Command.h"

class CWindow : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kWindowLength = 52;

    // GET WINDOW over a zeroed embedded block.
    CWindow();
    // Wraps a received command and the host's buffer.
    CWindow(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    const char* name() const override { return "CWindow"; }
    void dump_title() const override;
    void I_am_in(tagEXEC_TYPE type) override;

    // The identifier byte where the operation code places it; 0 (and no
    // write) for an operation code other than 24h and 25h.
    long window_identifier() const { return identifier_bits(0xFF); }
    void window_identifier(char id) { set_identifier_bits(0xFF, static_cast<unsigned char>(id)); }
    bool window_identifier_side() const { return identifier_bits(0x01) != 0; }
    void window_identifier_side(bool on) { set_identifier_bits(0x01, on); }
    bool side() const { return identifier_bits(0x02) != 0; }
    void side(bool on) { set_identifier_bits(0x02, on); }
    bool resampling() const { return side(); }
    void resampling(bool on) { side(on); }
    bool resampling_after_scan() const { return identifier_bits(0x04) != 0; }
    void resampling_after_scan(bool on) { set_identifier_bits(0x04, on); }
    long window_identifier_new() const { return identifier_bits(0xF0); }
    void window_identifier_new(char id) { set_identifier_bits(0xF0, static_cast<unsigned char>(id)); }
    // Identifier 0, and any operation code other than 24h and 25h.
    bool I_am_front_window() const { return window_identifier() == 0; }
    bool I_am_back_window() const { return window_identifier() != 0; }

    short xdpi() const { return static_cast<short>(data_signed(10, 2)); }
    void xdpi(short dpi) { set_data_field(10, 2, static_cast<unsigned short>(dpi)); }
    short ydpi() const { return static_cast<short>(data_signed(12, 2)); }
    void ydpi(short dpi) { set_data_field(12, 2, static_cast<unsigned short>(dpi)); }
    short dpi() const { return xdpi(); }
    void dpi(short dpi);
    long xoffset() const { return data_signed(14, 4); }
    void xoffset(long v) { set_data_field(14, 4, static_cast<unsigned long>(v)); }
    long yoffset() const { return data_signed(18, 4); }
    void yoffset(long v) { set_data_field(18, 4, static_cast<unsigned long>(v)); }
    long width() const { return data_signed(22, 4); }
    void width(long v) { set_data_field(22, 4, static_cast<unsigned long>(v)); }
    long length() const { return data_signed(26, 4); }
    void length(long v) { set_data_field(26, 4, static_cast<unsigned long>(v)); }

    // Brightness and contrast clamp to 0-255.
    long brightness() const { return data_byte(30); }
    void brightness(long v) { set_data_byte(30, clampByte(v)); }
    long threshold() const { return data_signed(31, 1); }
    void threshold(char v) { set_data_byte(31, static_cast<unsigned char>(v)); }
    long contrast() const { return data_byte(32); }
    void contrast(long v) { set_data_byte(32, clampByte(v)); }
    long image_composition() const { return data_signed(33, 1); }
    void image_composition(char v) { set_data_byte(33, static_cast<unsigned char>(v)); }
    long bpp() const { return data_byte(34); }
    void bpp(char v) { set_data_byte(34, static_cast<unsigned char>(v)); }
    bool rif() const { return data_flag(37, 0x80); }
    void rif(bool on) { set_data_bits(37, 0x80, on); }
    long compression_type() const { return data_byte(40); }
    void compression_type(long v) { set_data_byte(40, static_cast<unsigned char>(v)); }
    long compression_argument() const { return data_byte(41); }
    void compression_argument(long v) { set_data_byte(41, static_cast<unsigned char>(v)); }
    long image_processing_progress() const { return data_signed(42, 4); }
    void image_processing_progress(long v) { set_data_field(42, 4, static_cast<unsigned long>(v)); }
    long rotation() const { return static_cast<long>(data_field(48, 2)); }
    void rotation(long v) { set_data_field(48, 2, static_cast<unsigned long>(v)); }
    bool high_speed() const { return data_flag(50, 0x80); }
    void high_speed(bool on) { set_data_bits(50, 0x80, on); }
    bool grc() const { return data_flag(50, 0x08); }
    bool through_grc() const { return data_flag(50, 0x04); }
    void through_grc(bool on) { set_data_bits(50, 0x04, on); }
    long AEmode() const { return data_bits(50, 0x03); }
    void AEmode(char mode) { set_data_bits(50, 0x03, static_cast<unsigned char>(mode)); }

    // Views of the image composition.
    long spp() const { return image_composition() == kColour ? 3 : 1; }
    long bps() const { return image_composition() < kGray ? 1 : 8; }
    // 3 sets colour, 1 gray; other values change nothing.
    void spp(char n);
    // 1 sets line art with 1 bit; 8 keeps colour or sets gray, with 8
    // bits; other values change nothing.
    void bps(char n);
    bool error_diffusion() const { return image_composition() == kDithered; }
    // Only on a black-and-white window: dithered or line art.
    void error_diffusion(bool on);
    bool pramix() const { return image_composition() == kLineArt && AEmode() == 3; }
    // Only on a black-and-white window: on sets line art and both AE-mode
    // bits, off clears the bits.
    void pramix(bool on);

private:
    static constexpr char kLineArt = 0, kDithered = 1, kGray = 2, kColour = 5;
    static unsigned char clampByte(long v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }
    bool black_and_white() const { return image_composition() == kLineArt || image_composition() == kDithered; }
    long identifier_bits(unsigned char mask) const;
    void set_identifier_bits(unsigned char mask, unsigned long value);

    InlineBlock<kWindowLength> m_block;
};
