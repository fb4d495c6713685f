/*
 * Builds the calibration and maintenance commands, keeping the length in the CDB in step with the
 * data block attached to each. Adjust data and error history can live in a block inside the
 * object, buffer transfers own the array they are given, and the service command works over the
 * caller's memory. I_am_in picks the read or write opcode for adjust data and history. The
 * block-wise transfer is a small state machine: its constructor prepares the first block and
 * next() each later one.
 */
#include "Command/CalibrationCmds.h"

#include "Command/CommandFields.h"
#include "Command/CommandLog.h"

namespace {
constexpr unsigned char kGetAdjustData = 0xE0;
constexpr unsigned char kSetAdjustData = 0xE1;
constexpr unsigned char kBuffer = 0x3B;
constexpr unsigned char kService = 0xFF;
constexpr unsigned char kReadHistory = 0xFD;
constexpr unsigned char kWriteHistory = 0xFE;
// CDB bytes 2-5 of a block: buffer 10h, offset 080000h plus the bytes done.
constexpr unsigned long kBlockBase = 0x10080000;
constexpr long kFirmNameField = 0;
constexpr long kFirmVersionField = 16;

// A negative length becomes 0 here, since the callers cast the result to unsigned.
long clampLength(long n, long limit) { return n < 0 ? 0 : n > limit ? limit : n; }
}  // namespace

CAdjustCmd::CAdjustCmd(long length, long identification) : m_identification(identification) {
    // The clamped value goes to both CDB and block: a length of 200 becomes 96, 60h in byte 8.
    const long n = clampLength(length, kBlockLength);
    build_cdb({kGetAdjustData, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    SetWORD(m_cdb, 4, static_cast<unsigned short>(identification));
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(n));
    use_block(m_block.bytes, m_block.size(), n, n);
}

void CAdjustCmd::I_am_in(tagEXEC_TYPE type) {
    // Rebuilding zeroes the other CDB bytes, so identification and length must be written again
    // after it.
    build_cdb({type == EXEC_READ ? kGetAdjustData : kSetAdjustData, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    SetWORD(m_cdb, 4, static_cast<unsigned short>(m_identification));
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
}

void CAdjustCmd::transfer_identification(long id) { SetWORD(m_cdb, 4, static_cast<unsigned short>(id)); }

void CAdjustCmd::parameter_list_length(long n) {
    set_data_length(n);
    set_capacity(n);
    // Written last and from m_data_length, not n, so the CDB states the length the command
    // actually holds.
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
}

CBufferCmd::CBufferCmd() { build_cdb({kBuffer, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

CBufferCmd::CBufferCmd(unsigned char* data, long length) : m_buffer(data) {
    build_cdb({kBuffer, 0, 0x10, 0x08, 0, 0, 0, 0, 0, 0});
    use_block(data, length, length, 0);
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(m_data_length));
}

CBufferCmd2::CBufferCmd2(unsigned char* data, long total)
    : m_buffer(data), m_remaining(data != nullptr && total > 0 ? total : 0) {
    build_cdb({kBuffer, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    block();
}

long CBufferCmd2::block_length() const { return m_remaining < kBlockSize ? m_remaining : kBlockSize; }

void CBufferCmd2::block() {
    const long length = block_length();
    // One addition moves the offset while the top byte still names the buffer: after 8192 bytes
    // the value is 10082000h.
    SetDWORD(m_cdb, 2, static_cast<long>(kBlockBase + static_cast<unsigned long>(m_done)));
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(length));
    use_block(length > 0 ? m_buffer.get() + m_done : nullptr, length, length, 0);
}

void CBufferCmd2::next() {
    // Taken before the counters change, because block_length() depends on m_remaining. A total of
    // 20000 goes as 8192, 8192 and 3616 bytes.
    const long step = block_length();
    m_remaining -= step;
    m_done += step;
    block();
}

CServiceCmd::CServiceCmd(char subcode, long argument, char* data, long length) {
    build_cdb({kService, 0, static_cast<unsigned char>(subcode), 0, 0, 0, 0, 0, 0, 0});
    SetTriBYTE(m_cdb, 3, static_cast<unsigned long>(argument) & 0xFFFFFF);
    // Clamped rather than masked like the argument: a length of 1000000h would mask to 0.
    SetTriBYTE(m_cdb, 6, static_cast<unsigned long>(clampLength(length, 0xFFFFFF)));
    use_block(reinterpret_cast<unsigned char*>(data), length, length, length);
}

char* CServiceCmd::firm_name(char* out) const {
    // `out` needs room for kFirmNameSize bytes, the closing zero included.
    data_text(kFirmNameField, kFirmNameSize - 1, out);
    return out;
}

char* CServiceCmd::firm_version(char* out) const {
    data_text(kFirmVersionField, kFirmVersionSize - 1, out);
    return out;
}

CErrorHistoryCmd::CErrorHistoryCmd() {
    build_cdb({kReadHistory, 0, 0x80, 0x22, 0, 0, 0, 0, kHistoryLength, 0});
    use_block(m_block.bytes, m_block.size(), kHistoryLength, 0);
}

CErrorHistoryCmd::CErrorHistoryCmd(char* buffer, long length) {
    build_cdb({kReadHistory, 0, 0x80, 0x22, 0, 0, 0, 0, kHistoryLength, 0});
    use_block(reinterpret_cast<unsigned char*>(buffer), length, kHistoryLength, 0);
}

void CErrorHistoryCmd::I_am_in(tagEXEC_TYPE type) {
    if (type == EXEC_READ) {
        m_cdb[0] = kReadHistory;
    } else {
        m_cdb[0] = kWriteHistory;
        m_cdb[8] = 0;
    }
}

void CErrorHistoryCmd::dump_data() const {
    for (long entry = 0; entry < kHistoryLength / kEntryLength; ++entry) {
        const long at = entry * kEntryLength;
        // Tests all four code bytes as one number and stops the loop, so entries after an empty
        // one are not logged.
        if (data_field(at + 8, 4) == 0) break;
        char code[5];
        data_text(at + 8, 4, code);
        CommandLog(CommandLogStream::General, "%d/%d/%d %d:%d:%d:ERROR[%c%c%c%c]", static_cast<int>(data_field(at, 2)),
                   data_byte(at + 2), data_byte(at + 3), data_byte(at + 4), data_byte(at + 5), data_byte(at + 6),
                   code[0], code[1], code[2], code[3]);
    }
}
