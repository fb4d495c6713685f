/*
 * Records a failure by replacing all 14 sense bytes at once, so nothing of an earlier error
 * survives, and answers queries from the same bytes.
 */
#include "Command/SenseCmd.h"

CSenseCmd::CSenseCmd() {
    build_cdb({0x03, 0, 0, 0, kSenseLength, 0});
    use_block(m_block.bytes, m_block.size(), kSenseLength, kSenseLength);
    clear();
}

CSenseCmd::CSenseCmd(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    wrap(cdb, cdb_length, data, data_length, kSenseLength);
}

void CSenseCmd::write_record(unsigned char key_byte, long information, unsigned char asc, unsigned char ascq) {
    set_data_byte(0, 0xF0);
    set_data_byte(1, 0);
    set_data_byte(2, key_byte);
    set_data_field(3, 4, static_cast<unsigned long>(information));
    set_data_byte(7, 6);
    set_data_field(8, 4, 0);
    set_data_byte(12, asc);
    set_data_byte(13, ascq);
}

long CSenseCmd::set_error(char key, char asc, char ascq) {
    // The mask keeps an error from setting ILI; the casts keep a code such as 80h one byte where
    // char is signed.
    write_record(static_cast<unsigned char>(key) & 0x0F, 0, static_cast<unsigned char>(asc),
                 static_cast<unsigned char>(ascq));
    return kCheckCondition;
}

long CSenseCmd::information_bytes(long residue) {
    write_record(0x20, residue, 0, 0);
    return kCheckCondition;
}

void CSenseCmd::clear() { write_record(0, 0, 0, 0); }

bool CSenseCmd::has_error() const {
    // ILI alone is enough, because information_bytes(long) reports its residue with key 0 and both
    // codes zero.
    return ILI() || (sense_key() != 0 && (data_byte(12) != 0 || data_byte(13) != 0));
}

bool CSenseCmd::is_error(unsigned char asc, unsigned char ascq) const {
    const bool flagged = ILI() || (sense_key() != 0 && data_byte(12) != 0);
    return flagged && data_byte(12) == asc && data_byte(13) == ascq;
}
