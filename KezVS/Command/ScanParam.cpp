/*
 * Builds SET SCAN PARAMETER commands over an inline block or an owned heap buffer, or wraps a
 * received command around the host's memory. I_am_in then picks the direction by rewriting the
 * opcode alone, so page, identification and length stay as built.
 */
#include "Command/ScanParam.h"

#include "Command/CommandLog.h"

namespace {
constexpr unsigned char kGetScanParameter = 0xE4;
constexpr unsigned char kSetScanParameter = 0xE5;
constexpr long kTextField = 45;
constexpr unsigned long kPaperLengthBits = 0x7FFFFFFF;

}  // namespace

CScanParam::CScanParam() : CScanParam(SCAN_BOTH, 0) {}

CScanParam::CScanParam(tagPAGE_CODE_TYPE page, unsigned short identification) {
    const long length = page == IMPRINTER_TEXT ? kTextPageLength : kPageLength;
    // The identification goes in high byte first: 0301h puts 03h in byte 4 and 01h in byte 5,
    // which read back as head 3, back side.
    build_cdb({kSetScanParameter, 0, page, 0, static_cast<unsigned char>(identification >> 8),
               static_cast<unsigned char>(identification), 0, 0, static_cast<unsigned char>(length), 0});
    use_block(m_block.bytes, m_block.size(), length, kBlockLength);
}

CScanParam::CScanParam(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, data_length);
}

void CScanParam::dump_title() const { CommandLog(CommandLogStream::General, "ScanParameter"); }

void CScanParamCdb::I_am_in(tagEXEC_TYPE type) { m_cdb[0] = type == EXEC_READ ? kGetScanParameter : kSetScanParameter; }

void CScanParamCdb::identification(unsigned short id) {
    m_cdb[4] = static_cast<unsigned char>(id >> 8);
    m_cdb[5] = static_cast<unsigned char>(id);
}

void CScanParam::maximum_paper_length(long micrometres) {
    // Bit 31 shares the field, so it is carried over: 80000000h with 355600 becomes 80056D10h.
    const unsigned long kept = data_field(12, 4) & ~kPaperLengthBits;
    set_data_field(12, 4, kept | (static_cast<unsigned long>(micrometres) & kPaperLengthBits));
}

void CScanParam::strings(const char* text) { set_data_text(kTextField, kTextLength, text); }

void CScanParam::strings(char* buffer, long length) const {
    if (buffer == nullptr || length <= 0) return;
    const long n = length <= kTextLength ? length - 1 : kTextLength;
    data_text(kTextField, n, buffer);
}

CImprintParam::CImprintParam() : m_buffer(new unsigned char[kBufferLength]()) {
    // Bytes 7-8 spell the length, 01h 40h = 256 + 64 = 320, and must agree with kPageLength.
    build_cdb({kSetScanParameter, 0, CScanParam::IMPRINTER_PARAMETER, 0, 0, 0, 0, 0x01, 0x40, 0});
    use_block(m_buffer.get(), kBufferLength, kPageLength, kPageLength);
}

const char* CImprintParam::text(long pos, long length) {
    // Clearing all 256 bytes leaves no tail of a longer earlier text, and keeps a zero after even
    // the 96-byte field.
    std::memset(m_text, 0, sizeof m_text);
    data_text(pos, length, m_text);
    return m_text;
}

void CImprintParam::text(long pos, long length, const char* value) { set_data_text(pos, length, value); }
