// INQUIRY (12h): the standard answer (vendor, product and revision) and,
// with EVPD set, the vendor page F0h (basic resolutions, largest window,
// flatbed and wireless abilities).
//
// Standard answer: bytes 16-31 the product identification, 16 characters,
// space-padded. Vendor page F0h: 5-6 basic x dpi, 7-8 basic y dpi (unsigned
// 16-bit), 20-23 maximum window width and 24-27 maximum length (signed
// 32-bit, dots of the basic resolution), 31 bit 7 flatbed, 32 bit 4
// wireless, 48-51 real window width.
#pragma once

#include "Command/Command.h"

class CInquiryCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kBlockLength = 64;
    static constexpr long kVendorPage = 0xF0;
    // Bytes scanner_name writes: the product identification and a zero.
    static constexpr long kScannerNameSize = 17;

    // The standard INQUIRY over a zeroed embedded block.
    CInquiryCmd();
    // Wraps a received command and the host's buffer (capacity 0).
    CInquiryCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);
    const char* name() const override { return "CInquiryCmd"; }

    // CDB byte 1 bit 0, with page F0h when on and 00h when off.
    void evpd(bool on);
    bool evpd() const { return (m_cdb[1] & 1) != 0; }
    void page_code(char page) { m_cdb[2] = static_cast<unsigned char>(page); }
    // CDB byte 4 and the data length and capacity, all cut to the block.
    void allocation_length(long n);
    long allocation_length() const { return m_cdb[4]; }

    // Copies the 16 product characters (trailing spaces kept) and a zero
    // into `out` (kScannerNameSize bytes) and returns it.
    char* scanner_name(char* out) const;

    long basic_xdpi() const { return static_cast<long>(data_field(5, 2)); }
    long basic_ydpi() const { return static_cast<long>(data_field(7, 2)); }
    long window_width() const { return data_signed(20, 4); }
    void window_width(long v) { set_data_field(20, 4, static_cast<unsigned long>(v)); }
    long window_length() const { return data_signed(24, 4); }
    void window_length(long v) { set_data_field(24, 4, static_cast<unsigned long>(v)); }
    bool has_flatbed() const { return data_flag(31, 0x80); }
    bool wireless() const { return data_flag(32, 0x10); }
    void wireless(bool on) { set_data_bits(32, 0x10, on); }
    long real_window_width() const { return data_signed(48, 4); }
    void real_window_width(long v) { set_data_field(48, 4, static_cast<unsigned long>(v)); }

private:
    InlineBlock<kBlockLength> m_block;
};
