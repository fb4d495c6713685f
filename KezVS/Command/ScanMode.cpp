/*
 * Builds the commands that read and set the scanner's modes, each class switching between a read
 * and a write form. I_am_in rebuilds the CDB for the direction about to be executed, while the
 * mode values stay in the data block. In CScanMode the operation code also decides where the page
 * code is kept, so the CDB must be in place before page_code is used.
 */
#include "Command/ScanMode.h"

#include "Command/CommandFields.h"
#include "Command/CommandLog.h"

namespace {
constexpr unsigned char kModeSense = 0x1A;
constexpr unsigned char kModeSelect = 0x15;
constexpr unsigned char kGetScanMode = 0xD5;
constexpr unsigned char kDefineScanMode = 0xD6;
constexpr unsigned char kPageBits = 0x3F;
constexpr long kDefaultMud = 1200;
constexpr long kPageCodeByte = 4;
constexpr long kPageLengthByte = 5;
}  // namespace

CMode::CMode() {
    build_cdb({kModeSense, 0, 0x03, 0, kModeLength, 0});
    use_block(m_block.bytes, m_block.size(), kModeLength, kModeLength);
}

void CMode::dump_title() const { CommandLog(CommandLogStream::General, "Mode"); }

void CMode::I_am_in(tagEXEC_TYPE type) {
    // Any type other than EXEC_READ, EXEC_NONE included, produces the select form.
    if (type == EXEC_READ)
        build_cdb({kModeSense, 0, 0x03, 0, kModeLength, 0});
    else
        build_cdb({kModeSelect, 0x10, 0, 0, kModeLength, 0});
}

long CMode::mud() const {
    const auto units = static_cast<long>(data_field(8, 2));
    // A stored 0 is reported as the default 1200, so callers do not get a zero unit from an
    // unfilled block.
    return units == 0 ? kDefaultMud : units;
}

CScanMode::CScanMode() : CScanMode(OPTION_MODE) {}

CScanMode::CScanMode(tagPAGE_CODE_TYPE page) {
    build_cdb({kDefineScanMode, 0x10, 0, 0, 0x14, 0});
    use_block(m_block.bytes, m_block.size(), 0, kBlockLength);
    // Comes last because it needs the operation code to choose the page's location and the
    // attached block to clamp the data length, which is 0 until this call.
    page_code(page);
}

CScanMode::CScanMode(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, kBlockLength);
}

void CScanMode::dump_title() const { CommandLog(CommandLogStream::General, "ScanMode"); }

bool CScanMode::is_get() const { return m_cdb[0] == kGetScanMode; }

long CScanMode::length(unsigned char page) {
    switch (page) {
    case OCR_MODE:
    case FILTER_MODE2:
    case MICR_MODE: return 24;
    default: return 20;
    }
}

long CScanMode::page_code(unsigned char page) {
    const long n = length(page);
    // The get form names the page in CDB byte 2 and the length in byte 4; the define form puts
    // both in the data block. There, the CDB's own length byte follows only when I_am_in rebuilds
    // it.
    if (is_get()) {
        SetBit(m_cdb, 2, page, kPageBits);
        m_cdb[4] = static_cast<unsigned char>(n);
    } else {
        set_data_bits(kPageCodeByte, kPageBits, page);
        set_data_byte(kPageLengthByte, static_cast<unsigned char>(n));
    }
    // The data length is cut to the block, but the returned value is the page's full length.
    set_data_length(n);
    return n;
}

long CScanMode::page_code() const {
    return is_get() ? bitsOf(m_cdb[2], kPageBits) : data_bits(kPageCodeByte, kPageBits);
}

void CScanMode::I_am_in(tagEXEC_TYPE type) {
    const auto n = static_cast<unsigned char>(m_data_length);
    // page_code() runs while the arguments are evaluated, before build_cdb clears the CDB, so it
    // still finds the page where the old operation code keeps it.
    if (type == EXEC_READ)
        build_cdb({kGetScanMode, 0, static_cast<unsigned char>(page_code()), 0, n, 0});
    else
        build_cdb({kDefineScanMode, 0x10, 0, 0, n, 0});
}

void CScanMode::drop_out(tagSIDE_TYPE side, tagCOLOR_TYPE colour) {
    // Any side other than SIDE_BACK selects the front byte; emphasis follows the same pattern in
    // bytes 13 and 14.
    set_data_byte(side == SIDE_BACK ? 12 : 11, static_cast<unsigned char>(colour));
}

void CScanMode::emphasis(tagSIDE_TYPE side, tagCOLOR_TYPE colour) {
    set_data_byte(side == SIDE_BACK ? 14 : 13, static_cast<unsigned char>(colour));
}
