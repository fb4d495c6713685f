// The commands of calibration and maintenance: SET and GET ADJUST DATA
// (the analogue front end's gains, offsets and LED intensities), the
// buffer commands (3Bh) that move blocks of the scanner's memory, the
// service command (firmware name and version) and the error history.
//
// Adjust data, 40-byte form (identification 3), one 20-byte block per
// side, front first: 0-3 gains 1-4, 4-7 offsets 1-4 (signed bytes), 8-9
// red, 10-11 green, 12-13 blue LED, 14-19 LEDs 1-3 (signed 16-bit). The
// 96-byte form has 48 bytes per side; only setters address it: 16-21
// offsets 1-6, 32-33 red, 34-35 green, 36-37 blue LED, 38-39 current LED.
//
// Buffer commands: CDB byte 2 the buffer, bytes 3-5 the offset, 6-8 the
// transfer length; the direction is the execution's.
//
// Error history, 192 bytes: 16 entries of 12 bytes: 0-1 year, 2 month,
// 3 day, 4 hour, 5 minute, 6 second, 8-11 the error code as four
// characters; an entry whose code is four zero bytes ends the list.
#pragma once

#include <memory>

#include "Command/Command.h"

class CAdjustCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kBlockLength = 96;

    // GET ADJUST DATA of `length` bytes (at most 96) for `identification`.
    CAdjustCmd(long length, long identification);
    // E0h for a read execution, E1h otherwise, with the identification
    // given at construction and the data length.
    void I_am_in(tagEXEC_TYPE type) override;
    // CDB bytes 4-5 only; I_am_in writes the constructed one again.
    void transfer_identification(long id);
    // Data length, capacity and CDB bytes 6-8 (at most 96).
    void parameter_list_length(long n);

    long gain1_f() const { return data_signed(0, 1); }
    void gain1_f(char v) { set_data_byte(0, static_cast<unsigned char>(v)); }
    long gain2_f() const { return data_signed(1, 1); }
    void gain2_f(char v) { set_data_byte(1, static_cast<unsigned char>(v)); }
    long gain3_f() const { return data_signed(2, 1); }
    void gain3_f(char v) { set_data_byte(2, static_cast<unsigned char>(v)); }
    long gain4_f() const { return data_signed(3, 1); }
    void gain4_f(char v) { set_data_byte(3, static_cast<unsigned char>(v)); }
    long offset1_f() const { return data_signed(4, 1); }
    void offset1_f(char v) { set_data_byte(4, static_cast<unsigned char>(v)); }
    long offset2_f() const { return data_signed(5, 1); }
    void offset2_f(char v) { set_data_byte(5, static_cast<unsigned char>(v)); }
    long offset3_f() const { return data_signed(6, 1); }
    void offset3_f(char v) { set_data_byte(6, static_cast<unsigned char>(v)); }
    long offset4_f() const { return data_signed(7, 1); }
    void offset4_f(char v) { set_data_byte(7, static_cast<unsigned char>(v)); }
    long red_led_f() const { return data_signed(8, 2); }
    void red_led_f(short v) { set_data_field(8, 2, static_cast<unsigned short>(v)); }
    long green_led_f() const { return data_signed(10, 2); }
    void green_led_f(short v) { set_data_field(10, 2, static_cast<unsigned short>(v)); }
    long blue_led_f() const { return data_signed(12, 2); }
    void blue_led_f(short v) { set_data_field(12, 2, static_cast<unsigned short>(v)); }
    long led_f1() const { return data_signed(14, 2); }
    void led_f1(short v) { set_data_field(14, 2, static_cast<unsigned short>(v)); }
    long led_f2() const { return data_signed(16, 2); }
    void led_f2(short v) { set_data_field(16, 2, static_cast<unsigned short>(v)); }
    long led_f3() const { return data_signed(18, 2); }
    void led_f3(short v) { set_data_field(18, 2, static_cast<unsigned short>(v)); }

    long gain1_b() const { return data_signed(20, 1); }
    void gain1_b(char v) { set_data_byte(20, static_cast<unsigned char>(v)); }
    long gain2_b() const { return data_signed(21, 1); }
    void gain2_b(char v) { set_data_byte(21, static_cast<unsigned char>(v)); }
    long gain3_b() const { return data_signed(22, 1); }
    void gain3_b(char v) { set_data_byte(22, static_cast<unsigned char>(v)); }
    long gain4_b() const { return data_signed(23, 1); }
    void gain4_b(char v) { set_data_byte(23, static_cast<unsigned char>(v)); }
    long offset1_b() const { return data_signed(24, 1); }
    void offset1_b(char v) { set_data_byte(24, static_cast<unsigned char>(v)); }
    long offset2_b() const { return data_signed(25, 1); }
    void offset2_b(char v) { set_data_byte(25, static_cast<unsigned char>(v)); }
    long offset3_b() const { return data_signed(26, 1); }
    void offset3_b(char v) { set_data_byte(26, static_cast<unsigned char>(v)); }
    long offset4_b() const { return data_signed(27, 1); }
    void offset4_b(char v) { set_data_byte(27, static_cast<unsigned char>(v)); }
    long red_led_b() const { return data_signed(28, 2); }
    void red_led_b(short v) { set_data_field(28, 2, static_cast<unsigned short>(v)); }
    long green_led_b() const { return data_signed(30, 2); }
    void green_led_b(short v) { set_data_field(30, 2, static_cast<unsigned short>(v)); }
    long blue_led_b() const { return data_signed(32, 2); }
    void blue_led_b(short v) { set_data_field(32, 2, static_cast<unsigned short>(v)); }
    long led_b1() const { return data_signed(34, 2); }
    void led_b1(short v) { set_data_field(34, 2, static_cast<unsigned short>(v)); }
    long led_b2() const { return data_signed(36, 2); }
    void led_b2(short v) { set_data_field(36, 2, static_cast<unsigned short>(v)); }
    long led_b3() const { return data_signed(38, 2); }
    void led_b3(short v) { set_data_field(38, 2, static_cast<unsigned short>(v)); }

    // The 96-byte form.
    void offset1_f2(char v) { set_data_byte(16, static_cast<unsigned char>(v)); }
    void offset2_f2(char v) { set_data_byte(17, static_cast<unsigned char>(v)); }
    void offset3_f2(char v) { set_data_byte(18, static_cast<unsigned char>(v)); }
    void offset4_f2(char v) { set_data_byte(19, static_cast<unsigned char>(v)); }
    void offset5_f2(char v) { set_data_byte(20, static_cast<unsigned char>(v)); }
    void offset6_f2(char v) { set_data_byte(21, static_cast<unsigned char>(v)); }
    void red_led_f2(short v) { set_data_field(32, 2, static_cast<unsigned short>(v)); }
    void green_led_f2(short v) { set_data_field(34, 2, static_cast<unsigned short>(v)); }
    void blue_led_f2(short v) { set_data_field(36, 2, static_cast<unsigned short>(v)); }
    void current_led_f(short v) { set_data_field(38, 2, static_cast<unsigned short>(v)); }
    void offset1_b2(char v) { set_data_byte(64, static_cast<unsigned char>(v)); }
    void offset2_b2(char v) { set_data_byte(65, static_cast<unsigned char>(v)); }
    void offset3_b2(char v) { set_data_byte(66, static_cast<unsigned char>(v)); }
    void offset4_b2(char v) { set_data_byte(67, static_cast<unsigned char>(v)); }
    void offset5_b2(char v) { set_data_byte(68, static_cast<unsigned char>(v)); }
    void offset6_b2(char v) { set_data_byte(69, static_cast<unsigned char>(v)); }
    void red_led_b2(short v) { set_data_field(80, 2, static_cast<unsigned short>(v)); }
    void green_led_b2(short v) { set_data_field(82, 2, static_cast<unsigned short>(v)); }
    void blue_led_b2(short v) { set_data_field(84, 2, static_cast<unsigned short>(v)); }
    void current_led_b(short v) { set_data_field(86, 2, static_cast<unsigned short>(v)); }

private:
    long m_identification;
    InlineBlock<kBlockLength> m_block;
};

// One buffer transfer (buffer 10h, offset 080000h) of an owned buffer.
class CBufferCmd : public CCommand {
public:
    using CCommand::operator=;
    // 3Bh and nine zero bytes, no data.
    CBufferCmd();
    // Takes `data` (from array new) and transfers `length` bytes of it.
    CBufferCmd(unsigned char* data, long length);

private:
    std::unique_ptr<unsigned char[]> m_buffer;
};

// A transfer of `total` bytes of an owned buffer in 8192-byte blocks from
// offset 080000h of buffer 10h on: transfer a block, call next(), while
// end() is true. Each block carries its own length in CDB bytes 6-8, so a
// short last block never asks the device for more than the buffer holds.
class CBufferCmd2 : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kBlockSize = 8192;

    // Takes `data` (from array new) of `total` bytes.
    CBufferCmd2(unsigned char* data, long total);
    // True while bytes remain.
    bool end() const { return m_remaining > 0; }
    // After a block: moves to the next one (offset and length in the CDB).
    void next();

private:
    long block_length() const;
    // The CDB and the block for the bytes from m_done on.
    void block();

    std::unique_ptr<unsigned char[]> m_buffer;
    long m_remaining;
    long m_done = 0;
};

// SERVICE (FFh): CDB byte 2 the sub-code, bytes 3-5 the argument, bytes 6-8
// the length, over the caller's buffer. Sub-code CFh reads the firmware
// identification, 24 bytes: 0-15 the name, 16-23 the version (argument 0
// the main firmware, 1 the sub firmware).
class CServiceCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr char kFirmwareIdentification = static_cast<char>(0xCF);
    static constexpr long kFirmNameSize = 17;    // 16 characters and a zero
    static constexpr long kFirmVersionSize = 9;  // 8 characters and a zero

    CServiceCmd(char subcode, long argument, char* data, long length);
    char* firm_name(char* out) const;
    char* firm_version(char* out) const;
};

// ERROR HISTORY: FDh reads it (192 bytes), FEh writes it.
class CErrorHistoryCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kHistoryLength = 192;
    static constexpr long kEntryLength = 12;

    // Over the embedded zeroed block.
    CErrorHistoryCmd();
    // Over the caller's buffer of `length` bytes (192 when not given).
    explicit CErrorHistoryCmd(char* buffer, long length = kHistoryLength);
    // FDh for a read execution; FEh and CDB byte 8 cleared otherwise.
    void I_am_in(tagEXEC_TYPE type) override;
    // Logs one line per entry up to the first without a code.
    void dump_data() const;

private:
    InlineBlock<kHistoryLength> m_block;
};
