/*
 * Fills in the CDBs of the simple commands and gives those with data a small block inside the
 * command object. Constructors that take a received CDB start from the caller's bytes instead.
 * SCAN can change shape later, between one and two identifiers.
 */
#include "Command/BasicCommands.h"

CObjectPositionCmd::CObjectPositionCmd(long type) {
    // The mask keeps bits 0-2, so 9 would go out as type 1.
    build_cdb({0x31, static_cast<unsigned char>(type & 7), 0, 0, 0, 0, 0, 0, 0, 0});
}

CObjectPositionCmd::CObjectPositionCmd(const unsigned char* cdb, long length) {
    receive_cdb(cdb, length);
    m_cdb_length = kMaxCdbLength;
}

CScanCmd::CScanCmd() {
    // Byte 4 starts at 2, so a new SCAN is duplex until duplex(false).
    build_cdb({0x1B, 0, 0, 0, 2, 0});
    use_block(m_block.bytes, m_block.size(), 2, 2);
}

CScanCmd::CScanCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, m_block.size());
}

// Call this before sub_window(id), because it overwrites the sub window with 1 or 0.
void CScanCmd::duplex(bool on) {
    m_cdb[4] = on ? 2 : 1;
    set_data_length(on ? 2 : 1);
    set_data_byte(1, on ? 1 : 0);
}

bool CScanCmd::IsWhiteScan() const {
    const unsigned char id = data_byte(0);
    return id == 0xF3 || id == 0xFD || id == 0xFE;
}

// With the white and black tests this covers each identifier exactly once: F5h is a scan, FDh is
// not.
bool CScanCmd::IsScan() const {
    const unsigned char id = data_byte(0);
    return id < 0xF3 || (id >= 0xF4 && id <= 0xFC);
}

bool CScanCmd::deserialize(std::FILE* file) {
    unsigned char cdb[kMaxCdbLength];
    const int head = read_record_head(file, cdb);
    // Zero is success with no data read, a negative result is failure.
    if (head <= 0) return head == 0;
    const long count = cdb[4];
    // Checked before any data is read, so a count of 3 is refused.
    if (count > m_block.size() || count > block_size()) return false;
    if (!read_record_data(file, cdb, count)) return false;
    set_capacity(count);
    return true;
}

CRescanCmd::CRescanCmd() {
    build_cdb({0xC3, 0, 0, 0, 1, 0});
    use_block(m_block.bytes, m_block.size(), 1, 1);
}

CDiscardCmd::CDiscardCmd() {
    build_cdb({0xC4, 0, 0, 0, 1, 0});
    use_block(m_block.bytes, m_block.size(), 1, 1);
}

CGetScannerStatusCmd::CGetScannerStatusCmd() {
    build_cdb({0xC5, 0, 0, 0, 8, 0});
    use_block(m_block.bytes, m_block.size(), 8, 0);
}

CGetScannerStatusCmd::CGetScannerStatusCmd(const unsigned char* cdb, long cdb_length, unsigned char* data,
                                           long data_length) {
    wrap(cdb, cdb_length, data, data_length, m_block.size());
}

CRunSubsidiaryCmd::CRunSubsidiaryCmd() {
    // The ten-byte CDBs with data give its length in byte 8, which must match the block.
    build_cdb({0xE9, 0, 0, 0, 0, 3, 0, 0, 4, 0});
    use_block(m_block.bytes, m_block.size(), 4, 0);
}

CLockOperationPanel::CLockOperationPanel() {
    build_cdb({0xE2, 0, 0, 0, 0, 0, 0, 0, 8, 0});
    use_block(m_block.bytes, m_block.size(), 8, 8);
}

CUnlockOperationPanel::CUnlockOperationPanel() {
    build_cdb({0xE3, 0, 0, 0, 0, 0, 0, 0, 8, 0});
    use_block(m_block.bytes, m_block.size(), 8, 0);
    set_data_byte(0, 0x80);
    set_data_byte(1, 0x40);
    set_data_byte(2, 0x80);
}
