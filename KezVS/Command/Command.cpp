/*
 * Holds a command's CDB and data block while it is built or received, copied, read and written by
 * field, logged, and stored in files. build_cdb or receive_cdb fills the CDB, and use_block then
 * attaches the block and fixes the size that bounds later access. The field, bit and text
 * accessors all go through data_byte and set_data_byte, so the bounds check sits in those two.
 * Record reading runs in two steps, head then data, and the command changes only after both have
 * succeeded.
 */
#include "Command/Command.h"

#include <cstdint>
#include <vector>

#include "Command/CommandFields.h"
#include "Command/CommandLog.h"
#include "Command/OpCodes.h"

namespace {

constexpr long kDumpBytes = 64;
constexpr long kExecDataBytes = 128;

// Appends "0x%02x " for the first min(length, limit) bytes to `line`.
void appendHex(char* line, std::size_t size, const unsigned char* bytes, long length, long limit) {
    std::size_t used = std::strlen(line);
    const long n = length < limit ? length : limit;
    // Each item takes five characters plus the terminator, so six free bytes are required before
    // printing. That keeps snprintf from truncating, which matters because its return value is
    // added to `used` as the count written.
    for (long i = 0; i < n && used + 6 <= size; ++i) used += std::snprintf(line + used, size - used, "0x%02x ", bytes[i]);
}

void execDump(CommandLogStream stream, const unsigned char* cdb, long cdb_length, const unsigned char* data,
              long data_length) {
    if (!CommandLogOn()) return;
    char line[1024] = {};
    if (cdb != nullptr && cdb_length > 0) {
        // The name goes in first because appendHex continues at the end of the existing text: an
        // INQUIRY line starts "[Inquiry]0x12 ".
        cdb_name(line, cdb[0]);
        appendHex(line, sizeof line, cdb, cdb_length, CCommand::kMaxCdbLength);
    } else {
        std::snprintf(line, sizeof line, "[uk]");
    }
    CommandLog(stream, "%s", line);
    if (data == nullptr) return;
    // The buffer is reused, and appendHex starts at strlen(line), so without this the data bytes
    // would follow the CDB text.
    line[0] = '\0';
    appendHex(line, sizeof line, data, data_length, kExecDataBytes);
    CommandLog(stream, "%s", line);
}

}  // namespace

CCommand& CCommand::operator=(const CCommand& other) {
    copy(other);
    return *this;
}

void CCommand::copy(const CCommand& other) {
    // This command's CDB length decides the count, so a 6-byte command takes only the first six
    // bytes of a 10-byte one. memmove keeps self-assignment valid.
    std::memmove(m_cdb, other.m_cdb, static_cast<std::size_t>(m_cdb_length));
    // With 64 bytes in the other command and a capacity of 20, 20 bytes are copied and the data
    // length becomes 20. A null source block gives 0.
    long n = other.m_data_length < m_capacity ? other.m_data_length : m_capacity;
    if (n < 0 || other.m_data == nullptr) n = 0;
    if (n > 0) std::memmove(m_data, other.m_data, static_cast<std::size_t>(n));
    m_data_length = n;
}

void CCommand::input(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length) {
    receive_cdb(cdb, cdb_length);
    use_block(data, data_length, data_length, data_length);
}

unsigned long CCommand::transfer_length() const { return GetTriBYTE(m_cdb, 6); }

void CCommand::build_cdb(std::initializer_list<unsigned char> bytes) {
    std::memset(m_cdb, 0, sizeof m_cdb);
    std::size_t i = 0;
    // Bytes past the tenth are dropped, and the CDB length counts only the bytes stored.
    for (unsigned char b : bytes)
        if (i < sizeof m_cdb) m_cdb[i++] = b;
    m_cdb_length = static_cast<long>(i);
}

void CCommand::receive_cdb(const unsigned char* cdb, long length) {
    // The bytes are staged here because `cdb` may point into m_cdb, and clearing m_cdb first would
    // wipe the source.
    unsigned char received[kMaxCdbLength] = {};
    const long n = cdb == nullptr || length < 1 ? 0 : length < kMaxCdbLength ? length : kMaxCdbLength;
    if (n > 0) std::memcpy(received, cdb, static_cast<std::size_t>(n));  // may be this command's own CDB
    // All ten bytes are replaced, so nothing of a longer earlier CDB survives: after a 6-byte
    // command, bytes 6-8 are zero and transfer_length() returns 0.
    std::memcpy(m_cdb, received, sizeof m_cdb);
    m_cdb_length = n;
}

void CCommand::use_block(unsigned char* block, long size, long data_length, long capacity) {
    m_data = block;
    // The block size must be set before the two calls below, since both clamp against it. With a
    // size of 10, a data length of 64 becomes 10; a null block makes all three values 0.
    m_block_size = block != nullptr && size > 0 ? size : 0;
    set_data_length(data_length);
    set_capacity(capacity);
}

void CCommand::wrap(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length,
                    long class_capacity) {
    receive_cdb(cdb, cdb_length);
    use_block(data, data_length, data_length, class_capacity);
}

unsigned char CCommand::data_byte(long pos) const {
    // A null block has size 0, so the range check also keeps a null m_data from being
    // dereferenced.
    return pos >= 0 && pos < m_block_size ? m_data[pos] : 0;
}

void CCommand::set_data_byte(long pos, unsigned char value) {
    if (pos >= 0 && pos < m_block_size) m_data[pos] = value;
}

unsigned long CCommand::data_field(long pos, int bytes) const {
    unsigned long v = 0;
    // Bytes 02h 58h give 0258h, which is 600. If the block ends after the first of them, the
    // second reads as 0 and the result is 0200h, or 512.
    for (int i = 0; i < bytes; ++i) v = v << 8 | data_byte(pos + i);
    return v;
}

void CCommand::set_data_field(long pos, int bytes, unsigned long value) {
    // Runs from the last byte back, storing the low eight bits each time: 600 puts 58h at pos + 1,
    // then 02h at pos. Bits above the field's width are lost.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) set_data_byte(pos + i, static_cast<unsigned char>(value));
}

long CCommand::data_signed(long pos, int bytes) const {
    const unsigned long v = data_field(pos, bytes);
    // The cast to the field's own width makes its top bit the sign: two bytes FFh FFh give -1, not
    // 65535.
    switch (bytes) {
    case 1: return static_cast<std::int8_t>(v);
    case 2: return static_cast<std::int16_t>(v);
    default: return static_cast<std::int32_t>(v);
    }
}

unsigned char CCommand::data_bits(long pos, unsigned char mask) const { return bitsOf(data_byte(pos), mask); }

void CCommand::set_data_bits(long pos, unsigned char mask, unsigned long value) {
    // Reads the byte, replaces the masked bits and writes it back, so the neighbouring flags
    // survive. With mask 10h, a value of 1 sets bit 4.
    set_data_byte(pos, withBits(data_byte(pos), static_cast<unsigned char>(value), mask));
}

void CCommand::data_text(long pos, long n, char* out) const {
    // `i` outlives the loop so that the terminator lands at out[0] when n is zero or negative.
    long i = 0;
    for (; i < n; ++i) out[i] = static_cast<char>(data_byte(pos + i));
    out[i] = '\0';
}

void CCommand::set_data_text(long pos, long n, const char* text) {
    // strnlen stops after n characters, so text that fills the field needs no terminator. "AB" in
    // a 4-byte field is stored as 'A', 'B', 0, 0.
    const std::size_t length = text != nullptr && n > 0 ? strnlen(text, static_cast<std::size_t>(n)) : 0;
    for (long i = 0; i < n; ++i)
        set_data_byte(pos + i, static_cast<std::size_t>(i) < length ? static_cast<unsigned char>(text[i]) : 0);
}

bool CCommand::serialize(std::FILE* file) const {
    if (file == nullptr) return false;
    // If either length is zero, only the 0 flag is written, so a command without data is stored as
    // no command at all.
    if (m_cdb_length == 0 || m_data_length == 0) {
        CommandLog(CommandLogStream::General, "no data");
        return std::fputc(0, file) != EOF;
    }
    // The && chain fixes the record's order and stops at the first short write; bytes already
    // written stay in the file.
    return std::fputc(1, file) != EOF &&
           std::fwrite(m_cdb, 1, static_cast<std::size_t>(m_cdb_length), file) ==
               static_cast<std::size_t>(m_cdb_length) &&
           std::fwrite(m_data, 1, static_cast<std::size_t>(m_data_length), file) ==
               static_cast<std::size_t>(m_data_length);
}

int CCommand::read_record_head(std::FILE* file, unsigned char (&cdb)[kMaxCdbLength]) const {
    if (file == nullptr) return -1;
    const int flag = std::fgetc(file);
    if (flag == EOF) return -1;
    if (flag == 0) return 0;
    // Starts from the current CDB because read_record_data later copies all ten bytes back, while
    // the file supplies only the first m_cdb_length of them.
    std::memcpy(cdb, m_cdb, sizeof m_cdb);
    const auto n = static_cast<std::size_t>(m_cdb_length);
    return std::fread(cdb, 1, n, file) == n ? 1 : -1;
}

bool CCommand::read_record_data(std::FILE* file, const unsigned char (&cdb)[kMaxCdbLength], long length) {
    if (length < 0 || length > m_block_size) return false;
    // The data goes to a temporary first, so a short read leaves both the CDB and the block
    // untouched, although the file position has moved.
    std::vector<unsigned char> data(static_cast<std::size_t>(length));
    if (std::fread(data.data(), 1, data.size(), file) != data.size()) return false;
    std::memcpy(m_cdb, cdb, sizeof m_cdb);
    // With length 0 either pointer may be null, which memcpy does not accept.
    if (length > 0) std::memcpy(m_data, data.data(), data.size());
    m_data_length = length;
    return true;
}

bool CCommand::deserialize(std::FILE* file) {
    unsigned char cdb[kMaxCdbLength];
    const int head = read_record_head(file, cdb);
    // A stored "no command" (0) counts as success and leaves this command unchanged; only -1
    // returns false.
    if (head <= 0) return head == 0;
    // The record holds no lengths, so this command's current data length must match the one it was
    // written with, or the next record is read from the wrong place.
    return read_record_data(file, cdb, m_data_length);
}

void CCommand::cdb_dump() const { cmd_dump(m_cdb, m_cdb_length, name()); }

void CCommand::dump() const {
    if (m_data != nullptr) cmd_dump(m_data, m_data_length, name());
}

void CCommand::cmd_dump(const unsigned char* bytes, long length, const char* title) {
    if (!CommandLogOn()) return;
    char line[1024] = {};
    std::snprintf(line, sizeof line, "%s:", title != nullptr ? title : "");
    if (bytes != nullptr) appendHex(line, sizeof line, bytes, length, kDumpBytes);
    // The text is passed as an argument, not as the format, so a percent sign in a title is
    // printed as it is.
    CommandLog(CommandLogStream::General, "%s", line);
}

void CCommand::cmd_dump(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length) {
    cmd_dump(cdb, cdb_length, "CCommand");
    if (data != nullptr) cmd_dump(data, data_length, "CCommand");
}

void CCommand::exec_dump(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length) {
    execDump(CommandLogStream::Device, cdb, cdb_length, data, data_length);
}

void CCommand::exec_dump2(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length) {
    execDump(CommandLogStream::Raw, cdb, cdb_length, data, data_length);
}
