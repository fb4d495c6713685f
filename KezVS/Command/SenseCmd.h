// REQUEST SENSE (03h) and the fixed-format sense data it answers, the
// record in which every error of the scanner and the virtual scanner
// travels.
//
// Sense data, 14 bytes: byte 0 the valid bit (7) and the response code
// (0-6, 70h current error); byte 2 the ILI bit (5) and the sense key
// (0-3); bytes 3-6 the information field (signed, the residue of a short
// READ); byte 7 the additional length (6); byte 12 the additional sense
// code (ASC), byte 13 its qualifier (ASCQ).
//
// The error setters rewrite the whole record and return 5, the virtual
// scanner's "check condition" result, so a failing operation records its
// error and returns in one step.
#pragma once

#include "Command/Command.h"

class CSenseCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kSenseLength = 14;
    static constexpr long kCheckCondition = 5;

    // REQUEST SENSE over the embedded record, holding the empty sense.
    CSenseCmd();
    // Wraps a received command and the host's buffer: every accessor then
    // works on the host's bytes.
    CSenseCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);

    // Error setters (key / ASC / ASCQ).
    long bad_sequence() { return set_error(5, 0x2C, 0x00); }
    long nomemory() { return set_error(5, 0x55, 0x00); }
    long invalid_param() { return set_error(5, 0x26, 0x00); }
    long nopaper() { return set_error(5, 0x3A, 0x00); }
    long jam() { return set_error(3, static_cast<char>(0x80), 0x00); }
    long doublefeed() { return set_error(3, static_cast<char>(0x81), 0x01); }
    long set_error(char key, char asc, char ascq);
    // The end-of-page report: key 0 with the ILI bit and the residue.
    long information_bytes(long residue);
    // The empty sense: byte 0 F0h, byte 7 = 6, all else 0.
    void clear();

    // Field setters, each changing only its field.
    void valid(char v) { set_data_bits(0, 0x80, static_cast<unsigned char>(v) & 1); }
    void error_code(char code) { set_data_bits(0, 0x7F, static_cast<unsigned char>(code)); }
    void sense_key(char key) { set_data_bits(2, 0x0F, static_cast<unsigned char>(key)); }
    void ILI(bool on) { set_data_bits(2, 0x20, on); }
    void additional_sense_length(char n) { set_data_byte(7, static_cast<unsigned char>(n)); }

    long valid() const { return data_bits(0, 0x80); }
    long error_code() const { return data_bits(0, 0x7F); }
    bool ILI() const { return data_flag(2, 0x20); }
    long sense_key() const { return data_bits(2, 0x0F); }
    long information_bytes() const { return data_signed(3, 4); }
    // Sign-extended bytes: compare them as bytes.
    long additional_sense_length() const { return data_signed(7, 1); }
    long additional_sense_code() const { return data_signed(12, 1); }
    long additional_sense_code_qualifier() const { return data_signed(13, 1); }
    // ASC and ASCQ as one 16-bit value (ASC high), sign-extended.
    long code() const { return data_signed(12, 2); }

    // The ILI bit, or a key with ASC or ASCQ set.
    bool has_error() const;
    bool IsNoPaper() const { return is_error(0x3A, 0x00); }
    bool is_double_feed_error() const { return is_error(0x81, 0x01); }
    bool is_bad_sequence_error() const { return is_error(0x2C, 0x00); }
    bool is_bad_cdb_error() const { return is_error(0x24, 0x00); }
    bool is_power_on_reset_error() const { return is_error(0x29, 0x00); }

private:
    // (ILI, or a key with ASC set) and the pair matches; the key itself
    // is not compared.
    bool is_error(unsigned char asc, unsigned char ascq) const;
    // Writes the whole record: F0h, the key byte, the information, 6, the ASC pair.
    void write_record(unsigned char key_byte, long information, unsigned char asc, unsigned char ascq);

    InlineBlock<kSenseLength> m_block;
};
